#include "window_test_support.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProcess>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

using namespace window_test;

namespace {

const QString TOKEN = QStringLiteral("relogin-test-token");
const QString AUTH_MESSAGE = QStringLiteral("User authorization failed: invalid access_token (4).");
const QString AUTH_TEXT = QStringLiteral("[5] ") + AUTH_MESSAGE +
                          QStringLiteral(" (Ошибка авторизации. Проверьте токен.)");
const QString DENIED_TEXT = QStringLiteral("[15] Access denied (Доступ запрещен.)");
const QString RELOGIN_STATUS =
    QStringLiteral("Статус: Токен отозван VK, выполните повторный вход.");
const QString RELOGIN_TITLE = QStringLiteral("Требуется повторная авторизация");

VkApiError vk_error(int code, const QString& message) {
    return VkApiError::from_error_object(
        {{QStringLiteral("error_code"), code}, {QStringLiteral("error_msg"), message}});
}

VkApiError auth_error() {
    return vk_error(5, AUTH_MESSAGE);
}

QStringList log_of(const char* level, const char* context) {
    return WindowTestEnvironment::log_messages(QString::fromLatin1(level),
                                               QString::fromLatin1(context));
}

// Makes a folder impossible to delete: an open file on Windows, a read-only folder for an
// ordinary user elsewhere, and an immutable file for root, who ignores permissions.
class DeletionLock {
public:
    explicit DeletionLock(const QString& dir)
        : m_dir(dir), m_file(QDir(dir).filePath(QStringLiteral("data_0"))) {
        test_support::write_file(m_file.fileName(), "cache");
#if defined(Q_OS_WIN)
        m_locked = m_file.open(QIODevice::ReadOnly);
#elif defined(Q_OS_UNIX)
        if (geteuid() != 0)
            m_locked = QFile::setPermissions(m_dir, QFile::ReadOwner | QFile::ExeOwner);
        else
            m_locked = QProcess::execute(QStringLiteral("chattr"),
                                         {QStringLiteral("+i"), m_file.fileName()}) == 0;
#endif
    }

    ~DeletionLock() {
        release();
    }

    bool locked() const {
        return m_locked;
    }

    void release() {
        if (!m_locked)
            return;
        m_locked = false;
#if defined(Q_OS_WIN)
        m_file.close();
#elif defined(Q_OS_UNIX)
        if (geteuid() != 0)
            QFile::setPermissions(m_dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        else
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), m_file.fileName()});
#endif
    }

private:
    QString m_dir;
    QFile m_file;
    bool m_locked = false;
};

} // namespace

class TestWindowRelogin : public QObject, private WindowFixture {
    Q_OBJECT

    // Every test's environment lives to the end of the run (see WindowTestEnvironment).
    std::unique_ptr<DeletionLock> cache_lock;
    double now = 1000.0;

    // A window on a monotonic clock the test moves.
    void open_window() {
        probe = {};
        WindowSeams seams = probe.seams();
        seams.monotonic_clock = [this] {
            return now;
        };
        make_session_window(session, window, seams);
    }

    // A window signed in with a saved token whose first chat load has ended.
    void open_signed_in_window() {
        QVERIFY(WindowTestEnvironment::save_plain_token(TOKEN));
        open_window();
        QVERIFY(shows_signed_in(*window));
        QVERIFY(wait_for_chat_load(*session));
    }

    void wait_for_attempt_end() {
        QTRY_VERIFY_WITH_TIMEOUT(!session->sign_in().attempt_running(), 15000);
    }

    bool handle_error(const QString& context, const VkApiError& error,
                      const QString& action_name = {}) {
        return session->sign_in()._handle_vk_api_error(context, error, action_name);
    }

