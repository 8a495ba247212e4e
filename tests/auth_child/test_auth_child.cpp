#include "auth_child_protocol.h"
#include "captcha_watch.h"
#include "sign_in_window.h"
#include "token_poller.h"
#include "vk_sandbox.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace {

const QString PROGRAM = QStringLiteral(QUILLMAR_EXECUTABLE);
constexpr int CHILD_TIMEOUT_MS = 90'000;

QByteArray read_bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool owner_only(const QString& path) {
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther;
    return !(QFile::permissions(path) & others);
}

// Polls that the poller asked for, run by the test in its own time.
struct PendingPolls {
    QList<std::pair<TokenPoller::Delay, std::function<void()>>> polls;

    TokenPoller::Scheduler scheduler() {
        return [this](TokenPoller::Delay delay, std::function<void()> poll) {
            polls.append({delay, std::move(poll)});
        };
    }
    // Runs the oldest pending poll.
    void run_next() { polls.takeFirst().second(); }
};

} // namespace

class TestAuthChild : public QObject {
    Q_OBJECT

private slots:
    void init();

    void polls_every_half_second_until_a_token_shows();
    void writes_once_across_polling_sequences();
    void stops_when_the_window_has_closed();
    void failed_write_ends_only_its_sequence();
    void refusal_ends_the_sign_in_data();
    void refusal_ends_the_sign_in();
    void page_that_fails_to_load_ends_the_sign_in_data();
    void page_that_fails_to_load_ends_the_sign_in();
    void nothing_is_written_once_the_parent_is_gone();
    void address_line_hides_what_the_redirect_carries_data();
    void address_line_hides_what_the_redirect_carries();

    void child_without_two_values_exits_with_1_data();
    void child_without_two_values_exits_with_1();
    void child_writes_the_token_of_the_redirect();
    void child_asked_to_terminate_closes_without_result();
    void child_keeps_every_file_in_the_data_folder();
    void child_reports_why_it_ended_without_a_token_data();
    void child_reports_why_it_ended_without_a_token();
    void child_ends_with_its_parent();
    void program_without_the_module_exits_with_1();
    void main_program_binds_no_web_engine();

    void captcha_token_is_not_written_once_the_parent_is_gone();
    void captcha_child_writes_the_success_token_data();
    void captcha_child_writes_the_success_token();
    void captcha_child_ends_without_a_token_data();
    void captcha_child_ends_without_a_token();
    void captcha_child_opens_only_web_pages_data();
    void captcha_child_opens_only_web_pages();

private:
    QString result_path() const { return m_dir->filePath(QStringLiteral("auth_result.json")); }
    // The sign-in address as the main window builds it, on the sandbox's OAuth host.
    QString authorize_url() const;
    QProcessEnvironment child_environment(const QString& platform) const;
    void start_child(QProcess& child, const QStringList& arguments,
                     const QString& platform = QStringLiteral("xcb"));
    // Waits for the child: it ends normally with exit_code, its result file holding
    // `written` (none with nothing).
    void expect_ended(QProcess& child, int exit_code, const QString& written);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<vk_sandbox::Sandbox> m_sandbox;
    QWidget m_window;
    QString m_address;
    bool m_parent_alive = true;

    std::function<bool()> parent() {
        return [this] {
            return m_parent_alive;
        };
    }
};

void TestAuthChild::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid() && m_home->isValid());
    m_address.clear();
    m_parent_alive = true;
    m_window.show();
    m_sandbox = std::make_unique<vk_sandbox::Sandbox>();
    m_sandbox->start();
}

QString TestAuthChild::authorize_url() const {
    const QString oauth = m_sandbox->oauth_url();
    return oauth + u"/authorize?client_id=5760762&display=page&redirect_uri=" + oauth +
           u"/blank.html&scope=1073737727&response_type=token&v=5.131";
}

QProcessEnvironment TestAuthChild::child_environment(const QString& platform) const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Chromium refuses to run as root with its sandbox on; tests run in a container.
    environment.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"),
                       QStringLiteral("--no-sandbox --disable-gpu"));
    environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    // Chromium's own code trips AddressSanitizer's sized-delete check when the window
    // closes; our code is still checked for everything else.
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       QStringLiteral("detect_leaks=0:new_delete_type_mismatch=0"));
    // Without a session bus, Qt's accessibility bridge would start dbus-launch, which can
    // hang in a forked copy of this threaded process.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    // Whatever the program or the web engine keep per user stays inside the test folder.
    const QString home = m_home->path();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + u"/.local/share");
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + u"/.cache");
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + u"/.config");
    QDir().mkpath(home + u"/.cache");
    return environment;
}

