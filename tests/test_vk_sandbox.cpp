#include "vk_sandbox.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <algorithm>
#include <httplib.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

using namespace vk_sandbox;

namespace {

const std::string TOKEN = "test-token";
const QString AUTH_FAILED = QStringLiteral("User authorization failed: invalid access_token (4).");

struct Answer {
    httplib::Error error = httplib::Error::Unknown;
    int status = 0;
    std::string location;
    std::string body;
    QJsonObject json;

    QJsonValue response() const { return json.value(QStringLiteral("response")); }
    QJsonObject vk_error() const { return json.value(QStringLiteral("error")).toObject(); }
    int error_code() const { return vk_error().value(QStringLiteral("error_code")).toInt(); }
    QString error_msg() const { return vk_error().value(QStringLiteral("error_msg")).toString(); }
};

Answer answer_of(const httplib::Result& result) {
    Answer answer;
    answer.error = result.error();
    if (result) {
        answer.status = result->status;
        answer.location = result->get_header_value("Location");
        answer.body = result->body;
        answer.json = QJsonDocument::fromJson(QByteArray::fromStdString(result->body)).object();
    }
    return answer;
}

httplib::Client client(int port) {
    httplib::Client http("127.0.0.1", port);
    http.set_connection_timeout(5);
    http.set_read_timeout(10);
    return http;
}

// The form the program posts: the method's parameters with the token and the version.
httplib::Params signed_in(httplib::Params params = {}, const std::string& token = TOKEN) {
    params.emplace("access_token", token);
    params.emplace("v", "5.131");
    return params;
}

Answer post(int port, const std::string& method, const httplib::Params& form) {
    return answer_of(client(port).Post(("/method/" + method).c_str(), form));
}

Answer get(int port, const std::string& path_and_query) {
    return answer_of(client(port).Get(path_and_query.c_str()));
}

QList<qint64> local_ids(const QJsonArray& items) {
    QList<qint64> ids;
    for (const QJsonValue& item : items) {
        ids.append(
            item[QStringLiteral("conversation")][QStringLiteral("peer")][QStringLiteral("local_id")]
                .toInteger());
    }
    return ids;
}

} // namespace

class TestVkSandbox : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void rejects_bad_tokens_data();
    void rejects_bad_tokens();
    void requires_version_and_known_method();
    void pages_conversations_by_offset();
    void describes_each_kind_of_peer();
    void users_get_keeps_known_ids();
    void resolves_screen_names_data();
    void resolves_screen_names();
    void membership_changes_are_kept();
    void refuses_membership_changes_data();
    void refuses_membership_changes();
    void scripted_replies_come_first_in_order();
    void stop_ends_a_scripted_delay();
    void records_where_params_came_from();
    void limits_requests_per_token();
    void oauth_redirects_with_a_usable_token();
    void oauth_page_offers_sign_in_and_deny();
    void oauth_refuses_foreign_redirects_data();
    void oauth_refuses_foreign_redirects();
    void start_fails_on_a_busy_port_and_restarts();
    void demo_account_covers_every_tab();
    void program_announces_its_address_and_stops_on_a_signal();
    void program_refuses_bad_arguments_data();
    void program_refuses_bad_arguments();

private:
    std::unique_ptr<Sandbox> m_sandbox;
    int m_port = 0;
};

