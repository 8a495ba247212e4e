#include "detached_process.h"
#include "errors.h"
#include "file_replace.h"

#include <QtTest>

// The POSIX side of the platform layer; the Windows side runs under Wine (windows/tests).
class TestPlatformServices : public QObject {
    Q_OBJECT

private slots:
    void detached_start_runs_in_working_directory_with_exact_arguments();
    void detached_start_of_missing_program_says_why();
    void replace_swaps_file_and_open_readers_keep_old();
    void replace_failure_names_both_files();
};

namespace {

QByteArray read_all(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

void TestPlatformServices::detached_start_runs_in_working_directory_with_exact_arguments() {
    QTemporaryDir work;
    QVERIFY(work.isValid());
    // The child writes its directory and arguments to a temporary name and renames it, so
    // the test never reads a half-written file.
    const QString script =
        QStringLiteral(R"(sleep 0.2; { pwd; printf '%s\n' "$@"; } > out.tmp && mv out.tmp out)");
    const DetachedStart start = start_detached_process(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), script, QStringLiteral("sh"), QStringLiteral("a b"),
         QStringLiteral(R"(q"x\)"), QStringLiteral("Ж")},
        work.path());
    QVERIFY2(start.started, qPrintable(start.error));
    QVERIFY(start.pid > 0);
    QVERIFY(start.error.isEmpty());

    const QString out = work.filePath(QStringLiteral("out"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out), 10000);
    const QString expected_directory = QDir(work.path()).canonicalPath();
    QCOMPARE(QString::fromUtf8(read_all(out)),
             expected_directory + QStringLiteral("\na b\nq\"x\\\nЖ\n"));
}

void TestPlatformServices::detached_start_of_missing_program_says_why() {
    QTemporaryDir work;
    const DetachedStart start =
        start_detached_process(work.filePath(QStringLiteral("no-such-program")), {}, work.path());
    QVERIFY(!start.started);
    QCOMPARE(start.pid, 0);
    QVERIFY2(!start.error.isEmpty(), "a failed start must say why");
}

void TestPlatformServices::replace_swaps_file_and_open_readers_keep_old() {
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("new.bin"));
    const QString target = dir.filePath(QStringLiteral("QuillmarManager"));
    write(source, "new contents");
    write(target, "old contents");

    QFile reader(target);
    QVERIFY(reader.open(QIODevice::ReadOnly));
    replace_file(source, target);

    QCOMPARE(read_all(target), QByteArray("new contents"));
    QVERIFY(!QFile::exists(source));
    QCOMPARE(reader.readAll(), QByteArray("old contents"));
}

void TestPlatformServices::replace_failure_names_both_files() {
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("missing.bin"));
    const QString target = dir.filePath(QStringLiteral("target.bin"));
    write(target, "kept");
    try {
        replace_file(source, target);
        QFAIL("replacing with a missing file must fail");
    } catch (const FileError& error) {
        const QString text = QString::fromUtf8(error.what());
        QVERIFY2(text.contains(source) && text.contains(target), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("No such file")), qPrintable(text));
    }
    QCOMPARE(read_all(target), QByteArray("kept"));
}

QTEST_GUILESS_MAIN(TestPlatformServices)
#include "test_platform_services.moc"