void TestAuthChild::start_child(QProcess& child, const QStringList& arguments,
                                const QString& platform) {
    child.setProcessEnvironment(child_environment(platform));
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(PROGRAM, arguments);
    QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));
}

void TestAuthChild::expect_ended(QProcess& child, int exit_code, const QString& written) {
    QVERIFY(child.waitForFinished(CHILD_TIMEOUT_MS));
    const QByteArray output = child.readAll();
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QVERIFY2(child.exitCode() == exit_code, output.constData());
    if (written.isEmpty())
        QVERIFY(!QFile::exists(result_path()));
    else
        QVERIFY2(read_bytes(result_path()).contains(written.toUtf8()),
                 read_bytes(result_path()).constData());
}

void TestAuthChild::polls_every_half_second_until_a_token_shows() {
    PendingPolls pending;
    TokenPoller poller(
        &m_window, [this] { return m_address; }, result_path(), parent(), pending.scheduler());

    poller.on_page_loaded();
    QCOMPARE(pending.polls.size(), 1);
    QCOMPARE(pending.polls.first().first, TokenPoller::Delay(500));

    m_address = authorize_url();
    pending.run_next();
    QCOMPARE(pending.polls.size(), 1);
    QCOMPARE(pending.polls.first().first, TokenPoller::Delay(500));

    m_address.clear(); // an address that cannot be read
    pending.run_next();
    QCOMPARE(pending.polls.size(), 1);
    QVERIFY(!QFile::exists(result_path()));

    m_address = QStringLiteral("https://oauth.vk.com/blank.html#access_token=t%2B1&expires_in=0");
    pending.run_next();
    QVERIFY(pending.polls.isEmpty());
    QCOMPARE(read_bytes(result_path()), QByteArray("{\"token\": \"t+1\", \"expires_in\": 0}"));
    QVERIFY(owner_only(result_path()));
    QVERIFY(m_window.isHidden());
}

void TestAuthChild::writes_once_across_polling_sequences() {
    PendingPolls pending;
    TokenPoller poller(
        &m_window, [this] { return m_address; }, result_path(), parent(), pending.scheduler());
    m_address = QStringLiteral("https://oauth.vk.com/blank.html#access_token=tok");

    poller.on_page_loaded();
    poller.on_page_loaded();
    QCOMPARE(pending.polls.size(), 2);
    pending.run_next();
    QCOMPARE(read_bytes(result_path()), QByteArray("{\"token\": \"tok\", \"expires_in\": 3600}"));

    QVERIFY(QFile::remove(result_path()));
    m_window.show(); // even a window shown again is not written for twice
    pending.run_next();
    QVERIFY(!QFile::exists(result_path()));
    QVERIFY(pending.polls.isEmpty());
}

void TestAuthChild::stops_when_the_window_has_closed() {
    PendingPolls pending;
    TokenPoller poller(
        &m_window, [this] { return m_address; }, result_path(), parent(), pending.scheduler());
    m_address = QStringLiteral("https://oauth.vk.com/blank.html#access_token=tok");

    poller.on_page_loaded();
    m_window.close(); // by the operator
    pending.run_next();
    QVERIFY(pending.polls.isEmpty());
    QVERIFY(!QFile::exists(result_path()));
}

void TestAuthChild::failed_write_ends_only_its_sequence() {
    PendingPolls pending;
    const QString missing_dir = m_dir->filePath(QStringLiteral("later"));
    const QString output = missing_dir + u"/auth_result.json";
    TokenPoller poller(
        &m_window, [this] { return m_address; }, output, parent(), pending.scheduler());
    m_address = QStringLiteral("https://oauth.vk.com/blank.html#access_token=tok&expires_in=60");

    poller.on_page_loaded();
    poller.on_page_loaded();
    pending.run_next();
    QCOMPARE(pending.polls.size(), 1); // only the other sequence's poll is left
    QVERIFY(m_window.isVisible());

    QVERIFY(QDir().mkpath(missing_dir));
    pending.run_next();
    QCOMPARE(read_bytes(output), QByteArray("{\"token\": \"tok\", \"expires_in\": 60}"));
    QVERIFY(m_window.isHidden());
    QVERIFY(pending.polls.isEmpty());
}

