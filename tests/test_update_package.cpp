#include "release_forge.h"
#include "temporary_data_dir.h"
#include "test_support.h"
#include "window_test_support.h"
#include "zip_builder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCryptographicHash>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QtTest>

using namespace Qt::StringLiterals;
using release_forge::Reply;

namespace {

constexpr qint64 MiB = 1024 * 1024;

QByteArray archive() {
    QByteArray payload(3 * MiB, Qt::Uninitialized);
    for (qsizetype i = 0; i < payload.size(); ++i)
        payload[i] = char((i * 131) >> 3);
    return test_support::build_zip({{"Quillmar/QuillmarManager.exe", payload}});
}

QStringList log_messages(const QString& level, const QString& context) {
    return test_support::log_messages(LOG_FILE(), level, context);
}

} // namespace

// Updating at once from the window: the package is prepared on a worker thread behind a
// progress dialog, and a failure or a cancel leaves the window open and idle.
class TestUpdatePackage : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_temp;
    std::unique_ptr<QTemporaryDir> m_data;
    // The session of the window make_window gave last; it outlives that window.
    std::unique_ptr<Session> session;
    release_forge::Forge m_forge;
    QByteArray m_archive = archive();

    std::unique_ptr<VuZiduVevuvuv> make_window() {
        WindowSeams seams;
        seams.boxes = std::make_shared<test_support::ScriptedBoxes>();
        session.reset();
        seams.update_platform.windows_build = true;
        seams.update_platform.packaged_build = true;
        session = std::make_unique<Session>(seams);
        return std::make_unique<VuZiduVevuvuv>(*session);
    }
    static QStringList texts_of(const QList<test_support::BoxSeen>& seen) {
        QStringList texts;
        for (const test_support::BoxSeen& box : seen)
            texts.append(box.text);
        return texts;
    }
    QStringList work_dirs() const {
        return QDir(m_temp.path()).entryList({u"quillmar_update_*"_s}, QDir::Dirs);
    }

private slots:
    void initTestCase() {
        qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
        m_forge.start();
        qputenv("QUILLMAR_UPDATE_URL", m_forge.repository_url().toUtf8());
        m_forge.add_asset(u"Quillmar.zip"_s, m_archive);
    }
    void init() { m_data = test_support::use_temporary_data_dir(); }
    void cleanup() {
        for (const QString& dir : work_dirs())
            QDir(m_temp.filePath(dir)).removeRecursively();
    }

    void failure_is_shown_and_logged() {
        QFETCH(QByteArray, checksum_digest);
        QFETCH(bool, server_gone);
        QFETCH(QString, error);
        QFETCH(QString, logged);
        m_forge.add_asset(u"Quillmar.zip.sha256"_s, checksum_digest + "  Quillmar.zip\n");
        QString archive_url = m_forge.asset_url(u"Quillmar.zip"_s);
        if (server_gone) {
            release_forge::Forge gone;
            gone.start();
            archive_url = gone.asset_url(u"Quillmar.zip"_s);
        }
        auto window = make_window();
        test_support::CaptionAnswerer boxes;

        QVERIFY(!session->updates().start_auto_update(archive_url, u"2.3.0"_s,
                                                      m_forge.asset_url(u"Quillmar.zip.sha256"_s),
                                                      u"Quillmar.zip"_s));

        QCOMPARE(texts_of(boxes.seen),
                 QStringList{u"Не удалось выполнить автообновление: "_s + error});
        // Nothing needs the package of a failed update.
        QCOMPARE(work_dirs(), QStringList());
        const QStringList log = log_messages(u"ERROR"_s, u"auto_update_failed"_s);
        QCOMPARE(log.size(), 1);
        QVERIFY2(logged.isEmpty() ? log[0] == error : log[0].startsWith(error + logged),
                 qPrintable(log[0]));
        QCOMPARE(window_test::status_text(*window), u"Статус: загрузка обновления 2.3.0..."_s);
        QVERIFY(!QApplication::overrideCursor());
    }
    void failure_is_shown_and_logged_data() {
        QTest::addColumn<QByteArray>("checksum_digest");
        QTest::addColumn<bool>("server_gone");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("logged"); // what the log adds after the error
        const QByteArray digest =
            QCryptographicHash::hash(m_archive, QCryptographicHash::Sha256).toHex();
        QTest::newRow("checksum mismatch")
            << QByteArray(64, 'b') << false << u"SHA256 не совпадает, обновление отменено."_s
            << QString();
        // This test program has no updater beside it.
        QTest::newRow("updater missing")
            << digest << false << u"Файл QuillmarUpdater.exe не найден в папке приложения."_s
            << QString();
        // libcurl's English stays in the log.
        QTest::newRow("no connection")
            << digest << true << u"Нет соединения с сервером обновлений."_s
            << u" (Request to 127.0.0.1 failed: Couldn't connect to server"_s;
    }

    void cancel_aborts_the_download_and_removes_the_work_directory() {
        m_forge.add_asset(u"Quillmar.zip.sha256"_s, QByteArray(64, 'b') + "  Quillmar.zip\n");
        m_forge.enqueue(Reply::stall(MiB, 30000), u"/downloads/Quillmar.zip"_s);
        auto window = make_window();
        QString label_seen;
        test_support::CaptionAnswerer boxes;
        QTimer answerer;
        connect(&answerer, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            auto* progress = qobject_cast<QProgressDialog*>(modal);
            const auto* label = progress ? progress->findChild<QLabel*>() : nullptr;
            if (label && label->text().contains(u"1.0 из"_s) && label_seen.isEmpty()) {
                label_seen = label->text();
                progress->findChild<QPushButton*>()->click();
            }
        });
        answerer.start(5);
        QElapsedTimer timer;
        timer.start();

        QVERIFY(!session->updates().start_auto_update(
            m_forge.asset_url(u"Quillmar.zip"_s), u"2.3.0"_s,
            m_forge.asset_url(u"Quillmar.zip.sha256"_s), u"Quillmar.zip"_s));

        QVERIFY2(timer.elapsed() < 20000, "the transfer was not aborted");
        QCOMPARE(label_seen, u"Загрузка обновления 2.3.0: 1.0 из 3.0 МБ"_s);
        QVERIFY(boxes.seen.isEmpty());
        QCOMPARE(work_dirs(), QStringList());
        QCOMPARE(log_messages(u"INFO"_s, u"auto_update"_s),
                 QStringList{u"Загрузка обновления 2.3.0 отменена"_s});
        QVERIFY(log_messages(u"ERROR"_s, u"auto_update_failed"_s).isEmpty());
        QVERIFY(!QApplication::overrideCursor());
    }
};

QTEST_MAIN(TestUpdatePackage)
#include "test_update_package.moc"
