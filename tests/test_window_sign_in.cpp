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

using namespace window_test;

Q_DECLARE_METATYPE(std::optional<double>)

namespace {

const QString TOKEN = QStringLiteral("1234567890abcdef");
const QString FAILED = QStringLiteral("Статус: Авторизация не удалась");
const QString LOADED = QStringLiteral("Статус: загружено чатов: 2.");
constexpr double NOW = 1700000000.0;

QString auth_result_json(const QString& token, const QString& expires_in_member = {}) {
    return QStringLiteral(R"({"token": "%1"%2})").arg(token, expires_in_member);
}

} // namespace

class TestWindowSignIn : public QObject {
    Q_OBJECT

    // Every test's environment lives to the end of the run (see WindowTestEnvironment).
    std::vector<std::unique_ptr<WindowTestEnvironment>> environments;
    WindowTestEnvironment* env = nullptr;
    std::unique_ptr<TestWindow> window;

    void open_window() {
        window = std::make_unique<TestWindow>();
        window->_wall_clock = [] {
            return NOW;
        };
    }

    void wait_for_attempt_end() { QTRY_VERIFY_WITH_TIMEOUT(window->auth_process.isNull(), 15000); }

    // No attempt runs and the window shows the signed-out state.
    void verify_signed_out_after_attempt() {
        QVERIFY(!window->token.has_value());
        QVERIFY(window->auth_btn->isEnabled());
        QVERIFY(window->auth_progress->isHidden());
        QVERIFY(window->logout_action->isEnabled());
        QVERIFY(window->chat_tabs->isHidden());
        QVERIFY(!window->auth_output_path.has_value());
        QVERIFY(!window->_auth_relogin_in_progress);
    }

private slots:
    void init() {
        env = environments.emplace_back(std::make_unique<WindowTestEnvironment>()).get();
        QVERIFY(env->valid());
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

        QTest::newRow("exit code 3")
            << QStringLiteral("exit:3") << QStringLiteral("Статус: авторизация не удалась (код 3).")
            << QStringLiteral("[WARN] auth_process_finished: exit_code=3");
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

        window->auth_btn->click();
        QCOMPARE(window->status_label->text(), QStringLiteral("Статус: ожидание авторизации..."));
        QVERIFY(!window->auth_btn->isEnabled());
        QVERIFY(!window->auth_progress->isHidden());
        QVERIFY(!window->logout_action->isEnabled());
        wait_for_attempt_end();

        QCOMPARE(window->status_label->text(), status);
        verify_signed_out_after_attempt();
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

        window->auth_btn->click();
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
        QCOMPARE(window->status_label->text(),
                 QStringLiteral("Статус: авторизация не удалась (код %1).").arg(code.captured(1)));
    }

    void programThatCannotStart() {
        open_window();
        window->auth_program = QStringLiteral("/nonexistent/quillmar/auth-child");

        window->auth_btn->click();
        wait_for_attempt_end();

        const QString status = window->status_label->text();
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
    }

    void tokenTakenFromTheChild() {
        QFETCH(QString, expires_in_member);
        QFETCH(double, expiration_time);
        QFETCH(QString, countdown);
        open_window();
        script_auth_child(QStringLiteral("result:") + auth_result_json(TOKEN, expires_in_member));
        MessageBoxAnswerer boxes;

        window->auth_btn->click();
        wait_for_attempt_end();

        QCOMPARE(window->auth_commands.size(), 1);
        QVERIFY(window->auth_commands.first().first.startsWith(env->sandbox.oauth_url() +
                                                               QStringLiteral("/authorize?")));
        QCOMPARE(window->auth_commands.first().second, AUTH_RESULT_FILE());
        QCOMPARE(window->token, std::optional<QString>(TOKEN));
        QCOMPARE(window->token_expiration_time, std::optional<double>(expiration_time));
        QCOMPARE(window->token_input->text(), QStringLiteral("12345678..."));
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
        QTRY_COMPARE(window->status_label->text(), LOADED);
        QCOMPARE(window->chats().size(), 2);
        QCOMPARE(window->chat_tabs->list_view(2)->model()->rowCount(), 1);
        QCOMPARE(env->sandbox.requests(QStringLiteral("messages.getConversations"))
                     .first()
                     .params.value(QStringLiteral("access_token")),
                 TOKEN);
        QVERIFY(shows_signed_in(*window));
        QVERIFY(window->auth_progress->isHidden());
        QVERIFY(window->make_admin_action->isEnabled());
        window->update_token_timer_display();
        QCOMPARE(window->token_timer_label->text(), countdown);
    }

    void leftoverResultIsRemovedBeforeTheChildStarts() {
        QVERIFY(test_support::write_file(AUTH_RESULT_FILE(), auth_result_json(TOKEN).toUtf8()));
        open_window();
        script_auth_child(QStringLiteral("exit:0"));

        window->auth_btn->click();
        QVERIFY(!QFile::exists(AUTH_RESULT_FILE()));
        wait_for_attempt_end();

        QCOMPARE(window->status_label->text(), FAILED);
        QCOMPARE(WindowTestEnvironment::log_messages(QStringLiteral("WARN"),
                                                     QStringLiteral("auth_result")),
                 QStringList{QStringLiteral("Файл результата авторизации не найден.")});
        verify_signed_out_after_attempt();
    }