void TestAuthChild::child_without_two_values_exits_with_1_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("--auth alone") << QStringList{QStringLiteral("--auth")};
    QTest::newRow("--auth and the address")
        << QStringList{QStringLiteral("--auth"), QStringLiteral("https://oauth.vk.com/authorize")};
    QTest::newRow("values before --auth do not count")
        << QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("--auth"),
                       QStringLiteral("https://oauth.vk.com/authorize")};
}

void TestAuthChild::child_without_two_values_exits_with_1() {
    QFETCH(QStringList, arguments);
    QProcess child;
    child.setWorkingDirectory(m_dir->path());
    // Making an application object on a platform that does not exist would abort the child:
    // a clean exit shows that it never made one, so it cannot have shown a window.
    start_child(child, arguments, QStringLiteral("no-such-platform"));
    QVERIFY(child.waitForFinished(CHILD_TIMEOUT_MS));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 1);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
}

void TestAuthChild::child_writes_the_token_of_the_redirect() {
    const QByteArray token = "sandbox.token-1";
    m_sandbox->set_oauth_token(QString::fromLatin1(token), 86400);
    m_sandbox->set_oauth_auto_redirect(true);

    QProcess child;
    start_child(child, {QStringLiteral("--auth"), authorize_url(), result_path()});
    QVERIFY(child.waitForFinished(CHILD_TIMEOUT_MS));
    const QByteArray child_output = child.readAll();
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(read_bytes(result_path()),
             QByteArray("{\"token\": \"sandbox.token-1\", \"expires_in\": 86400}"));
    QVERIFY(owner_only(result_path()));
    QVERIFY(QFileInfo(m_dir->filePath(QStringLiteral("webview_profile"))).isDir());
    QVERIFY2(!child_output.contains(token), child_output.constData());
    // The site may keep its cookies, but no copy of the token may stay behind on disk.
    QDirIterator profile(m_dir->filePath(QStringLiteral("webview_profile")), QDir::Files,
                         QDirIterator::Subdirectories);
    while (profile.hasNext()) {
        const QString path = profile.next();
        QVERIFY2(!read_bytes(path).contains(token), qPrintable(path));
    }
}