    // The last re-login went ahead at `mark`: an authorization error just under five
    // seconds later is held back for a second.
    void verify_last_relogin_at(double mark) {
        const qsizetype backoffs = log_of("WARN", "force_relogin_backoff").size();
        const qsizetype children = probe.auth_commands.size();
        now = mark + 4.99;
        QVERIFY(handle_error(QStringLiteral("load_chats"), auth_error(),
                             QStringLiteral("загрузки чатов")));
        QCOMPARE(status_text(*window),
                 QStringLiteral("Статус: повторная авторизация через 1 сек."));
        QCOMPARE(log_of("WARN", "force_relogin_backoff").size(), backoffs + 1);
        QCOMPARE(probe.auth_commands.size(), children);
    }

    QString release_path() const {
        return QDir(APP_DATA_DIR()).filePath(QStringLiteral("release-child"));
    }

    void verify_signed_out_with_token_removed() {
        QVERIFY(!session->sign_in().is_signed_in());
        QVERIFY(!session->sign_in().token_expiration_time().has_value());
        QVERIFY(!session->sign_in().api());
        QVERIFY(line_edit(*window, "token_input")->text().isEmpty());
        QVERIFY(chat_tabs(*window).isHidden());
        QVERIFY(chat_tabs(*window).chats().isEmpty());
        QCOMPARE(chat_tabs(*window).list_view(4)->model()->rowCount(), 0);
        QCOMPARE(child<QLabel>(*window, "token_timer_label")->text(),
                 QStringLiteral("Срок действия токена: Н/Д"));
        QVERIFY(!QFile::exists(TOKEN_FILE()));
    }

private slots:
    void init() {
        QVERIFY(new_environment());
        env->sandbox.add_token(TOKEN);
        env->sandbox.add_chat({0, QStringLiteral("Прочий"), 0, {}, {}, true});
        now = 1000.0;
    }

    void cleanup() {
        cache_lock.reset();
        if (window && session->sign_in().attempt_running()) {
            test_support::write_file(release_path(), {});
            wait_for_attempt_end();
        }
        window.reset();
    }

    void cleanupTestCase() { environments.clear(); }

    void forcedReloginWarnsThenStartsSignIn_data() {
        QTest::addColumn<VkApiError>("error");
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("action_name");
        QTest::addColumn<QString>("log_line");
        QTest::addColumn<QString>("box_text");
        QTest::newRow("chat load")
            << auth_error() << QStringLiteral("load_chats") << QStringLiteral("загрузки чатов")
            << QStringLiteral("action=загрузки чатов; code=5; message=") + AUTH_TEXT
            << QStringLiteral("Во время загрузки чатов получена ошибка авторизации:\n") +
                   AUTH_TEXT + QStringLiteral("\n\nСейчас откроется окно авторизации VK.");
        QTest::newRow("no action name, no code")
            << VkApiError::with_own_code(std::nullopt, QStringLiteral("User authorization failed"))
            << QStringLiteral("set_user_admin") << QString()
            << QStringLiteral("action=set_user_admin; code=none; message=User authorization failed")
            << QStringLiteral(
                   "Во время set_user_admin получена ошибка авторизации:\nUser authorization "
                   "failed\n\nСейчас откроется окно авторизации VK.");
    }

    void forcedReloginWarnsThenStartsSignIn() {
        QFETCH(VkApiError, error);
        QFETCH(QString, context);
        QFETCH(QString, action_name);
        QFETCH(QString, log_line);
        QFETCH(QString, box_text);
        open_signed_in_window();
        script_auth_child(QStringLiteral("hold:") + release_path());
        MessageBoxAnswerer boxes;

        QVERIFY(handle_error(context, error, action_name));

        QCOMPARE(boxes.titles(), QStringList{RELOGIN_TITLE});
        QCOMPARE(boxes.seen.first().icon, QMessageBox::Warning);
        QCOMPARE(boxes.seen.first().text, box_text);
        QCOMPARE(log_of("WARN", "force_relogin"), QStringList{log_line});
        QCOMPARE(log_of("ERROR", context.toLatin1().constData()).size(), 1);
        QCOMPARE(status_text(*window), RELOGIN_STATUS);
        QCOMPARE(probe.auth_commands.size(), 1);
        QVERIFY(session->sign_in().relogin_in_progress());
        verify_signed_out_with_token_removed();
        QVERIFY(child<QTimer>(*session, "token_countdown_timer")->isActive());
        QCOMPARE(button(*window, "auth_btn")->text(), QStringLiteral("Отменить вход"));

        QVERIFY(test_support::write_file(release_path(), {}));
        wait_for_attempt_end();
        QVERIFY(!session->sign_in().relogin_in_progress());
        QVERIFY(button(*window, "auth_btn")->isEnabled());
        QCOMPARE(button(*window, "auth_btn")->text(), QStringLiteral("Авторизоваться через VK"));
        verify_last_relogin_at(now);
    }

