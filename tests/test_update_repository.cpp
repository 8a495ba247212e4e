#include "update_service.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

// Keeps the working directory and the two variables as they were around each test.
class TestUpdateRepository : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void sanitize_data();
    void sanitize();
    void detect_sources_data();
    void detect_sources();
    void detect_from_git_config_data();
    void detect_from_git_config();
    void normalize_channel_data();
    void normalize_channel();

private:
    QString m_previous_dir;
    std::unique_ptr<QTemporaryDir> m_work_dir;
};

void TestUpdateRepository::init() {
    qunsetenv("QUILLMAR_UPDATE_URL");
    qunsetenv("QUILLMAR_UPDATE_REPOSITORY");
    m_previous_dir = QDir::currentPath();
    m_work_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir::setCurrent(m_work_dir->path()));
}

void TestUpdateRepository::cleanup() {
    QDir::setCurrent(m_previous_dir);
    qunsetenv("QUILLMAR_UPDATE_URL");
    qunsetenv("QUILLMAR_UPDATE_REPOSITORY");
}

void TestUpdateRepository::sanitize_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("blanks only") << QStringLiteral("   \t") << QString();
    QTest::newRow("owner/repo on GitHub")
        << QStringLiteral(" owner/repo ") << QStringLiteral("https://github.com/owner/repo");
    QTest::newRow("owner/repo keeps .git")
        << QStringLiteral("owner/repo.git") << QStringLiteral("https://github.com/owner/repo.git");
    QTest::newRow("trailing slashes and .git")
        << QStringLiteral("https://forge.example/owner/repo.git/")
        << QStringLiteral("https://forge.example/owner/repo");
    QTest::newRow(".git removed once") << QStringLiteral("https://forge.example/o/r.git.git")
                                       << QStringLiteral("https://forge.example/o/r.git");
    QTest::newRow("query and fragment dropped")
        << QStringLiteral("https://forge.example/owner/repo?tab=1#readme")
        << QStringLiteral("https://forge.example/owner/repo");
    QTest::newRow("port and user part kept") << QStringLiteral("http://me@forge.example:3000/o/r")
                                             << QStringLiteral("http://me@forge.example:3000/o/r");
    QTest::newRow("host with two slashes, no scheme")
        << QStringLiteral("forge.example/owner/repo") << QString();
    QTest::newRow("scheme without host") << QStringLiteral("mailto:someone") << QString();
    QTest::newRow("one path segment accepted") << QStringLiteral("https://forge.example/owner")
                                               << QStringLiteral("https://forge.example/owner");
    QTest::newRow("host only") << QStringLiteral("https://forge.example/")
                               << QStringLiteral("https://forge.example");
}

void TestUpdateRepository::sanitize() {
    QFETCH(QString, value);
    QFETCH(QString, expected);
    QCOMPARE(_sanitize_repo_url(value), expected);
}

void TestUpdateRepository::detect_sources_data() {
    QTest::addColumn<QString>("env_url");
    QTest::addColumn<QString>("env_repo");
    QTest::addColumn<QString>("configured_url");
    QTest::addColumn<QString>("configured_repo");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("rejected");

    const QString forge = QStringLiteral("https://forge.example/o/built-in");
    QTest::newRow("environment address first")
        << QStringLiteral("https://env.example/o/r/") << QStringLiteral("a/b") << forge << QString()
        << QStringLiteral("https://env.example/o/r") << QStringList();
    QTest::newRow("blank address variable ignored")
        << QStringLiteral("   ") << QStringLiteral("owner/repo") << forge << QString()
        << QStringLiteral("https://github.com/owner/repo") << QStringList();
    QTest::newRow("built-in address")
        << QString() << QString() << forge << QStringLiteral("x/y") << forge << QStringList();
    QTest::newRow("unusable built-in falls to the pair")
        << QString() << QString() << QStringLiteral("not a url/with/slashes")
        << QStringLiteral("x/y") << QStringLiteral("https://github.com/x/y") << QStringList();
    QTest::newRow("nothing configured, no checkout")
        << QString() << QString() << QString() << QString() << QString() << QStringList();
    QTest::newRow("plain http elsewhere passed over")
        << QStringLiteral("http://forge.example/o/r") << QStringLiteral("o/r") << forge << QString()
        << QStringLiteral("https://github.com/o/r")
        << QStringList{QStringLiteral("QUILLMAR_UPDATE_URL")};
    QTest::newRow("plain http to this machine taken")
        << QStringLiteral("http://127.0.0.1:3000/o/r") << QString() << forge << QString()
        << QStringLiteral("http://127.0.0.1:3000/o/r") << QStringList();
    QTest::newRow("both untrusted: the built-in address")
        << QStringLiteral("http://forge.example/o/r") << QStringLiteral("ftp://x.example/o/r")
        << forge << QString() << forge
        << QStringList{QStringLiteral("QUILLMAR_UPDATE_URL"),
                       QStringLiteral("QUILLMAR_UPDATE_REPOSITORY")};
}