// Two chats (admin of one), two users with screen names and one without, a group, and a
// conversation with a user and with the group between the chats.
void TestVkSandbox::init() {
    m_sandbox = std::make_unique<Sandbox>();
    m_port = m_sandbox->start();
    m_sandbox->add_token(QString::fromStdString(TOKEN));
    m_sandbox->add_user(
        {100001, QStringLiteral("Иван"), QStringLiteral("Петров"), QStringLiteral("ivan.petrov")});
    m_sandbox->add_user({100002, QStringLiteral("Анна"), QStringLiteral("Смирнова"),
                         QStringLiteral("anna.smirnova")});
    m_sandbox->add_user({100003, QStringLiteral("Олег"), QStringLiteral("Попов"), QString()});
    m_sandbox->add_group({200001, QStringLiteral("Quillmar"), QStringLiteral("quillmar")});

    Chat office;
    office.title = QStringLiteral("QM офис Москва");
    office.owner_id = ACCOUNT_USER_ID;
    office.members = {ACCOUNT_USER_ID, 100001, 100002};
    office.admins = {ACCOUNT_USER_ID};
    QCOMPARE(m_sandbox->add_chat(office), qint64(1));
    m_sandbox->add_user_conversation(100001);
    m_sandbox->add_group_conversation(200001);

    Chat warehouse;
    warehouse.title = QStringLiteral("QM склад");
    warehouse.owner_id = 100002;
    warehouse.members = {ACCOUNT_USER_ID, 100001, 100002};
    warehouse.admins = {100002};
    warehouse.account_is_admin = false;
    QCOMPARE(m_sandbox->add_chat(warehouse), qint64(2));
}

void TestVkSandbox::cleanup() {
    m_sandbox.reset();
}

void TestVkSandbox::rejects_bad_tokens_data() {
    QTest::addColumn<bool>("with_token");
    QTest::addColumn<QString>("token");
    QTest::addColumn<bool>("revoke");

    QTest::newRow("missing") << false << QString() << false;
    QTest::newRow("unknown") << true << QStringLiteral("nobody") << false;
    QTest::newRow("revoked") << true << QString::fromStdString(TOKEN) << true;
}

void TestVkSandbox::rejects_bad_tokens() {
    QFETCH(bool, with_token);
    QFETCH(QString, token);
    QFETCH(bool, revoke);
    if (revoke)
        m_sandbox->revoke_token(token);

    httplib::Params form{{"user_ids", "100001"}, {"v", "5.131"}};
    if (with_token)
        form.emplace("access_token", token.toStdString());
    const Answer answer = post(m_port, "users.get", form);

    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.error_code(), 5);
    QCOMPARE(answer.error_msg(), AUTH_FAILED);
    // VK echoes the request, method and version first, but never the token.
    const QJsonArray echoed = answer.vk_error().value(QStringLiteral("request_params")).toArray();
    const auto pair = [](const char* key, const char* value) {
        return QJsonObject{{QStringLiteral("key"), QLatin1String(key)},
                           {QStringLiteral("value"), QLatin1String(value)}};
    };
    QCOMPARE(echoed, (QJsonArray{pair("method", "users.get"), pair("v", "5.131"),
                                 pair("user_ids", "100001")}));
}

void TestVkSandbox::requires_version_and_known_method() {
    const Answer no_version =
        post(m_port, "users.get", {{"user_ids", "100001"}, {"access_token", TOKEN}});
    QCOMPARE(no_version.error_code(), 8);
    QCOMPARE(no_version.error_msg(), QStringLiteral("Invalid request: v (version) is required"));

    const Answer unknown = post(m_port, "messages.send", signed_in());
    QCOMPARE(unknown.error_code(), 3);
    QCOMPARE(unknown.error_msg(), QStringLiteral("Unknown method passed"));
}

void TestVkSandbox::pages_conversations_by_offset() {
    // Order as added: chat 1, user 100001, group 200001, chat 2.
    const Answer first = post(m_port, "messages.getConversations", signed_in({{"count", "3"}}));
    const QJsonObject page = first.response().toObject();
    QCOMPARE(page.value(QStringLiteral("count")).toInt(), 4);
    QCOMPARE(local_ids(page.value(QStringLiteral("items")).toArray()),
             (QList<qint64>{1, 100001, 200001}));
    QVERIFY(!page.contains(QStringLiteral("next_from")));

    const Answer rest = post(m_port, "messages.getConversations",
                             signed_in({{"offset", "3"}, {"count", "200"}, {"filter", "all"}}));
    const QJsonObject last = rest.response().toObject();
    QCOMPARE(last.value(QStringLiteral("count")).toInt(), 4);
    QCOMPARE(local_ids(last.value(QStringLiteral("items")).toArray()), QList<qint64>{2});

    const Answer beyond = post(m_port, "messages.getConversations", signed_in({{"offset", "10"}}));
    QCOMPARE(beyond.response()[QStringLiteral("items")].toArray().size(), 0);

    const Answer too_many =
        post(m_port, "messages.getConversations", signed_in({{"count", "201"}}));
    QCOMPARE(too_many.error_code(), 100);
    QCOMPARE(too_many.error_msg(),
             QStringLiteral("One of the parameters specified was missing or invalid: count is "
                            "invalid"));
}

