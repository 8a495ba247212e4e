#include "errors.h"
#include "failure_text.h"

#include <QRegularExpression>
#include <QTest>
#include <memory>

using Failure = std::shared_ptr<const std::exception>;
Q_DECLARE_METATYPE(Failure)

class TestFailureText : public QObject {
    Q_OBJECT

private slots:
    void worded_for_the_operator_data() {
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<QString>("text");
        const auto network = [](NetworkError::Kind kind, const char* detail) {
            return std::make_shared<const NetworkError>(detail, kind);
        };

        QTest::newRow("no connection")
            << Failure(network(NetworkError::Kind::Connect,
                               "Request to 127.0.0.1 failed: Couldn't connect to server"))
            << QStringLiteral("нет соединения с сервером VK");
        QTest::newRow("time-out") << Failure(network(
                                         NetworkError::Kind::Timeout,
                                         "Request to api.vk.com failed: Timeout was reached"))
                                  << QStringLiteral("истекло время ожидания ответа VK");
        QTest::newRow("TLS") << Failure(network(NetworkError::Kind::Tls, "SSL peer certificate"))
                             << QStringLiteral(
                                    "не удалось установить защищённое соединение с сервером VK");
        QTest::newRow("aborted") << Failure(network(NetworkError::Kind::Aborted, "Request aborted"))
                                 << QStringLiteral("запрос к VK прерван");
        QTest::newRow("redirect")
            << Failure(network(NetworkError::Kind::Redirect, "Redirect from 127.0.0.1 refused"))
            << QStringLiteral("сервер VK перенаправил запрос на другой адрес; запрос не повторён, "
                              "чтобы токен не ушёл по чужому адресу");
        QTest::newRow("too large") << Failure(network(NetworkError::Kind::TooLarge, "Body too big"))
                                   << QStringLiteral("сервер VK прислал слишком большой ответ");
        QTest::newRow("dropped connection")
            << Failure(network(NetworkError::Kind::Other,
                               "Request to 127.0.0.1 failed: Server returned nothing"))
            << QStringLiteral("соединение с сервером VK прервано");
        QTest::newRow("HTTP 500") << Failure(std::make_shared<const HttpStatusError>(
                                         500, "HTTP 500 from 127.0.0.1"))
                                  << QStringLiteral("сервер VK ответил ошибкой HTTP 500");
        QTest::newRow("HTTP 404") << Failure(std::make_shared<const HttpStatusError>(
                                         404, "HTTP 404 from api.vk.com"))
                                  << QStringLiteral("сервер VK ответил ошибкой HTTP 404");
        QTest::newRow("wrong shape")
            << Failure(std::make_shared<const BadResponseError>(
                   "VK API returned JSON that is not an object (messages.getConversations)"))
            << QStringLiteral("сервер VK вернул ответ неверного вида");
        QTest::newRow("not signed in")
            << Failure(std::make_shared<const NotSignedInError>("No VK API client: not signed in"))
            << QStringLiteral("вход в VK не выполнен, авторизуйтесь");
        QTest::newRow("anything else")
            << Failure(std::make_shared<const std::runtime_error>("std::bad_function_call"))
            << QStringLiteral("непредвиденная ошибка при обращении к VK");
    }
    void worded_for_the_operator() {
        QFETCH(Failure, failure);
        QFETCH(QString, text);
        QCOMPARE(vk_failure_text(*failure), text);
        // Russian throughout: the only Latin letters are the names VK and HTTP.
        QString latin = text;
        latin.remove(QStringLiteral("VK")).remove(QStringLiteral("HTTP"));
        QVERIFY2(!latin.contains(QRegularExpression(QStringLiteral("[A-Za-z]"))), qPrintable(text));
        // The log keeps the technical detail after the Russian words.
        QCOMPARE(vk_failure_log_text(*failure), text + QStringLiteral(" (") +
                                                    QString::fromUtf8(failure->what()) +
                                                    QLatin1Char(')'));
    }
};

QTEST_GUILESS_MAIN(TestFailureText)
#include "test_failure_text.moc"