void TestAuthChild::child_keeps_every_file_in_the_data_folder() {
    m_sandbox->set_oauth_auto_redirect(true);
    // The program's real layout: its data folder in the user's, the result file inside.
    const QString data_dir = m_home->filePath(QStringLiteral(".local/share/QuillmarVUZiduVevuvuv"));
    QVERIFY(QDir().mkpath(data_dir));
    const QString output = data_dir + u"/auth_result.json";

    QProcess child;
    start_child(child, {QStringLiteral("--auth"), authorize_url(), output});
    QVERIFY(child.waitForFinished(CHILD_TIMEOUT_MS));
    QCOMPARE(child.exitCode(), 0);
    QVERIFY(QFile::exists(output));

    QDirIterator home(m_home->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (home.hasNext()) {
        const QString path = home.next();
        QVERIFY2(path.startsWith(data_dir + u'/'), qPrintable(path));
    }
}

void TestAuthChild::child_asked_to_terminate_closes_without_result() {
    m_sandbox->set_oauth_auto_redirect(false); // the sign-in page waits for the operator

    QProcess child;
    start_child(child, {QStringLiteral("--auth"), authorize_url(), result_path()});
    const auto page_requested = [this] {
        for (const auto& request : m_sandbox->requests()) {
            if (request.path == QLatin1String("/authorize"))
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(page_requested(), CHILD_TIMEOUT_MS);
    QCOMPARE(child.state(), QProcess::Running);

    child.terminate(); // what the main window does to a child still open at its exit
    QVERIFY(child.waitForFinished(CHILD_TIMEOUT_MS));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QVERIFY(!QFile::exists(result_path()));
}

void TestAuthChild::refusal_ends_the_sign_in_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("Отмена on VK's page")
        << QStringLiteral(
               "https://oauth.vk.com/blank.html#error=access_denied"
               "&error_reason=user_denied&error_description=User%20denied%20your%20request")
        << auth_child::CANCELLED << QByteArray();
    QTest::newRow("refusal in the fragment")
        << QStringLiteral("https://oauth.vk.com/blank.html#error=access_denied"
                          "&error_reason=blocked&error_description=Account+is+blocked")
        << auth_child::REFUSED << QByteArray(R"({"error": "Account is blocked"})");
    QTest::newRow("refusal in the query, reason only")
        << QStringLiteral("https://oauth.vk.com/blank.html?error=invalid_scope&error_reason=scope")
        << auth_child::REFUSED << QByteArray(R"({"error": "scope"})");
    QTest::newRow("error name only")
        << QStringLiteral("https://oauth.vk.com/blank.html?error=invalid_request#state=1")
        << auth_child::REFUSED << QByteArray(R"({"error": "invalid_request"})");
}

void TestAuthChild::refusal_ends_the_sign_in() {
    QFETCH(QString, address);
    QFETCH(int, exit_code);
    QFETCH(QByteArray, written);
    PendingPolls pending;
    TokenPoller poller(
        &m_window, [this] { return m_address; }, result_path(), parent(), pending.scheduler());

    // An error on any page but the redirect page is the page's own business.
    m_address =
        QString(address).replace(QStringLiteral("/blank.html"), QStringLiteral("/authorize"));
    poller.on_page_loaded();
    pending.run_next();
    QCOMPARE(pending.polls.size(), 1);
    QVERIFY(m_window.isVisible());

    m_address = address;
    pending.run_next();
    QVERIFY(pending.polls.isEmpty());
    QVERIFY(m_window.isHidden());
    QCOMPARE(poller.exit_code(), exit_code);
    QCOMPARE(read_bytes(result_path()), written);
}

void TestAuthChild::page_that_fails_to_load_ends_the_sign_in_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("no connection")
        << QStringLiteral("https://oauth.vk.com/authorize?client_id=1") << auth_child::NO_CONNECTION
        << QByteArray(R"x({"error": "net::ERR_INTERNET_DISCONNECTED (-106)"})x");
    // The redirect page itself may fail to load; the token in its address still counts.
    QTest::newRow("redirect page with the token")
        << QStringLiteral("https://oauth.vk.com/blank.html#access_token=tok&expires_in=60") << 0
        << QByteArray(R"({"token": "tok", "expires_in": 60})");
}

void TestAuthChild::page_that_fails_to_load_ends_the_sign_in() {
    QFETCH(QString, address);
    QFETCH(int, exit_code);
    QFETCH(QByteArray, written);
    PendingPolls pending;
    TokenPoller poller(
        &m_window, [this] { return m_address; }, result_path(), parent(), pending.scheduler());
    m_address = address;

    poller.on_load_failed(QStringLiteral("net::ERR_INTERNET_DISCONNECTED (-106)"));

    QVERIFY(m_window.isHidden());
    QCOMPARE(poller.exit_code(), exit_code);
    QCOMPARE(read_bytes(result_path()), written);
}

void TestAuthChild::nothing_is_written_once_the_parent_is_gone() {
    PendingPolls pending;
    TokenPoller poller(
        &m_window, [this] { return m_address; }, result_path(), parent(), pending.scheduler());
    m_address = QStringLiteral("https://oauth.vk.com/blank.html#access_token=tok");
    m_parent_alive = false;

    poller.on_page_loaded();
    pending.run_next();

    QVERIFY(!QFile::exists(result_path()));
    QVERIFY(m_window.isHidden());
    QVERIFY(pending.polls.isEmpty());
}

void TestAuthChild::address_line_hides_what_the_redirect_carries_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("secure");
    QTest::newRow("VK's page")
        << QStringLiteral("https://oauth.vk.com/authorize?client_id=5760762&display=page")
        << QStringLiteral("https://oauth.vk.com/authorize") << true;
    QTest::newRow("redirect with the token")
        << QStringLiteral("https://oauth.vk.com/blank.html#access_token=secret&expires_in=0")
        << QStringLiteral("https://oauth.vk.com/blank.html") << true;
    QTest::newRow("plain http with a user")
        << QStringLiteral("http://user:pw@127.0.0.1:8765/blank.html?access_token=secret")
        << QStringLiteral("http://127.0.0.1:8765/blank.html") << false;
}

void TestAuthChild::address_line_hides_what_the_redirect_carries() {
    QFETCH(QString, address);
    QFETCH(QString, shown);
    QFETCH(bool, secure);
    QCOMPARE(SignInWindow::shown_address(QUrl(address)), shown);
    QCOMPARE(SignInWindow::is_secure(QUrl(address)), secure);
}

