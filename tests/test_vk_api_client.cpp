/*
 * Drives a VkApiClient against a sandbox server and local HTTP servers, and checks what goes over
 * the wire, what comes back and which exception a bad answer turns into. Most tests queue a reply
 * for a method name, let the client call that method, then look at the value, the exception or the
 * requests the sandbox recorded. The sandbox and the client are built once and shared, so the
 * token and the request record are reset before each test function and data row. The redirect and
 * unreachable-port tests run their own server on a second thread, which must be stopped and joined
 * before the test returns. Failure texts are also searched for the token, which must not leak into
 * them.
 */
#include "errors.h"
#include "failure_text.h"
#include "vk_api_client.h"
#include "vk_api_error.h"
#include "vk_endpoints.h"
#include "vk_sandbox.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <atomic>
#include <chrono>
#include <future>
#include <httplib.h>
#include <thread>

using vk_sandbox::Reply;

namespace {

// Several tests search messages for this text, so it has to stay distinctive enough not to turn up
// in one by chance.
const QString TOKEN = QStringLiteral("tok-3f9a");
const QString USERS_GET = QStringLiteral("users.get");

// Expects an array of user objects and reads the first. An empty array or a missing member yields
// an empty string, so a wrong answer shows up as a failed comparison instead of a crash.
QString first_name_of(const QJsonValue& users_answer) {
    return users_answer.toArray().first().toObject().value(QLatin1String("first_name")).toString();
}

// The message of the exception `call` throws, checked to be of type E.
template <typename E, typename Call> QString message_of(Call call) {
    // The outcome always comes back as text when the exception derives from std::exception, so one
    // QCOMPARE in the caller covers the type and the message. A wrong type or no exception gives a
    // string that differs from the expected one and says why.
    try {
        call();
    } catch (const E& error) {
        return QString::fromUtf8(error.what());
    } catch (const std::exception& other) {
        return QStringLiteral("wrong exception type: ") + QString::fromUtf8(other.what());
    }
    return QStringLiteral("no exception");
}

// Ends a server run by listen_after_bind() on another thread. That thread must already have been
// started, because the loop waits until the server is running. stop() makes the listening call
// return, and only then can join() finish.
void stop_server(httplib::Server& server, std::thread& serving) {
    while (!server.is_running()) // stop() is lost on a server not yet listening
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server.stop();
    serving.join();
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row and reads its columns with QFETCH.
class TestVkApiClient : public QObject {
    Q_OBJECT

private slots:
    // One sandbox for all: stopping a server waits for the connections kept alive.
    void initTestCase() {
        m_sandbox = std::make_unique<vk_sandbox::Sandbox>();
        m_sandbox->start();
        // Tests rely on these ids and names: user 7 is First7, and the two-thread test walks
        // through ids 1 to 50.
        for (qint64 id = 1; id <= 50; ++id)
            m_sandbox->add_user(
                {id, QStringLiteral("First%1").arg(id), QStringLiteral("Last"), {}});
        m_client = std::make_unique<VkApiClient>(TOKEN, m_sandbox->api_url());
    }
    void init() {
        // One test revokes the token, so it is registered again here. Clearing the record lets
        // tests compare request counts without counting those of earlier tests.
        m_sandbox->add_token(TOKEN);
        m_sandbox->clear_requests();
    }

    void returns_the_response() {
        const QJsonValue answer =
            m_client->call(USERS_GET, {{QStringLiteral("user_ids"), QStringLiteral("7")}});
        QCOMPARE(first_name_of(answer), QStringLiteral("First7"));
    }

    void token_and_version_travel_in_the_post_body() {
        // The space and the ampersand must be escaped in a form body. Sent raw, "a b&c" would be
        // cut at the ampersand and the rest read as another parameter.
        m_client->call(USERS_GET, {{QStringLiteral("user_ids"), QStringLiteral("7")},
                                   {QStringLiteral("fields"), QStringLiteral("a b&c")}});
        const QList<vk_sandbox::RecordedRequest> requests = m_sandbox->requests(USERS_GET);
        QCOMPARE(requests.size(), 1);
        const vk_sandbox::RecordedRequest& request = requests.first();
        QCOMPARE(request.http_method, QStringLiteral("POST"));
        QCOMPARE(request.path, QStringLiteral("/method/users.get"));
        // A token in the query string would end up wherever URLs are logged, so nothing may travel
        // there.
        QVERIFY(request.query_params.isEmpty());
        const QMap<QString, QString> expected{{QStringLiteral("user_ids"), QStringLiteral("7")},
                                              {QStringLiteral("fields"), QStringLiteral("a b&c")},
                                              {QStringLiteral("access_token"), TOKEN},
                                              {QStringLiteral("v"), QStringLiteral("5.131")}};
        // Comparing the whole map also catches a parameter that should not have been sent.
        QCOMPARE(request.body_params, expected);
    }

    void error_answer_becomes_vk_api_error() {
        // The sandbox now refuses the token by itself, with no scripted reply; init() restores it
        // before the next test.
        m_sandbox->revoke_token(TOKEN);
        try {
            m_client->call(USERS_GET, {{QStringLiteral("user_ids"), QStringLiteral("7")}});
            QFAIL("no error");
        } catch (const VkApiError& error) {
            // QVERIFY leaves the function on failure, so the dereferences below are reached only
            // when the error object is present.
            QVERIFY(error.error().has_value());
            QCOMPARE(error.error()->value(QLatin1String("error_code")).toInt(), 5);
            QCOMPARE(error.raw_text(),
                     QStringLiteral("[5] User authorization failed: invalid access_token (4)."));
            QCOMPARE(QString::fromUtf8(error.what()), error.raw_text());
            QVERIFY(!error.own_code().has_value());
            // VK errors can echo the parameters of the request, so the object kept in the
            // exception is searched for the token as well as the message.
            const QByteArray object = QJsonDocument(*error.error()).toJson();
            QVERIFY2(!object.contains(TOKEN.toUtf8()), object.constData());
        }
    }

    void scripted_vk_error_keeps_its_code_and_message() {
        // The queued reply takes the place of the sandbox's normal answer to the next call of this
        // method. Its code and message come back both as members of the error object and joined as
        // "[15] Access denied".
        m_sandbox->enqueue(USERS_GET, Reply::vk_error(15, QStringLiteral("Access denied")));
        try {
            m_client->call(USERS_GET);
            QFAIL("no error");
        } catch (const VkApiError& error) {
            QCOMPARE(error.error()->value(QLatin1String("error_code")).toInt(), 15);
            QCOMPARE(error.error()->value(QLatin1String("error_msg")).toString(),
                     QStringLiteral("Access denied"));
            QCOMPARE(error.raw_text(), QStringLiteral("[15] Access denied"));
        }
    }

    void http_error_status_is_not_a_vk_error() {
        // The body looks like a VK error with code 10, yet the status decides: a 500 must surface
        // as HttpStatusError, and the body must not turn it into a VkApiError.
        m_sandbox->enqueue(USERS_GET, Reply::http(500, "{\"error\":{\"error_code\":10}}"));
        try {
            m_client->call(USERS_GET);
            QFAIL("no error");
        } catch (const HttpStatusError& error) {
            QCOMPARE(error.status(), 500L);
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("HTTP 500 from 127.0.0.1"));
        }
    }

    void unusable_body_is_bad_response_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        // The rows get further through the checks one by one: html and empty text do not parse,
        // [1,2] parses but is not an object, {"result":1} is an object with neither expected
        // member, and "boom" is an error of the wrong type. Each message ends with the method
        // name, so a log shows which call failed.
        QTest::newRow("html") << QByteArray("<html>busy</html>")
                              << QStringLiteral(
                                     "VK API returned a response that is not JSON (users.get)");
        QTest::newRow("empty") << QByteArray()
                               << QStringLiteral(
                                      "VK API returned a response that is not JSON (users.get)");
        QTest::newRow("array") << QByteArray("[1,2]")
                               << QStringLiteral(
                                      "VK API returned JSON that is not an object (users.get)");
        QTest::newRow("neither member")
            << QByteArray("{\"result\":1}")
            << QStringLiteral("VK API returned neither a response nor an error (users.get)");
        QTest::newRow("error not an object")
            << QByteArray("{\"error\":\"boom\"}")
            << QStringLiteral("VK API returned an error that is not an object (users.get)");
    }
    void unusable_body_is_bad_response() {
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        // Status 200 makes sure that the body alone causes the failure.
        m_sandbox->enqueue(USERS_GET, Reply::http(200, body));
        QCOMPARE(message_of<BadResponseError>([this] { m_client->call(USERS_GET); }), message);
    }