    void secondAuthErrorWhileTheWarningIsOpenIsSkipped() {
        open_signed_in_window();
        script_auth_child(QStringLiteral("hold:") + release_path());
        MessageBoxAnswerer boxes;
        std::optional<bool> second_result;
        boxes.while_next_box_open = [&] {
            second_result = handle_error(QStringLiteral("execute_user_action"), auth_error(),
                                         QStringLiteral("выполнения операций с пользователями"));
        };

        const bool first_result = handle_error(QStringLiteral("resolveScreenName"), auth_error(),
                                               QStringLiteral("получения ID пользователей"));

        QVERIFY(first_result);
        QCOMPARE(second_result, std::optional<bool>(true));
        QCOMPARE(boxes.titles(), QStringList{RELOGIN_TITLE});
        QCOMPARE(probe.auth_commands.size(), 1);
        QCOMPARE(log_of("WARN", "force_relogin_skip"),
                 QStringList{QStringLiteral(
                     "already_in_progress action=выполнения операций с пользователями")});
        QCOMPARE(log_of("WARN", "force_relogin").size(), 1);
        QCOMPARE(status_text(*window), RELOGIN_STATUS);
    }

    void reloginsAreAtLeastFiveSecondsApart_data() {
        QTest::addColumn<double>("elapsed");
        QTest::addColumn<int>("wait_seconds"); // 0: goes ahead
        QTest::newRow("2.3 s") << 2.3 << 3;
        QTest::newRow("4.99 s") << 4.99 << 1;
        QTest::newRow("same moment") << 0.0 << 6;
        QTest::newRow("5 s") << 5.0 << 0;
        QTest::newRow("a minute") << 60.0 << 0;
    }

    void reloginsAreAtLeastFiveSecondsApart() {
        QFETCH(double, elapsed);
        QFETCH(int, wait_seconds);
        open_signed_in_window();
        script_auth_child(QStringLiteral("exit:1"));
        MessageBoxAnswerer boxes;
        const QString action = QStringLiteral("получения ID пользователей");
        const double first = now;
        QVERIFY(handle_error(QStringLiteral("resolveScreenName"), auth_error(), action));
        wait_for_attempt_end();
        QCOMPARE(boxes.seen.size(), 1);

        now = first + elapsed;
        QVERIFY(handle_error(QStringLiteral("resolveScreenName"), auth_error(), action));

        if (wait_seconds > 0) {
            QCOMPARE(
                status_text(*window),
                QStringLiteral("Статус: повторная авторизация через %1 сек.").arg(wait_seconds));
            QCOMPARE(
                log_of("WARN", "force_relogin_backoff"),
                QStringList{QStringLiteral("action=%1; wait=%2s").arg(action).arg(wait_seconds)});
            QCOMPARE(boxes.seen.size(), 1);
            QCOMPARE(probe.auth_commands.size(), 1);
            QVERIFY(!session->sign_in().relogin_in_progress());

            // Held back calls do not move the mark: 5 s after the first one it goes ahead.
            now = first + 5.0;
            QVERIFY(handle_error(QStringLiteral("resolveScreenName"), auth_error(), action));
        }
        QCOMPARE(boxes.seen.size(), 2);
        QCOMPARE(probe.auth_commands.size(), 2);
        QCOMPARE(log_of("WARN", "force_relogin").size(), 2);
        wait_for_attempt_end();
        verify_last_relogin_at(now);
    }

