#include "errors.h"
#include "token_store.h"

#include <QDir>
#include <QFile>
#include <QJsonValue>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <limits>

namespace {

// Stands in for DPAPI: scrambles the bytes and tags them with the account they were
// protected for, so that a blob of another account fails to unprotect as DPAPI's would.
class FakeProtector final : public DataProtector {
public:
    explicit FakeProtector(QByteArray account = "operator") : m_tag(account + ':') {}

    QByteArray protect(const QByteArray& data, const QString& = {}) const override {
        return m_tag + scrambled(data);
    }
    QByteArray unprotect(const QByteArray& blob) const override {
        if (!blob.startsWith(m_tag))
            throw DataProtectionError("[WinError -2146893813] Key not valid for use.");
        return scrambled(blob.mid(m_tag.size()));
    }
    QString name() const override { return QStringLiteral("DPAPI"); }

private:
    static QByteArray scrambled(QByteArray data) {
        for (char& byte : data)
            byte = static_cast<char>(byte ^ 0x5A);
        return data;
    }

    QByteArray m_tag;
};

constexpr double NOW = 1765776400.5;
double fixed_clock() {
    return NOW;
}

std::shared_ptr<const DataProtector> fake_protector() {
    return std::make_shared<const FakeProtector>();
}

// What the Windows build has where DPAPI is missing from the system.
class AbsentDpapi final : public DataProtector {
public:
    QByteArray protect(const QByteArray&, const QString&) const override { fail(); }
    QByteArray unprotect(const QByteArray&) const override { fail(); }
    QString name() const override { return QStringLiteral("DPAPI"); }

private:
    [[noreturn]] static void fail() {
        throw DataProtectionError("DPAPI is available only on Windows.");
    }
};

std::shared_ptr<const DataProtector> absent_dpapi() {
    return std::make_shared<const AbsentDpapi>();
}

QByteArray protected_text(const QByteArray& plain, const QByteArray& account = "operator") {
    return FakeProtector(account).protect(plain).toBase64();
}

QByteArray read_bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write_bytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

constexpr QFileDevice::Permissions NOT_OWNER = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                               QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                               QFileDevice::WriteOther | QFileDevice::ExeOther;

} // namespace

class TestTokenStore : public QObject {
    Q_OBJECT

private slots:
    void init();

    void reads_expires_in_data();
    void reads_expires_in();
    void writes_exact_layout_data();
    void writes_exact_layout();
    void keeps_token_protected_and_round_trips();
    void saving_twice_keeps_the_second();
    void token_file_is_owner_only();
    void save_without_dpapi_writes_nothing();
    void save_reports_unwritable_directory();