    void null_response_is_returned() {
        // What counts is that the member is present, not its value: null is a valid answer, while
        // a body without the member fails as "neither a response nor an error". isNull() is false
        // for an undefined value, so the two cannot be confused here.
        m_sandbox->enqueue(USERS_GET, Reply::http(200, "{\"response\":null}"));
        QVERIFY(m_client->call(USERS_GET).isNull());
    }

    void dropped_connection_is_network_error() {
        m_sandbox->enqueue(USERS_GET, Reply::drop());
        // The message should name the host, which helps the operator, but must not carry the
        // token.
        const QString message = message_of<NetworkError>([this] { m_client->call(USERS_GET); });
        QVERIFY2(message.contains(QLatin1String("127.0.0.1")), qPrintable(message));
        QVERIFY2(!message.contains(TOKEN), qPrintable(message));
    }

    // A kept-alive connection that closes before any answer: curl would send the request
    // again on a new one. A call that changes something goes once and fails; a read may go
    // again and succeed.
    void connection_closed_before_an_answer_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<VkParams>("params");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("text"); // the operator's words for the failure; empty: none
        QTest::newRow("remove: sent once, a dropped connection")
            << QStringLiteral("messages.removeChatUser")
            << VkParams{{QStringLiteral("chat_id"), QStringLiteral("1")},
                        {QStringLiteral("member_id"), QStringLiteral("7")}}
            << 1 << QStringLiteral("соединение с сервером VK прервано");
        // The script adds a user to a chat, so running it twice could repeat a change. It
        // therefore falls under the same send-once rule as the direct call above.
        const QString batch =
            QStringLiteral("var a0=API.messages.addChatUser({\"chat_id\":1,\"user_id\":7});"
                           "return [a0];");
        QTest::newRow("a batch of changes: sent once")
            << QStringLiteral("execute") << VkParams{{QStringLiteral("code"), batch}} << 1
            << QStringLiteral("соединение с сервером VK прервано");
        // The silent close uses up the one queued reply, so the second attempt gets the sandbox's
        // normal answer. That makes two recorded requests and no exception, hence the empty text.
        QTest::newRow("users.get: a read goes again")
            << USERS_GET << VkParams{{QStringLiteral("user_ids"), QStringLiteral("7")}} << 2
            << QString();
    }

    void connection_closed_before_an_answer() {
        QFETCH(QString, method);
        QFETCH(VkParams, params);
        QFETCH(int, requests);
        QFETCH(QString, text);
        m_client->call(USERS_GET); // opens the connection the next call reuses
        // The order matters. Without the clearing, the opening call would be counted and the
        // users.get row would see 3 requests instead of 2. Queued any earlier, the closing reply
        // would be used up by that opening call in the same row.
        m_sandbox->clear_requests();
        m_sandbox->enqueue(method, Reply::close_silently());
        QString failure;
        try {
            // The execute row holds a single parameter, the script, so its value is passed
            // directly to execute().
            if (method == QLatin1String("execute"))
                m_client->execute(params.first().second, false);
            else
                m_client->call(method, params);
        } catch (const std::exception& error) {
            failure = vk_failure_text(error);
            QVERIFY2(!vk_failure_log_text(error).contains(TOKEN), qPrintable(failure));
        }
        // The text stays empty when nothing was thrown, so comparing it with an empty expectation
        // proves that the call succeeded.
        QCOMPARE(failure, text);
        QCOMPARE(m_sandbox->requests(method).size(), requests);
    }

    void large_ids_stay_exact() {
        // The value is 9007199254740993; passing through a double anywhere on the way would turn
        // it into 9007199254740992.
        const qint64 big = (qint64(1) << 53) + 1; // not representable as a double
        m_sandbox->enqueue(QStringLiteral("utils.resolveScreenName"),
                           Reply::ok(QJsonObject{{QStringLiteral("type"), QStringLiteral("user")},
                                                 {QStringLiteral("object_id"), big}}));
        const QJsonValue answer =
            m_client->call(QStringLiteral("utils.resolveScreenName"),
                           {{QStringLiteral("screen_name"), QStringLiteral("x")}});
        QCOMPARE(answer.toObject().value(QLatin1String("object_id")).toInteger(), big);
    }

    void one_client_serves_two_threads_at_once() {
        const auto run = [this](qint64 first_id) {
            QStringList names;
            // The ids wrap within 1 to 50: a start of 0 asks for users 1 to 50, a start of 25 for
            // 26 to 50 and then 1 to 25. At any one index the two threads expect different users,
            // First1 against First26 at index 0, so swapped answers are noticed.
            for (qint64 id = first_id; id < first_id + 50; ++id) {
                names.append(first_name_of(m_client->call(
                    USERS_GET, {{QStringLiteral("user_ids"), QString::number(id % 50 + 1)}})));
            }
            return names;
        };
        // std::launch::async forces a real second thread. The default policy may put the work off
        // until get(), and the loops would then run one after the other.
        auto other_thread = std::async(std::launch::async, run, qint64(25));
        const QStringList here = run(0);
        const QStringList there = other_thread.get();
        for (qint64 i = 0; i < 50; ++i) {
            QCOMPARE(here.at(i), QStringLiteral("First%1").arg(i % 50 + 1));
            QCOMPARE(there.at(i), QStringLiteral("First%1").arg((i + 25) % 50 + 1));
        }
        QCOMPARE(m_sandbox->requests(USERS_GET).size(), 100);
    }

    // An override is taken only where a token may go: https, or plain http to this machine.
    void endpoints_come_from_the_environment_data() {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("expected");
        // True when a value was set but refused; the expected address is then the built-in one. An
        // unset variable gives the same address without counting as rejected.
        QTest::addColumn<bool>("rejected");
        const QByteArray api = VK_API_URL_VARIABLE;
        const QByteArray oauth = VK_OAUTH_URL_VARIABLE;
        const QString vk_api = QStringLiteral("https://api.vk.com/method/");
        const QString vk_oauth = QStringLiteral("https://oauth.vk.com");

        QTest::newRow("api unset") << api << QByteArray() << vk_api << false;
        QTest::newRow("api loopback with slash")
            << api << QByteArray("http://127.0.0.1:9/method/")
            << QStringLiteral("http://127.0.0.1:9/method/") << false;
        // The missing slash is added, since the method name is appended straight to the base
        // address. For the OAuth address it is the other way round: a trailing slash is dropped.
        QTest::newRow("api loopback without slash")
            << api << QByteArray("http://127.0.0.1:9/method")
            << QStringLiteral("http://127.0.0.1:9/method/") << false;
        QTest::newRow("api localhost") << api << QByteArray("http://localhost:9/m/")
                                       << QStringLiteral("http://localhost:9/m/") << false;
        QTest::newRow("api IPv6 loopback") << api << QByteArray("http://[::1]:9/m/")
                                           << QStringLiteral("http://[::1]:9/m/") << false;
        QTest::newRow("api https elsewhere")
            << api << QByteArray("https://vk.example/method")
            << QStringLiteral("https://vk.example/method/") << false;
        QTest::newRow("api plain http elsewhere")
            << api << QByteArray("http://vk.example/method/") << vk_api << true;
        // The host here is 127.0.0.1.vk.example, which merely begins like the loopback address.
        // Comparing prefixes would accept it; the whole host has to match.
        QTest::newRow("api loopback look-alike")
            << api << QByteArray("http://127.0.0.1.vk.example/method/") << vk_api << true;
        QTest::newRow("api other scheme")
            << api << QByteArray("ftp://127.0.0.1/method/") << vk_api << true;
        // Credentials in the address are refused even over https.
        QTest::newRow("api user info")
            << api << QByteArray("https://user:pw@vk.example/method/") << vk_api << true;
        QTest::newRow("api no address") << api << QByteArray("method") << vk_api << true;

        QTest::newRow("oauth unset") << oauth << QByteArray() << vk_oauth << false;
        QTest::newRow("oauth loopback") << oauth << QByteArray("http://127.0.0.1:9/")
                                        << QStringLiteral("http://127.0.0.1:9") << false;
        QTest::newRow("oauth plain http elsewhere")
            << oauth << QByteArray("http://oauth.vk.example") << vk_oauth << true;
    }
    void endpoints_come_from_the_environment() {
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, value);
        QFETCH(QString, expected);
        QFETCH(bool, rejected);
        // qgetenv() returns a null array for a variable that is not set, which lets the restore
        // below tell unset from set but empty.
        const QByteArray saved = qgetenv(variable.constData());
        if (value.isEmpty())
            qunsetenv(variable.constData());
        else
            qputenv(variable.constData(), value);
        const bool is_api = variable == VK_API_URL_VARIABLE;
        // All three results are taken while the override is in place, and the variable is restored
        // before the first check. A failing QCOMPARE returns at once and would otherwise leave the
        // override set for the following rows.
        const EndpointChoice choice = is_api ? vk_api_endpoint() : vk_oauth_endpoint();
        const QString of_client = VkApiClient(TOKEN).base_url();
        const QString api_base = VkApiClient::api_base_url();
        if (saved.isNull())
            qunsetenv(variable.constData());
        else
            qputenv(variable.constData(), saved);

        QCOMPARE(choice.url, expected);
        QCOMPARE(choice.override_rejected, rejected);
        // The client's base address depends on the API variable, so the OAuth rows check only the
        // endpoint choice.
        if (is_api) {
            QCOMPARE(api_base, expected);
            QCOMPARE(of_client, expected);
        }
    }

    // A redirect would carry the POST body, and with it the token, to another address.
    void redirect_is_refused_and_nothing_is_resent_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("to_this_machine");
        // 307 and 308 tell a client to repeat the POST with its body, while after a 302 many
        // clients switch to GET. This is why the target below answers both methods.
        QTest::newRow("307 to this machine") << 307 << true;
        QTest::newRow("308 to this machine") << 308 << true;
        QTest::newRow("307 to plain http elsewhere") << 307 << false;
        QTest::newRow("302 to this machine") << 302 << true;
    }
    void redirect_is_refused_and_nothing_is_resent() {
        QFETCH(int, status);
        QFETCH(bool, to_this_machine);
        httplib::Server server;
        server.set_keep_alive_max_count(1); // so stopping does not wait on a kept connection
        // The handlers run on the server's threads while the test reads the counters on its own,
        // hence the atomics.
        std::atomic<int> calls{0};
        std::atomic<int> resent{0};
        // Binding comes before the thread starts, because the port is needed for the redirect
        // target and the client's address.
        const int port = server.bind_to_any_port("127.0.0.1");
        const std::string target = to_this_machine
                                       ? "http://127.0.0.1:" + std::to_string(port) + "/elsewhere"
                                       : std::string("http://vk.example/method/users.get");
        server.Post("/method/users.get", [&](const httplib::Request&, httplib::Response& res) {
            ++calls;
            res.status = status;
            res.set_header("Location", target);
        });
        const auto record_resend = [&](const httplib::Request&, httplib::Response& res) {
            ++resent;
            res.set_content(R"({"response": []})", "application/json");
        };
        server.Post("/elsewhere", record_resend);
        server.Get("/elsewhere", record_resend);
        std::thread serving([&server] { server.listen_after_bind(); });

        const VkApiClient client(TOKEN, QStringLiteral("http://127.0.0.1:%1/method/").arg(port));
        QString text;
        QString detail;
        try {
            client.call(USERS_GET, {{QStringLiteral("user_ids"), QStringLiteral("7")}});
        } catch (const NetworkError& error) {
            // The text is filled in only for the Redirect kind, so any other network error leaves
            // it empty and fails the comparison below.
            if (error.kind() == NetworkError::Kind::Redirect)
                text = vk_failure_text(error);
            detail = vk_failure_log_text(error);
        } catch (const std::exception& error) {
            detail = QString::fromUtf8(error.what());
        }
        // This must come before the checks: one that fails returns at once, and destroying a
        // thread that was not joined terminates the program. The catch of std::exception above
        // also makes sure this line is reached.
        stop_server(server, serving);

        // One call shows that the original address was not tried again, and zero resends that the
        // redirect was not followed. For the target elsewhere no local handler can count, so there
        // the Redirect error is the evidence.
        QCOMPARE(calls.load(), 1);
        QCOMPARE(resent.load(), 0);
        QCOMPARE(text, QStringLiteral("сервер VK перенаправил запрос на другой адрес; запрос не "
                                      "повторён, чтобы токен не ушёл по чужому адресу"));
        // The log text is the operator's text followed by the technical detail in parentheses.
        QVERIFY2(detail.startsWith(text + QStringLiteral(" (")), qPrintable(detail));
        QVERIFY2(!detail.contains(TOKEN), qPrintable(detail));
    }

    void transport_failures_are_worded_in_russian() {
        // A port that was served a moment ago: nothing listens there now.
        httplib::Server closed;
        const int port = closed.bind_to_any_port("127.0.0.1");
        std::thread serving([&closed] { closed.listen_after_bind(); });
        stop_server(closed, serving);
        const VkApiClient unreachable(TOKEN,
                                      QStringLiteral("http://127.0.0.1:%1/method/").arg(port));
        try {
            unreachable.call(USERS_GET);
            QFAIL("no error");
        } catch (const std::exception& error) {
            QCOMPARE(vk_failure_text(error), QStringLiteral("нет соединения с сервером VK"));
            const QString logged = vk_failure_log_text(error);
            // Only the beginning is compared, because the reason after "failed: " comes from the
            // transport layer and its wording is not fixed here.
            QVERIFY2(logged.startsWith(QStringLiteral("нет соединения с сервером VK (Request to "
                                                      "127.0.0.1 failed: ")),
                     qPrintable(logged));
            QVERIFY2(!logged.contains(TOKEN), qPrintable(logged));
        }

        // The second half goes back to the shared client. The server is reachable here but answers
        // with an error status, which has to be worded differently from having no connection.
        m_sandbox->enqueue(USERS_GET, Reply::http(500, "{}"));
        try {
            m_client->call(USERS_GET);
            QFAIL("no error");
        } catch (const std::exception& error) {
            QCOMPARE(vk_failure_text(error), QStringLiteral("сервер VK ответил ошибкой HTTP 500"));
            QCOMPARE(
                vk_failure_log_text(error),
                QStringLiteral("сервер VK ответил ошибкой HTTP 500 (HTTP 500 from 127.0.0.1)"));
        }
    }

private:
    // Members are destroyed in reverse order, so the client goes first, while the sandbox it talks
    // to still exists.
    std::unique_ptr<vk_sandbox::Sandbox> m_sandbox;
    std::unique_ptr<VkApiClient> m_client;
};

// The guiless main creates a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestVkApiClient)
#include "test_vk_api_client.moc"
