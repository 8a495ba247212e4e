#include "bulk_run.h"
#include "bulk_texts.h"
#include "window_test_support.h"

#include <QAction>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>

using namespace window_test;
using vk_sandbox::Reply;
using namespace Qt::StringLiterals;

namespace {

const QString TOKEN = QStringLiteral("bulk-test-token");
const QString REMOVE = QStringLiteral("messages.removeChatUser");
const QString ADD = QStringLiteral("messages.addChatUser");
const QString SET_ROLE = QStringLiteral("messages.setMemberRole");
const QString USERS_GET = QStringLiteral("users.get");
const QString REFUSAL =
    QStringLiteral("Операция уже выполняется. Дождитесь её завершения или остановите её.");
constexpr qint64 FIRST_USER = 11;
constexpr int USER_COUNT = 40;

QList<qint64> user_ids(int count) {
    QList<qint64> ids;
    for (qint64 id = FIRST_USER; id < FIRST_USER + count; ++id)
        ids.append(id);
    return ids;
}

} // namespace

class TestWindowBulk : public QObject, private WindowFixture {
    Q_OBJECT

    // Every test's environment lives to the end of the run (see WindowTestEnvironment).

    // Signed in, with `chats` office chats ticked whose members are the first `members` users,
    // and `targets` as the users to act on.
    void open_window(int chats, const QList<qint64>& targets, int members = 2) {
        for (int index = 0; index < chats; ++index)
            env->sandbox.add_chat(
                {0, QStringLiteral("QM офис %1").arg(index + 1), 0, user_ids(members), {}, true});
        QVERIFY(WindowTestEnvironment::save_plain_token(TOKEN));
        make_session_window(session, window, probe.seams());
        QTRY_COMPARE(chat_tabs(*window).chats().size(), chats);
        QTRY_COMPARE(QApplication::overrideCursor(), nullptr);
        chat_tabs(*window).tabs()->setCurrentIndex(0);
        chat_tabs(*window).set_all_checked_on_current_tab(true);
        if (!targets.isEmpty())
            QVERIFY(resolve_targets(*session, targets));
        QTRY_COMPARE(QApplication::overrideCursor(), nullptr);
        env->sandbox.clear_requests();
    }

    QPushButton* remove_button() const { return button(*window, "remove_user_btn"); }
    QPushButton* add_button() const { return button(*window, "add_user_btn"); }
    QPushButton* stop_button() const { return button(*window, "stop_operation_btn"); }
    QAction* make_admin() const { return action(*window, "make_admin_action"); }
    BulkRun& run() const { return session->bulk().run(); }

    // Runs a command to its end with every box answered by `answerer`.
    // A command on the ticked chats and the users entered, as the window starts it.
    void start_command(const QString& action_type) {
        session->bulk().start(action_type, chat_tabs(*window).selected_chats(),
                              session->targets().user_ids_to_process(), {});
    }
    void remove_users() { start_command(QStringLiteral("remove")); }

    void run_to_end(const std::function<void()>& command, MessageBoxAnswerer& answerer,
                    const QString& last_box_title) {
        command();
        QTRY_VERIFY_WITH_TIMEOUT(answerer.titles().contains(last_box_title), 15000);
        QTRY_VERIFY(!run().busy());
        QTRY_COMPARE(QApplication::overrideCursor(), nullptr);
    }

    static QStringList log_of(const char* level, const char* context) {
        return WindowTestEnvironment::log_messages(QString::fromLatin1(level),
                                                   QString::fromLatin1(context));
    }

private slots:
    void init() {
        QVERIFY(new_environment());
        probe = WindowProbe{};
        env->sandbox.add_token(TOKEN);
        for (const qint64 id : user_ids(USER_COUNT))
            env->sandbox.add_user(
                {id, QStringLiteral("Имя%1").arg(id), QStringLiteral("Фамилия"), {}});
    }

    void cleanup() { window.reset(); }

    void cleanupTestCase() { environments.clear(); }