void TestVkSandbox::describes_each_kind_of_peer() {
    const Answer answer = post(m_port, "messages.getConversations", signed_in());
    const QJsonArray items = answer.response()[QStringLiteral("items")].toArray();
    QCOMPARE(items.size(), 4);

    const QJsonObject chat = items.at(0)[QStringLiteral("conversation")].toObject();
    QCOMPARE(chat[QStringLiteral("peer")].toObject(),
             (QJsonObject{{QStringLiteral("id"), CHAT_PEER_BASE + 1},
                          {QStringLiteral("type"), QStringLiteral("chat")},
                          {QStringLiteral("local_id"), 1}}));
    const QJsonObject settings = chat[QStringLiteral("chat_settings")].toObject();
    QCOMPARE(settings[QStringLiteral("title")].toString(), QStringLiteral("QM офис Москва"));
    QCOMPARE(settings[QStringLiteral("members_count")].toInt(), 3);
    QCOMPARE(items.at(0)[QStringLiteral("last_message")][QStringLiteral("peer_id")].toInteger(),
             CHAT_PEER_BASE + 1);

    const QJsonObject user = items.at(1)[QStringLiteral("conversation")].toObject();
    QCOMPARE(user[QStringLiteral("peer")].toObject(),
             (QJsonObject{{QStringLiteral("id"), 100001},
                          {QStringLiteral("type"), QStringLiteral("user")},
                          {QStringLiteral("local_id"), 100001}}));
    QVERIFY(!user.contains(QStringLiteral("chat_settings")));

    const QJsonObject group = items.at(2)[QStringLiteral("conversation")].toObject();
    QCOMPARE(group[QStringLiteral("peer")].toObject(),
             (QJsonObject{{QStringLiteral("id"), -200001},
                          {QStringLiteral("type"), QStringLiteral("group")},
                          {QStringLiteral("local_id"), 200001}}));

    const QJsonObject not_admin = items.at(3)[QStringLiteral("conversation")].toObject();
    QCOMPARE(not_admin[QStringLiteral("chat_settings")][QStringLiteral("acl")]
                      [QStringLiteral("can_change_info")]
                          .toBool(),
             false);
}

void TestVkSandbox::users_get_keeps_known_ids() {
    const Answer mixed = post(m_port, "users.get", signed_in({{"user_ids", "100002,999,100001"}}));
    const QJsonArray users = mixed.response().toArray();
    QCOMPARE(users.size(), 2);
    QCOMPARE(users.at(0)[QStringLiteral("id")].toInteger(), 100002);
    QCOMPARE(users.at(0)[QStringLiteral("first_name")].toString(), QStringLiteral("Анна"));
    QCOMPARE(users.at(0)[QStringLiteral("last_name")].toString(), QStringLiteral("Смирнова"));
    QCOMPARE(users.at(1)[QStringLiteral("id")].toInteger(), 100001);

    QCOMPARE(post(m_port, "users.get", signed_in({{"user_ids", "999"}})).error_code(), 113);
    QCOMPARE(post(m_port, "users.get", signed_in({{"user_ids", "durov"}})).error_code(), 113);
}

