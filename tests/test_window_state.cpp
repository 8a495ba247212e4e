#include "window_test_support.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>

using namespace window_test;

namespace {

const QString TOKEN = QStringLiteral("state-test-token");

// Enabled/visible state of every control the state rules govern, as one comparable text.
// A group shows one digit per control, so one control out of line shows.
QString controls(const VuZiduVevuvuv& w) {
    const auto flags = [](std::initializer_list<bool> states) {
        QString digits;
        for (const bool on : states)
            digits += on ? QLatin1Char('1') : QLatin1Char('0');
        return digits;
    };
    const auto on = [&w](const char* name) {
        return child<QWidget>(w, name)->isEnabled();
    };
    const auto action_on = [&w](const char* name) {
        return action(w, name)->isEnabled();
    };
    return QStringList{
        QStringLiteral("auth=") + flags({on("auth_btn")}),
        QStringLiteral("auth_bar=") + flags({!child<QWidget>(w, "auth_progress")->isHidden()}),
        QStringLiteral("select=") +
            flags({on("select_all_btn"), on("deselect_all_btn"), on("refresh_chats_btn")}),
        QStringLiteral("input=") +
            flags({on("vk_url_input"), on("multi_link_btn"), on("visible_messages_checkbox")}),
        QStringLiteral("actions=") + flags({on("remove_user_btn"), on("add_user_btn")}),
        QStringLiteral("tabs=") + flags({!window_test::chat_tabs(w).isHidden()}),
        QStringLiteral("admin=") + flags({action_on("make_admin_action")}),
        QStringLiteral("logout=") + flags({action_on("logout_action")}),
    }
        .join(QLatin1Char(' '));
}

int cursor_depth() {
    int depth = 0;
    while (QApplication::overrideCursor()) {
        QApplication::restoreOverrideCursor();
        ++depth;
    }
    return depth;
}

VkApiError auth_error() {
    return VkApiError::from_error_object(
        {{QStringLiteral("error_code"), 5},
         {QStringLiteral("error_msg"), QStringLiteral("User authorization failed")}});
}

} // namespace

class TestWindowState : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void cleanupTestCase();
    void set_ui_state_data();
    void set_ui_state();
    void auth_running_keeps_sign_in_controls_disabled();
    void signing_out_clears_targets_without_resolving();
    void busy_disables_inputs_and_the_admin_command();
    void jobs_in_a_row_keep_one_busy_period_each();
    void busy_ending_without_token_signs_out();
    void progress_label_is_written_as_given();
    void progress_display_data();
    void progress_display();
    void progress_without_button_changes_no_caption();

private:
    // A window signed in with a saved token once its first chat load has ended, or one
    // signed out.
    void open_window(bool signed_in);
    // Resolves users 1..count into the targets.
    void take_targets(int count);
    QString release_path() const {
        return QDir(APP_DATA_DIR()).filePath(QStringLiteral("release-child"));
    }

    // Every test's environment lives to the end of the run (see WindowTestEnvironment).
    std::vector<std::unique_ptr<WindowTestEnvironment>> m_environments;
    WindowTestEnvironment* m_env = nullptr;
    WindowProbe m_probe;
    std::unique_ptr<Session> m_session;
    std::unique_ptr<VuZiduVevuvuv> m_window;
};

void TestWindowState::init() {
    m_env = m_environments.emplace_back(std::make_unique<WindowTestEnvironment>()).get();
    QVERIFY(m_env->valid());
    m_env->sandbox.add_token(TOKEN);
    m_env->sandbox.add_chat({0, QStringLiteral("Прочий"), 0, {}, {}, true});
    for (qint64 id = 1; id <= 9; ++id)
        m_env->sandbox.add_user({id, QStringLiteral("Имя"), QStringLiteral("Фамилия"), {}});
}

void TestWindowState::cleanup() {
    if (m_window && m_session->sign_in().attempt_running()) {
        test_support::write_file(release_path(), {});
        QTRY_VERIFY_WITH_TIMEOUT(!m_session->sign_in().attempt_running(), 15000);
    }
    m_window.reset();
    cursor_depth();
}

void TestWindowState::cleanupTestCase() {
    m_environments.clear();
}

void TestWindowState::open_window(bool signed_in) {
    if (signed_in)
        QVERIFY(WindowTestEnvironment::save_plain_token(TOKEN));
    m_probe = {};
    make_session_window(m_session, m_window, m_probe.seams());
    if (!signed_in)
        return;
    QVERIFY(wait_for_chat_load(*m_session));
    QVERIFY(shows_signed_in(*m_window));
}

