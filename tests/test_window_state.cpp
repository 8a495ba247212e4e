#include "temporary_data_dir.h"
#include "vu_zidu_vevuvuv.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QtTest>

namespace {

// Enabled/visible state of every control the state rules govern, as one comparable text.
// A group shows one digit per control, so one control out of line shows.
QString controls(const VuZiduVevuvuv& w) {
    const auto flags = [](std::initializer_list<bool> states) {
        QString digits;
        for (const bool on : states)
            digits += on ? QLatin1Char('1') : QLatin1Char('0');
        return digits;
    };
    return QStringList{
        QStringLiteral("auth=") + flags({w.auth_btn->isEnabled()}),
        QStringLiteral("auth_bar=") + flags({!w.auth_progress->isHidden()}),
        QStringLiteral("select=") +
            flags({w.select_all_btn->isEnabled(), w.deselect_all_btn->isEnabled(),
                   w.refresh_chats_btn->isEnabled()}),
        QStringLiteral("input=") +
            flags({w.vk_url_input->isEnabled(), w.multi_link_btn->isEnabled(),
                   w.visible_messages_checkbox->isEnabled()}),
        QStringLiteral("actions=") +
            flags({w.remove_user_btn->isEnabled(), w.add_user_btn->isEnabled()}),
        QStringLiteral("tabs=") + flags({!w.chat_tabs->isHidden()}),
        QStringLiteral("admin=") + flags({w.make_admin_action->isEnabled()}),
        QStringLiteral("logout=") + flags({w.logout_action->isEnabled()}),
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

} // namespace

class TestWindowState : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void set_ui_state_data();
    void set_ui_state();
    void auth_running_keeps_sign_in_controls_disabled();
    void signing_out_clears_targets_without_resolving();
    void busy_disables_inputs_and_leaves_menu();
    void nested_busy_needs_two_releases();
    void busy_ending_without_token_signs_out();
    void progress_label_is_written_as_given();
    void progress_display_data();
    void progress_display();
    void progress_without_button_changes_no_caption();

private:
    std::unique_ptr<QTemporaryDir> m_data;
    std::unique_ptr<VuZiduVevuvuv> m_window;
};

void TestWindowState::init() {
    m_data = test_support::use_temporary_data_dir();
    m_window = std::make_unique<VuZiduVevuvuv>();
}

void TestWindowState::cleanup() {
    m_window.reset();
    cursor_depth();
    m_data.reset();
}

void TestWindowState::set_ui_state_data() {
    QTest::addColumn<bool>("authorized");
    QTest::addColumn<bool>("has_token");
    QTest::addColumn<bool>("has_targets");
    QTest::addColumn<QString>("expected");

    QTest::newRow("signed in with targets")
        << true << true << true
        << QStringLiteral(
               "auth=0 auth_bar=0 select=111 input=111 actions=11 tabs=1 admin=1 logout=1");
    QTest::newRow("signed in without targets")
        << true << true << false
        << QStringLiteral(
               "auth=0 auth_bar=0 select=111 input=111 actions=00 tabs=1 admin=1 logout=1");
    QTest::newRow("signed out")
        << false << false << true
        << QStringLiteral(
               "auth=1 auth_bar=0 select=000 input=000 actions=00 tabs=0 admin=0 logout=1");
    QTest::newRow("signed-out state forced while a token is held")
        << false << true << false
        << QStringLiteral(
               "auth=1 auth_bar=0 select=000 input=000 actions=00 tabs=0 admin=0 logout=1");
}

void TestWindowState::set_ui_state() {
    QFETCH(bool, authorized);
    QFETCH(bool, has_token);
    QFETCH(bool, has_targets);
    QFETCH(QString, expected);
    if (has_token)
        m_window->token = QStringLiteral("token");
    if (has_targets)
        m_window->user_ids_to_process = {1, 2};
    m_window->set_ui_state(authorized);
    QCOMPARE(controls(*m_window), expected);
    QCOMPARE(m_window->chat_tabs->minimumHeight(), authorized ? 300 : 0);
}

void TestWindowState::auth_running_keeps_sign_in_controls_disabled() {
    m_window->_set_auth_ui_state(true);
    QVERIFY(m_window->_auth_ui_busy);
    QCOMPARE(controls(*m_window),
             QStringLiteral(
                 "auth=1 auth_bar=1 select=000 input=000 actions=00 tabs=0 admin=0 logout=0"));
    QCOMPARE(m_window->auth_btn->text(), QStringLiteral("Отменить вход"));

    // A sign-in finishing elsewhere while the child still runs keeps them disabled, but
    // the child can still be ended.
    m_window->token = QStringLiteral("token");
    m_window->set_ui_state(true);
    QCOMPARE(controls(*m_window),
             QStringLiteral(
                 "auth=1 auth_bar=1 select=111 input=111 actions=00 tabs=1 admin=0 logout=0"));
    QCOMPARE(m_window->auth_btn->text(), QStringLiteral("Отменить вход"));

    m_window->_set_auth_ui_state(false);
    QCOMPARE(m_window->auth_btn->text(), QStringLiteral("Авторизоваться через VK"));
    QCOMPARE(controls(*m_window),
             QStringLiteral(
                 "auth=0 auth_bar=0 select=111 input=111 actions=00 tabs=1 admin=1 logout=1"));

    m_window->token.reset();
    m_window->_set_auth_ui_state(true);
    m_window->_set_auth_ui_state(false);
    QVERIFY(m_window->auth_btn->isEnabled());
    QVERIFY(!m_window->make_admin_action->isEnabled());
}

void TestWindowState::signing_out_clears_targets_without_resolving() {
    m_window->token = QStringLiteral("token");
    m_window->set_ui_state(true);
    m_window->vk_url_input->setText(QStringLiteral("https://vk.com/id1"));
    m_window->user_ids_to_process = {1};
    m_window->set_ui_state(true);
    QVERIFY(m_window->remove_user_btn->isEnabled());

    QSignalSpy edits(m_window->vk_url_input, &QLineEdit::textChanged);
    m_window->set_ui_state(false);
    QVERIFY(m_window->user_ids_to_process.isEmpty());
    QVERIFY(m_window->vk_url_input->text().isEmpty());
    QCOMPARE(edits.count(), 0);
    QVERIFY(!m_window->suppress_resolve);
    QVERIFY(!m_window->remove_user_btn->isEnabled());
    QVERIFY(!m_window->add_user_btn->isEnabled());
}

void TestWindowState::busy_disables_inputs_and_leaves_menu() {
    m_window->token = QStringLiteral("token");
    m_window->user_ids_to_process = {5};
    m_window->set_ui_state(true);

    m_window->_set_busy(true, QStringLiteral("Статус: работа..."));
    QCOMPARE(m_window->status_label->text(), QStringLiteral("Статус: работа..."));
    QCOMPARE(controls(*m_window),
             QStringLiteral(
                 "auth=0 auth_bar=0 select=000 input=000 actions=00 tabs=1 admin=1 logout=1"));
    QVERIFY(QApplication::overrideCursor());
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);

