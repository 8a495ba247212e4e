#include "windows_command_line.h"

#include <QtTest>
#include <stdexcept>

// What CommandLineToArgvW makes of these lines is checked for real under Wine
// (windows/tests); here the exact text is pinned down.
class TestWindowsCommandLine : public QObject {
    Q_OBJECT

private slots:
    void quoting_data();
    void quoting();
    void refused_data();
    void refused();
};

namespace {
const QString updater = QStringLiteral(R"(C:\Program Files\Quillmar\QuillmarUpdater.exe)");
const QString quoted_updater = QStringLiteral(R"("C:\Program Files\Quillmar\QuillmarUpdater.exe")");
} // namespace

void TestWindowsCommandLine::quoting_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");

    QTest::newRow("program alone") << QStringList{updater} << quoted_updater;
    QTest::newRow("plain arguments stay bare")
        << QStringList{updater, QStringLiteral("--target-pid"), QStringLiteral("1234")}
        << quoted_updater + QStringLiteral(" --target-pid 1234");
    QTest::newRow("blanks and tabs")
        << QStringList{updater, QStringLiteral("a b"), QStringLiteral("c\td")}
        << quoted_updater + QStringLiteral(" \"a b\" \"c\td\"");
    QTest::newRow("embedded quotes")
        << QStringList{updater, QStringLiteral(R"(say "hi")"), QStringLiteral(R"(")")}
        << quoted_updater + QStringLiteral(R"( "say \"hi\"" "\"")");
    QTest::newRow("trailing backslash without blank stays bare")
        << QStringList{updater, QStringLiteral(R"(C:\dir\)")}
        << quoted_updater + QStringLiteral(R"( C:\dir\)");
    QTest::newRow("trailing backslashes inside quotes are doubled")
        << QStringList{updater, QStringLiteral(R"(C:\my dir\)"), QStringLiteral(R"(C:\my dir\\)")}
        << quoted_updater + QStringLiteral(R"( "C:\my dir\\" "C:\my dir\\\\")");
    QTest::newRow("backslashes before a quote")
        << QStringList{updater, QStringLiteral(R"(a\"b)"), QStringLiteral(R"(a\\"b)")}
        << quoted_updater + QStringLiteral(R"( "a\\\"b" "a\\\\\"b")");
    QTest::newRow("backslashes elsewhere are literal")
        << QStringList{updater, QStringLiteral(R"(\\server\share\a b)")}
        << quoted_updater + QStringLiteral(R"( "\\server\share\a b")");
    QTest::newRow("empty string") << QStringList{updater, QString(), QStringLiteral("x")}
                                  << quoted_updater + QStringLiteral(R"( "" x)");
    QTest::newRow("Cyrillic") << QStringList{updater, QStringLiteral("файл.txt"),
                                             QStringLiteral("Мои документы")}
                              << quoted_updater + QStringLiteral(" файл.txt \"Мои документы\"");
    QTest::newRow("cmd.exe characters are not special here")
        << QStringList{updater, QStringLiteral("%PATH%"), QStringLiteral("^&|<>")}
        << quoted_updater + QStringLiteral(" %PATH% ^&|<>");
    QTest::newRow("program is quoted but never escaped")
        << QStringList{QStringLiteral(R"(C:\odd dir\)"), QStringLiteral("x")}
        << QStringLiteral(R"("C:\odd dir\" x)");
}

void TestWindowsCommandLine::quoting() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    QCOMPARE(quote_windows_command_line(arguments), expected);
}

void TestWindowsCommandLine::refused_data() {
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("no program") << QStringList{};
    QTest::newRow("quote in the program") << QStringList{QStringLiteral(R"(C:\a"b.exe)")};
}

void TestWindowsCommandLine::refused() {
    QFETCH(QStringList, arguments);
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, quote_windows_command_line(arguments));
}

QTEST_APPLESS_MAIN(TestWindowsCommandLine)
#include "test_windows_command_line.moc"