void TestVkSandbox::resolves_screen_names_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<qint64>("object_id");

    QTest::newRow("user") << QByteArray("ivan.petrov") << QByteArray("user") << qint64(100001);
    QTest::newRow("user, other case")
        << QByteArray("Anna.Smirnova") << QByteArray("user") << qint64(100002);
    QTest::newRow("id of a known user")
        << QByteArray("id100003") << QByteArray("user") << qint64(100003);
    QTest::newRow("group") << QByteArray("QUILLMAR") << QByteArray("group") << qint64(200001);
    QTest::newRow("club of a known group")
        << QByteArray("club200001") << QByteArray("group") << qint64(200001);
    QTest::newRow("unknown name") << QByteArray("no.such.person") << QByteArray() << qint64(0);
    QTest::newRow("id of an unknown user") << QByteArray("id999") << QByteArray() << qint64(0);
    QTest::newRow("id without digits") << QByteArray("id") << QByteArray() << qint64(0);
}

void TestVkSandbox::resolves_screen_names() {
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, type);
    QFETCH(qint64, object_id);

    const Answer answer =
        post(m_port, "utils.resolveScreenName", signed_in({{"screen_name", name.toStdString()}}));
    QVERIFY(answer.vk_error().isEmpty());
    if (type.isEmpty()) {
        // VK answers an unknown name with an empty array, not an empty object.
        QCOMPARE(answer.response(), QJsonValue(QJsonArray{}));
    } else {
        QCOMPARE(answer.response().toObject(),
                 (QJsonObject{{QStringLiteral("type"), QString::fromUtf8(type)},
                              {QStringLiteral("object_id"), object_id}}));
    }
}

void TestVkSandbox::membership_changes_are_kept() {
    const httplib::Params anna{{"chat_id", "1"}, {"member_id", "100002"}};
    QCOMPARE(post(m_port, "messages.removeChatUser", signed_in(anna)).response(), QJsonValue(1));
    QCOMPARE(m_sandbox->chat(1)->members, (QList<qint64>{ACCOUNT_USER_ID, 100001}));
    const Answer again = post(m_port, "messages.removeChatUser", signed_in(anna));
    QCOMPARE(again.error_code(), 935);
    QCOMPARE(again.error_msg(), QStringLiteral("User not found in chat"));

    const httplib::Params invite{
        {"chat_id", "1"}, {"user_id", "100003"}, {"visible_messages_count", "250"}};
    QCOMPARE(post(m_port, "messages.addChatUser", signed_in(invite)).response(), QJsonValue(1));
    QVERIFY(m_sandbox->chat(1)->members.contains(100003));
    QCOMPARE(post(m_port, "messages.addChatUser", signed_in(invite)).error_code(), 15);

    const httplib::Params promote{{"peer_id", std::to_string(CHAT_PEER_BASE + 1)},
                                  {"member_id", "100003"},
                                  {"role", "admin"}};
    QCOMPARE(post(m_port, "messages.setMemberRole", signed_in(promote)).response(), QJsonValue(1));
    QCOMPARE(m_sandbox->chat(1)->admins, (QList<qint64>{ACCOUNT_USER_ID, 100003}));

    // A member who leaves is no admin any more.
    QCOMPARE(post(m_port, "messages.removeChatUser",
                  signed_in({{"chat_id", "1"}, {"member_id", "100003"}}))
                 .response(),
             QJsonValue(1));
    QCOMPARE(m_sandbox->chat(1)->admins, QList<qint64>{ACCOUNT_USER_ID});
    QVERIFY(!m_sandbox->chat(3).has_value());
}

