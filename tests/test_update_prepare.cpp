#include "auto_update_service.h"
#include "release_forge.h"
#include "test_support.h"
#include "zip_builder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

const QByteArray kArchive = test_support::build_zip({{"Quillmar/", {}, 040755},
                                                     {"Quillmar/QuillmarManager.exe", "new exe"},
                                                     {"Quillmar/core.dll", "core"}});
const QByteArray kDigest = QCryptographicHash::hash(kArchive, QCryptographicHash::Sha256).toHex();
const QByteArray kOtherDigest = QByteArray(64, 'a');

enum class ArchiveReply { Normal, CutOffHalfway, NotFound };

} // namespace

Q_DECLARE_METATYPE(ArchiveReply)

class TestUpdatePrepare : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_temp;
    release_forge::Forge m_forge;

    QStringList work_dirs() const {
        return QDir(m_temp.path()).entryList({u"quillmar_update_*"_s}, QDir::Dirs);
    }

private slots:
    void initTestCase() {
        // Work directories go to the system's temporary folder: make that one ours.
        qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
        m_forge.start();
        m_forge.add_asset(u"Quillmar-2.3.0.zip"_s, kArchive);
    }
    void cleanup() {
        for (const QString& dir : work_dirs())
            QDir(m_temp.filePath(dir)).removeRecursively();
        m_forge.clear_requests();
    }

    void prepares_a_verified_package() {
        QFETCH(QByteArray, checksum_text);
        QFETCH(QString, download_name);
        m_forge.add_asset(u"SHA256SUMS.txt"_s, checksum_text);

        const auto prepared = AutoUpdateService::prepare_update(
            m_forge.asset_url(u"Quillmar-2.3.0.zip"_s), m_forge.asset_url(u"SHA256SUMS.txt"_s),
            download_name);

        QCOMPARE(work_dirs().size(), 1);
        const QString work_dir = m_temp.filePath(work_dirs().first());
        QCOMPARE(prepared.work_dir, work_dir);
        QCOMPARE(QFile::permissions(work_dir) & 0x0077, QFile::Permissions());
        QCOMPARE(test_support::read_file(work_dir + u"/update.zip"_s), kArchive);
        QCOMPARE(prepared.source_dir, work_dir + u"/extracted/Quillmar"_s);
        QCOMPARE(test_support::read_file(prepared.source_dir + u"/core.dll"_s), "core");
        const auto requests = m_forge.requests();
        QCOMPARE(requests.size(), 2);
        for (const auto& request : requests)
            QCOMPARE(request.headers.value(u"user-agent"_s), u"QuillmarManager-Updater"_s);
    }
    void prepares_a_verified_package_data() {
        QTest::addColumn<QByteArray>("checksum_text");
        QTest::addColumn<QString>("download_name");
        QTest::newRow("archive and checksum")
            << kOtherDigest + "  Quillmar-Setup.exe\n" + kDigest + "  Quillmar-2.3.0.zip\n"
            << u"Quillmar-2.3.0.zip"_s;
        QTest::newRow("name differing in case")
            << kDigest + " *QUILLMAR-2.3.0.ZIP" << u"quillmar-2.3.0.zip"_s;
        QTest::newRow("upper-case hex")
            << kDigest.toUpper() + "  Quillmar-2.3.0.zip" << u"Quillmar-2.3.0.zip"_s;
        QTest::newRow("no name: the archive's own") << kDigest + "  update.zip" << QString();
    }

    void refuses_and_removes_the_work_directory() {
        QFETCH(QByteArray, checksum_text);
        QFETCH(ArchiveReply, archive_reply);
        QFETCH(QString, expected);
        const QString archive_url = m_forge.asset_url(u"Quillmar-2.3.0.zip"_s);
        if (archive_reply == ArchiveReply::CutOffHalfway)
            m_forge.enqueue(release_forge::Reply::cut_off(kArchive.size() / 2));
        if (archive_reply == ArchiveReply::NotFound)
            m_forge.enqueue(release_forge::Reply::answer(404, "Not Found", "text/plain"));
        m_forge.add_asset(u"SHA256SUMS.txt"_s, checksum_text);
        const QString checksum_url =
            checksum_text.isNull() ? QString() : m_forge.asset_url(u"SHA256SUMS.txt"_s);

        AutoUpdateService::Observer observer;
        QString made;
        bool extracting = false;
        observer.work_dir_created = [&](const QString& dir) {
            made = dir;
        };
        observer.stage_started = [&](AutoUpdateService::Observer::Stage stage) {
            extracting = extracting || stage == AutoUpdateService::Observer::Stage::Extracting;
        };
        QString error;
        try {
            AutoUpdateService::prepare_update(archive_url, checksum_url, u"Quillmar-2.3.0.zip"_s,
                                              observer);
            QFAIL("prepared");
        } catch (const std::exception& failure) {
            error = QString::fromUtf8(failure.what());
        }
        QVERIFY2(error.contains(expected), qPrintable(error));
        // Nothing unverified was unpacked, and nothing of it is left.
        QVERIFY(!extracting);
        QVERIFY(!made.isEmpty());
        QVERIFY(!QFileInfo::exists(made));
        QCOMPARE(work_dirs(), QStringList());
    }
    void refuses_and_removes_the_work_directory_data() {
        QTest::addColumn<QByteArray>("checksum_text");
        QTest::addColumn<ArchiveReply>("archive_reply");
        QTest::addColumn<QString>("expected");
        const QByteArray good = kDigest + "  Quillmar-2.3.0.zip";
        QTest::newRow("mismatch") << kOtherDigest + "  Quillmar-2.3.0.zip" << ArchiveReply::Normal
                                  << u"SHA256 не совпадает, обновление отменено."_s;
        QTest::newRow("no checksum file")
            << QByteArray() << ArchiveReply::Normal
            << u"В релизе нет файла SHA256. Автообновление остановлено."_s;
        QTest::newRow("bare digest") << kDigest << ArchiveReply::Normal
                                     << u"Не удалось найти SHA256 для архива обновления."_s;
        QTest::newRow("65 hex digits") << kDigest + "0  Quillmar-2.3.0.zip" << ArchiveReply::Normal
                                       << u"Не удалось найти SHA256 для архива обновления."_s;
        QTest::newRow("download cut off halfway")
            << good << ArchiveReply::CutOffHalfway << QString();
        QTest::newRow("404 on the archive") << good << ArchiveReply::NotFound << u"404"_s;
    }
};

QTEST_GUILESS_MAIN(TestUpdatePrepare)
#include "test_update_prepare.moc"