    // The whole road: names in one call, the question, the pairs, the results, cleared inputs.
    void removal_runs_and_clears_the_inputs() {
        open_window(2, {11, 12, 11});
        MessageBoxAnswerer answerer(QMessageBox::Yes);
        run_to_end([this] { remove_button()->click(); }, answerer, QStringLiteral("Результаты"));

        QCOMPARE(answerer.seen.size(), 2);
        QCOMPARE(answerer.seen[0].title, QStringLiteral("Подтверждение действия"));
        QCOMPARE(answerer.seen[0].icon, QMessageBox::Question);
        QCOMPARE(answerer.seen[0].text,
                 QStringLiteral("Вы уверены, что хотите исключить следующих пользователей:\n\n"
                                "• Имя11 Фамилия\n• Имя12 Фамилия\n\nиз 2 выбранных чатов?"));
        const auto names = env->sandbox.requests(USERS_GET);
        QCOMPARE(names.size(), 1);
        QCOMPARE(names[0].params.value(u"user_ids"_s), QStringLiteral("11,12"));

        QCOMPARE(calls(REMOVE), 4);
        QCOMPARE(
            answerer.seen[1].text,
            QStringLiteral("Выполнено: 4, пропущено: 0, ошибок: 0, не выполнено: 0, всего: 4.\n"
                           "✓ 'Имя11 Фамилия' исключен из 'QM офис 1'.\n"
                           "✓ 'Имя12 Фамилия' исключен из 'QM офис 1'.\n"
                           "✓ 'Имя11 Фамилия' исключен из 'QM офис 2'.\n"
                           "✓ 'Имя12 Фамилия' исключен из 'QM офис 2'."));
        QVERIFY(env->sandbox.chat(1)->members.isEmpty());

        QVERIFY(line_edit(*window, "vk_url_input")->text().isEmpty());
        QVERIFY(session->targets().user_ids_to_process().isEmpty());
        QVERIFY(!remove_button()->isEnabled());
        QVERIFY(!add_button()->isEnabled());
        QCOMPARE(remove_button()->text(), QStringLiteral("ИСКЛЮЧИТЬ ПОЛЬЗОВАТЕЛЕЙ"));
        QVERIFY(child<QProgressBar>(*window, "operation_progress")->isHidden());
        QVERIFY(stop_button()->isHidden());
        QCOMPARE(status_text(*window),
                 u"Статус: исключение завершено: выполнено 4, пропущено 0, ошибок 0."_s);
        QCOMPARE(chat_tabs(*window).selected_chats().size(), 2);
        QCOMPARE(log_of("INFO", "execute_user_action"),
                 QStringList({u"start action=remove; chats=2; users=2; total=4"_s,
                              u"end result=finished; processed=4; total=4; ok=4; errors=0"_s}));
    }

    // "Нет" is the default: Esc and "Нет" alike start nothing and change nothing.
    void declining_starts_nothing_data() {
        QTest::addColumn<int>("answer");
        QTest::newRow("Нет") << int(QMessageBox::No);
        QTest::newRow("Esc") << int(QMessageBox::Cancel); // no such button: the escape button
    }

    void declining_starts_nothing() {
        QFETCH(int, answer);
        open_window(1, {11, 12});
        MessageBoxAnswerer answerer{QMessageBox::StandardButton(answer)};
        add_button()->click();
        QTRY_COMPARE(answerer.seen.size(), 1);
        QTRY_COMPARE(QApplication::overrideCursor(), nullptr);
        QTest::qWait(50);
        QCOMPARE(answerer.seen.size(), 1);
        QCOMPARE(answerer.seen[0].text.section(QLatin1Char('\n'), -1),
                 QStringLiteral("в 1 выбранный чат?"));
        QCOMPARE(calls(USERS_GET), 1);
        QCOMPARE(calls(ADD), 0);
        QCOMPARE(session->targets().user_ids_to_process(), QList<qint64>({11, 12}));
        QVERIFY(add_button()->isEnabled());
        QVERIFY(!run().busy());
        QCOMPARE(status_text(*window), QStringLiteral("Статус: операция отменена."));
    }