void TestVkSandbox::refuses_membership_changes_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArrayList>("params");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    const QString not_admin = QStringLiteral("You are not admin of this chat");
    const QString bad_chat = QStringLiteral(
        "One of the parameters specified was missing or invalid: chat_id is undefined");
    const QByteArray admin_peer = QByteArray::number(CHAT_PEER_BASE + 1);
    const QByteArray other_peer = QByteArray::number(CHAT_PEER_BASE + 2);

    QTest::newRow("remove, not admin")
        << QByteArray("messages.removeChatUser")
        << QByteArrayList{"chat_id", "2", "member_id", "100001"} << 925 << not_admin;
    QTest::newRow("remove, unknown chat")
        << QByteArray("messages.removeChatUser")
        << QByteArrayList{"chat_id", "77", "member_id", "100001"} << 100 << bad_chat;
    QTest::newRow("add, not admin")
        << QByteArray("messages.addChatUser") << QByteArrayList{"chat_id", "2", "user_id", "100003"}
        << 925 << not_admin;
    QTest::newRow("add, unknown user")
        << QByteArray("messages.addChatUser") << QByteArrayList{"chat_id", "1", "user_id", "999"}
        << 113 << QStringLiteral("Invalid user id");
    QTest::newRow("add, unknown chat")
        << QByteArray("messages.addChatUser")
        << QByteArrayList{"chat_id", "77", "user_id", "100003"} << 100 << bad_chat;
    QTest::newRow("role, not admin")
        << QByteArray("messages.setMemberRole")
        << QByteArrayList{"peer_id", other_peer, "member_id", "100001", "role", "admin"} << 925
        << not_admin;
    QTest::newRow("role, not a member")
        << QByteArray("messages.setMemberRole")
        << QByteArrayList{"peer_id", admin_peer, "member_id", "100003", "role", "admin"} << 935
        << QStringLiteral("User not found in chat");
    QTest::newRow("role, unknown role")
        << QByteArray("messages.setMemberRole")
        << QByteArrayList{"peer_id", admin_peer, "member_id", "100001", "role", "owner"} << 100
        << QStringLiteral(
               "One of the parameters specified was missing or invalid: role is invalid");
    QTest::newRow("role, local id instead of peer id")
        << QByteArray("messages.setMemberRole")
        << QByteArrayList{"peer_id", "1", "member_id", "100001", "role", "admin"} << 100
        << QStringLiteral(
               "One of the parameters specified was missing or invalid: peer_id is invalid");
}

void TestVkSandbox::refuses_membership_changes() {
    QFETCH(QByteArray, method);
    QFETCH(QByteArrayList, params);
    QFETCH(int, code);
    QFETCH(QString, message);

    httplib::Params form;
    for (qsizetype i = 0; i + 1 < params.size(); i += 2)
        form.emplace(params.at(i).toStdString(), params.at(i + 1).toStdString());
    const Chat office_before = *m_sandbox->chat(1);
    const Chat warehouse_before = *m_sandbox->chat(2);

    const Answer answer = post(m_port, method.toStdString(), signed_in(form));
    QCOMPARE(answer.error_code(), code);
    QCOMPARE(answer.error_msg(), message);
    QCOMPARE(m_sandbox->chat(1)->members, office_before.members);
    QCOMPARE(m_sandbox->chat(1)->admins, office_before.admins);
    QCOMPARE(m_sandbox->chat(2)->members, warehouse_before.members);
    QCOMPARE(m_sandbox->chat(2)->admins, warehouse_before.admins);
}

void TestVkSandbox::scripted_replies_come_first_in_order() {
    const QJsonObject custom_page{{QStringLiteral("items"), QJsonArray{}},
                                  {QStringLiteral("next_from"), QStringLiteral("abc")}};
    const QString method = QStringLiteral("messages.getConversations");
    m_sandbox->enqueue(method, Reply::ok(custom_page));
    m_sandbox->enqueue(method, Reply::vk_error(9, QStringLiteral("Flood control")));
    m_sandbox->enqueue(method, Reply::http(503, "busy"));
    m_sandbox->enqueue(method, Reply::drop());
    m_sandbox->enqueue(method, Reply::delay(20));

    // Scripted answers do not care about the token.
    const Answer scripted = post(m_port, "messages.getConversations", signed_in({}, "nobody"));
    QCOMPARE(scripted.response().toObject(), custom_page);
    // Another method's queue is its own.
    QCOMPARE(
        post(m_port, "users.get", signed_in({{"user_ids", "100001"}})).response().toArray().size(),
        1);

    const Answer flood = post(m_port, "messages.getConversations", signed_in({{"count", "5"}}));
    QCOMPARE(flood.error_code(), 9);
    QCOMPARE(flood.error_msg(), QStringLiteral("Flood control"));
    QVERIFY(!flood.vk_error().value(QStringLiteral("request_params")).toArray().isEmpty());

    const Answer busy = post(m_port, "messages.getConversations", signed_in());
    QCOMPARE(busy.error, httplib::Error::Success);
    QCOMPARE(busy.status, 503);
    QCOMPARE(busy.body, std::string("busy"));

    const Answer dropped = post(m_port, "messages.getConversations", signed_in());
    QVERIFY(dropped.error != httplib::Error::Success);
    QCOMPARE(dropped.status, 0);

    // A delay is followed by the normal answer, with the token checked as usual.
    const Answer delayed = post(m_port, "messages.getConversations", signed_in());
    QCOMPARE(delayed.response()[QStringLiteral("count")].toInt(), 4);
    const Answer normal = post(m_port, "messages.getConversations", signed_in({}, "nobody"));
    QCOMPARE(normal.error_code(), 5);

    QCOMPARE(m_sandbox->requests(method).size(), 6);
}