    void secondStartWhileTheChildRunsIsSkipped() {
        const QString release = QDir(APP_DATA_DIR()).filePath(QStringLiteral("release-child"));
        open_window();
        script_auth_child(QStringLiteral("hold:") + release);

        window->start_auth();
        QTRY_COMPARE(window->auth_process->state(), QProcess::Running);
        window->status_label->setText(QStringLiteral("Статус: проверка"));
        window->start_auth();

        QCOMPARE(window->auth_commands.size(), 1);
        QCOMPARE(window->status_label->text(), QStringLiteral("Статус: проверка"));
        QCOMPARE(
            WindowTestEnvironment::log_messages(QStringLiteral("INFO"),
                                                QStringLiteral("auth_process")),
            QStringList{QStringLiteral("Авторизация уже запущена, повторный запуск пропущен.")});
        QVERIFY(test_support::write_file(release, {}));
        wait_for_attempt_end();
        QCOMPARE(window->status_label->text(), FAILED);
    }

    void closingTheWindowEndsARunningChild() {
        const QString never_released = QDir(APP_DATA_DIR()).filePath(QStringLiteral("never"));
        open_window();
        script_auth_child(QStringLiteral("hold:") + never_released);
        window->start_auth();
        QTRY_COMPARE(window->auth_process->state(), QProcess::Running);
        const QPointer<QProcess> child = window->auth_process.data();
        window->status_label->setText(QStringLiteral("Статус: проверка"));

        window->show();
        QVERIFY(window->close());

        QVERIFY(child);
        QCOMPARE(child->state(), QProcess::NotRunning);
        // The attempt is not reported as a failed sign-in while the program quits.
        QCOMPARE(window->status_label->text(), QStringLiteral("Статус: проверка"));
        QVERIFY(WindowTestEnvironment::log_messages(QStringLiteral("WARN"),
                                                    QStringLiteral("auth_process_finished"))
                    .isEmpty());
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
    }

    void countdownLabel() {
        QFETCH(std::optional<double>, expiration_time);
        QFETCH(QString, label);
        open_window();
        window->token_expiration_time = expiration_time;

        window->update_token_timer_display();

        QCOMPARE(window->token_timer_label->text(), label);
        QVERIFY(window->token_countdown_timer->isActive());
    }

    void expiryStopsTheCountdownUntilTheNextSignIn_data() {
        QTest::addColumn<double>("left");
        QTest::newRow("under one second") << 0.999;
        QTest::newRow("none") << 0.0;
        QTest::newRow("past") << -30.0;
    }

    void expiryStopsTheCountdownUntilTheNextSignIn() {
        QFETCH(double, left);
        QVERIFY(WindowTestEnvironment::save_plain_token(TOKEN));
        open_window();
        QVERIFY(shows_signed_in(*window));
        window->token_expiration_time = NOW + left;

        window->update_token_timer_display();

        QCOMPARE(window->token_timer_label->text(), QStringLiteral("Срок действия истек!"));
        QVERIFY(!window->token_countdown_timer->isActive());
        QCOMPARE(window->status_label->text(),
                 QStringLiteral("Статус: Срок действия истек, авторизуйтесь заново."));
        QVERIFY(!window->token.has_value());
        QVERIFY(!window->token_expiration_time.has_value());
        QVERIFY(window->token_input->text().isEmpty());
        QVERIFY(window->chat_tabs->isHidden());
        QVERIFY(window->chats().isEmpty());
        QVERIFY(window->auth_btn->isEnabled());
        QVERIFY(QFile::exists(TOKEN_FILE()));

        script_auth_child(QStringLiteral("result:") +
                          auth_result_json(TOKEN, QStringLiteral(R"(, "expires_in": 60)")));
        MessageBoxAnswerer boxes;
        window->auth_btn->click();
        wait_for_attempt_end();

        QVERIFY(window->token.has_value());
        QVERIFY(window->token_countdown_timer->isActive());
        window->update_token_timer_display();
        QCOMPARE(window->token_timer_label->text(), QStringLiteral("Срок: 00ч 01м 00с"));
    }

    // Signed in when built; the chats load only once the window is up, in the background.
    void savedTokenSignsInAtStartUp() {
        QVERIFY(WindowTestEnvironment::save_plain_token(TOKEN));
        open_window();

        QVERIFY(!window->isVisible());
        QCOMPARE(window->token, std::optional<QString>(TOKEN));
        QCOMPARE(window->token_expiration_time, std::optional<double>(0.0));
        QCOMPARE(window->token_input->text(), QStringLiteral("12345678..."));
        QCOMPARE(window->status_label->text(),
                 QStringLiteral("Статус: авторизован (токен загружен)"));
        QVERIFY(env->sandbox.requests().isEmpty());
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        QVERIFY(shows_signed_in(*window));

        window->show();
        QVERIFY(wait_for_chat_load(*window));
        QCOMPARE(window->chats().size(), 2);
        QCOMPARE(window->status_label->text(), LOADED);
        QVERIFY(shows_signed_in(*window));
        QVERIFY(window->token_countdown_timer->isActive());
        QCOMPARE(window->token_countdown_timer->interval(), 1000);
        QVERIFY(QFile::exists(TOKEN_FILE()));
        QVERIFY(window->auth_commands.isEmpty());
    }

    void noSavedTokenStartsSignedOut() {
        open_window();

        QVERIFY(!window->token.has_value());
        QVERIFY(window->auth_btn->isEnabled());
        QVERIFY(window->chat_tabs->isHidden());
        QCOMPARE(window->status_label->text(), QStringLiteral("Статус: не авторизован"));
        QVERIFY(env->sandbox.requests().isEmpty());
        QVERIFY(window->token_countdown_timer->isActive());
    }
};

QUILLMAR_WINDOW_TEST_MAIN(TestWindowSignIn)
#include "test_window_sign_in.moc"