    void invitation_history_data() {
        QTest::addColumn<bool>("ticked");
        QTest::addColumn<QString>("sent"); // "-": not sent at all
        QTest::newRow("unticked") << false << QStringLiteral("-");
        QTest::newRow("ticked") << true << QStringLiteral("250");
    }

    void invitation_history() {
        QFETCH(bool, ticked);
        QFETCH(QString, sent);
        open_window(1, {13}, 0);
        child<QCheckBox>(*window, "visible_messages_checkbox")->setChecked(ticked);
        MessageBoxAnswerer answerer(QMessageBox::Yes);
        run_to_end([this] { add_button()->click(); }, answerer, QStringLiteral("Результаты"));
        const auto requests = env->sandbox.requests(ADD);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].params.value(u"visible_messages_count"_s, QStringLiteral("-")), sent);
        QCOMPARE(answerer.seen.last().text.section(QLatin1Char('\n'), -1),
                 QStringLiteral("✓ 'Имя13 Фамилия' приглашен в 'QM офис 1'."));
    }

    void nothing_to_act_on_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("targets");
        QTest::addColumn<QString>("warning");
        const QString no_users = QStringLiteral("Нет ID пользователей для операции.");
        const QString no_chats = QStringLiteral("Выберите хотя бы один чат.");
        QTest::newRow("admin without targets") << QStringLiteral("admin") << false << no_users;
        QTest::newRow("remove without ticked chats")
            << QStringLiteral("remove") << true << no_chats;
        QTest::newRow("admin without ticked chats") << QStringLiteral("admin") << true << no_chats;
    }

    void nothing_to_act_on() {
        QFETCH(QString, command);
        QFETCH(bool, targets);
        QFETCH(QString, warning);
        open_window(1, targets ? QList<qint64>{11} : QList<qint64>{});
        if (targets)
            chat_tabs(*window).set_all_checked_on_current_tab(false);
        MessageBoxAnswerer answerer(QMessageBox::Ok);
        if (command == QLatin1String("admin"))
            make_admin()->trigger();
        else
            remove_users();
        QTRY_COMPARE(answerer.seen.size(), 1);
        QCOMPARE(answerer.seen[0].title, QStringLiteral("Ошибка"));
        QCOMPARE(answerer.seen[0].text, warning);
        QCOMPARE(calls(USERS_GET), 0);
    }

    // Users who are not in the chats are skipped, and the status after the run counts them.
    void finished_run_counts_the_skipped_in_the_status() {
        open_window(2, {11, 12}, 1);
        MessageBoxAnswerer answerer(QMessageBox::Yes);
        run_to_end([this] { remove_button()->click(); }, answerer, QStringLiteral("Результаты"));
        QCOMPARE(status_text(*window),
                 u"Статус: исключение завершено: выполнено 2, пропущено 2, ошибок 0."_s);
    }

    // Signed out with the results still open: running pairs again says that a sign-in is
    // needed, and runs nothing.
    void rerun_after_sign_out_asks_for_a_sign_in_data() {
        QTest::addColumn<QByteArray>("choice");
        QTest::addColumn<QString>("text");
        QTest::newRow("continue") << QByteArray("continue")
                                  << u"Чтобы продолжить операцию, войдите в VK: «Авторизоваться "
                                     "через VK»."_s;
        QTest::newRow("retry the failed") << QByteArray("retry_failed")
                                          << u"Чтобы повторить неудачные действия, войдите в VK: "
                                             "«Авторизоваться через VK»."_s;
    }

    void rerun_after_sign_out_asks_for_a_sign_in() {
        QFETCH(QByteArray, choice);
        QFETCH(QString, text);
        open_window(1, {11, 12});
        env->sandbox.enqueue(REMOVE, Reply::drop()); // one pair failed, one not tried
        MessageBoxAnswerer answerer(QMessageBox::Yes);
        answerer.results_choices = {"open"};
        run_to_end([this] { remove_users(); }, answerer, QStringLiteral("Результаты"));
        RunResultsWindow* results = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* candidate = qobject_cast<RunResultsWindow*>(widget))
                results = candidate;
        }
        QVERIFY(results);

        action(*window, "logout_action")->trigger();
        QVERIFY(!session->sign_in().is_signed_in());
        QCOMPARE(answerer.seen.last().default_button, u"Да"_s); // nothing runs: "Да" leads
        results->findChild<QPushButton*>(QString::fromLatin1(choice))->click();

        QTRY_VERIFY(answerer.titles().contains(u"Нужен вход в VK"_s));
        QCOMPARE(answerer.seen.last().text, text);
        QTest::qWait(50);
        QCOMPARE(calls(REMOVE), 1);
        QVERIFY(!run().busy());
    }

    // Like the other commands, making administrators waits while a long job holds the window.
    void making_admins_is_off_while_a_job_runs() {
        open_window(1, {11, 12});
        QVERIFY(make_admin()->isEnabled());
        env->sandbox.enqueue(u"messages.getConversations"_s, Reply::delay(1000));
        button(*window, "refresh_chats_btn")->click();
        QTRY_VERIFY(session->gate().busy());
        QVERIFY(!make_admin()->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!session->gate().busy(), 10000);
        QVERIFY(make_admin()->isEnabled());
    }

    void making_admins_from_the_menu() {
        open_window(1, {11, 12});
        MessageBoxAnswerer answerer(QMessageBox::Yes);
        run_to_end([this] { make_admin()->trigger(); }, answerer,
                   QStringLiteral("Результаты назначения"));
        QCOMPARE(answerer.seen[0].title, QStringLiteral("Подтверждение прав"));
        QCOMPARE(answerer.seen[0].text.section(QLatin1Char('\n'), -1),
                 QStringLiteral("в 1 выбранных чатах?"));
        QCOMPARE(calls(SET_ROLE), 2);
        QCOMPARE(env->sandbox.chat(1)->admins, QList<qint64>({11, 12}));
        QCOMPARE(log_of("INFO", "set_user_admin").value(0),
                 QStringLiteral("start action=admin; chats=1; users=2; total=2"));
    }

    // An authorization error stops the run: no result box, the sign-in window instead. The end
    // line counts the pair that met the error, as the progress bar does.
    void authorization_stop_starts_the_relogin() {
        open_window(1, {11, 12});
        env->sandbox.enqueue(REMOVE, Reply::ok(1));
        env->sandbox.enqueue(
            REMOVE,
            Reply::vk_error(5, QStringLiteral("User authorization failed: invalid session.")));
        MessageBoxAnswerer answerer(QMessageBox::Yes);
        run_to_end([this] { remove_users(); }, answerer,
                   QStringLiteral("Требуется повторная авторизация"));
        QVERIFY(!answerer.titles().contains(QStringLiteral("Результаты")));
        QTRY_COMPARE(probe.auth_commands.size(), 1);
        QVERIFY(!session->sign_in().is_signed_in());
        QCOMPARE(log_of("INFO", "execute_user_action").value(1),
                 QStringLiteral("end result=auth_stop; processed=2; total=2"));
        QCOMPARE(status_text(*window), u"Статус: исключение прервано: нужен повторный вход в VK; "
                                       "выполнено 1, пропущено 0, ошибок 1."_s);
        QCOMPARE(log_of("ERROR", "execute_user_action").size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!session->sign_in().attempt_running(), 15000);
    }

    // The pair in flight is not known to be done or not: it ends as failed and says so.
    void transport_failure_ends_the_run_and_says_so() {
        open_window(1, {11, 12});
        env->sandbox.enqueue(REMOVE, Reply::drop());
        MessageBoxAnswerer answerer(QMessageBox::Yes);
        run_to_end([this] { remove_users(); }, answerer, QStringLiteral("Результаты"));
        QCOMPARE(
            answerer.seen.last().text,
            QStringLiteral("Не удалось выполнить операцию: соединение с сервером VK прервано\n"
                           "Выполнено: 0, пропущено: 0, ошибок: 1, не выполнено: 1, всего: 2.\n"
                           "✗ Ошибка для 'Имя11 Фамилия' в 'QM офис 1': результат "
                           "неизвестен: соединение с сервером VK прервано"));
        QCOMPARE(status_text(*window),
                 u"Статус: исключение прервано: соединение с сервером VK прервано; выполнено 0, "
                 "пропущено 0, ошибок 1, не выполнено 1."_s);
        QCOMPARE(session->targets().user_ids_to_process(), QList<qint64>({11, 12}));
        QCOMPARE(calls(REMOVE), 1);
    }

    // While a run goes on no command starts another one: the menu's is off, and the command
    // refuses all the same.
    void second_operation_is_refused() {
        open_window(1, {11, 12});
        for (int i = 0; i < 2; ++i)
            env->sandbox.enqueue(REMOVE, Reply::delay(300));
        MessageBoxAnswerer answerer(QMessageBox::Yes);
        remove_users();
        QTRY_VERIFY(run().running());
        QVERIFY(!make_admin()->isEnabled());
        start_command(QStringLiteral("admin"));
        QTRY_VERIFY(answerer.titles().contains(QStringLiteral("Информация")));
        QCOMPARE(answerer.seen.last().text, REFUSAL);
        QTRY_VERIFY_WITH_TIMEOUT(answerer.titles().contains(QStringLiteral("Результаты")), 10000);
        QCOMPARE(calls(SET_ROLE), 0);
        QCOMPARE(calls(USERS_GET), 1);
        QCOMPARE(calls(REMOVE), 2);
    }

    void stop_ends_the_run_after_the_pair_in_flight() {
        open_window(1, {11, 12, 13, 14}, 4);
        for (int i = 0; i < 4; ++i)
            env->sandbox.enqueue(REMOVE, Reply::delay(300));
        MessageBoxAnswerer answerer(QMessageBox::Yes);
        remove_users();
        QTRY_VERIFY(run().running());
        QVERIFY(!stop_button()->isHidden());
        QTRY_COMPARE(run().processed(), 1);
        stop_button()->click();
        QTRY_VERIFY_WITH_TIMEOUT(answerer.titles().contains(QStringLiteral("Результаты")), 10000);
        const int done = calls(REMOVE);
        QVERIFY(done < 4);
        QCOMPARE(answerer.seen.last().text.section(QLatin1Char('\n'), 0, 1),
                 QStringLiteral("Операция остановлена: выполнено %1 из 4.\n"
                                "Выполнено: %1, пропущено: 0, ошибок: 0, не выполнено: %2, "
                                "всего: 4.")
                     .arg(done)
                     .arg(4 - done));
        QCOMPARE(answerer.seen.last().text.count(QChar(0x2713)), done);
        QTRY_VERIFY(stop_button()->isHidden());
        QCOMPARE(status_text(*window), u"Статус: исключение остановлено: выполнено %1, пропущено "
                                       "0, ошибок 0, не выполнено %2."_s.arg(done)
                                           .arg(4 - done));
        QCOMPARE(session->targets().user_ids_to_process().size(),
                 4); // a stopped run keeps its targets
        QCOMPARE(
            log_of("INFO", "execute_user_action").value(1),
            QStringLiteral("end result=stopped; processed=%1; total=4; ok=%1; errors=0").arg(done));
    }

    void closing_during_a_run_data() {
        QTest::addColumn<int>("answer");
        QTest::newRow("Да: stop and close") << int(QMessageBox::Yes);
        QTest::newRow("Нет: keep running") << int(QMessageBox::No);
    }

    void closing_during_a_run() {
        QFETCH(int, answer);
        open_window(1, {11, 12});
        env->sandbox.enqueue(REMOVE, Reply::delay(20000));
        env->sandbox.enqueue(REMOVE, Reply::delay(300));
        MessageBoxAnswerer answerer(QMessageBox::Yes);
        remove_users();
        QTRY_COMPARE(calls(REMOVE), 1);
        window->show();
        answerer.answer = QMessageBox::StandardButton(answer);
        QElapsedTimer clock;
        clock.start();
        const bool closed = window->close();
        QCOMPARE(answerer.seen.last().text,
                 QStringLiteral("Идёт операция (0/2). Остановить её и закрыть программу?"));
        if (answer == QMessageBox::No) {
            QVERIFY(!closed);
            QVERIFY(window->isVisible());
            QVERIFY(run().running());
            stop_button()->click(); // not to wait out the long reply
            return;
        }
        QVERIFY(closed);
        QVERIFY(clock.elapsed() < BulkRun::SHUT_DOWN_TIMEOUT_MS);
        QVERIFY(!run().running());
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        QTest::qWait(100);
        QVERIFY(!answerer.titles().contains(QStringLiteral("Результаты")));
        QCOMPARE(calls(REMOVE), 1);
    }

    // Quitting without a close event (the window simply goes) ends the run the same way.
    void destroying_the_window_during_a_run() {
        open_window(1, {11, 12});
        env->sandbox.enqueue(REMOVE, Reply::delay(20000));
        MessageBoxAnswerer answerer(QMessageBox::Yes);
        remove_users();
        QTRY_COMPARE(calls(REMOVE), 1);
        QElapsedTimer clock;
        clock.start();
        window.reset();
        QVERIFY(clock.elapsed() < BulkRun::SHUT_DOWN_TIMEOUT_MS);
        QCOMPARE(answerer.seen.size(), 1);
    }

    // Signing out stops the run with the session: the question says so, the run ends after
    // the pair in flight and shows what it did.
    void sign_out_question_names_the_run() {
        open_window(1, {11, 12, 13}, 3);
        for (int i = 0; i < 3; ++i)
            env->sandbox.enqueue(REMOVE, Reply::delay(300));
        MessageBoxAnswerer answerer(QMessageBox::Yes);
        remove_users();
        QTRY_COMPARE(run().processed(), 1); // the second pair is in flight
        action(*window, "logout_action")->trigger();
        QTRY_VERIFY(answerer.titles().contains(QStringLiteral("Подтверждение выхода")));
        QCOMPARE(answerer.seen.last().default_button, u"Нет"_s); // a hasty Enter keeps the run
        QVERIFY(answerer.seen.last().text.startsWith(
            QStringLiteral("Сейчас выполняется операция «исключение» (1/3); она будет "
                           "остановлена.\n\n")));
        QVERIFY(!session->sign_in().is_signed_in());
        QTRY_VERIFY_WITH_TIMEOUT(answerer.titles().contains(QStringLiteral("Результаты")), 10000);
        QCOMPARE(calls(REMOVE), 2);
        QVERIFY(answerer.seen.last().text.startsWith(
            QStringLiteral("Операция остановлена: выполнено 2 из 3.\nВыполнено: 2,")));
        QTRY_VERIFY(!run().busy());
        QTRY_VERIFY(stop_button()->isHidden());
        QCOMPARE(log_of("INFO", "execute_user_action").value(1),
                 QStringLiteral("end result=stopped; processed=2; total=3; ok=2; errors=0"));
        QCOMPARE(status_text(*window), u"Статус: исключение остановлено выходом из VK: выполнено "
                                       "2, пропущено 0, ошибок 0, не выполнено 1."_s);
        QTRY_COMPARE(QApplication::overrideCursor(), nullptr);
        QTest::qWait(350); // a third pair's time: none was tried
        QCOMPARE(calls(REMOVE), 2);
    }
};

QUILLMAR_WINDOW_TEST_MAIN(TestWindowBulk)
#include "test_window_bulk.moc"
