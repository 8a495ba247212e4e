#include "data_protector.h"
#include "test_support.h"
#include "token_store.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr double NOW = 1765776400.5;
double fixed_clock() {
    return NOW;
}

// A session bus that offers nothing it does not own: no service is started on demand, so
// nothing runs here but what the test starts itself.
const QByteArray BUS_CONFIG =
    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
    "<busconfig>\n"
    "  <type>session</type>\n"
    "  <listen>unix:tmpdir=/tmp</listen>\n"
    "  <policy context=\"default\">\n"
    "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
    "    <allow eavesdrop=\"true\"/>\n"
    "    <allow own=\"*\"/>\n"
    "  </policy>\n"
    "</busconfig>\n";

// Starts a program of the test's own and ends exactly that process.
class OwnProcess {
public:
    ~OwnProcess() { stop(); }

    bool start(const QString& program, const QStringList& arguments,
               const QProcessEnvironment& environment, const QByteArray& input = {}) {
        m_process.setProcessEnvironment(environment);
        m_process.start(program, arguments);
        if (!m_process.waitForStarted(10000))
            return false;
        m_process.write(input);
        m_process.closeWriteChannel();
        return true;
    }

    QProcess& process() { return m_process; }

    void stop() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    QProcess m_process;
};

} // namespace

class TestKeyringProtector : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void no_session_bus_keeps_the_token_for_the_session_only();
    void bus_without_secret_service_keeps_the_token_for_the_session_only();
    void token_round_trip_through_the_keyring();

private:
    QString token_file() const { return m_data.filePath(QStringLiteral("token.json")); }
    // The keyring entry of this data folder, as token.json names it.
    QByteArray entry_name() const { return "vk_access_token " + m_data.path().toUtf8(); }
    std::shared_ptr<const DataProtector> protector(const QString& scope = {}) const {
        return platform_data_protector(scope.isEmpty() ? m_data.path() : scope);
    }
    void verify_missing_store_leaves_no_file();
    bool start_bus();

    QTemporaryDir m_home;
    QTemporaryDir m_data;
    QProcessEnvironment m_environment;
    OwnProcess m_bus;
    OwnProcess m_keyring;
};

void TestKeyringProtector::initTestCase() {
    QVERIFY(m_home.isValid() && m_data.isValid());
    for (const char* program : {"dbus-daemon", "gnome-keyring-daemon"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(program))));
    }
    // The keyring daemon keeps its files in this home and its socket in this runtime folder.
    const QString runtime = m_home.filePath(QStringLiteral("run"));
    QVERIFY(QDir().mkpath(runtime));
    QVERIFY(QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ExeOwner));
    qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    qputenv("HOME", m_home.path().toUtf8());
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    m_environment = QProcessEnvironment::systemEnvironment();
}

void TestKeyringProtector::cleanupTestCase() {
    m_keyring.stop();
    m_bus.stop();
}

void TestKeyringProtector::init() {
    QFile::remove(token_file());
}

void TestKeyringProtector::verify_missing_store_leaves_no_file() {
    try {
        save_token(QStringLiteral("vk1.a.secret"), token_file(), m_data.path(), 60, protector(),
                   fixed_clock);
        QFAIL("save_token stored a token without a keyring");
    } catch (const TokenProtectionError& error) {
        QVERIFY_THROWS_EXCEPTION(SecretStoreUnavailableError,
                                 std::rethrow_exception(error.cause()));
    }
    QVERIFY(!QFile::exists(token_file()));

    // A file that names the keyring entry is of no use then: discarded, as unreadable.
    QVERIFY(test_support::write_file(token_file(), "{\"token\": \"" + entry_name() +
                                                       "\", \"expiration_time\": 0, "
                                                       "\"encrypted\": true}"));
    QVERIFY(!load_token(token_file(), protector(), fixed_clock));
    QVERIFY(!QFile::exists(token_file()));
}

void TestKeyringProtector::no_session_bus_keeps_the_token_for_the_session_only() {
    verify_missing_store_leaves_no_file();
}

bool TestKeyringProtector::start_bus() {
    const QString config = m_home.filePath(QStringLiteral("bus.conf"));
    if (!test_support::write_file(config, BUS_CONFIG) ||
        !m_bus.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                      QStringLiteral("--print-address=1")},
                     m_environment))
        return false;
    if (!m_bus.process().waitForReadyRead(10000))
        return false;
    const QByteArray address = m_bus.process().readLine().trimmed();
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(address));
    return !address.isEmpty();
}

void TestKeyringProtector::bus_without_secret_service_keeps_the_token_for_the_session_only() {
    QVERIFY(start_bus());
    verify_missing_store_leaves_no_file();
}

void TestKeyringProtector::token_round_trip_through_the_keyring() {
    if (m_bus.process().state() != QProcess::Running)
        QVERIFY(start_bus());
    // --unlock reads the new login keyring's password from standard input.
    QVERIFY(m_keyring.start(QStringLiteral("gnome-keyring-daemon"),
                            {QStringLiteral("--foreground"), QStringLiteral("--components=secrets"),
                             QStringLiteral("--unlock")},
                            m_environment, "test-password"));

    double expiration_time = 0;
    const auto saved = [&] {
        try {
            expiration_time = save_token(QStringLiteral("vk1.a.secret"), token_file(),
                                         m_data.path(), 60, protector(), fixed_clock);
            return true;
        } catch (const TokenProtectionError&) {
            return false; // the daemon is not on the bus yet
        }
    };
    QTRY_VERIFY_WITH_TIMEOUT(saved(), 15000);

    QCOMPARE(expiration_time, NOW + 60);
    const QByteArray stored = test_support::read_file(token_file());
    QCOMPARE(stored, "{\"token\": \"" + entry_name() +
                         "\", \"expiration_time\": 1765776460.5, \"encrypted\": true}");
    QVERIFY(!stored.contains("vk1.a.secret"));

    const auto loaded = load_token(token_file(), protector(), fixed_clock);
    QVERIFY(loaded);
    QCOMPARE(loaded->token, QStringLiteral("vk1.a.secret"));
    QCOMPARE(loaded->expiration_time, NOW + 60);

    // A second save replaces the entry's secret.
    save_token(QStringLiteral("vk1.a.second"), token_file(), m_data.path(), 0, protector(),
               fixed_clock);
    QCOMPARE(load_token(token_file(), protector(), fixed_clock)->token,
             QStringLiteral("vk1.a.second"));

    // Another data folder's protector never reads this folder's entry.
    QVERIFY(!load_token(token_file(), protector(QStringLiteral("/elsewhere")), fixed_clock));
    QVERIFY(!QFile::exists(token_file()));
}

QTEST_GUILESS_MAIN(TestKeyringProtector)
#include "test_keyring_protector.moc"