    void load_rules_data();
    void load_rules();
    void load_without_file_removes_nothing();

private:
    QString data_dir() const { return m_dir->filePath(QStringLiteral("data/nested")); }
    QString token_file() const { return data_dir() + QStringLiteral("/token.json"); }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestTokenStore::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestTokenStore::reads_expires_in_data() {
    QTest::addColumn<QVariant>("expires_in");
    QTest::addColumn<qint64>("seconds");

    QTest::newRow("int") << QVariant(3600) << qint64{3600};
    QTest::newRow("64-bit int") << QVariant(qint64{86400}) << qint64{86400};
    QTest::newRow("negative int") << QVariant(-5) << qint64{-5};
    QTest::newRow("fraction dropped") << QVariant(3600.9) << qint64{3600};
    QTest::newRow("negative fraction toward zero") << QVariant(-3600.9) << qint64{-3600};
    QTest::newRow("100 years") << QVariant(MAX_TOKEN_LIFETIME_SECONDS)
                               << MAX_TOKEN_LIFETIME_SECONDS;
    QTest::newRow("beyond 100 years")
        << QVariant(MAX_TOKEN_LIFETIME_SECONDS + 1) << MAX_TOKEN_LIFETIME_SECONDS;
    QTest::newRow("64-bit maximum")
        << QVariant(std::numeric_limits<qint64>::max()) << MAX_TOKEN_LIFETIME_SECONDS;
    QTest::newRow("64-bit maximum as text")
        << QVariant(QStringLiteral("9223372036854775807")) << MAX_TOKEN_LIFETIME_SECONDS;
    QTest::newRow("huge number") << QVariant(1e300) << MAX_TOKEN_LIFETIME_SECONDS;
    QTest::newRow("huge negative number") << QVariant(-1e300) << -MAX_TOKEN_LIFETIME_SECONDS;
    QTest::newRow("infinity") << QVariant(std::numeric_limits<double>::infinity())
                              << MAX_TOKEN_LIFETIME_SECONDS;
    QTest::newRow("not a number") << QVariant(std::numeric_limits<double>::quiet_NaN())
                                  << qint64{0};
    QTest::newRow("decimal text") << QVariant(QStringLiteral("3600")) << qint64{3600};
    QTest::newRow("signed text") << QVariant(QStringLiteral("-5")) << qint64{-5};
    QTest::newRow("plus-signed text") << QVariant(QStringLiteral("+7")) << qint64{7};
    QTest::newRow("text with blanks") << QVariant(QStringLiteral(" 3600 ")) << qint64{0};
    QTest::newRow("text with fraction") << QVariant(QStringLiteral("36.5")) << qint64{0};
    QTest::newRow("other text") << QVariant(QStringLiteral("soon")) << qint64{0};
    QTest::newRow("empty text") << QVariant(QString()) << qint64{0};
    QTest::newRow("absent") << QVariant() << qint64{0};
    QTest::newRow("boolean") << QVariant(true) << qint64{0};
    QTest::newRow("JSON number") << QVariant::fromValue(QJsonValue(86400)) << qint64{86400};
    QTest::newRow("JSON text") << QVariant::fromValue(QJsonValue(QStringLiteral("60")))
                               << qint64{60};
}

void TestTokenStore::reads_expires_in() {
    QFETCH(QVariant, expires_in);
    QFETCH(qint64, seconds);
    QCOMPARE(expires_in_seconds(expires_in), seconds);
}

void TestTokenStore::writes_exact_layout_data() {
    QTest::addColumn<double>("now");
    QTest::addColumn<QVariant>("expires_in");
    QTest::addColumn<QByteArray>("expiration_text");
    QTest::addColumn<double>("expiration_time");

    QTest::newRow("lifetime in seconds")
        << NOW << QVariant(3600) << QByteArray("1765780000.5") << NOW + 3600;
    QTest::newRow("lifetime as text")
        << NOW << QVariant(QStringLiteral("3600")) << QByteArray("1765780000.5") << NOW + 3600;
    QTest::newRow("fraction of the lifetime dropped")
        << NOW << QVariant(3599.9) << QByteArray("1765779999.5") << NOW + 3599;
    QTest::newRow("whole expiration written with .0")
        << 1765776400.0 << QVariant(3600) << QByteArray("1765780000.0") << 1765780000.0;
    QTest::newRow("clock fraction kept")
        << 1765776400.123 << QVariant(60) << QByteArray("1765776460.123") << 1765776460.123;
    QTest::newRow("lifetime beyond 100 years counts as 100 years")
        << NOW << QVariant(std::numeric_limits<qint64>::max()) << QByteArray("4921536400.5")
        << NOW + 3155760000.0;
    QTest::newRow("zero never expires") << NOW << QVariant(0) << QByteArray("0") << 0.0;
    QTest::newRow("negative never expires") << NOW << QVariant(-60) << QByteArray("0") << 0.0;
    QTest::newRow("empty text never expires")
        << NOW << QVariant(QString()) << QByteArray("0") << 0.0;
    QTest::newRow("absent never expires") << NOW << QVariant() << QByteArray("0") << 0.0;
}

void TestTokenStore::writes_exact_layout() {
    QFETCH(double, now);
    QFETCH(QVariant, expires_in);
    QFETCH(QByteArray, expiration_text);
    QFETCH(double, expiration_time);
    const auto clock = [now] {
        return now;
    };

    const double written = save_token(QStringLiteral("vk1.a.token"), token_file(), data_dir(),
                                      expires_in, fake_protector(), clock);
    QCOMPARE(written, expiration_time);
    const QByteArray expected = "{\"token\": \"" + protected_text("vk1.a.token") +
                                "\", \"expiration_time\": " + expiration_text +
                                ", \"encrypted\": true}";
    QCOMPARE(read_bytes(token_file()), expected);

    const auto loaded = load_token(token_file(), fake_protector(), clock);
    QVERIFY(loaded);
    QCOMPARE(loaded->token, QStringLiteral("vk1.a.token"));
    QCOMPARE(loaded->expiration_time, expiration_time);
}

void TestTokenStore::keeps_token_protected_and_round_trips() {
    const QString token = QStringLiteral("vk1.a.Токен-ü");
    save_token(token, token_file(), data_dir(), 60, fake_protector(), fixed_clock);

    const QByteArray file = read_bytes(token_file());
    QVERIFY(!file.contains(token.toUtf8()));
    QVERIFY(!file.contains("vk1.a."));
    const auto loaded = load_token(token_file(), fake_protector(), fixed_clock);
    QVERIFY(loaded);
    QCOMPARE(loaded->token, token);
    QCOMPARE(loaded->expiration_time, NOW + 60);
    QVERIFY(QFile::exists(token_file()));
}

void TestTokenStore::saving_twice_keeps_the_second() {
    save_token(QStringLiteral("first-token"), token_file(), data_dir(), 60, fake_protector(),
               fixed_clock);
    save_token(QStringLiteral("second"), token_file(), data_dir(), 0, fake_protector(),
               fixed_clock);

    const QByteArray expected = "{\"token\": \"" + protected_text("second") +
                                "\", \"expiration_time\": 0, \"encrypted\": true}";
    QCOMPARE(read_bytes(token_file()), expected);
    const auto loaded = load_token(token_file(), fake_protector(), fixed_clock);
    QVERIFY(loaded);
    QCOMPARE(loaded->token, QStringLiteral("second"));
    QCOMPARE(loaded->expiration_time, 0.0);
    QCOMPARE(QDir(data_dir()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("token.json")});
}

void TestTokenStore::token_file_is_owner_only() {
#ifdef Q_OS_UNIX
    // Also when it replaces a file that others could read.
    QVERIFY(QDir().mkpath(data_dir()));
    write_bytes(token_file(), "{}");
    QVERIFY(QFile::setPermissions(token_file(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ReadGroup |
                                                    QFileDevice::ReadOther));

    save_token(QStringLiteral("secret"), token_file(), data_dir(), 60, fake_protector(),
               fixed_clock);

    const QFileDevice::Permissions permissions = QFile::permissions(token_file());
    QVERIFY(permissions.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QCOMPARE(permissions & NOT_OWNER, QFileDevice::Permissions());
#else
    QSKIP("The per-user data folder restricts access on this system.");
#endif
}

void TestTokenStore::save_without_dpapi_writes_nothing() {
    const auto save = [this] {
        try {
            save_token(QStringLiteral("secret"), token_file(), data_dir(), 60, absent_dpapi(),
                       fixed_clock);
        } catch (const TokenProtectionError& error) {
            QCOMPARE(error.what(), "Failed to securely store token with DPAPI.");
            try {
                std::rethrow_exception(error.cause());
            } catch (const DataProtectionError& cause) {
                QCOMPARE(cause.what(), "DPAPI is available only on Windows.");
                return;
            }
        }
        QFAIL("save_token did not report the protection failure");
    };

    save();
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!QFile::exists(token_file()));

    const QByteArray older = "{\"token\": \"older\", \"expiration_time\": 0, \"encrypted\": false}";
    write_bytes(token_file(), older);
    save();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(read_bytes(token_file()), older);
    QCOMPARE(QDir(data_dir()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("token.json")});
}

void TestTokenStore::save_reports_unwritable_directory() {
    // The data directory's place is taken by a file.
    const QString blocked = m_dir->filePath(QStringLiteral("blocked"));
    write_bytes(blocked, "not a directory");
    QVERIFY_THROWS_EXCEPTION(FileError,
                             save_token(QStringLiteral("secret"), blocked + u"/token.json", blocked,
                                        60, fake_protector(), fixed_clock));
    QCOMPARE(read_bytes(blocked), QByteArray("not a directory"));
}

void TestTokenStore::load_rules_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("dpapi_available");
    QTest::addColumn<QString>("token");
    QTest::addColumn<double>("expiration_time");

    const QString none; // null: no usable token, the file is removed
    const auto plain = [](const QByteArray& token_json,
                          const QByteArray& expiration_json) -> QByteArray {
        return "{\"token\": " + token_json + ", \"expiration_time\": " + expiration_json +
               ", \"encrypted\": false}";
    };
    const auto encrypted = [](const QByteArray& token_data,
                              const QByteArray& expiration_json) -> QByteArray {
        return "{\"token\": \"" + token_data + "\", \"expiration_time\": " + expiration_json +
               ", \"encrypted\": true}";
    };
    const QByteArray future = "1765776500.25";

    QTest::newRow("empty file") << QByteArray() << true << none << 0.0;
    QTest::newRow("cut short") << QByteArray("{\"token\": \"abc\", \"expira") << true << none
                               << 0.0;
    QTest::newRow("JSON list") << QByteArray("[\"abc\", 0]") << true << none << 0.0;
    QTest::newRow("not UTF-8") << QByteArray("{\"token\": \"\xff\xfe\", \"expiration_time\": 0}")
                               << true << none << 0.0;
    QTest::newRow("token not a string") << plain("5", "0") << true << none << 0.0;
    QTest::newRow("token null") << plain("null", "0") << true << none << 0.0;
    QTest::newRow("token missing") << QByteArray("{\"expiration_time\": 0}") << true << none << 0.0;
    QTest::newRow("token empty") << plain("\"\"", "0") << true << none << 0.0;
    QTest::newRow("expired") << plain("\"abc\"", "1765776400.0") << true << none << 0.0;
    QTest::newRow("expiring this instant")
        << plain("\"abc\"", "1765776400.5") << true << none << 0.0;
    QTest::newRow("expiration_time missing")
        << QByteArray("{\"token\": \"abc\", \"encrypted\": false}") << true << none << 0.0;
    QTest::newRow("expiration_time a string") << plain("\"abc\"", "\"0\"") << true << none << 0.0;
    QTest::newRow("expiration_time a boolean") << plain("\"abc\"", "false") << true << none << 0.0;

    QTest::newRow("plain token kept")
        << plain("\"abc\"", future) << true << QStringLiteral("abc") << 1765776500.25;
    QTest::newRow("never expires, however old")
        << plain("\"abc\"", "0") << true << QStringLiteral("abc") << 0.0;
    QTest::newRow("encrypted missing counts as false")
        << QByteArray("{\"token\": \"abc\", \"expiration_time\": 0}") << true
        << QStringLiteral("abc") << 0.0;
    // Only true and false say how the token is kept; anything else is a damaged file.
    const auto encrypted_as = [](const QByteArray& value) -> QByteArray {
        return "{\"token\": \"abc\", \"expiration_time\": 0, \"encrypted\": " + value + "}";
    };
    QTest::newRow("encrypted 1") << encrypted_as("1") << true << none << 0.0;
    QTest::newRow("encrypted 0") << encrypted_as("0") << true << none << 0.0;
    QTest::newRow("encrypted \"yes\"") << encrypted_as("\"yes\"") << true << none << 0.0;
    QTest::newRow("encrypted \"false\"") << encrypted_as("\"false\"") << true << none << 0.0;
    QTest::newRow("encrypted null") << encrypted_as("null") << true << none << 0.0;
    QTest::newRow("encrypted list") << encrypted_as("[true]") << true << none << 0.0;
    QTest::newRow("protected blob with encrypted 1")
        << QByteArray("{\"token\": \"" + protected_text("vk1.a.t") +
                      "\", \"expiration_time\": 0, \"encrypted\": 1}")
        << true << none << 0.0;
    // Kept as stored; the countdown reads a remaining time beyond 100 years as 100 years.
    QTest::newRow("expiry far beyond 100 years")
        << plain("\"abc\"", "1e300") << true << QStringLiteral("abc") << 1e300;

    QTest::newRow("protected token") << encrypted(protected_text("vk1.a.t"), future) << true
                                     << QStringLiteral("vk1.a.t") << 1765776500.25;
    QTest::newRow("protected, no DPAPI")
        << encrypted(protected_text("vk1.a.t"), future) << false << none << 0.0;
    QTest::newRow("protected for another account")
        << encrypted(protected_text("vk1.a.t", "someone-else"), "0") << true << none << 0.0;
    QTest::newRow("protected text not Base64")
        << encrypted("***not base64***", "0") << true << none << 0.0;
    QTest::newRow("protected text not ASCII")
        << encrypted("\xd1\x82\xd0\xbe", "0") << true << none << 0.0;
    QTest::newRow("protected bytes not UTF-8")
        << encrypted(protected_text("\xff\xfe"), "0") << true << none << 0.0;
    QTest::newRow("protected token empty")
        << encrypted(protected_text(""), "0") << true << none << 0.0;
    QTest::newRow("protected token expired")
        << encrypted(protected_text("vk1.a.t"), "1765776000.0") << true << none << 0.0;
}

void TestTokenStore::load_rules() {
    QFETCH(QByteArray, content);
    QFETCH(bool, dpapi_available);
    QFETCH(QString, token);
    QFETCH(double, expiration_time);
    QVERIFY(QDir().mkpath(data_dir()));
    write_bytes(token_file(), content);

    const auto loaded =
        load_token(token_file(), dpapi_available ? fake_protector() : absent_dpapi(), fixed_clock);

    if (token.isNull()) {
        QVERIFY(!loaded);
        QVERIFY(!QFile::exists(token_file()));
    } else {
        QVERIFY(loaded);
        QCOMPARE(loaded->token, token);
        QCOMPARE(loaded->expiration_time, expiration_time);
        QCOMPARE(read_bytes(token_file()), content);
    }
}

void TestTokenStore::load_without_file_removes_nothing() {
    QVERIFY(QDir().mkpath(data_dir()));
    const QString neighbour = data_dir() + QStringLiteral("/settings.json");
    write_bytes(neighbour, "{}");

    QVERIFY(!load_token(token_file(), fake_protector(), fixed_clock));
    QVERIFY(!QFile::exists(token_file()));
    QCOMPARE(QDir(data_dir()).entryList(QDir::Files), QStringList{QStringLiteral("settings.json")});
}

QTEST_GUILESS_MAIN(TestTokenStore)
#include "test_token_store.moc"