    m_window->_set_busy(false);
    QCOMPARE(m_window->status_label->text(), QStringLiteral("Статус: работа..."));
    QCOMPARE(controls(*m_window),
             QStringLiteral(
                 "auth=0 auth_bar=0 select=111 input=111 actions=11 tabs=1 admin=1 logout=1"));
    QVERIFY(!QApplication::overrideCursor());
}

void TestWindowState::nested_busy_needs_two_releases() {
    m_window->token = QStringLiteral("token");
    m_window->_set_busy(true);
    m_window->_set_busy(true);
    m_window->_set_busy(false);
    QVERIFY(QApplication::overrideCursor());
    m_window->_set_busy(false);
    QVERIFY(!QApplication::overrideCursor());
    // A release without a matching busy period pops nothing and still applies the state.
    m_window->_set_busy(false);
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(m_window->select_all_btn->isEnabled());
}

void TestWindowState::busy_ending_without_token_signs_out() {
    m_window->token = QStringLiteral("token");
    m_window->user_ids_to_process = {7};
    m_window->set_ui_state(true);
    m_window->_set_busy(true);
    m_window->token.reset(); // a forced re-login in between
    m_window->_set_busy(false);
    QCOMPARE(controls(*m_window),
             QStringLiteral(
                 "auth=1 auth_bar=0 select=000 input=000 actions=00 tabs=0 admin=0 logout=1"));
    QVERIFY(m_window->user_ids_to_process.isEmpty());
}

// A label with "%1" of its own is not a placeholder of the counts.
void TestWindowState::progress_label_is_written_as_given() {
    const QString label = QStringLiteral("%2 и %1: 100%% & <b>");
    m_window->_start_operation_progress(3, label, m_window->add_user_btn);
    QCOMPARE(m_window->add_user_btn->text(), QStringLiteral("%2 и %1: 100%% & <b> (0/3)"));
    m_window->_update_operation_progress(2, 3, label);
    QCOMPARE(m_window->operation_progress->text(), QStringLiteral("%2 и %1: 100%% & <b>: 2/3"));
    QCOMPARE(m_window->add_user_btn->text(), QStringLiteral("%2 и %1: 100%% & <b> (2/3)"));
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

    const QString label = QStringLiteral("исключение");
    QProgressBar* bar = m_window->operation_progress;
    QPushButton* button = m_window->remove_user_btn;
    m_window->_start_operation_progress(total, label, button);
    QVERIFY(!bar->isHidden());
    QCOMPARE(bar->maximum(), maximum);
    QCOMPARE(bar->text(), start_bar);
    QCOMPARE(button->text(), start_button);
    QVERIFY(!button->isEnabled());

    for (int processed : reports)
        m_window->_update_operation_progress(processed, total, label);
    QCOMPARE(bar->text(), last_bar);
    QCOMPARE(button->text(), last_button);

    m_window->_finish_operation_progress();
    QVERIFY(bar->isHidden());
    QCOMPARE(bar->value(), 0);
    QCOMPARE(bar->format(), QStringLiteral("%p%"));
    QCOMPARE(button->text(), QStringLiteral("ИСКЛЮЧИТЬ ПОЛЬЗОВАТЕЛЕЙ"));
    QVERIFY(!m_window->_active_action_button);
    QVERIFY(m_window->_active_action_button_text.isEmpty());
}

void TestWindowState::progress_without_button_changes_no_caption() {
    m_window->_start_operation_progress(4, QStringLiteral("назначение"));
    m_window->_update_operation_progress(2, 4, QStringLiteral("назначение"));
    QCOMPARE(m_window->operation_progress->text(), QStringLiteral("назначение: 2/4"));
    QCOMPARE(m_window->remove_user_btn->text(), QStringLiteral("ИСКЛЮЧИТЬ ПОЛЬЗОВАТЕЛЕЙ"));
    QCOMPARE(m_window->add_user_btn->text(), QStringLiteral("ПРИГЛАСИТЬ ПОЛЬЗОВАТЕЛЕЙ"));
    m_window->_finish_operation_progress();
    QVERIFY(m_window->operation_progress->isHidden());
}

QTEST_MAIN(TestWindowState)
#include "test_window_state.moc"