void TestAuthChild::child_reports_why_it_ended_without_a_token_data() {
    using Answer = vk_sandbox::Sandbox::OAuthAnswer;
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("dead_port");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QString>("written");
    QTest::newRow("Отмена") << int(Answer::Cancel) << false << auth_child::CANCELLED << QString();
    QTest::newRow("refusal") << int(Answer::Refusal) << false << auth_child::REFUSED
                             << QStringLiteral(R"({"error": "Application is blocked"})");
    QTest::newRow("dead port") << int(Answer::Page) << true << auth_child::NO_CONNECTION
                               << QStringLiteral("ERR_CONNECTION_REFUSED");
}

void TestAuthChild::child_reports_why_it_ended_without_a_token() {
    QFETCH(int, answer);
    QFETCH(bool, dead_port);
    QFETCH(int, exit_code);
    QFETCH(QString, written);
    m_sandbox->set_oauth_answer(vk_sandbox::Sandbox::OAuthAnswer(answer));
    const QString url = authorize_url();
    if (dead_port)
        m_sandbox->stop(); // nothing listens on its port any more

    QProcess child;
    start_child(child, {QStringLiteral("--auth"), url, result_path()});
    expect_ended(child, exit_code, written);
}

void TestAuthChild::child_ends_with_its_parent() {
#ifndef Q_OS_LINUX
    QSKIP("Only Linux ends a child with its parent.");
#else
    m_sandbox->set_oauth_auto_redirect(false); // the sign-in page waits for the operator
    // The shell prints the child's id and then becomes `sleep`: the child's parent.
    QProcess parent;
    QProcessEnvironment environment = child_environment(QStringLiteral("xcb"));
    parent.setProcessEnvironment(environment);
    parent.start(QStringLiteral("sh"),
                 {QStringLiteral("-c"),
                  QStringLiteral(R"("$0" --auth "$1" "$2" & echo $!; exec sleep 120)"), PROGRAM,
                  authorize_url(), result_path()});
    QVERIFY(parent.waitForReadyRead(10000));
    const QString child_id = QString::fromLatin1(parent.readLine().trimmed());
    const auto child_alive = [&child_id] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(child_id));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray fields = stat.readAll();
        return fields.mid(fields.lastIndexOf(')') + 2, 1) != "Z";
    };
    QTRY_VERIFY_WITH_TIMEOUT(m_sandbox->requests().size() > 0, CHILD_TIMEOUT_MS);
    QVERIFY(child_alive());

    parent.kill();
    parent.waitForFinished();

    QTRY_VERIFY_WITH_TIMEOUT(!child_alive(), CHILD_TIMEOUT_MS);
    QVERIFY(!QFile::exists(result_path()));
#endif
}

void TestAuthChild::program_without_the_module_exits_with_1() {
    const QString lone_program = m_dir->filePath(QFileInfo(PROGRAM).fileName());
    QVERIFY(QFile::copy(PROGRAM, lone_program));

    QProcess child;
    child.setProcessEnvironment(child_environment(QStringLiteral("no-such-platform")));
    child.start(lone_program, {QStringLiteral("--auth"), authorize_url(), result_path()});
    QVERIFY(child.waitForFinished(CHILD_TIMEOUT_MS));

    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 1);
    const QString message = QString::fromLocal8Bit(child.readAllStandardError());
    QVERIFY2(
        message.contains(QStringLiteral("Окно входа VK не может открыться: не загружен модуль")),
        qPrintable(message));
    QVERIFY2(message.contains(QDir::toNativeSeparators(m_dir->path())), qPrintable(message));
    QVERIFY(!QFile::exists(result_path()));
}

void TestAuthChild::main_program_binds_no_web_engine() {
#ifndef Q_OS_LINUX
    QSKIP("Reads the dynamic loader's list of libraries.");
#else
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {PROGRAM});
    QVERIFY(ldd.waitForFinished(30000));
    const QByteArray libraries = ldd.readAllStandardOutput();
    QVERIFY2(libraries.contains("libQt6Widgets"), libraries.constData());
    QVERIFY2(!libraries.contains("WebEngine"), libraries.constData());
    QVERIFY(QFileInfo::exists(QFileInfo(PROGRAM).dir().filePath(
        QStringLiteral("lib%1.so").arg(QLatin1String(auth_child::MODULE_NAME)))));
#endif
}

void TestAuthChild::captcha_token_is_not_written_once_the_parent_is_gone() {
    PendingPolls pending;
    TokenPoller poller(
        &m_window, [this] { return m_address; }, result_path(), parent(), pending.scheduler(),
        captcha_watch::rules());
    QCOMPARE(poller.exit_code(), auth_child::CANCELLED); // a window closed now
    m_parent_alive = false;

    poller.settle(captcha_watch::solved(u"tok"_s));

    QVERIFY(!QFile::exists(result_path()));
    QVERIFY(m_window.isHidden());
    QCOMPARE(poller.exit_code(), 0);
}