void TestUpdateRepository::detect_sources() {
    QFETCH(QString, env_url);
    QFETCH(QString, env_repo);
    QFETCH(QString, configured_url);
    QFETCH(QString, configured_repo);
    QFETCH(QString, expected);
    QFETCH(QStringList, rejected);
    if (!env_url.isNull())
        qputenv("QUILLMAR_UPDATE_URL", env_url.toUtf8());
    if (!env_repo.isNull())
        qputenv("QUILLMAR_UPDATE_REPOSITORY", env_repo.toUtf8());
    QStringList rejected_variables;
    QCOMPARE(detect_update_repository_url(configured_url, configured_repo, &rejected_variables),
             expected);
    QCOMPARE(rejected_variables, rejected);
}

void TestUpdateRepository::detect_from_git_config_data() {
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("expected");

    QTest::newRow("https remote")
        << QByteArray("[remote \"origin\"]\n\turl = https://forge.example/owner/repo.git\n")
        << QStringLiteral("https://forge.example/owner/repo");
    QTest::newRow("scp-like git@ remote")
        << QByteArray("[remote \"origin\"]\n\turl = git@forge.example:owner/repo.git\n")
        << QStringLiteral("https://forge.example/owner/repo");
    QTest::newRow("ssh:// passed over for a later https line")
        << QByteArray("[remote \"a\"]\n\turl = ssh://git@forge.example/o/r.git\n"
                      "[remote \"b\"]\n\turl=http://mirror.example/o/r\n")
        << QStringLiteral("http://mirror.example/o/r");
    QTest::newRow("no url line") << QByteArray("[core]\n\tbare = false\n") << QString();
    QTest::newRow("git@ without colon is cleaned as is")
        << QByteArray("\turl = git@forge.example/o/r\n") << QString();
}

void TestUpdateRepository::detect_from_git_config() {
    QFETCH(QByteArray, config);
    QFETCH(QString, expected);
    QVERIFY(QDir().mkpath(QStringLiteral(".git")));
    QFile file(QStringLiteral(".git/config"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(config);
    file.close();
    QCOMPARE(detect_update_repository_url(), expected);
}

void TestUpdateRepository::normalize_channel_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("beta") << QStringLiteral("beta") << QStringLiteral("beta");
    QTest::newRow("Pre-Release with blanks")
        << QStringLiteral(" Pre-Release ") << QStringLiteral("beta");
    QTest::newRow("BETAS") << QStringLiteral("BETAS") << QStringLiteral("beta");
    QTest::newRow("pre") << QStringLiteral("pre") << QStringLiteral("beta");
    QTest::newRow("prerelease") << QStringLiteral("prerelease") << QStringLiteral("beta");
    QTest::newRow("release") << QStringLiteral("release") << QStringLiteral("stable");
    QTest::newRow("empty") << QString() << QStringLiteral("stable");
    QTest::newRow("pre release with a blank")
        << QStringLiteral("pre release") << QStringLiteral("stable");
}

void TestUpdateRepository::normalize_channel() {
    QFETCH(QString, value);
    QFETCH(QString, expected);
    QCOMPARE(_normalize_update_channel(value), expected);
}

QTEST_GUILESS_MAIN(TestUpdateRepository)
#include "test_update_repository.moc"