void TestVkSandbox::stop_ends_a_scripted_delay() {
    m_sandbox->enqueue(QStringLiteral("users.get"), Reply::delay(600000));
    const int port = m_port;
    std::thread caller([port] { post(port, "users.get", signed_in({{"user_ids", "100001"}})); });
    QTRY_COMPARE(m_sandbox->requests(QStringLiteral("users.get")).size(), 1);
    m_sandbox->stop(); // would wait out the ten minutes if the delay ignored it
    caller.join();
    QCOMPARE(m_sandbox->port(), 0);
}

void TestVkSandbox::records_where_params_came_from() {
    const Answer answer = answer_of(
        client(m_port).Post("/method/users.get?v=5.131",
                            httplib::Params{{"access_token", TOKEN}, {"user_ids", "1 2"}}));
    QCOMPARE(answer.error_code(), 113);
    get(m_port, "/blank.html");

    const QList<RecordedRequest> all = m_sandbox->requests();
    QCOMPARE(all.size(), 2);
    const RecordedRequest& api = all.at(0);
    QCOMPARE(api.http_method, QStringLiteral("POST"));
    QCOMPARE(api.path, QStringLiteral("/method/users.get"));
    QCOMPARE(api.vk_method, QStringLiteral("users.get"));
    QCOMPARE(api.query_params,
             (QMap<QString, QString>{{QStringLiteral("v"), QStringLiteral("5.131")}}));
    QCOMPARE(api.body_params.value(QStringLiteral("access_token")), QString::fromStdString(TOKEN));
    QCOMPARE(api.body_params.value(QStringLiteral("user_ids")), QStringLiteral("1 2"));
    QCOMPARE(api.params.size(), 3);
    QCOMPARE(api.params.value(QStringLiteral("v")), QStringLiteral("5.131"));

    QCOMPARE(all.at(1).http_method, QStringLiteral("GET"));
    QCOMPARE(all.at(1).vk_method, QString());
    QCOMPARE(m_sandbox->requests(QStringLiteral("users.get")).size(), 1);

    m_sandbox->clear_requests();
    QVERIFY(m_sandbox->requests().isEmpty());
}

void TestVkSandbox::limits_requests_per_token() {
    m_sandbox->set_rate_limit(2);
    m_sandbox->add_token(QStringLiteral("other-token"));
    const httplib::Params ask{{"user_ids", "100001"}};
    QVERIFY(post(m_port, "users.get", signed_in(ask)).vk_error().isEmpty());
    QVERIFY(post(m_port, "users.get", signed_in(ask)).vk_error().isEmpty());
    const Answer third = post(m_port, "users.get", signed_in(ask));
    QCOMPARE(third.error_code(), 6);
    QCOMPARE(third.error_msg(), QStringLiteral("Too many requests per second"));
    QVERIFY(post(m_port, "users.get", signed_in(ask, "other-token")).vk_error().isEmpty());

    m_sandbox->set_rate_limit(0);
    QVERIFY(post(m_port, "users.get", signed_in(ask)).vk_error().isEmpty());
}

