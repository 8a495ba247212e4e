// The token store through the real DPAPI: a token saved by one process is read by another,
// and a file with a changed byte is refused. The test starts itself as those processes.
#include "token_store.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString TOKEN = QStringLiteral("vk1.a.dpapi-check-token-Ж");
const QString SAVE = QStringLiteral("--save");
const QString LOAD = QStringLiteral("--load");

// What a child process reports through its exit status.
enum ChildStatus { Loaded = 0, Failed = 1, NothingLoaded = 3, OtherToken = 4 };

int run_child(const QString& mode, const QString& token_file) {
    try {
        if (mode == SAVE) {
            save_token(TOKEN, token_file, QFileInfo(token_file).path(), 3600);
            return Loaded;
        }
        const std::optional<LoadedToken> loaded = load_token(token_file);
        if (!loaded)
            return NothingLoaded;
        return loaded->token == TOKEN ? Loaded : OtherToken;
    } catch (const std::exception&) {
        return Failed;
    }
}

int in_child(const QString& mode, const QString& token_file) {
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {mode, token_file});
    if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit)
        return -1;
    return child.exitCode();
}

QJsonObject read_json(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object()
                                          : QJsonObject();
}

} // namespace

class TestDpapiTokenStore : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString token_file() const { return m_dir.filePath(QStringLiteral("token.json")); }

private slots:
    void init() {
        QVERIFY(m_dir.isValid());
        QFile::remove(token_file());
        QCOMPARE(in_child(SAVE, token_file()), int(Loaded));
    }

    void saved_by_one_process_read_by_another() {
        QFile file(token_file());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray stored = file.readAll();
        QVERIFY(!stored.contains(TOKEN.toUtf8()));
        QVERIFY(!stored.contains(TOKEN.toUtf8().toBase64()));
        QCOMPARE(read_json(token_file()).value(QStringLiteral("encrypted")).toBool(), true);

        QCOMPARE(in_child(LOAD, token_file()), int(Loaded));
    }

    // One byte of the protected token or its signature changed: DPAPI refuses it, the store
    // loads nothing and removes the file rather than hand out a wrong token.
    void changed_byte_refused() {
        QFETCH(int, from_end);
        QJsonObject stored = read_json(token_file());
        QByteArray blob =
            QByteArray::fromBase64(stored.value(QStringLiteral("token")).toString().toLatin1());
        QVERIFY(blob.size() > 64);
        const qsizetype at = blob.size() - 1 - from_end;
        blob[at] = char(blob[at] ^ 0x01);
        stored.insert(QStringLiteral("token"), QString::fromLatin1(blob.toBase64()));
        QFile file(token_file());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(stored).toJson());
        file.close();

        QCOMPARE(in_child(LOAD, token_file()), int(NothingLoaded));
        QVERIFY(!QFile::exists(token_file()));
    }
    void changed_byte_refused_data() {
        QTest::addColumn<int>("from_end");
        // The blob ends with the encrypted token and the signature over it (Wine: 32 bytes
        // and 20, Windows: longer), whatever the header before them says.
        QTest::newRow("the last byte") << 0;
        QTest::newRow("ten bytes before the end") << 10;
        QTest::newRow("forty bytes before the end") << 40;
    }
};

int main(int argc, char* argv[]) {
    if (argc == 3 &&
        (QString::fromLocal8Bit(argv[1]) == SAVE || QString::fromLocal8Bit(argv[1]) == LOAD)) {
        QCoreApplication app(argc, argv);
        const QStringList arguments = QCoreApplication::arguments();
        return run_child(arguments.at(1), arguments.at(2));
    }
    QCoreApplication app(argc, argv);
    TestDpapiTokenStore test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_dpapi_token_store.moc"