    void firstReloginAfterStartIsNeverHeldBack() {
        now = 1.0; // a monotonic clock that started just now
        open_signed_in_window();
        script_auth_child(QStringLiteral("exit:1"));
        MessageBoxAnswerer boxes;

        QVERIFY(handle_error(QStringLiteral("load_chats"), auth_error(),
                             QStringLiteral("загрузки чатов")));

        QCOMPARE(boxes.titles(), QStringList{RELOGIN_TITLE});
        QCOMPARE(probe.auth_commands.size(), 1);
        QVERIFY(log_of("WARN", "force_relogin_backoff").isEmpty());
        wait_for_attempt_end();

        QVERIFY(handle_error(QStringLiteral("load_chats"), auth_error(),
                             QStringLiteral("загрузки чатов")));
        QCOMPARE(log_of("WARN", "force_relogin_backoff").size(), 1);
        QCOMPARE(boxes.seen.size(), 1);
    }

    void otherVkErrorsAreLeftToTheCaller() {
        open_signed_in_window();
        const QString status = status_text(*window);
        MessageBoxAnswerer boxes;

        QVERIFY(!handle_error(QStringLiteral("execute_user_action"),
                              vk_error(15, QStringLiteral("Access denied")),
                              QStringLiteral("выполнения операций с пользователями")));

        QCOMPARE(test_support::read_lines(LOG_FILE()).size(), 1);
        QCOMPARE(log_of("ERROR", "execute_user_action"), QStringList{DENIED_TEXT});
        QVERIFY(boxes.seen.isEmpty());
        QVERIFY(shows_signed_in(*window));
        QVERIFY(!chat_tabs(*window).isHidden());
        QVERIFY(session->sign_in().is_signed_in());
        QCOMPARE(status_text(*window), status);
        QVERIFY(probe.auth_commands.isEmpty());
        QVERIFY(QFile::exists(TOKEN_FILE()));
    }

    void logoutAnsweredNoChangesNothing() {
        open_signed_in_window();
        const QString status = status_text(*window);
        MessageBoxAnswerer boxes(QMessageBox::No);

        action(*window, "logout_action")->trigger();

        QCOMPARE(boxes.titles(), QStringList{QStringLiteral("Подтверждение выхода")});
        QCOMPARE(boxes.seen.first().text,
                 QStringLiteral("Вы уверены, что хотите выйти и удалить сохраненный токен и кэш?"));
        QCOMPARE(boxes.seen.first().icon, QMessageBox::Question);
        QVERIFY(session->sign_in().is_signed_in());
        QCOMPARE(line_edit(*window, "token_input")->text(), TOKEN.left(8) + QStringLiteral("..."));
        QVERIFY(session->sign_in().api());
        QVERIFY(shows_signed_in(*window));
        QCOMPARE(chat_tabs(*window).chats().size(), 1);
        QVERIFY(QFile::exists(TOKEN_FILE()));
        QVERIFY(child<QTimer>(*session, "token_countdown_timer")->isActive());
        QCOMPARE(status_text(*window), status);
    }

    void logoutClearsTokenProfileAndCache_data() {
        QTest::addColumn<bool>("with_profile");
        QTest::addColumn<bool>("with_cache");
        QTest::addColumn<QString>("logged");
        QTest::newRow("nothing on disk") << false << false << QStringLiteral("removed: token.json");
        QTest::newRow("profile") << true << false
                                 << QStringLiteral("removed: token.json, webview_profile");
        QTest::newRow("profile and cache")
            << true << true
            << QStringLiteral("removed: token.json, webview_profile, web_engine_cache");
    }

