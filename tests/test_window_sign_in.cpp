#include "window_test_support.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <csignal>
#endif

using namespace window_test;

Q_DECLARE_METATYPE(std::optional<double>)

namespace {

const QString TOKEN = QStringLiteral("1234567890abcdef");
const QString FAILED = QStringLiteral("Статус: Авторизация не удалась");
const QString LOADED = QStringLiteral("Статус: загружено чатов: 2.");
constexpr double NOW = 1700000000.0;
constexpr double HUNDRED_YEARS = 36525.0 * 24 * 3600;
const QString HUNDRED_YEARS_LEFT = QStringLiteral("Срок: 876600ч 00м 00с");

QString auth_result_json(const QString& token, const QString& expires_in_member = {}) {
    return QStringLiteral(R"({"token": "%1"%2})").arg(token, expires_in_member);
}

} // namespace

class TestWindowSignIn : public QObject, private WindowFixture {
    Q_OBJECT

    // Every test's environment lives to the end of the run (see WindowTestEnvironment).
    // The wall clock of the window's seams.
    double now = NOW;

    void open_window(
        std::shared_ptr<const DataProtector> protector = std::make_shared<FailingProtector>()) {
        probe = {};
        WindowSeams seams = probe.seams(std::move(protector));
        seams.wall_clock = [this] {
            return now;
        };
        make_session_window(session, window, seams);
    }

    QPushButton* auth_btn() const { return button(*window, "auth_btn"); }
    QLabel* token_timer_label() const { return child<QLabel>(*window, "token_timer_label"); }
    QTimer* token_countdown_timer() const {
        return child<QTimer>(*session, "token_countdown_timer");
    }

    void wait_for_attempt_end() {
        QTRY_VERIFY_WITH_TIMEOUT(!session->sign_in().attempt_running(), 15000);
    }

    // No attempt runs and the window shows the signed-out state.
    void verify_signed_out_after_attempt() {
        QVERIFY(!session->sign_in().is_signed_in());
        QVERIFY(auth_btn()->isEnabled());
        QVERIFY(child<QWidget>(*window, "auth_progress")->isHidden());
        QVERIFY(action(*window, "logout_action")->isEnabled());
        QVERIFY(chat_tabs(*window).isHidden());
        QVERIFY(!session->sign_in().attempt_running());
        QVERIFY(!session->sign_in().relogin_in_progress());
    }

private slots:
    void init() {
        now = NOW;
        QVERIFY(new_environment());
        env->sandbox.add_token(TOKEN);
        env->sandbox.add_chat({0, QStringLiteral("QM склад Юг"), 0, {}, {}, true});
        env->sandbox.add_chat({0, QStringLiteral("Без метки"), 0, {}, {}, true});
    }

    void cleanup() { window.reset(); }

    void cleanupTestCase() { environments.clear(); }

    void failedAttemptEndsSignedOut_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("status");
        // "[LEVEL] context: message start" of the one log line, or empty for no line at all.
        QTest::addColumn<QString>("log_line");

