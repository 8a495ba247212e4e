#include "auto_update_service.h"
#include "safe_zip.h"
#include "test_support.h"
#include "zip_builder.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

using test_support::ZipEntry;
using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(QList<test_support::ZipEntry>)

namespace {

QStringList files_below(const QString& root) {
    QStringList found;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(root).relativeFilePath(it.next());
    found.sort();
    return found;
}

} // namespace

class TestSafeZip : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_root;
    QString m_archive;
    QString m_destination;

    void write_archive(const QList<ZipEntry>& entries) {
        QVERIFY(test_support::write_file(m_archive, test_support::build_zip(entries)));
    }

private slots:
    void init() {
        QDir(m_root.path()).removeRecursively();
        QDir().mkpath(m_root.path());
        m_archive = m_root.filePath(QStringLiteral("update.zip"));
        m_destination = m_root.filePath(QStringLiteral("dest/extracted"));
        QDir().mkpath(m_destination);
    }

    void extracts_names_as_checked() {
        write_archive({{"app/", {}, 040755},
                       {"app/QuillmarManager.exe", "new exe"},
                       {"app/./lib//core.dll", "core"},
                       {"app\\data\\ru.qm", "ru"},
                       {"..hidden", "dots in a name"},
                       {"app/Справка.txt", "not a control character"},
                       {"", "skipped"}});
        const auto archive = ZipArchive::open(m_archive);
        AutoUpdateService::_safe_extract_zip(*archive, m_destination);

        QCOMPARE(files_below(m_destination),
                 QStringList({u"..hidden"_s, u"app"_s, u"app/QuillmarManager.exe"_s, u"app/data"_s,
                              u"app/data/ru.qm"_s, u"app/lib"_s, u"app/lib/core.dll"_s,
                              u"app/Справка.txt"_s}));
        QCOMPARE(test_support::read_file(m_destination + u"/app/lib/core.dll"_s), "core");
        QCOMPARE(test_support::read_file(m_destination + u"/app/data/ru.qm"_s), "ru");
    }

    void refuses_hostile_archives_writing_nothing() {
        QFETCH(QList<ZipEntry>, entries);
        QFETCH(QString, expected);
        write_archive(entries);

        try {
            const auto archive = ZipArchive::open(m_archive);
            AutoUpdateService::_safe_extract_zip(*archive, m_destination);
            QFAIL("the archive was accepted");
        } catch (const UnsafeArchiveError& error) {
            QCOMPARE(QString::fromUtf8(error.what()), expected);
        }
        QCOMPARE(files_below(m_root.path()),
                 QStringList({u"dest"_s, u"dest/extracted"_s, u"update.zip"_s}));
    }
    void refuses_hostile_archives_writing_nothing_data() {
        QTest::addColumn<QList<ZipEntry>>("entries");
        QTest::addColumn<QString>("expected");
        const ZipEntry first{"first.txt", "written first?"};
        const auto row = [&](const char* tag, const QByteArray& name) {
            QTest::newRow(tag) << QList<ZipEntry>{first, {name, "x"}}
                               << u"Unsafe path in update archive: "_s + QString::fromUtf8(name);
        };
        row("slash-absolute", "/x");
        row("backslash-absolute", "\\x");
        row("drive-absolute", "C:\\x");
        row("drive-relative", "C:x");
        row("unc", "\\\\server\\share\\x");
        row("climb-slash", "../x");
        row("climb-backslash", "..\\x");
        row("climb-after-folder", "a/../../x");
        row("climb-after-folder-backslash", "a\\..\\..\\x");
        row("climb-into-sibling", "a/../b");
        row("colon-inside", "dir/file.txt:stream");
        QTest::newRow("nul") << QList<ZipEntry>{first, {QByteArray("ok.txt\0../x", 11), "x"}}
                             << u"Unsafe path in update archive: ok.txt\\0../x"_s;
        // Names one file on Windows: the later would silently replace the earlier.
        row("case-differs", "FIRST.txt");
        row("same-name-twice", "first.txt");
        QTest::newRow("folder-case-differs")
            << QList<ZipEntry>{{"app/a.txt", "a"}, {"App/b.txt", "b"}}
            << u"Unsafe path in update archive: App/b.txt"_s;
        QTest::newRow("folder-entry-case-differs")
            << QList<ZipEntry>{{"app/", {}, 040755}, {"APP/", {}, 040755}}
            << u"Unsafe path in update archive: APP/"_s;
        QTest::newRow("file-and-folder-case-differs")
            << QList<ZipEntry>{{"Data", "a file"}, {"data/x.txt", "x"}}
            << u"Unsafe path in update archive: data/x.txt"_s;
        QTest::newRow("control-tab") << QList<ZipEntry>{first, {"a\tb.txt", "x"}}
                                     << u"Unsafe path in update archive: a\\x09b.txt"_s;
        QTest::newRow("control-newline") << QList<ZipEntry>{first, {"x\n../y", "x"}}
                                         << u"Unsafe path in update archive: x\\x0a../y"_s;
        QTest::newRow("control-del") << QList<ZipEntry>{first, {"del\x7f.txt", "x"}}
                                     << u"Unsafe path in update archive: del\\x7f.txt"_s;
        QTest::newRow("control-c1") << QList<ZipEntry>{first, {"c1\xc2\x85.txt", "x"}}
                                    << u"Unsafe path in update archive: c1\\x85.txt"_s;
        QTest::newRow("symlink") << QList<ZipEntry>{first, {"link", "/etc", 0120777}}
                                 << u"Unsafe path in update archive: link"_s;
        QTest::newRow("local-header-differs")
            << QList<ZipEntry>{first, {"ok.txt", "x", 0100644, QByteArray("../evil.txt")}}
            << u"Unsafe path in update archive: ok.txt (local header: ../evil.txt)"_s;
        QTest::newRow("declared-size-over-2-GiB")
            << QList<ZipEntry>{first,
                               {"big1", "x", 0100644, {}, 0x50000000u},
                               {"big2", "x", 0100644, {}, 0x50000000u}}
            << u"Архив обновления слишком велик: больше 2048 МБ после распаковки."_s;
    }

    void refuses_archives_over_the_limits() {
        QFETCH(int, members);
        QFETCH(int, member_bytes);
        QFETCH(QString, expected);
        QList<ZipEntry> entries;
        for (int i = 0; i < members; ++i)
            entries.append({"f" + QByteArray::number(i), QByteArray(member_bytes, 'z')});
        write_archive(entries);

        QVERIFY_THROWS_EXCEPTION(UnsafeArchiveError, ZipArchive::open(m_archive, {1000, 3}));
        try {
            ZipArchive::open(m_archive, {1000, 3});
        } catch (const UnsafeArchiveError& error) {
            QCOMPARE(QString::fromUtf8(error.what()), expected);
        }
        // Within both limits the same archive opens.
        ZipArchive::open(m_archive, {qint64(members) * member_bytes, members});
    }
    void refuses_archives_over_the_limits_data() {
        QTest::addColumn<int>("members");
        QTest::addColumn<int>("member_bytes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("too-many-members") << 4 << 1 << u"В архиве обновления больше 3 файлов."_s;
        QTest::newRow("too-large")
            << 2 << 600 << u"Архив обновления слишком велик: больше 0 МБ после распаковки."_s;
    }

    void member_longer_than_declared_is_not_written_past_its_size() {
        write_archive({{"liar.bin", QByteArray(4096, 'a'), 0100644, {}, 16u}});
        const auto archive = ZipArchive::open(m_archive);
        QVERIFY_THROWS_EXCEPTION(ZipError,
                                 AutoUpdateService::_safe_extract_zip(*archive, m_destination));
        QVERIFY(QFileInfo(m_destination + u"/liar.bin"_s).size() <= 16);
    }

    void unreadable_archive_gives_the_zip_readers_text() {
        QVERIFY(test_support::write_file(m_archive, "this is not a zip archive"));
        try {
            ZipArchive::open(m_archive);
            QFAIL("opened");
        } catch (const ZipError& error) {
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("Not a zip archive"));
        }
    }

    void locate_extracted_root() {
        QFETCH(QStringList, files);
        QFETCH(QString, expected);
        for (const QString& file : files)
            QVERIFY(test_support::write_file(m_destination + u'/' + file, "x"));
        QCOMPARE(AutoUpdateService::locate_extracted_root(m_destination),
                 expected.isEmpty() ? m_destination : m_destination + u'/' + expected);
    }
    void locate_extracted_root_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("expected");
        QTest::newRow("one folder with the exe")
            << QStringList{u"Quillmar/QuillmarManager.exe"_s} << u"Quillmar"_s;
        QTest::newRow("top-level files do not count")
            << QStringList{u"readme.txt"_s, u"Quillmar/QuillmarManager.exe"_s} << u"Quillmar"_s;
        QTest::newRow("one folder without the exe")
            << QStringList{u"Quillmar/other.exe"_s} << QString();
        QTest::newRow("exe deeper")
            << QStringList{u"Quillmar/bin/QuillmarManager.exe"_s} << QString();
        QTest::newRow("two folders")
            << QStringList{u"a/QuillmarManager.exe"_s, u"b/QuillmarManager.exe"_s} << QString();
        QTest::newRow("flat") << QStringList{u"QuillmarManager.exe"_s} << QString();
    }
};

QTEST_GUILESS_MAIN(TestSafeZip)
#include "test_safe_zip.moc"