void TestAuthChild::captcha_child_writes_the_success_token_data() {
    QTest::addColumn<bool>("in_address");
    QTest::addColumn<QString>("how");
    QTest::newRow("the page's answer to captchaNotRobot.check by fetch") << false << QString();
    QTest::newRow("the page's answer to captchaNotRobot.check by XMLHttpRequest")
        << false << u"&xhr=1"_s;
    QTest::newRow("the page's address") << true << QString();
}

void TestAuthChild::captcha_child_writes_the_success_token() {
    QFETCH(bool, in_address);
    QFETCH(QString, how);
    vk_sandbox::Throttles throttles;
    throttles.captcha_page_solves_itself = true;
    m_sandbox->set_throttles(throttles);
    const QString token =
        in_address ? u"address.token-7"_s : vk_sandbox::Sandbox::success_token_for(u"7"_s);
    const QString url =
        m_sandbox->oauth_url() +
        (in_address ? u"/blank.html#success_token="_s + token
                    : u"/not_robot_captcha?session_token=7&variant=popup&blank=1"_s + how);

    QProcess child;
    start_child(child, {QStringLiteral("--captcha"), url, result_path()});
    QVERIFY(child.waitForFinished(CHILD_TIMEOUT_MS));
    const QByteArray output = child.readAll();
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QVERIFY2(child.exitCode() == 0, output.constData());
    QCOMPARE(read_bytes(result_path()),
             QByteArray("{\"success_token\": \"") + token.toLatin1() + "\"}");
    QVERIFY(owner_only(result_path()));
    QVERIFY2(!output.contains(token.toLatin1()), output.constData());
    if (!in_address)
        QCOMPARE(m_sandbox->requests(u"captchaNotRobot.check"_s).size(), 1);
}

void TestAuthChild::captcha_child_ends_without_a_token_data() {
    QTest::addColumn<bool>("dead_port");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QString>("written");
    QTest::newRow("window closed") << false << auth_child::CANCELLED << QString();
    QTest::newRow("dead port") << true << auth_child::NO_CONNECTION
                               << QStringLiteral("ERR_CONNECTION_REFUSED");
}

void TestAuthChild::captcha_child_ends_without_a_token() {
    QFETCH(bool, dead_port);
    QFETCH(int, exit_code);
    QFETCH(QString, written);
    const QString url =
        m_sandbox->oauth_url() + u"/not_robot_captcha?session_token=8&variant=popup&blank=1";
    if (dead_port)
        m_sandbox->stop();

    QProcess child;
    start_child(child, {QStringLiteral("--captcha"), url, result_path()});
    if (!dead_port) {
        // The page waits for its button: the window is closed as the operator would.
        QTRY_VERIFY_WITH_TIMEOUT(!m_sandbox->requests().isEmpty(), CHILD_TIMEOUT_MS);
        QTest::qWait(500);
        QCOMPARE(child.state(), QProcess::Running);
        child.terminate();
    }
    expect_ended(child, exit_code, written);
    QVERIFY(m_sandbox->requests(u"captchaNotRobot.check"_s).isEmpty());
}

void TestAuthChild::captcha_child_opens_only_web_pages_data() {
    QTest::addColumn<QString>("url");
    QTest::newRow("file") << QStringLiteral("file:///etc/passwd");
    QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)");
    QTest::newRow("data") << QStringLiteral("data:text/html,<b>VK</b>");
    QTest::newRow("plain http elsewhere") << QStringLiteral("http://id.vk.com/not_robot_captcha");
    QTest::newRow("a user in the address")
        << QStringLiteral("https://user@id.vk.com/not_robot_captcha");
}

void TestAuthChild::captcha_child_opens_only_web_pages() {
    QFETCH(QString, url);
    QProcess child;
    child.setWorkingDirectory(m_dir->path());
    // On a platform that does not exist an application object would abort the child: a
    // clean exit shows that no window was made.
    start_child(child, {QStringLiteral("--captcha"), url, result_path()},
                QStringLiteral("no-such-platform"));
    QVERIFY(child.waitForFinished(CHILD_TIMEOUT_MS));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), auth_child::BAD_ARGUMENTS);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
}

QTEST_MAIN(TestAuthChild)
#include "test_auth_child.moc"