void TestWindowState::take_targets(int count) {
    QStringList links;
    for (int id = 1; id <= count; ++id)
        links.append(QStringLiteral("https://vk.com/id%1").arg(id));
    QVERIFY(resolve_links(*m_session, links));
    QCOMPARE(m_session->targets().user_ids_to_process().size(), count);
}

void TestWindowState::set_ui_state_data() {
    QTest::addColumn<bool>("authorized");
    QTest::addColumn<bool>("has_token");
    QTest::addColumn<bool>("has_targets");
    QTest::addColumn<QString>("expected");

    // Targets come only from a signed-in session.
    QTest::newRow("signed in with targets")
        << true << true << true
        << QStringLiteral(
               "auth=0 auth_bar=0 select=111 input=111 actions=11 tabs=1 admin=1 logout=1");
    QTest::newRow("signed in without targets")
        << true << true << false
        << QStringLiteral(
               "auth=0 auth_bar=0 select=111 input=111 actions=00 tabs=1 admin=1 logout=1");
    QTest::newRow("signed out")
        << false << false << false
        << QStringLiteral(
               "auth=1 auth_bar=0 select=000 input=000 actions=00 tabs=0 admin=0 logout=1");
    QTest::newRow("signed-out state forced while a token is held")
        << false << true << false
        << QStringLiteral(
               "auth=1 auth_bar=0 select=000 input=000 actions=00 tabs=0 admin=0 logout=1");
    QTest::newRow("signed-out state forced while a token and targets are held")
        << false << true << true
        << QStringLiteral(
               "auth=1 auth_bar=0 select=000 input=000 actions=00 tabs=0 admin=0 logout=1");
}

void TestWindowState::set_ui_state() {
    QFETCH(bool, authorized);
    QFETCH(bool, has_token);
    QFETCH(bool, has_targets);
    QFETCH(QString, expected);
    open_window(has_token);
    if (has_targets)
        take_targets(2);
    m_window->set_ui_state(authorized);
    QCOMPARE(controls(*m_window), expected);
    QCOMPARE(chat_tabs(*m_window).minimumHeight(), authorized ? 220 : 0);
}

void TestWindowState::auth_running_keeps_sign_in_controls_disabled() {
    open_window(false);
    script_auth_child(QStringLiteral("hold:") + release_path());
    QPushButton* auth_btn = button(*m_window, "auth_btn");
    auth_btn->click();
    QVERIFY(m_session->sign_in().attempt_running());
    QCOMPARE(controls(*m_window),
             QStringLiteral(
                 "auth=1 auth_bar=1 select=000 input=000 actions=00 tabs=0 admin=0 logout=0"));
    QCOMPARE(auth_btn->text(), QStringLiteral("Отменить вход"));

    // A sign-in finishing elsewhere while the child still runs keeps them disabled, but
    // the child can still be ended.
    {
        MessageBoxAnswerer boxes; // the token cannot be kept on disk here
        m_session->sign_in().handle_new_auth_token(TOKEN, 0);
    }
    QVERIFY(wait_for_chat_load(*m_session));
    m_window->set_ui_state(true);
    QCOMPARE(controls(*m_window),
             QStringLiteral(
                 "auth=1 auth_bar=1 select=111 input=111 actions=00 tabs=1 admin=0 logout=0"));
    QCOMPARE(auth_btn->text(), QStringLiteral("Отменить вход"));

    m_window->_set_auth_ui_state(false);
    QCOMPARE(auth_btn->text(), QStringLiteral("Авторизоваться через VK"));
    QCOMPARE(controls(*m_window),
             QStringLiteral(
                 "auth=0 auth_bar=0 select=111 input=111 actions=00 tabs=1 admin=1 logout=1"));

    {
        MessageBoxAnswerer boxes(QMessageBox::Yes);
        action(*m_window, "logout_action")->trigger();
    }
    QVERIFY(!m_session->sign_in().is_signed_in());
    m_window->_set_auth_ui_state(true);
    m_window->_set_auth_ui_state(false);
    QVERIFY(auth_btn->isEnabled());
    QVERIFY(!action(*m_window, "make_admin_action")->isEnabled());
}

