#include "extract_token.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestExtractToken : public QObject {
    Q_OBJECT

private slots:
    void reads_token_and_lifetime_data();
    void reads_token_and_lifetime();
    void reads_the_captchas_success_token_data();
    void reads_the_captchas_success_token();
};

void TestExtractToken::reads_token_and_lifetime_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("has_token");
    QTest::addColumn<QString>("token");
    QTest::addColumn<qint64>("expires_in");

    const QString blank = QStringLiteral("https://oauth.vk.com/blank.html");
    const auto row = [&](const char* name, const QString& address, bool has_token,
                         const QString& token, qint64 expires_in) {
        QTest::newRow(name) << address << has_token << token << expires_in;
    };

    row("fragment", blank + u"#access_token=abc123&expires_in=86400&user_id=7", true,
        QStringLiteral("abc123"), 86400);
    row("fragment with expires_in=0 passes 0 on", blank + u"#access_token=abc&expires_in=0", true,
        QStringLiteral("abc"), 0);
    row("query only, no expires_in", blank + u"?access_token=abc", true, QStringLiteral("abc"),
        3600);
    row("query with expires_in", blank + u"?access_token=abc&expires_in=60", true,
        QStringLiteral("abc"), 60);
    row("empty fragment falls back to the query", blank + u"?access_token=q&expires_in=5#", true,
        QStringLiteral("q"), 5);
    row("fragment without token hides the query's", blank + u"?access_token=q#state=1", false,
        QString(), 3600);
    row("expires_in not a number", blank + u"#access_token=t&expires_in=12abc", true,
        QStringLiteral("t"), 3600);
    row("expires_in with a blank (+)", blank + u"#access_token=t&expires_in=+60", true,
        QStringLiteral("t"), 3600);
    row("negative expires_in", blank + u"#access_token=t&expires_in=-5", true, QStringLiteral("t"),
        -5);
    row("expires_in beyond 64 bits", blank + u"#access_token=t&expires_in=99999999999999999999",
        true, QStringLiteral("t"), 3600);
    row("plus is a blank, escapes decoded", blank + u"#access_token=a%2Fb+c%3D", true,
        QStringLiteral("a/b c="), 3600);
    row("UTF-8 escapes", blank + u"#access_token=%D1%82%D0%BE%D0%BA%D0%B5%D0%BD", true,
        QStringLiteral("токен"), 3600);
    row("escaped name", blank + u"#access%5Ftoken=t&expires%5Fin=9", true, QStringLiteral("t"), 9);
    row("malformed escapes kept", blank + u"#access_token=a%zz%4", true, QStringLiteral("a%zz%4"),
        3600);
    row("first value wins", blank + u"#access_token=one&expires_in=7&access_token=two&expires_in=8",
        true, QStringLiteral("one"), 7);
    row("empty value skipped", blank + u"#access_token=&expires_in=&access_token=two", true,
        QStringLiteral("two"), 3600);
    row("pieces without '='", blank + u"#access_token&flag&&access_token=t&expires_in", true,
        QStringLiteral("t"), 3600);
    row("twice-encoded token up to the next %25",
        blank + u"#error=1&u=access_token%253Dab%2Fcd%2526expires_in%253D5", true,
        QStringLiteral("ab/cd"), 3600);
    row("twice-encoded token up to '&'",
        QStringLiteral("https://vk.example/away?to=access_token%253Dtok%2Bx&state=1"), true,
        QStringLiteral("tok+x"), 3600);
    row("twice-encoded token to the end",
        QStringLiteral("https://vk.example/away#to=access_token%253Dtok+x%20y"), true,
        QStringLiteral("tok+x y"), 3600);
    row("twice-encoded token keeps the parameters' expires_in",
        QStringLiteral("https://vk.example/away?expires_in=60&to=access_token%253Dtok"), true,
        QStringLiteral("tok"), 60);
    row("twice-encoded marker followed at once by %25",
        QStringLiteral("https://vk.example/away#to=access_token%253D%2526expires_in%253D5"), false,
        QString(), 3600);
    row("twice-encoded marker at the very end",
        QStringLiteral("https://vk.example/away#to=access_token%253D"), false, QString(), 3600);
    row("no token anywhere", blank + u"#error=access_denied&expires_in=10", false, QString(), 10);
    row("empty address", QString(), false, QString(), 3600);
}

void TestExtractToken::reads_token_and_lifetime() {
    QFETCH(QString, address);
    QFETCH(bool, has_token);
    QFETCH(QString, token);
    QFETCH(qint64, expires_in);

    const ExtractedToken found = extract_token(address);
    QCOMPARE(found.token.has_value(), has_token);
    if (has_token)
        QCOMPARE(*found.token, token);
    QCOMPARE(found.expires_in, expires_in);
}

void TestExtractToken::reads_the_captchas_success_token_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("token");
    QTest::newRow("fragment") << QStringLiteral(
                                     "https://id.vk.com/blank.html#success_token=a%2Bb&x=1")
                              << u"a+b"_s;
    QTest::newRow("query") << QStringLiteral(
                                  "https://id.vk.com/x?session_token=1&success_token=t#y")
                           << u"t"_s;
    QTest::newRow("none") << QStringLiteral("https://id.vk.com/not_robot_captcha?session_token=1")
                          << QString();
    QTest::newRow("empty") << QStringLiteral("https://id.vk.com/x#success_token=") << QString();
}

void TestExtractToken::reads_the_captchas_success_token() {
    QFETCH(QString, address);
    QFETCH(QString, token);
    QCOMPARE(extract_success_token(address).value_or(QString()), token);
}

QTEST_GUILESS_MAIN(TestExtractToken)
#include "test_extract_token.moc"