    void logoutClearsTokenProfileAndCache() {
        QFETCH(bool, with_profile);
        QFETCH(bool, with_cache);
        QFETCH(QString, logged);
        const QString cookies = QDir(WEBVIEW_PROFILE_DIR()).filePath(QStringLiteral("Cookies"));
        if (with_profile)
            QVERIFY(test_support::write_file(cookies, "vk session"));
        if (with_cache)
            QVERIFY(test_support::write_file(
                QDir(WEB_ENGINE_CACHE_DIR()).filePath(QStringLiteral("Cache/data_1")), "cached"));
        open_signed_in_window();
        MessageBoxAnswerer boxes(QMessageBox::Yes);

        action(*window, "logout_action")->trigger();

        QCOMPARE(boxes.seen.size(), 1);
        verify_signed_out_with_token_removed();
        QVERIFY(!child<QTimer>(*session, "token_countdown_timer")->isActive());
        QCOMPARE(status_text(*window), QStringLiteral("Статус: не авторизован"));
        QVERIFY(button(*window, "auth_btn")->isEnabled());
        QVERIFY(!QFileInfo::exists(WEBVIEW_PROFILE_DIR()));
        QVERIFY(!QFileInfo::exists(WEB_ENGINE_CACHE_DIR()));
        QVERIFY(!QFileInfo::exists(CACHE_CLEANUP_MARKER()));
        QVERIFY(probe.pauses.isEmpty());
        QCOMPARE(log_of("INFO", "logout"), QStringList{logged});
        QVERIFY(log_of("WARN", "logout_and_clear").isEmpty());
    }

    void lockedFolderIsRemovedAtTheNextStart_data() {
        // The paths are fixed per test by init(), which runs after this table is made.
        QTest::addColumn<bool>("lock_profile");
        QTest::newRow("web cache") << false;
        QTest::newRow("sign-in profile") << true;
    }

    void lockedFolderIsRemovedAtTheNextStart() {
        QFETCH(bool, lock_profile);
        const QString locked_dir = lock_profile ? WEBVIEW_PROFILE_DIR() : WEB_ENGINE_CACHE_DIR();
        const QString other_dir = lock_profile ? WEB_ENGINE_CACHE_DIR() : WEBVIEW_PROFILE_DIR();
        QVERIFY(QDir().mkpath(WEB_ENGINE_CACHE_DIR()));
        QVERIFY(QDir().mkpath(WEBVIEW_PROFILE_DIR()));
        cache_lock = std::make_unique<DeletionLock>(locked_dir);
        if (!cache_lock->locked())
            QSKIP("No way to keep a folder from being deleted here (chattr failed as root, or "
                  "chmod failed).");
        open_signed_in_window();
        MessageBoxAnswerer boxes(QMessageBox::Yes);

        action(*window, "logout_action")->trigger();

        QCOMPARE(probe.pauses, QList<double>(5, 0.2));
        QCOMPARE(test_support::read_file(CACHE_CLEANUP_MARKER()), QByteArray("pending"));
        const QStringList warnings = log_of("WARN", "logout_and_clear");
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.first().startsWith(QStringLiteral("Cache cleanup failed: ")),
                 qPrintable(warnings.first()));
        QVERIFY2(warnings.first().contains(QDir::toNativeSeparators(locked_dir)),
                 qPrintable(warnings.first()));
        verify_signed_out_with_token_removed();
        QCOMPARE(boxes.seen.size(), 1);
        // The folder that was free to go is gone already.
        QVERIFY(!QFileInfo::exists(other_dir));

        cache_lock->release();
        window.reset();
        open_window();

        QVERIFY(!QFileInfo::exists(locked_dir));
        QVERIFY(!QFileInfo::exists(CACHE_CLEANUP_MARKER()));
    }

    void leftoverMarkerWithoutCacheIsDeletedAtStart() {
        QVERIFY(test_support::write_file(CACHE_CLEANUP_MARKER(), "pending"));
        open_window();

        QVERIFY(!QFileInfo::exists(CACHE_CLEANUP_MARKER()));
        QVERIFY(QFileInfo::exists(APP_DATA_DIR()));
    }
};

QUILLMAR_WINDOW_TEST_MAIN(TestWindowRelogin)
#include "test_window_relogin.moc"