void TestWindowState::signing_out_clears_targets_without_resolving() {
    open_window(true);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QLineEdit* field = line_edit(*m_window, "vk_url_input");
    field->setFocus();
    QTRY_VERIFY(field->hasFocus());
    QSignalSpy resolved(&m_session->targets(), &UserTargets::targets_changed);
    QTest::keyClicks(field, QStringLiteral("https://vk.com/id1"));
    QVERIFY(resolved.wait(15000));
    QCOMPARE(m_session->targets().user_ids_to_process(), QList<qint64>{1});
    QVERIFY(button(*m_window, "remove_user_btn")->isEnabled());

    QSignalSpy edits(field, &QLineEdit::textChanged);
    m_window->set_ui_state(false);
    QVERIFY(m_session->targets().user_ids_to_process().isEmpty());
    QVERIFY(field->text().isEmpty());
    QCOMPARE(edits.count(), 0);
    QVERIFY(!button(*m_window, "remove_user_btn")->isEnabled());
    QVERIFY(!button(*m_window, "add_user_btn")->isEnabled());

    // The field was emptied quietly, not left deaf: typing into it counts down again.
    m_window->set_ui_state(true);
    field->setFocus();
    QTRY_VERIFY(field->hasFocus());
    QTest::keyClicks(field, QStringLiteral("id2"));
    QVERIFY(child<QTimer>(*m_session, "resolve_timer")->isActive());
}

void TestWindowState::busy_disables_inputs_and_the_admin_command() {
    open_window(true);
    take_targets(1);
    m_window->set_ui_state(true);

    m_window->_set_busy(true, QStringLiteral("Статус: работа..."));
    QCOMPARE(status_text(*m_window), QStringLiteral("Статус: работа..."));
    QCOMPARE(controls(*m_window),
             QStringLiteral(
                 "auth=0 auth_bar=0 select=000 input=000 actions=00 tabs=1 admin=0 logout=1"));
    QVERIFY(QApplication::overrideCursor());
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);

    m_window->_set_busy(false);
    QCOMPARE(status_text(*m_window), QStringLiteral("Статус: работа..."));
    QCOMPARE(controls(*m_window),
             QStringLiteral(
                 "auth=0 auth_bar=0 select=111 input=111 actions=11 tabs=1 admin=1 logout=1"));
    QVERIFY(!QApplication::overrideCursor());
}

// A chat load asked for while a resolution holds the window waits for it; when the
// resolution ends the load takes the window at once, and the wait cursor goes only once
// the load has ended too.
void TestWindowState::jobs_in_a_row_keep_one_busy_period_each() {
    open_window(true);
    QSignalSpy resolved(&m_session->targets(), &UserTargets::targets_changed);
    m_session->targets()._process_links_list({QStringLiteral("https://vk.com/id3")});
    QVERIFY(m_session->gate().busy());
    m_env->sandbox.clear_requests();
    m_session->load_chats();
    QVERIFY(QApplication::overrideCursor());

    QVERIFY(resolved.wait(15000));
    QVERIFY(m_session->gate().busy());
    QVERIFY(QApplication::overrideCursor());
    QVERIFY(!button(*m_window, "select_all_btn")->isEnabled());
    QVERIFY(wait_for_chat_load(*m_session));
    QCOMPARE(m_env->sandbox.requests(QStringLiteral("messages.getConversations")).size(), 1);
    QVERIFY(!m_session->gate().busy());
    QCOMPARE(cursor_depth(), 0);
    QVERIFY(button(*m_window, "select_all_btn")->isEnabled());

    // A release without a matching busy period pops nothing and still applies the state.
    m_window->_set_busy(false);
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(button(*m_window, "select_all_btn")->isEnabled());
}

void TestWindowState::busy_ending_without_token_signs_out() {
    open_window(true);
    take_targets(1);
    m_window->set_ui_state(true);
    m_window->_set_busy(true);
    // A forced re-login in between; its sign-in child fails at once.
    script_auth_child(QStringLiteral("exit:1"));
    {
        MessageBoxAnswerer boxes;
        QVERIFY(
            m_session->sign_in()._handle_vk_api_error(QStringLiteral("load_chats"), auth_error()));
        QTRY_VERIFY_WITH_TIMEOUT(!m_session->sign_in().attempt_running(), 15000);
    }
    m_window->_set_busy(false);
    QCOMPARE(controls(*m_window),
             QStringLiteral(
                 "auth=1 auth_bar=0 select=000 input=000 actions=00 tabs=0 admin=0 logout=1"));
    QVERIFY(m_session->targets().user_ids_to_process().isEmpty());
}

// A label with "%1" of its own is not a placeholder of the counts.
void TestWindowState::progress_label_is_written_as_given() {
    open_window(false);
    QPushButton* add_user_btn = button(*m_window, "add_user_btn");
    const QString label = QStringLiteral("%2 и %1: 100%% & <b>");
    m_window->_start_operation_progress(3, label, add_user_btn);
    QCOMPARE(add_user_btn->text(), QStringLiteral("%2 и %1: 100%% & <b> (0/3)"));
    m_window->_update_operation_progress(2, 3, label);
    QCOMPARE(child<QProgressBar>(*m_window, "operation_progress")->text(),
             QStringLiteral("%2 и %1: 100%% & <b>: 2/3"));
    QCOMPARE(add_user_btn->text(), QStringLiteral("%2 и %1: 100%% & <b> (2/3)"));
    m_window->_finish_operation_progress();
}