void TestVkSandbox::oauth_redirects_with_a_usable_token() {
    m_sandbox->set_oauth_token(QStringLiteral("granted-token"), 3600);
    const httplib::Params ask{{"user_ids", "100001"}};
    QCOMPARE(post(m_port, "users.get", signed_in(ask, "granted-token")).error_code(), 5);
    m_sandbox->set_oauth_auto_redirect(true);
    const std::string blank = m_sandbox->oauth_url().toStdString() + "/blank.html";
    const Answer answer =
        get(m_port, "/authorize?client_id=5760762&display=page&redirect_uri=" + blank +
                        "&scope=1073737727&response_type=token&v=5.131");
    QCOMPARE(answer.status, 302);
    QCOMPARE(answer.location, blank + "#access_token=granted-token&expires_in=3600&user_id=1");

    const Answer with_token = post(m_port, "users.get", signed_in(ask, "granted-token"));
    QVERIFY(with_token.vk_error().isEmpty());
    QCOMPARE(get(m_port, "/blank.html").status, 200);
}

void TestVkSandbox::oauth_page_offers_sign_in_and_deny() {
    m_sandbox->set_oauth_token(QStringLiteral("page token"), 86400);
    const std::string blank = m_sandbox->oauth_url().toStdString() + "/blank.html";
    const Answer answer = get(m_port, "/authorize?client_id=5760762&redirect_uri=" + blank +
                                          "&response_type=token&v=5.131");
    QCOMPARE(answer.status, 200);
    const QString page = QString::fromStdString(answer.body);
    QVERIFY(page.contains(QStringLiteral("<title>VK sandbox sign-in</title>")));
    QVERIFY(page.contains(QStringLiteral("id=\"sign-in\"")));
    QVERIFY(page.contains(QString::fromStdString(
        "href=\"" + blank + "#access_token=page%20token&amp;expires_in=86400&amp;user_id=1\"")));
    QVERIFY(page.contains(QString::fromStdString(
        "href=\"" + blank +
        "#error=access_denied&amp;error_reason=user_denied&amp;error_description=User%20denied%"
        "20your%20request\"")));
}

void TestVkSandbox::oauth_refuses_foreign_redirects_data() {
    // "{own}" stands for this sandbox's address, http://127.0.0.1:{port}.
    QTest::addColumn<QString>("redirect_uri");

    QTest::newRow("other host") << QStringLiteral("https://oauth.example.com/blank.html");
    QTest::newRow("longer port") << QStringLiteral("{own}0/blank.html");
    QTest::newRow("user info trick") << QStringLiteral("{own}@evil.example/blank.html");
    QTest::newRow("header break") << QStringLiteral("{own}/blank.html%0d%0aX-Evil:%201");
    QTest::newRow("missing") << QString();
}

void TestVkSandbox::oauth_refuses_foreign_redirects() {
    QFETCH(QString, redirect_uri);
    m_sandbox->set_oauth_auto_redirect(true);
    const std::string target =
        redirect_uri.replace(QStringLiteral("{own}"), m_sandbox->oauth_url()).toStdString();
    const Answer answer =
        get(m_port, "/authorize?client_id=5760762&redirect_uri=" + target + "&response_type=token");
    QCOMPARE(answer.status, 400);
    QCOMPARE(answer.location, std::string());
}

void TestVkSandbox::start_fails_on_a_busy_port_and_restarts() {
    Sandbox second;
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, second.start(m_port));

    m_sandbox->stop();
    QVERIFY(get(m_port, "/blank.html").error != httplib::Error::Success);
    QCOMPARE(second.start(m_port), m_port);
    QCOMPARE(get(m_port, "/blank.html").status, 200);
}

