#include "auto_update_service.h"
#include "errors.h"
#include "safe_zip.h"
#include "update_failure_text.h"

#include <QRegularExpression>
#include <QTest>
#include <memory>

using Failure = std::shared_ptr<const std::exception>;
Q_DECLARE_METATYPE(Failure)

class TestUpdateFailureText : public QObject {
    Q_OBJECT

private slots:
    void worded_for_the_operator_data() {
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("technical"); // whether the log adds the exception's own text
        const auto network = [](NetworkError::Kind kind, const char* detail) {
            return Failure(std::make_shared<const NetworkError>(detail, kind));
        };

        QTest::newRow("no connection")
            << network(NetworkError::Kind::Connect,
                       "Request to forge.example failed: Couldn't connect to server")
            << QStringLiteral("Нет соединения с сервером обновлений.") << true;
        QTest::newRow("time-out") << network(NetworkError::Kind::Timeout,
                                             "Request to forge.example failed: Timeout was reached")
                                  << QStringLiteral("Сервер обновлений не ответил вовремя.")
                                  << true;
        QTest::newRow("TLS") << network(NetworkError::Kind::Tls, "SSL peer certificate")
                             << QStringLiteral("Не удалось установить защищённое соединение с "
                                               "сервером обновлений.")
                             << true;
        QTest::newRow("aborted") << network(NetworkError::Kind::Aborted, "Request aborted")
                                 << QStringLiteral("Загрузка прервана.") << true;
        QTest::newRow("redirect") << network(NetworkError::Kind::Redirect, "Too many redirects")
                                  << QStringLiteral("Сервер обновлений перенаправил запрос на "
                                                    "недопустимый адрес.")
                                  << true;
        QTest::newRow("too large")
            << network(NetworkError::Kind::TooLarge, "Answer is larger than 16 MiB")
            << QStringLiteral("Сервер обновлений прислал слишком большой ответ.") << true;
        QTest::newRow("dropped") << network(NetworkError::Kind::Other,
                                            "Request failed: Server returned nothing")
                                 << QStringLiteral("Соединение с сервером обновлений прервано.")
                                 << true;
        QTest::newRow("HTTP 404") << Failure(std::make_shared<const HttpStatusError>(
                                         404, "HTTP 404 from forge.example"))
                                  << QStringLiteral("Сервер обновлений ответил ошибкой HTTP 404.")
                                  << true;
        QTest::newRow("damaged archive")
            << Failure(std::make_shared<const ZipError>("Not a zip archive"))
            << QStringLiteral("Архив обновления повреждён.") << true;
        QTest::newRow("disk") << Failure(std::make_shared<const FileError>(
                                     "Could not write /tmp/x: No space"))
                              << QStringLiteral("Не удалось записать файлы обновления на диск.")
                              << true;
        // Already the operator's words: shown and logged as they are.
        QTest::newRow("checksum") << Failure(std::make_shared<const UpdateError>(
                                         "SHA256 не совпадает, обновление "
                                         "отменено."))
                                  << QStringLiteral("SHA256 не совпадает, обновление отменено.")
                                  << false;
        QTest::newRow("unsafe archive")
            << Failure(std::make_shared<const UnsafeArchiveError>(
                   "Unsafe path in update archive: ../x"))
            << QStringLiteral("Unsafe path in update archive: ../x") << false;
    }
    void worded_for_the_operator() {
        QFETCH(Failure, failure);
        QFETCH(QString, text);
        QFETCH(bool, technical);
        QCOMPARE(update_failure_text(*failure), text);
        const QString what = QString::fromUtf8(failure->what());
        QCOMPARE(update_failure_log_text(*failure),
                 technical ? text + QStringLiteral(" (") + what + QLatin1Char(')') : text);
        if (!technical)
            return;
        // Russian throughout: the only Latin letters are HTTP.
        QString latin = text;
        latin.remove(QStringLiteral("HTTP"));
        QVERIFY2(!latin.contains(QRegularExpression(QStringLiteral("[A-Za-z]"))), qPrintable(text));
    }
};

QTEST_GUILESS_MAIN(TestUpdateFailureText)
#include "test_update_failure_text.moc"