void TestWindowState::progress_display_data() {
    QTest::addColumn<int>("total");
    QTest::addColumn<QList<int>>("reports");
    QTest::addColumn<QString>("start_bar");
    QTest::addColumn<QString>("start_button");
    QTest::addColumn<QString>("last_bar");
    QTest::addColumn<QString>("last_button");
    QTest::addColumn<int>("maximum");

    QTest::newRow("2 chats x 3 users")
        << 6 << QList<int>{1, 2, 3, 4, 5, 6} << QStringLiteral("исключение: 0/6")
        << QStringLiteral("исключение (0/6)") << QStringLiteral("исключение: 6/6")
        << QStringLiteral("исключение (6/6)") << 6;
    QTest::newRow("total 0 shows range 1")
        << 0 << QList<int>{0} << QStringLiteral("исключение: 0/1")
        << QStringLiteral("исключение (0/1)") << QStringLiteral("исключение: 0/1")
        << QStringLiteral("исключение (0/1)") << 1;
    QTest::newRow("processed clamped to total")
        << 3 << QList<int>{9} << QStringLiteral("исключение: 0/3")
        << QStringLiteral("исключение (0/3)") << QStringLiteral("исключение: 3/3")
        << QStringLiteral("исключение (3/3)") << 3;
    QTest::newRow("negative processed shows 0")
        << 3 << QList<int>{-2} << QStringLiteral("исключение: 0/3")
        << QStringLiteral("исключение (0/3)") << QStringLiteral("исключение: 0/3")
        << QStringLiteral("исключение (0/3)") << 3;
}

void TestWindowState::progress_display() {
    QFETCH(int, total);
    QFETCH(QList<int>, reports);
    QFETCH(QString, start_bar);
    QFETCH(QString, start_button);
    QFETCH(QString, last_bar);
    QFETCH(QString, last_button);
    QFETCH(int, maximum);
    open_window(false);

    const QString label = QStringLiteral("исключение");
    auto* bar = child<QProgressBar>(*m_window, "operation_progress");
    QPushButton* remove_user_btn = button(*m_window, "remove_user_btn");
    m_window->_start_operation_progress(total, label, remove_user_btn);
    QVERIFY(!bar->isHidden());
    QCOMPARE(bar->maximum(), maximum);
    QCOMPARE(bar->text(), start_bar);
    QCOMPARE(remove_user_btn->text(), start_button);
    QVERIFY(!remove_user_btn->isEnabled());

    for (int processed : reports)
        m_window->_update_operation_progress(processed, total, label);
    QCOMPARE(bar->text(), last_bar);
    QCOMPARE(remove_user_btn->text(), last_button);

    m_window->_finish_operation_progress();
    QVERIFY(bar->isHidden());
    QCOMPARE(bar->value(), 0);
    QCOMPARE(bar->format(), QStringLiteral("%p%"));
    QCOMPARE(remove_user_btn->text(), QStringLiteral("ИСКЛЮЧИТЬ ПОЛЬЗОВАТЕЛЕЙ"));
    // The finished run lets go of the button and of its caption: later counts and ends
    // leave it as it is.
    m_window->_update_operation_progress(1, total, label);
    m_window->_finish_operation_progress();
    QCOMPARE(remove_user_btn->text(), QStringLiteral("ИСКЛЮЧИТЬ ПОЛЬЗОВАТЕЛЕЙ"));
}

void TestWindowState::progress_without_button_changes_no_caption() {
    open_window(false);
    m_window->_start_operation_progress(4, QStringLiteral("назначение"));
    m_window->_update_operation_progress(2, 4, QStringLiteral("назначение"));
    auto* bar = child<QProgressBar>(*m_window, "operation_progress");
    QCOMPARE(bar->text(), QStringLiteral("назначение: 2/4"));
    QCOMPARE(button(*m_window, "remove_user_btn")->text(),
             QStringLiteral("ИСКЛЮЧИТЬ ПОЛЬЗОВАТЕЛЕЙ"));
    QCOMPARE(button(*m_window, "add_user_btn")->text(), QStringLiteral("ПРИГЛАСИТЬ ПОЛЬЗОВАТЕЛЕЙ"));
    m_window->_finish_operation_progress();
    QVERIFY(bar->isHidden());
}

QUILLMAR_WINDOW_TEST_MAIN(TestWindowState)
#include "test_window_state.moc"
