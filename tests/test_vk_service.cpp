#include "errors.h"
#include "vk_sandbox.h"
#include "vk_service.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QTest>
#include <optional>

using vk_sandbox::Reply;

namespace {

const QString TOKEN = QStringLiteral("tok-retry");
const QString METHOD = QStringLiteral("messages.removeChatUser");
// In a scripted run, this code stands for a successful answer.
constexpr int SUCCESS = 0;

VkApiError object_error(std::optional<int> code, const QString& message) {
    QJsonObject error{{QStringLiteral("error_msg"), message}};
    if (code)
        error.insert(QStringLiteral("error_code"), *code);
    return VkApiError::from_error_object(error);
}

} // namespace

Q_DECLARE_METATYPE(std::optional<int>)

class TestVkService : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        m_sandbox.start();
        m_sandbox.add_token(TOKEN);
        m_api = std::make_shared<VkApiClient>(TOKEN, m_sandbox.api_url());
    }
    void init() { m_sandbox.clear_requests(); }

    void retry_loop_data() {
        QTest::addColumn<QList<int>>("replies");
        QTest::addColumn<QList<double>>("waits");
        QTest::addColumn<int>("raised_code"); // SUCCESS when the call returns

        QTest::newRow("first call succeeds") << QList<int>{SUCCESS} << QList<double>{} << SUCCESS;
        QTest::newRow("code 6 every time")
            << QList<int>{6, 6, 6, 6, 6} << QList<double>{0.35, 0.7, 1.4, 2.0} << 6;
        QTest::newRow("code 10 every time")
            << QList<int>{10, 10, 10, 10, 10} << QList<double>{0.35, 0.7, 1.4, 2.0} << 10;
        QTest::newRow("code 9 every time")
            << QList<int>{9, 9, 9, 9, 9} << QList<double>{1.0, 1.0, 1.4, 2.0} << 9;
        QTest::newRow("6 then 9 then success")
            << QList<int>{6, 9, SUCCESS} << QList<double>{0.35, 1.0} << SUCCESS;
        QTest::newRow("success on the third attempt")
            << QList<int>{10, 6, SUCCESS} << QList<double>{0.35, 0.7} << SUCCESS;
        QTest::newRow("success on the fifth attempt")
            << QList<int>{9, 6, 6, 9, SUCCESS} << QList<double>{1.0, 0.7, 1.4, 2.0} << SUCCESS;
        QTest::newRow("code 15 is not retried") << QList<int>{15} << QList<double>{} << 15;
        QTest::newRow("code 5 is not retried") << QList<int>{5} << QList<double>{} << 5;
        QTest::newRow("retryable, then not") << QList<int>{6, 7} << QList<double>{0.35} << 7;
    }
    void retry_loop() {
        QFETCH(QList<int>, replies);
        QFETCH(QList<double>, waits);
        QFETCH(int, raised_code);
        for (qsizetype i = 0; i < replies.size(); ++i) {
            m_sandbox.enqueue(
                METHOD,
                replies.at(i) == SUCCESS
                    ? Reply::ok(QStringLiteral("done"))
                    : Reply::vk_error(replies.at(i), QStringLiteral("attempt %1").arg(i + 1)));
        }
        QList<double> slept;
        const auto sleeper = [&slept](double seconds) {
            slept.append(seconds);
        };

        try {
            const QJsonValue answer = VkService::call_with_retry(m_api, METHOD, {}, sleeper);
            QCOMPARE(raised_code, SUCCESS);
            QCOMPARE(answer.toString(), QStringLiteral("done"));
        } catch (const VkApiError& error) {
            QCOMPARE(VkService::vk_error_code(error), std::optional<int>(raised_code));
            // The caller gets the last attempt's own error.
            QCOMPARE(error.error()->value(QLatin1String("error_msg")).toString(),
                     QStringLiteral("attempt %1").arg(replies.size()));
        }
        QCOMPARE(m_sandbox.requests(METHOD).size(), replies.size());
        QCOMPARE(slept, waits);
    }

    void other_errors_pass_through_at_once_data() {
        QTest::addColumn<QList<int>>("vk_errors_before");
        QTest::addColumn<QList<double>>("waits");
        QTest::newRow("first attempt") << QList<int>{} << QList<double>{};
        QTest::newRow("after a retryable error") << QList<int>{6} << QList<double>{0.35};
    }
    void other_errors_pass_through_at_once() {
        QFETCH(QList<int>, vk_errors_before);
        QFETCH(QList<double>, waits);
        for (int code : vk_errors_before)
            m_sandbox.enqueue(METHOD, Reply::vk_error(code, QStringLiteral("busy")));
        m_sandbox.enqueue(METHOD, Reply::http(503));
        QList<double> slept;
        try {
            VkService::call_with_retry(m_api, METHOD, {},
                                       [&slept](double seconds) { slept.append(seconds); });
            QFAIL("no error");
        } catch (const HttpStatusError& error) {
            QCOMPARE(error.status(), 503L);
        }
        QCOMPARE(m_sandbox.requests(METHOD).size(), vk_errors_before.size() + 1);
        QCOMPARE(slept, waits);
    }

    void retry_call_passes_parameters_each_time() {
        m_sandbox.enqueue(METHOD, Reply::vk_error(6, QStringLiteral("busy")));
        m_sandbox.enqueue(METHOD, Reply::ok(1));
        const VkParams params{{QStringLiteral("chat_id"), QStringLiteral("3")},
                              {QStringLiteral("member_id"), QStringLiteral("77")}};
        VkService::call_with_retry(m_api, METHOD, params, [](double) {});
        const auto requests = m_sandbox.requests(METHOD);
        QCOMPARE(requests.size(), 2);
        for (const auto& request : requests) {
            QCOMPARE(request.params.value(QStringLiteral("chat_id")), QStringLiteral("3"));
            QCOMPARE(request.params.value(QStringLiteral("member_id")), QStringLiteral("77"));
        }
    }

    void retry_call_without_a_client_fails_cleanly() {
        QVERIFY_THROWS_EXCEPTION(NotSignedInError,
                                 VkService::call_with_retry(nullptr, METHOD, {}, [](double) {}));
    }

    void retry_delay_data() {
        QTest::addColumn<int>("attempt");
        QTest::addColumn<std::optional<int>>("code");
        QTest::addColumn<double>("delay");
        const std::optional<int> none;
        QTest::newRow("1, code 6") << 1 << std::optional<int>(6) << 0.35;
        QTest::newRow("2, code 10") << 2 << std::optional<int>(10) << 0.7;
        QTest::newRow("3, code 6") << 3 << std::optional<int>(6) << 1.4;
        QTest::newRow("4, capped") << 4 << std::optional<int>(6) << 2.0;
        QTest::newRow("1, code 9 floor") << 1 << std::optional<int>(9) << 1.0;
        QTest::newRow("2, code 9 floor") << 2 << std::optional<int>(9) << 1.0;
        QTest::newRow("3, code 9") << 3 << std::optional<int>(9) << 1.4;
        QTest::newRow("4, code 9") << 4 << std::optional<int>(9) << 2.0;
        QTest::newRow("1, no code") << 1 << none << 0.35;
    }
    void retry_delay() {
        QFETCH(int, attempt);
        QFETCH(std::optional<int>, code);
        QFETCH(double, delay);
        QCOMPARE(VkService::retry_delay_seconds(attempt, code), delay);
    }

    void sleep_seconds_blocks() {
        QElapsedTimer timer;
        timer.start();
        VkService::sleep_seconds(0.05);
        QVERIFY(timer.elapsed() >= 50);
    }

    void error_rules_data() {
        QTest::addColumn<VkApiError>("error");
        QTest::addColumn<std::optional<int>>("code");
        QTest::addColumn<bool>("auth");
        QTest::addColumn<bool>("retryable");
        QTest::addColumn<QString>("formatted");
        const std::optional<int> none;

        QTest::newRow("5 whatever the message")
            << object_error(5, QStringLiteral("Something")) << std::optional<int>(5) << true
            << false << QStringLiteral("[5] Something (Ошибка авторизации. Проверьте токен.)");
        QTest::newRow("15 with hint")
            << object_error(15, QStringLiteral("Access denied")) << std::optional<int>(15) << false
            << false << QStringLiteral("[15] Access denied (Доступ запрещен.)");
        QTest::newRow("6 with hint")
            << object_error(6, QStringLiteral("Too many requests per second"))
            << std::optional<int>(6) << false << true
            << QStringLiteral("[6] Too many requests per second (Слишком много запросов. "
                              "Подождите и повторите.)");
        QTest::newRow("9 with hint")
            << object_error(9, QStringLiteral("Flood control")) << std::optional<int>(9) << false
            << true << QStringLiteral("[9] Flood control (Слишком много однотипных действий.)");
        QTest::newRow("10 with hint")
            << object_error(10, QStringLiteral("Internal")) << std::optional<int>(10) << false
            << true << QStringLiteral("[10] Internal (Внутренняя ошибка VK. Повторите позже.)");
        QTest::newRow("100 with hint")
            << object_error(100, QStringLiteral("One of the parameters")) << std::optional<int>(100)
            << false << false
            << QStringLiteral("[100] One of the parameters (Некорректный параметр запроса.)");
        QTest::newRow("113 with hint")
            << object_error(113, QStringLiteral("Invalid user id")) << std::optional<int>(113)
            << false << false
            << QStringLiteral("[113] Invalid user id (Неверный идентификатор пользователя.)");
        QTest::newRow("200 with hint")
            << object_error(200, QStringLiteral("Access to chat denied")) << std::optional<int>(200)
            << false << false
            << QStringLiteral("[200] Access to chat denied (Доступ к чату запрещен.)");
        QTest::newRow("code outside the hint table")
            << object_error(917, QStringLiteral("No access")) << std::optional<int>(917) << false
            << false << QStringLiteral("[917] No access");
        QTest::newRow("7 with empty message uses the raw text")
            << object_error(7, QString()) << std::optional<int>(7) << false << false
            << QStringLiteral("[7] %1 (Недостаточно прав.)").arg(object_error(7, {}).raw_text());
        QTest::newRow("object without code") << object_error(none, QStringLiteral("Strange"))
                                             << none << false << false << QStringLiteral("Strange");
        QTest::newRow("object without code, auth phrase in capitals")
            << object_error(none, QStringLiteral("USER AUTHORIZATION FAILED: no")) << none << true
            << false << QStringLiteral("USER AUTHORIZATION FAILED: no");
        QTest::newRow("mixed-case phrase with another code")
            << object_error(15, QStringLiteral("User Authorization Failed"))
            << std::optional<int>(15) << true << false
            << QStringLiteral("[15] User Authorization Failed (Доступ запрещен.)");
        QTest::newRow("invalid_access_token phrase")
            << object_error(none, QStringLiteral("Invalid_Access_Token")) << none << true << false
            << QStringLiteral("Invalid_Access_Token");
        QTest::newRow("own code 6 is retried but not formatted with a code")
            << VkApiError::with_own_code(6, QStringLiteral("Too many")) << std::optional<int>(6)
            << false << true << QStringLiteral("Too many");
        QTest::newRow("own code 5 is an authorization error")
            << VkApiError::with_own_code(5, QStringLiteral("gone")) << std::optional<int>(5) << true
            << false << QStringLiteral("gone");
        QTest::newRow("no object, no code")
            << VkApiError::with_own_code(std::nullopt, QStringLiteral("plain")) << none << false
            << false << QStringLiteral("plain");
        QTest::newRow("code as text is no code")
            << VkApiError::from_error_object({{QStringLiteral("error_code"), QStringLiteral("6")},
                                              {QStringLiteral("error_msg"), QStringLiteral("m")}})
            << none << false << false << QStringLiteral("m");
    }
    void error_rules() {
        QFETCH(VkApiError, error);
        QFETCH(std::optional<int>, code);
        QFETCH(bool, auth);
        QFETCH(bool, retryable);
        QFETCH(QString, formatted);
        QCOMPARE(VkService::vk_error_code(error), code);
        QCOMPARE(VkService::is_auth_error(error), auth);
        QCOMPARE(VkService::is_retryable_error(error), retryable);
        QCOMPARE(VkService::format_error(error), formatted);
    }

    void set_token_and_clear() {
        qputenv("QUILLMAR_VK_API_URL", m_sandbox.api_url().toUtf8());
        VkService service;
        QVERIFY(!service.api());

        service.set_token(QStringLiteral("first"));
        const VkApiHandle worker_copy = service.api();
        QVERIFY(worker_copy);
        QCOMPARE(service.api()->base_url(), m_sandbox.api_url());
        QVERIFY(m_sandbox.requests().isEmpty()); // making a client calls nothing

        service.set_token(TOKEN);
        QVERIFY(service.api() != worker_copy);
        service.api()->call(QStringLiteral("messages.getConversations"));
        QCOMPARE(m_sandbox.requests().first().params.value(QStringLiteral("access_token")), TOKEN);

        service.clear();
        QVERIFY(!service.api());
        // A worker's handle outlives the service's.
        QCOMPARE(worker_copy.use_count(), 1L);
        QVERIFY_THROWS_EXCEPTION(VkApiError,
                                 worker_copy->call(QStringLiteral("messages.getConversations")));
        qunsetenv("QUILLMAR_VK_API_URL");
    }

private:
    vk_sandbox::Sandbox m_sandbox;
    VkApiHandle m_api;
};

QTEST_GUILESS_MAIN(TestVkService)
#include "test_vk_service.moc"
