// The updater's installation under Windows' file-sharing rules, which no Linux test sees:
// replacing a file that exists, and a file another handle holds open while the install or the
// rollback runs.
#include "test_support.h"
#include "update_installer.h"
#include "update_journal.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>
#include <windows.h>

namespace {

// Every file below root with its bytes, by relative path.
QMap<QString, QByteArray> snapshot(const QString& root) {
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(root).relativeFilePath(path), test_support::read_file(path));
    }
    return files;
}

// A handle on a file that lets others read it but neither write, rename nor delete it, as an
// antivirus scanner or a second copy of the program holds a DLL.
class HeldFile {
public:
    explicit HeldFile(const QString& path)
        : m_handle(
              CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()),
                          GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~HeldFile() {
        if (is_held())
            CloseHandle(m_handle);
    }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    bool is_held() const { return m_handle != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_handle;
};

} // namespace

class TestUpdateInstaller : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_root;
    UpdaterArguments m_arguments;

    QString app(const QString& file = {}) const { return QDir(m_arguments.app_dir).filePath(file); }
    QString source(const QString& file = {}) const {
        return QDir(m_arguments.source_dir).filePath(file);
    }

private slots:
    // An installed version and a prepared newer one: the same executable and library names,
    // a plugin only the new one has, and a data file only the installed one has.
    void init() {
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        const QDir root(m_root->path());
        m_arguments = {root.filePath(QStringLiteral("app")),
                       root.filePath(QStringLiteral("work/package")),
                       QStringLiteral("QuillmarManager.exe"),
                       0,
                       QStringLiteral("2.3.0"),
                       root.filePath(QStringLiteral("work"))};
        for (const auto& [file, bytes] : {std::pair{"QuillmarManager.exe", "old program"},
                                          std::pair{"Qt6Core.dll", "old library"},
                                          std::pair{"settings.json", "{\"kept\": true}"}})
            QVERIFY(test_support::write_file(app(QString::fromLatin1(file)), bytes));
        for (const auto& [file, bytes] : {std::pair{"QuillmarManager.exe", "new program"},
                                          std::pair{"Qt6Core.dll", "new library"},
                                          std::pair{"platforms/qwindows.dll", "new plugin"}})
            QVERIFY(test_support::write_file(source(QString::fromLatin1(file)), bytes));
    }

    void replaces_existing_files() {
        UpdateInstaller installer(m_arguments);
        installer.back_up();
        try {
            installer.install();
        } catch (const InstallFailure& failure) {
            QFAIL(failure.what());
        }

        QMap<QString, QByteArray> expected = snapshot(source());
        expected.insert(QStringLiteral("settings.json"), "{\"kept\": true}");
        QMap<QString, QByteArray> installed = snapshot(app());
        // The installer's own marker of an update not yet confirmed, not a file of the package.
        installed.remove(QStringLiteral("update_pending"));
        QCOMPARE(installed, expected);
    }

    // The held file cannot be replaced: the update stops, and the rollback puts back what it
    // had already replaced, byte for byte, leaving no temporary file behind.
    void held_file_rolls_back() {
        QFETCH(QString, held);
        const QMap<QString, QByteArray> before = snapshot(app());
        UpdateInstaller installer(m_arguments);
        {
            const HeldFile holder(app(held));
            QVERIFY(holder.is_held());
            installer.back_up();
            QVERIFY_THROWS_EXCEPTION(InstallFailure, installer.install());
        }
        const RestoreReport restored = installer.roll_back();
        QCOMPARE(restored.differences, QStringList());
        QCOMPARE(restored.state, RestoreReport::State::Restored);
        QMap<QString, QByteArray> now = snapshot(app());
        // Pending until the updater has removed the work folder.
        now.remove(QStringLiteral("update_pending"));
        QCOMPARE(now, before);
    }
    void held_file_rolls_back_data() {
        QTest::addColumn<QString>("held");
        // Files install in name order: the executable is replaced before the library fails.
        QTest::newRow("the second file") << QStringLiteral("Qt6Core.dll");
        QTest::newRow("the first file") << QStringLiteral("QuillmarManager.exe");
    }

    // A file held while the rollback runs cannot be put back: the report says it is not
    // restored and names it, and what could be restored is.
    void file_held_during_the_rollback_is_reported() {
        const QMap<QString, QByteArray> before = snapshot(app());
        UpdateInstaller installer(m_arguments);
        installer.back_up();
        installer.install();
        {
            const HeldFile holder(app(QStringLiteral("Qt6Core.dll")));
            QVERIFY(holder.is_held());
            const RestoreReport restored = installer.roll_back();
            QCOMPARE(restored.state, RestoreReport::State::NotRestored);
            QCOMPARE(restored.differences,
                     QStringList{QStringLiteral("Qt6Core.dll (другое содержимое)")});
        }
        QMap<QString, QByteArray> now = snapshot(app());
        QCOMPARE(now.take(QStringLiteral("Qt6Core.dll")), "new library");
        QCOMPARE(now.value(QStringLiteral("QuillmarManager.exe")), "old program");
        QVERIFY(!now.contains(QStringLiteral("platforms/qwindows.dll")));
        // Still pending: the next start tries again, and then the folder is whole.
        QVERIFY(!pending_update_work_dir(m_arguments.app_dir).isEmpty());
        QCOMPARE(installer.roll_back().state, RestoreReport::State::Restored);
        now = snapshot(app());
        now.remove(QStringLiteral("update_pending"));
        QCOMPARE(now, before);
    }
};

QTEST_GUILESS_MAIN(TestUpdateInstaller)
#include "test_update_installer.moc"