        QTest::newRow("exit code 7")
            << QStringLiteral("exit:7") << QStringLiteral("Статус: авторизация не удалась (код 7).")
            << QStringLiteral("[WARN] auth_process_finished: exit_code=7");
        // A token written by a child that then failed is neither taken nor left on disk.
        QTest::newRow("exit code 7 after writing a result")
            << QStringLiteral("exit:7:") + auth_result_json(TOKEN)
            << QStringLiteral("Статус: авторизация не удалась (код 7).")
            << QStringLiteral("[WARN] auth_process_finished: exit_code=7");
        QTest::newRow("window closed without a result")
            << QStringLiteral("exit:0") << FAILED
            << QStringLiteral("[WARN] auth_result: Файл результата авторизации не найден.");
        QTest::newRow("result is no JSON")
            << QStringLiteral("result:{token") << FAILED
            << QStringLiteral("[ERROR] auth_result_parse: Ошибка чтения результата авторизации: ");
        QTest::newRow("result is no JSON object")
            << QStringLiteral(R"(result:["token"])") << FAILED
            << QStringLiteral("[ERROR] auth_result_parse: Ошибка чтения результата авторизации: ");
        QTest::newRow("empty token")
            << QStringLiteral("result:") + auth_result_json({}) << FAILED << QString();
        QTest::newRow("no token member")
            << QStringLiteral(R"(result:{"expires_in": 3600})") << FAILED << QString();
        QTest::newRow("token that is no text")
            << QStringLiteral(R"(result:{"token": 12345})") << FAILED << QString();
    }

    void failedAttemptEndsSignedOut() {
        QFETCH(QString, script);
        QFETCH(QString, status);
        QFETCH(QString, log_line);
        open_window();
        script_auth_child(script);

        auth_btn()->click();
        QCOMPARE(status_text(*window), QStringLiteral("Статус: ожидание авторизации..."));
        QCOMPARE(auth_btn()->text(), QStringLiteral("Отменить вход"));
        QVERIFY(!child<QWidget>(*window, "auth_progress")->isHidden());
        QVERIFY(!action(*window, "logout_action")->isEnabled());
        wait_for_attempt_end();

        QCOMPARE(status_text(*window), status);
        verify_signed_out_after_attempt();
        if (script.count(QLatin1Char(':')) >= 2 || script.startsWith(QLatin1String("result:")))
            QVERIFY(!QFile::exists(AUTH_RESULT_FILE()));
        QVERIFY(!QFile::exists(TOKEN_FILE()));
        // The one log line, without its time stamp.
        const QStringList log = test_support::read_lines(LOG_FILE());
        if (log_line.isEmpty()) {
            QCOMPARE(log, QStringList{});
        } else {
            QCOMPARE(log.size(), 1);
            const QString entry = log.first().section(QStringLiteral("] "), 1);
            QVERIFY2(entry.startsWith(log_line), qPrintable(log.first()));
        }
    }

    // Qt reports the crash once the child has stopped, so the error ends the attempt at once;
    // the finish report that follows then words the status by the exit code.
    void crashedChildEndsTheAttempt() {
        open_window();
        script_auth_child(QStringLiteral("crash"));

        auth_btn()->click();
        wait_for_attempt_end();
        const auto finished_lines = [] {
            return WindowTestEnvironment::log_messages(QStringLiteral("WARN"),
                                                       QStringLiteral("auth_process_finished"));
        };
        QTRY_COMPARE(finished_lines().size(), 1);

        verify_signed_out_after_attempt();
        const QStringList errors = WindowTestEnvironment::log_messages(
            QStringLiteral("ERROR"), QStringLiteral("auth_process_error"));
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().startsWith(QStringLiteral("Ошибка запуска авторизации: Crashed")),
                 qPrintable(errors.first()));
        const QRegularExpressionMatch code =
            QRegularExpression(QStringLiteral("^exit_code=([1-9][0-9]*)$"))
                .match(finished_lines().first());
        QVERIFY2(code.hasMatch(), qPrintable(finished_lines().first()));
        QCOMPARE(status_text(*window),
                 QStringLiteral("Статус: авторизация не удалась (код %1).").arg(code.captured(1)));
    }

    void programThatCannotStart() {
        open_window();
        probe.auth_program = QStringLiteral("/nonexistent/quillmar/auth-child");

        auth_btn()->click();
        wait_for_attempt_end();

        const QString status = status_text(*window);
        QVERIFY2(
            status.startsWith(QStringLiteral("Статус: Ошибка запуска авторизации: FailedToStart")),
            qPrintable(status));
        QCOMPARE(WindowTestEnvironment::log_messages(QStringLiteral("ERROR"),
                                                     QStringLiteral("auth_process_error")),
                 QStringList{status.mid(QStringLiteral("Статус: ").size())});
        verify_signed_out_after_attempt();
    }

    void tokenTakenFromTheChild_data() {
        QTest::addColumn<QString>("expires_in_member");
        QTest::addColumn<double>("expiration_time");
        QTest::addColumn<QString>("countdown");
        QTest::newRow("one hour") << QStringLiteral(R"(, "expires_in": 3600)") << NOW + 3600
                                  << QStringLiteral("Срок: 01ч 00м 00с");
        QTest::newRow("lifetime as text") << QStringLiteral(R"(, "expires_in": "90")") << NOW + 90
                                          << QStringLiteral("Срок: 00ч 01м 30с");
        QTest::newRow("no lifetime never expires")
            << QString() << 0.0 << QStringLiteral("Срок действия: Бессрочно");
        QTest::newRow("beyond 100 years counts as 100 years")
            << QStringLiteral(R"(, "expires_in": 9223372036854775807)") << NOW + HUNDRED_YEARS
            << HUNDRED_YEARS_LEFT;
    }

    void tokenTakenFromTheChild() {
        QFETCH(QString, expires_in_member);
        QFETCH(double, expiration_time);
        QFETCH(QString, countdown);
        open_window();
        script_auth_child(QStringLiteral("result:") + auth_result_json(TOKEN, expires_in_member));
        MessageBoxAnswerer boxes;

        auth_btn()->click();
        wait_for_attempt_end();

        QCOMPARE(probe.auth_commands.size(), 1);
        QVERIFY(probe.auth_commands.first().first.startsWith(env->sandbox.oauth_url() +
                                                             QStringLiteral("/authorize?")));
        QCOMPARE(probe.auth_commands.first().second, AUTH_RESULT_FILE());
        QVERIFY(session->sign_in().is_signed_in());
        QCOMPARE(session->sign_in().token_expiration_time(),
                 std::optional<double>(expiration_time));
        QCOMPARE(line_edit(*window, "token_input")->text(), QStringLiteral("12345678..."));
        QCOMPARE(boxes.titles(), QStringList{QStringLiteral("Предупреждение")});
        QCOMPARE(
            boxes.seen.first().text,
            QStringLiteral("Не удалось безопасно сохранить токен на диске. Текущая сессия "
                           "активна, но после перезапуска потребуется повторная авторизация."));
        QCOMPARE(WindowTestEnvironment::log_messages(QStringLiteral("WARN"),
                                                     QStringLiteral("token_store_save")),
                 QStringList{QStringLiteral("Failed to securely store token with DPAPI.")});
        QVERIFY(!QFile::exists(TOKEN_FILE()));
        QVERIFY(!QFile::exists(AUTH_RESULT_FILE()));
        QTRY_COMPARE(status_text(*window), LOADED);
        QCOMPARE(chat_tabs(*window).chats().size(), 2);
        QCOMPARE(chat_tabs(*window).list_view(2)->model()->rowCount(), 1);
        QCOMPARE(env->sandbox.requests(QStringLiteral("messages.getConversations"))
                     .first()
                     .params.value(QStringLiteral("access_token")),
                 TOKEN);
        QVERIFY(shows_signed_in(*window));
        QVERIFY(child<QWidget>(*window, "auth_progress")->isHidden());
        QVERIFY(action(*window, "make_admin_action")->isEnabled());
        session->sign_in().update_token_timer_display();
        QCOMPARE(token_timer_label()->text(), countdown);
    }

    void leftoverResultIsRemovedBeforeTheChildStarts() {
        QVERIFY(test_support::write_file(AUTH_RESULT_FILE(), auth_result_json(TOKEN).toUtf8()));
        open_window();
        script_auth_child(QStringLiteral("exit:0"));

        auth_btn()->click();
        QVERIFY(!QFile::exists(AUTH_RESULT_FILE()));
        wait_for_attempt_end();

        QCOMPARE(status_text(*window), FAILED);
        QCOMPARE(WindowTestEnvironment::log_messages(QStringLiteral("WARN"),
                                                     QStringLiteral("auth_result")),
                 QStringList{QStringLiteral("Файл результата авторизации не найден.")});
        verify_signed_out_after_attempt();
    }

    void secondStartWhileTheChildRunsIsSkipped() {
        const QString release = QDir(APP_DATA_DIR()).filePath(QStringLiteral("release-child"));
        open_window();
        script_auth_child(QStringLiteral("hold:") + release);

        session->sign_in().start_auth();
        QTRY_VERIFY(auth_child(*session) && auth_child(*session)->state() == QProcess::Running);
        const QString status = status_text(*window);
        QSignalSpy status_reports(&session->sign_in(), &SignInController::status_text);
        session->sign_in().start_auth();

        QCOMPARE(probe.auth_commands.size(), 1);
        QCOMPARE(status_text(*window), status);
        QCOMPARE(status_reports.count(), 0);
        QCOMPARE(
            WindowTestEnvironment::log_messages(QStringLiteral("INFO"),
                                                QStringLiteral("auth_process")),
            QStringList{QStringLiteral("Авторизация уже запущена, повторный запуск пропущен.")});
        QVERIFY(test_support::write_file(release, {}));
        wait_for_attempt_end();
        QCOMPARE(status_text(*window), FAILED);
    }

    void closingTheWindowEndsARunningChild() {
        const QString never_released = QDir(APP_DATA_DIR()).filePath(QStringLiteral("never"));
        open_window();
        script_auth_child(QStringLiteral("hold:") + never_released);
        session->sign_in().start_auth();
        QTRY_VERIFY(auth_child(*session) && auth_child(*session)->state() == QProcess::Running);
        const QPointer<QProcess> child = auth_child(*session);
        const QString status = status_text(*window);
        QSignalSpy status_reports(&session->sign_in(), &SignInController::status_text);

        window->show();
        QVERIFY(window->close());

        QVERIFY(child);
        QCOMPARE(child->state(), QProcess::NotRunning);
        // The attempt is not reported as a failed sign-in while the program quits.
        QCOMPARE(status_text(*window), status);
        QCOMPARE(status_reports.count(), 0);
        QVERIFY(WindowTestEnvironment::log_messages(QStringLiteral("WARN"),
                                                    QStringLiteral("auth_process_finished"))
                    .isEmpty());
    }

    // Without a close first (a window deleted by its owner, a test): the child still ends,
    // and its end reaches no handler of the dead window.
    void destroyingTheWindowEndsARunningChild() {
        const QString never_released = QDir(APP_DATA_DIR()).filePath(QStringLiteral("never"));
        open_window();
        script_auth_child(QStringLiteral("hold:") + never_released);
        session->sign_in().start_auth();
        QTRY_VERIFY(auth_child(*session) && auth_child(*session)->state() == QProcess::Running);
        const qint64 pid = auth_child(*session)->processId();
        QVERIFY(pid > 0);

        window.reset();
        QTest::qWait(50);

#if defined(Q_OS_UNIX)
        QVERIFY(::kill(pid_t(pid), 0) == -1 && errno == ESRCH);
#endif
        QCOMPARE(test_support::read_lines(LOG_FILE()), QStringList{});
    }

    void countdownLabel_data() {
        QTest::addColumn<std::optional<double>>("expiration_time");
        QTest::addColumn<QString>("label");
        QTest::newRow("no token") << std::optional<double>()
                                  << QStringLiteral("Срок действия токена: Н/Д");
        QTest::newRow("never expires")
            << std::optional<double>(0.0) << QStringLiteral("Срок действия: Бессрочно");
        QTest::newRow("1 h 5 min 9 s, fraction dropped")
            << std::optional<double>(NOW + 3909.9) << QStringLiteral("Срок: 01ч 05м 09с");
        QTest::newRow("100 h") << std::optional<double>(NOW + 360000)
                               << QStringLiteral("Срок: 100ч 00м 00с");
        QTest::newRow("one second")
            << std::optional<double>(NOW + 1) << QStringLiteral("Срок: 00ч 00м 01с");
        QTest::newRow("100 years")
            << std::optional<double>(NOW + HUNDRED_YEARS) << HUNDRED_YEARS_LEFT;
        QTest::newRow("beyond 100 years counts as 100 years")
            << std::optional<double>(NOW + HUNDRED_YEARS + 86400) << HUNDRED_YEARS_LEFT;
        QTest::newRow("far beyond a 64-bit count of seconds")
            << std::optional<double>(1e300) << HUNDRED_YEARS_LEFT;
    }

    // Shown by the running countdown at its next tick, not by a call of the test's own.
    void countdownLabel() {
        QFETCH(std::optional<double>, expiration_time);
        QFETCH(QString, label);
        if (expiration_time)
            QVERIFY(WindowTestEnvironment::save_plain_token(TOKEN, *expiration_time));
        open_window();
        QSignalSpy ticks(&session->sign_in(), &SignInController::countdown_text);

        QVERIFY(ticks.wait(3000));
        QCOMPARE(token_timer_label()->text(), label);
        QCOMPARE(session->sign_in().token_expiration_time(), expiration_time);
    }

    void savedTokenFarInTheFutureStaysSignedIn() {
        QVERIFY(WindowTestEnvironment::save_plain_token(TOKEN, 1e300));
        open_window();
        QVERIFY(shows_signed_in(*window));

        session->sign_in().update_token_timer_display();

        QCOMPARE(token_timer_label()->text(), HUNDRED_YEARS_LEFT);
        QVERIFY(session->sign_in().is_signed_in());
        QCOMPARE(line_edit(*window, "token_input")->text(), QStringLiteral("12345678..."));
        QVERIFY(shows_signed_in(*window));
        QVERIFY(token_countdown_timer()->isActive());
    }

    void expiryStopsTheCountdownUntilTheNextSignIn_data() {
        QTest::addColumn<double>("left");
        QTest::newRow("under one second") << 0.999;
        QTest::newRow("none") << 0.0;
        QTest::newRow("past") << -30.0;
    }

    void expiryStopsTheCountdownUntilTheNextSignIn() {
        QFETCH(double, left);
        QVERIFY(WindowTestEnvironment::save_plain_token(TOKEN, NOW + 60));
        open_window();
        QVERIFY(shows_signed_in(*window));
        now = NOW + 60 - left;

        session->sign_in().update_token_timer_display();

        QCOMPARE(token_timer_label()->text(), QStringLiteral("Срок действия истек!"));
        QVERIFY(!token_countdown_timer()->isActive());
        QCOMPARE(status_text(*window),
                 QStringLiteral("Статус: Срок действия истек, авторизуйтесь заново."));
        QVERIFY(!session->sign_in().is_signed_in());
        QVERIFY(!session->sign_in().token_expiration_time().has_value());
        QVERIFY(line_edit(*window, "token_input")->text().isEmpty());
        QVERIFY(chat_tabs(*window).isHidden());
        QVERIFY(chat_tabs(*window).chats().isEmpty());
        QVERIFY(auth_btn()->isEnabled());
        QVERIFY(QFile::exists(TOKEN_FILE()));

        script_auth_child(QStringLiteral("result:") +
                          auth_result_json(TOKEN, QStringLiteral(R"(, "expires_in": 60)")));
        MessageBoxAnswerer boxes;
        auth_btn()->click();
        wait_for_attempt_end();

        QVERIFY(session->sign_in().is_signed_in());
        QVERIFY(token_countdown_timer()->isActive());
        session->sign_in().update_token_timer_display();
        QCOMPARE(token_timer_label()->text(), QStringLiteral("Срок: 00ч 01м 00с"));
    }

    // Signed in when built; the chats load only once the window is up, in the background.
    void savedTokenSignsInAtStartUp() {
        QVERIFY(WindowTestEnvironment::save_plain_token(TOKEN));
        open_window();

        QVERIFY(!window->isVisible());
        QVERIFY(session->sign_in().is_signed_in());
        QCOMPARE(session->sign_in().token_expiration_time(), std::optional<double>(0.0));
        QCOMPARE(line_edit(*window, "token_input")->text(), QStringLiteral("12345678..."));
        QCOMPARE(status_text(*window), QStringLiteral("Статус: авторизован (токен загружен)"));
        QVERIFY(env->sandbox.requests().isEmpty());
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        QVERIFY(shows_signed_in(*window));

        window->show();
        QVERIFY(wait_for_chat_load(*session));
        QCOMPARE(chat_tabs(*window).chats().size(), 2);
        QCOMPARE(status_text(*window), LOADED);
        QVERIFY(shows_signed_in(*window));
        QVERIFY(token_countdown_timer()->isActive());
        QCOMPARE(token_countdown_timer()->interval(), 1000);
        QVERIFY(QFile::exists(TOKEN_FILE()));
        QVERIFY(probe.auth_commands.isEmpty());
    }

    void noSavedTokenStartsSignedOut() {
        open_window();

        QVERIFY(!session->sign_in().is_signed_in());
        QVERIFY(auth_btn()->isEnabled());
        QVERIFY(chat_tabs(*window).isHidden());
        QCOMPARE(status_text(*window), QStringLiteral("Статус: не авторизован"));
        QVERIFY(env->sandbox.requests().isEmpty());
        QVERIFY(token_countdown_timer()->isActive());
    }

    void childFailureKindsSayWhichInStatusAndLog_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("log_line");
        QTest::newRow("cancelled on VK's page")
            << QStringLiteral("fail:3:") << QStringLiteral("Статус: вход отменён.")
            << QStringLiteral("INFO") << QStringLiteral("exit_code=3; вход отменён на странице VK");
        QTest::newRow("no connection")
            << QStringLiteral(R"x(fail:4:{"error": "net::ERR_CONNECTION_REFUSED (-102)"})x")
            << QStringLiteral("Статус: нет соединения с VK. Проверьте подключение к интернету и "
                              "повторите вход.")
            << QStringLiteral("WARN")
            << QStringLiteral("exit_code=4; страница входа VK не загрузилась: "
                              "net::ERR_CONNECTION_REFUSED (-102)");
        QTest::newRow("refused by VK")
            << QStringLiteral(R"(fail:5:{"error": "Application is blocked."})")
            << QStringLiteral("Статус: VK отказал во входе: Application is blocked.")
            << QStringLiteral("WARN")
            << QStringLiteral("exit_code=5; VK отказал во входе: Application is blocked");
        // VK's words come from outside: they stay on one line in the status and the log.
        QTest::newRow("refusal with line breaks")
            << QStringLiteral(R"(fail:5:{"error": "bad\nline\r\n[INFO] forged"})")
            << QStringLiteral("Статус: VK отказал во входе: bad line [INFO] forged.")
            << QStringLiteral("WARN")
            << QStringLiteral("exit_code=5; VK отказал во входе: bad line [INFO] forged");
        QTest::newRow("refusal without a reason")
            << QStringLiteral("fail:5:not json")
            << QStringLiteral("Статус: VK отказал во входе: причина не указана.")
            << QStringLiteral("WARN")
            << QStringLiteral("exit_code=5; VK отказал во входе: причина не указана");
    }

    void childFailureKindsSayWhichInStatusAndLog() {
        QFETCH(QString, script);
        QFETCH(QString, status);
        QFETCH(QString, level);
        QFETCH(QString, log_line);
        open_window();
        script_auth_child(script);

        auth_btn()->click();
        wait_for_attempt_end();

        QCOMPARE(status_text(*window), status);
        QCOMPARE(
            WindowTestEnvironment::log_messages(level, QStringLiteral("auth_process_finished")),
            QStringList{log_line});
        QCOMPARE(test_support::read_lines(LOG_FILE()).size(), 1);
        verify_signed_out_after_attempt();
        QCOMPARE(auth_btn()->text(), QStringLiteral("Авторизоваться через VK"));
        QVERIFY(!QFileInfo::exists(AUTH_RESULT_FILE()));
    }

    void cancelFromTheMainWindowEndsTheChild() {
        const QString never = QDir(APP_DATA_DIR()).filePath(QStringLiteral("never"));
        open_window();
        script_auth_child(QStringLiteral("hold:") + never);

        auth_btn()->click();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(never + QStringLiteral(".holding")), 15000);
        QCOMPARE(auth_btn()->text(), QStringLiteral("Отменить вход"));
        QVERIFY(auth_btn()->isEnabled());
        auth_btn()->click();
        wait_for_attempt_end();

        QCOMPARE(probe.auth_commands.size(), 1);
        QCOMPARE(status_text(*window), FAILED);
        QCOMPARE(WindowTestEnvironment::log_messages(QStringLiteral("WARN"),
                                                     QStringLiteral("auth_result")),
                 QStringList{QStringLiteral("Файл результата авторизации не найден.")});
        verify_signed_out_after_attempt();
        QCOMPARE(auth_btn()->text(), QStringLiteral("Авторизоваться через VK"));
    }

    void resultThatCannotBeRemovedStartsNoChild() {
        // A folder in the result file's place cannot be removed as a file.
        QVERIFY(test_support::write_file(QDir(AUTH_RESULT_FILE()).filePath(QStringLiteral("x")),
                                         auth_result_json(TOKEN).toUtf8()));
        open_window();
        script_auth_child(QStringLiteral("result:") + auth_result_json(TOKEN));

        auth_btn()->click();

        QVERIFY(probe.auth_commands.isEmpty());
        QVERIFY(!auth_child(*session));
        const QString text = QStringLiteral("Ошибка запуска авторизации: не удалось удалить "
                                            "прежний файл результата авторизации.");
        QCOMPARE(status_text(*window), QStringLiteral("Статус: ") + text);
        QCOMPARE(
            WindowTestEnvironment::log_messages(QStringLiteral("ERROR"),
                                                QStringLiteral("auth_process_error")),
            QStringList{text + QLatin1Char(' ') + QDir::toNativeSeparators(AUTH_RESULT_FILE())});
        verify_signed_out_after_attempt();
        QCOMPARE(auth_btn()->text(), QStringLiteral("Авторизоваться через VK"));
    }

    void tokenExpiringUnderTheWarningBoxEndsSignedOut() {
        open_window();
        script_auth_child(QStringLiteral("result:") +
                          auth_result_json(TOKEN, QStringLiteral(R"(, "expires_in": 60)")));
        MessageBoxAnswerer boxes;
        boxes.while_next_box_open = [&] {
            now += 61;
            session->sign_in().update_token_timer_display(); // the countdown's tick under the box
        };

        auth_btn()->click();
        wait_for_attempt_end();

        QCOMPARE(boxes.titles(), QStringList{QStringLiteral("Предупреждение")});
        QVERIFY(!session->sign_in().is_signed_in());
        QVERIFY(!session->sign_in().token_expiration_time().has_value());
        QVERIFY(!session->sign_in().api());
        QVERIFY(line_edit(*window, "token_input")->text().isEmpty());
        QCOMPARE(token_timer_label()->text(), QStringLiteral("Срок действия истек!"));
        QCOMPARE(status_text(*window),
                 QStringLiteral("Статус: Срок действия истек, авторизуйтесь заново."));
        QVERIFY(chat_tabs(*window).isHidden());
        QVERIFY(auth_btn()->isEnabled());
        QVERIFY(env->sandbox.requests(QStringLiteral("messages.getConversations")).isEmpty());
    }

    void missingSecretStoreIsSaidOncePerRunWithoutABox() {
        open_window(std::make_shared<FailingProtector>(true));
        const QString not_saved =
            QStringLiteral("Токен не сохранён: в системе нет хранилища "
                           "паролей; при следующем запуске потребуется вход.");
        MessageBoxAnswerer boxes;

        // The note stays in sight once the chat load that follows the sign-in has ended.
        const QList<std::pair<QString, QString>> statuses{
            {not_saved, LOADED + QLatin1Char(' ') + not_saved},
            {QStringLiteral("Статус: авторизован"), LOADED}};
        for (const auto& [expected_status, status_after_load] : statuses) {
            script_auth_child(QStringLiteral("result:") + auth_result_json(TOKEN));
            session->sign_in().start_auth();
            // The status as the sign-in leaves it, before the chat load that follows.
            QString status_at_end;
            connect(auth_child(*session), &QProcess::finished, window.get(),
                    [&] { status_at_end = status_text(*window); });
            wait_for_attempt_end();
            QCOMPARE(status_at_end, expected_status);
            QVERIFY(session->sign_in().is_signed_in());
            QCOMPARE(line_edit(*window, "token_input")->text(), QStringLiteral("12345678..."));
            QTRY_VERIFY_WITH_TIMEOUT(shows_signed_in(*window), 15000);
            QTRY_COMPARE(status_text(*window), status_after_load);
        }

        QVERIFY(boxes.seen.isEmpty());
        QVERIFY(!QFile::exists(TOKEN_FILE()));
        QCOMPARE(WindowTestEnvironment::log_messages(QStringLiteral("WARN"),
                                                     QStringLiteral("token_store_save")),
                 QStringList(2, QStringLiteral("Failed to securely store token with the Secret "
                                               "Service keyring.")));
    }
};

QUILLMAR_WINDOW_TEST_MAIN(TestWindowSignIn)
#include "test_window_sign_in.moc"
