#include "json_writer.h"

#include <QtTest>

class TestJsonWriter : public QObject {
    Q_OBJECT

private slots:
    void compact_layout_data();
    void compact_layout();
    void indented_layout_data();
    void indented_layout();
};

void TestJsonWriter::compact_layout_data() {
    QTest::addColumn<json_writer::Members>("members");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("token file")
        << json_writer::Members{{QStringLiteral("token"), QStringLiteral("QUJD")},
                                {QStringLiteral("expiration_time"), 1765780000.5},
                                {QStringLiteral("encrypted"), true}}
        << QByteArray(R"({"token": "QUJD", "expiration_time": 1765780000.5, "encrypted": true})");
    QTest::newRow("whole double keeps .0")
        << json_writer::Members{{QStringLiteral("expiration_time"), 1765780000.0}}
        << QByteArray(R"({"expiration_time": 1765780000.0})");
    QTest::newRow("integer zero stays integer")
        << json_writer::Members{{QStringLiteral("expiration_time"), 0}}
        << QByteArray(R"({"expiration_time": 0})");
    QTest::newRow("large exponent")
        << json_writer::Members{{QStringLiteral("x"), 1e16}} << QByteArray(R"({"x": 1e+16})");
    QTest::newRow("small exponent")
        << json_writer::Members{{QStringLiteral("x"), 0.00001}} << QByteArray(R"({"x": 1e-05})");
    QTest::newRow("non-ASCII escaped")
        << json_writer::Members{{QStringLiteral("t"), QStringLiteral("Ключ ✓")}}
        << QByteArray(R"({"t": "\u041a\u043b\u044e\u0447 \u2713"})");
    QTest::newRow("astral character as surrogate pair")
        << json_writer::Members{{QStringLiteral("t"), QString::fromUtf8("\xF0\x9F\x98\x80")}}
        << QByteArray(R"({"t": "\ud83d\ude00"})");
    QTest::newRow("quotes, backslash and controls")
        << json_writer::Members{{QStringLiteral("t"), QStringLiteral("a\"b\\c\nd\te\x01")}}
        << QByteArray(R"({"t": "a\"b\\c\nd\te\u0001"})");
    QTest::newRow("token and lifetime")
        << json_writer::Members{{QStringLiteral("token"), QStringLiteral("abc")},
                                {QStringLiteral("expires_in"), 86400}}
        << QByteArray(R"({"token": "abc", "expires_in": 86400})");
}

void TestJsonWriter::compact_layout() {
    QFETCH(json_writer::Members, members);
    QFETCH(QByteArray, expected);
    QCOMPARE(json_writer::compact(members), expected);
}

void TestJsonWriter::indented_layout_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("line_break");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("unix") << QStringLiteral("beta") << QByteArray("\n")
                          << QByteArray("{\n  \"update_channel\": \"beta\"\n}");
    QTest::newRow("windows") << QStringLiteral("stable") << QByteArray("\r\n")
                             << QByteArray("{\r\n  \"update_channel\": \"stable\"\r\n}");
    QTest::newRow("non-ASCII kept") << QStringLiteral("бета") << QByteArray("\n")
                                    << QByteArray("{\n  \"update_channel\": \"бета\"\n}");
}

void TestJsonWriter::indented_layout() {
    QFETCH(QString, value);
    QFETCH(QByteArray, line_break);
    QFETCH(QByteArray, expected);
    QCOMPARE(json_writer::indented({{QStringLiteral("update_channel"), value}}, line_break),
             expected);
}

QTEST_GUILESS_MAIN(TestJsonWriter)
#include "test_json_writer.moc"
