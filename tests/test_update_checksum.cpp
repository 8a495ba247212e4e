#include "auto_update_service.h"
#include "test_support.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

const QString kDigest =
    QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
const QString kOther =
    QStringLiteral("fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210");

} // namespace

class TestUpdateChecksum : public QObject {
    Q_OBJECT

private slots:
    void extract_sha256_from_text() {
        QFETCH(QString, text);
        QFETCH(QString, target);
        QFETCH(QString, expected);
        QCOMPARE(AutoUpdateService::extract_sha256_from_text(text, target), expected);
    }
    void extract_sha256_from_text_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("expected");
        QTest::newRow("sha256sum layout")
            << kDigest + u"  Quillmar-2.3.0.zip\n"_s << u"Quillmar-2.3.0.zip"_s << kDigest;
        QTest::newRow("binary marker")
            << kDigest + u" *Quillmar-2.3.0.zip"_s << u"Quillmar-2.3.0.zip"_s << kDigest;
        QTest::newRow("name first")
            << u"Quillmar-2.3.0.zip: "_s + kDigest << u"Quillmar-2.3.0.zip"_s << kDigest;
        QTest::newRow("name differs in case")
            << kDigest + u"  QUILLMAR-2.3.0.ZIP"_s << u" quillmar-2.3.0.zip "_s << kDigest;
        QTest::newRow("upper-case hex")
            << kDigest.toUpper() + u"  a.zip"_s << u"a.zip"_s << kDigest;
        QTest::newRow("65 hex digits") << kDigest + u"0  a.zip"_s << u"a.zip"_s << u""_s;
        QTest::newRow("digest joined to a letter")
            << u"x"_s + kDigest + u"  a.zip"_s << u"a.zip"_s << u""_s;
        QTest::newRow("bare digest, named target") << kDigest + u"\n"_s << u"update.zip"_s << u""_s;
        QTest::newRow("bare digest, no target") << u"\n  \n"_s + kDigest << u""_s << kDigest;
        QTest::newRow("first naming line wins")
            << kOther + u"  setup.exe\r\n"_s + kDigest + u"  a.zip\r\n"_s + kOther + u"  a.zip"_s
            << u"a.zip"_s << kDigest;
        QTest::newRow("last component of the target")
            << kDigest + u"  a.zip"_s << u"dist\\a.zip"_s << kDigest;
        QTest::newRow("other file only") << kOther + u"  setup.exe"_s << u"a.zip"_s << u""_s;
    }

    void sha256_file_reads_past_one_chunk() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("archive.zip"));
        QByteArray bytes;
        for (int i = 0; i < 3 * 1024 * 1024 + 17; ++i)
            bytes.append(char(i * 7));
        QVERIFY(test_support::write_file(path, bytes));
        QCOMPARE(AutoUpdateService::sha256_file(path),
                 QString::fromLatin1(
                     QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    }
};

QTEST_GUILESS_MAIN(TestUpdateChecksum)
#include "test_update_checksum.moc"