void TestVkSandbox::demo_account_covers_every_tab() {
    Sandbox demo;
    const int port = demo.start();
    demo.seed_demo_account(QStringLiteral("demo"));

    QStringList titles;
    QSet<QString> types;
    int not_admin = 0;
    int total = -1;
    for (int offset = 0; offset != total;) {
        const Answer page =
            post(port, "messages.getConversations",
                 signed_in({{"offset", std::to_string(offset)}, {"count", "200"}}, "demo"));
        total = page.response()[QStringLiteral("count")].toInt();
        const QJsonArray items = page.response()[QStringLiteral("items")].toArray();
        QVERIFY(!items.isEmpty());
        for (const QJsonValue& item : items) {
            const QJsonValue conversation = item[QStringLiteral("conversation")];
            types.insert(conversation[QStringLiteral("peer")][QStringLiteral("type")].toString());
            const QJsonValue settings = conversation[QStringLiteral("chat_settings")];
            if (settings.isObject()) {
                titles.append(settings[QStringLiteral("title")].toString());
                if (!settings[QStringLiteral("acl")][QStringLiteral("can_change_info")].toBool())
                    ++not_admin;
            }
        }
        offset += items.size();
    }

    QVERIFY(titles.size() >= 300);
    QCOMPARE(types, (QSet<QString>{QStringLiteral("chat"), QStringLiteral("user"),
                                   QStringLiteral("group")}));
    QVERIFY(not_admin > 0 && not_admin < titles.size() / 10);
    for (const char* marker : {"QM офис", "QM розница", "QM склад", "QM кофейни", "QM Офис",
                               "QM Розница", "QM Склад", "QM Кофейни"}) {
        QVERIFY2(!titles.filter(QString::fromUtf8(marker)).isEmpty(), marker);
    }
    const auto uncategorised = std::count_if(titles.cbegin(), titles.cend(), [](const QString& t) {
        return !t.contains(QStringLiteral("QM "), Qt::CaseInsensitive);
    });
    QVERIFY(uncategorised > 0);

    const Answer ivan =
        post(port, "utils.resolveScreenName", signed_in({{"screen_name", "ivan.petrov"}}, "demo"));
    QCOMPARE(ivan.response()[QStringLiteral("object_id")].toInteger(), 100001);
}

void TestVkSandbox::program_announces_its_address_and_stops_on_a_signal() {
    QProcess program;
    program.start(QStringLiteral(VK_SANDBOX_PROGRAM),
                  {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--token"),
                   QStringLiteral("demo")});
    QVERIFY(program.waitForReadyRead(10000));
    const QString line = QString::fromUtf8(program.readLine()).trimmed();
    const auto match =
        QRegularExpression(QStringLiteral(R"(^VK sandbox: http://127\.0\.0\.1:(\d+)$)"))
            .match(line);
    QVERIFY2(match.hasMatch(), qPrintable(line));
    const Answer ivan = post(match.captured(1).toInt(), "utils.resolveScreenName",
                             signed_in({{"screen_name", "ivan.petrov"}}, "demo"));
    QCOMPARE(ivan.response()[QStringLiteral("object_id")].toInteger(), 100001);

    program.terminate();
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

void TestVkSandbox::program_refuses_bad_arguments_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QString>("message");
    QTest::newRow("port out of range")
        << QStringList{QStringLiteral("--port"), QStringLiteral("70000")} << 2
        << QStringLiteral("vk_sandbox: invalid port: 70000");
    QTest::newRow("port that is a word")
        << QStringList{QStringLiteral("--port"), QStringLiteral("web")} << 2
        << QStringLiteral("vk_sandbox: invalid port: web");
    QTest::newRow("busy port") << QStringList{QStringLiteral("--port"), QStringLiteral("BUSY")} << 1
                               << QStringLiteral(
                                      "vk_sandbox: VK sandbox cannot listen on 127.0.0.1:");
}

void TestVkSandbox::program_refuses_bad_arguments() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exit_code);
    QFETCH(QString, message);
    arguments.replaceInStrings(QStringLiteral("BUSY"), QString::number(m_port));
    QProcess program;
    program.start(QStringLiteral(VK_SANDBOX_PROGRAM), arguments);
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitCode(), exit_code);
    const QString error = QString::fromUtf8(program.readAllStandardError());
    QVERIFY2(error.startsWith(message), qPrintable(error));
    QVERIFY(program.readAllStandardOutput().isEmpty());
}

QTEST_GUILESS_MAIN(TestVkSandbox)
#include "test_vk_sandbox.moc"
