#include "chat_actions.h"
#include "errors.h"
#include "vk_sandbox.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTest>

using vk_sandbox::Reply;
using namespace Qt::StringLiterals;

namespace {

const QString TOKEN = QStringLiteral("tok-chats");
const QString GET_CONVERSATIONS = QStringLiteral("messages.getConversations");
const QString RESOLVE = QStringLiteral("utils.resolveScreenName");
// Marks a row whose call raises an error that is not a VK API error.
constexpr int OTHER_ERROR = -1;

// One call a request, as with batching off, without real waits.
VkBatchCaller single_caller(const VkApiHandle& api) {
    return VkBatchCaller(
        api, [](double) { return true; }, {}, false);
}

// Every link handled in turn, as the link resolver goes through them.
ResolvedUsers resolve_all(const VkApiHandle& api, const QStringList& links) {
    VkBatchCaller caller = single_caller(api);
    ResolvedUsers result;
    for (qsizetype next = 0; next < links.size();) {
        for (const LinkOutcome& outcome : resolve_some_links(caller, links.mid(next))) {
            ++next;
            if (outcome.user_id)
                result.user_ids.append(*outcome.user_id);
            else
                result.failed.append({outcome.link, outcome.error, outcome.reason});
        }
    }
    return result;
}

// A scripted page's items given as titles become conversations of chats, one local id a
// title; other items stay as they are.
QJsonValue as_conversations(const QJsonValue& page) {
    QJsonObject object = page.toObject();
    const QJsonValue items = object.value(QLatin1String("items"));
    if (!items.isArray())
        return page;
    QJsonArray conversations;
    for (const QJsonValue& item : items.toArray()) {
        const QString title = item.toString();
        const QJsonObject peer{{QStringLiteral("type"), QStringLiteral("chat")},
                               {QStringLiteral("local_id"), int(qHash(title) % 100000) + 1}};
        conversations.append(
            QJsonObject{{QStringLiteral("conversation"),
                         QJsonObject{{QStringLiteral("peer"), peer},
                                     {QStringLiteral("chat_settings"),
                                      QJsonObject{{QStringLiteral("title"), title}}}}}});
    }
    object.insert(QStringLiteral("items"), conversations);
    return object;
}

// The chat titles of the listing, in order.
QJsonArray titles_listed(VkBatchCaller& caller) {
    QJsonArray titles;
    load_chat_conversations(caller, [&titles](const ConversationPage& page) {
        for (const QJsonValue& item : page.items)
            titles.append(item[QLatin1String("conversation")][QLatin1String("chat_settings")]
                              [QLatin1String("title")]);
    });
    return titles;
}

QJsonArray json_array(const char* json) {
    return QJsonDocument::fromJson(json).array();
}

// A scripted page: {"vk_error": N} and {"http": N} stand for error replies.
Reply reply_for(const QJsonValue& page) {
    const QJsonObject object = page.toObject();
    if (object.contains(QLatin1String("vk_error")))
        return Reply::vk_error(object.value(QLatin1String("vk_error")).toInt(),
                               QStringLiteral("scripted"));
    if (object.contains(QLatin1String("http")))
        return Reply::http(object.value(QLatin1String("http")).toInt());
    return Reply::ok(page);
}

// The paging parameter of each request: "-" for none, else "offset=N" or "start_from=C".
QStringList paging_of(const QList<vk_sandbox::RecordedRequest>& requests) {
    QStringList paging;
    for (const auto& request : requests) {
        QStringList sent;
        for (const QString& key : {QStringLiteral("offset"), QStringLiteral("start_from")}) {
            if (request.params.contains(key))
                sent.append(key + QLatin1Char('=') + request.params.value(key));
        }
        paging.append(sent.isEmpty() ? QStringLiteral("-") : sent.join(QLatin1Char(',')));
    }
    return paging;
}

// The VK error code an exception carries, OTHER_ERROR for other exceptions.
int error_code_of(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const VkApiError& vk_error) {
        return VkService::vk_error_code(vk_error).value_or(0);
    } catch (...) {
        return OTHER_ERROR;
    }
}

} // namespace

class TestChatActions : public QObject {
    Q_OBJECT

    VkBatchCaller batch_caller(bool batching = true) {
        return VkBatchCaller(
            m_api, [](double) { return true; }, {}, batching);
    }

private slots:
    void initTestCase() {
        m_sandbox.start();
        m_sandbox.add_token(TOKEN);
        const QList<std::pair<qint64, QString>> users{{1, QStringLiteral("first.user")},
                                                      {2, QStringLiteral("some.name")},
                                                      {3, QStringLiteral("name")},
                                                      {4, QStringLiteral("c")},
                                                      {5, QStringLiteral("na%20me")}};
        for (const auto& [id, screen_name] : users)
            m_sandbox.add_user({id, QStringLiteral("User"), QString::number(id), screen_name});
        m_sandbox.add_group({7, QStringLiteral("Some group"), QStringLiteral("a.group")});
        for (int i = 1; i <= 450; ++i)
            m_sandbox.add_chat({0, QStringLiteral("Chat %1").arg(i), 0, {}, {}, true});
        m_api = std::make_shared<VkApiClient>(TOKEN, m_sandbox.api_url());
    }
    void init() {
        m_sandbox.clear_requests();
        m_sandbox.clear_script();
    }

    void listing_follows_offsets_through_every_conversation() {
        VkBatchCaller caller = single_caller(m_api);
        QJsonArray items;
        load_chat_conversations(caller, [&items](const ConversationPage& page) {
            for (const QJsonValue& item : page.items)
                items.append(item);
        });
        QCOMPARE(paging_of(m_sandbox.requests(GET_CONVERSATIONS)),
                 QStringList({QStringLiteral("-"), QStringLiteral("offset=200"),
                              QStringLiteral("offset=400")}));
        QCOMPARE(items.size(), 450);
        for (qsizetype i = 0; i < items.size(); ++i) {
            const QJsonObject peer =
                items.at(i)[QLatin1String("conversation")][QLatin1String("peer")].toObject();
            QCOMPARE(peer.value(QLatin1String("local_id")).toInteger(), i + 1);
        }
        for (const auto& request : m_sandbox.requests(GET_CONVERSATIONS)) {
            QCOMPARE(request.params.value(QStringLiteral("count")), QStringLiteral("200"));
            QCOMPARE(request.params.value(QStringLiteral("filter")), QStringLiteral("all"));
        }
    }

    void listing_pages_data() {
        QTest::addColumn<QJsonArray>("pages");
        QTest::addColumn<QJsonArray>("items");
        QTest::addColumn<QStringList>("paging");
        QTest::addColumn<int>("error_code"); // 0: no error

        const auto calls = [](std::initializer_list<const char*> list) {
            QStringList result;
            for (const char* entry : list)
                result.append(QString::fromUtf8(entry));
            return result;
        };
        QTest::newRow("one page") << json_array(R"([{"count":2,"items":["a","b"]}])")
                                  << json_array(R"(["a","b"])") << calls({"-"}) << 0;
        QTest::newRow("pages by offset")
            << json_array(R"([{"count":5,"items":["a","b"]},{"count":5,"items":["c","d"]},
                              {"count":5,"items":["e"]}])")
            << json_array(R"(["a","b","c","d","e"])") << calls({"-", "offset=2", "offset=4"}) << 0;
        QTest::newRow("empty page ends offset paging, then the first page once more")
            << json_array(R"([{"count":9,"items":["a"]},{"count":9,"items":[]},
                              {"count":9,"items":[]}])")
            << json_array(R"(["a"])") << calls({"-", "offset=1", "-"}) << 0;
        QTest::newRow("cursor pages")
            << json_array(R"([{"count":3,"items":["a"],"next_from":"c1"},{"count":3,"items":["b"],
                              "next_from":"c2"},{"count":3,"items":["c"]}])")
            << json_array(R"(["a","b","c"])") << calls({"-", "start_from=c1", "start_from=c2"})
            << 0;
        QTest::newRow("cursor sent before ends the listing")
            << json_array(
                   R"([{"count":2,"items":["a"],"next_from":"c1"},{"count":2,"items":["b"],"next_from":"c1"}])")
            << json_array(R"(["a","b"])") << calls({"-", "start_from=c1"}) << 0;
        QTest::newRow("empty cursor falls back to count")
            << json_array(
                   R"([{"count":3,"items":["a"],"next_from":""},{"count":3,"items":["b","c"]}])")
            << json_array(R"(["a","b","c"])") << calls({"-", "offset=1"}) << 0;
        QTest::newRow("empty first page")
            << json_array(R"([{"count":5,"items":[]}])") << QJsonArray() << calls({"-"}) << 0;
        QTest::newRow("no items member is a failure")
            << json_array(R"([{"count":5}])") << QJsonArray() << calls({"-"}) << OTHER_ERROR;
        QTest::newRow("items that are no list is a failure")
            << json_array(R"([{"count":5,"items":{"a":1}}])") << QJsonArray() << calls({"-"})
            << OTHER_ERROR;
        QTest::newRow("answer not an object is a failure")
            << json_array(R"([[]])") << QJsonArray() << calls({"-"}) << OTHER_ERROR;
        QTest::newRow("wrong shape on page 2 drops everything")
            << json_array(R"([{"count":4,"items":["a","b"]},"no page"])") << QJsonArray()
            << calls({"-", "offset=2"}) << OTHER_ERROR;
        // VK always counts the conversations; an answer without the count is of the wrong shape.
        QTest::newRow("missing count is a failure") << json_array(R"([{"items":["a","b"]}])")
                                                    << QJsonArray() << calls({"-"}) << OTHER_ERROR;
        QTest::newRow("retryable error on a page is retried")
            << json_array(R"([{"count":4,"items":["a","b"]},{"vk_error":6},
                              {"count":4,"items":["c","d"]}])")
            << json_array(R"(["a","b","c","d"])") << calls({"-", "offset=2", "offset=2"}) << 0;
        QTest::newRow("VK error on page 3 drops everything")
            << json_array(R"([{"count":6,"items":["a","b"]},{"count":6,"items":["c","d"]},
                              {"vk_error":15}])")
            << QJsonArray() << calls({"-", "offset=2", "offset=4"}) << 15;
        QTest::newRow("transport error on page 2 drops everything")
            << json_array(R"([{"count":6,"items":["a","b"]},{"http":502}])") << QJsonArray()
            << calls({"-", "offset=2"}) << OTHER_ERROR;
    }
    void listing_pages() {
        QFETCH(QJsonArray, pages);
        QFETCH(QJsonArray, items);
        QFETCH(QStringList, paging);
        QFETCH(int, error_code);
        for (const QJsonValue& page : pages)
            m_sandbox.enqueue(GET_CONVERSATIONS, reply_for(as_conversations(page)));

        try {
            VkBatchCaller caller = single_caller(m_api);
            QCOMPARE(titles_listed(caller), items);
            QCOMPARE(error_code, 0);
        } catch (...) {
            QCOMPARE(error_code_of(std::current_exception()), error_code);
        }
        QCOMPARE(paging_of(m_sandbox.requests(GET_CONVERSATIONS)), paging);
    }

    // Pages scripted as "count|c1 u2 g3": conversations with chat 1, user 2 and group 3.
    void listing_drops_repeats_and_fetches_moved_chats_data() {
        QTest::addColumn<QStringList>("pages");
        QTest::addColumn<QString>("listed");
        QTest::addColumn<QStringList>("paging");
        QTest::addColumn<QList<int>>("received"); // after each page the handler saw

        const auto list = [](std::initializer_list<const char*> entries) {
            QStringList result;
            for (const char* entry : entries)
                result.append(QString::fromUtf8(entry));
            return result;
        };
        QTest::newRow("chat moved to the top while paging")
            << list({"4|c1 c2", "4|c2 c3", "4|c4 c1"}) << QStringLiteral("c1 c2 c3 c4")
            << list({"-", "offset=2", "-"}) << QList<int>{2, 3, 4};
        QTest::newRow("repeat at a page boundary, nothing missed")
            << list({"3|c1 c2", "3|c2 c3"}) << QStringLiteral("c1 c2 c3") << list({"-", "offset=2"})
            << QList<int>{2, 3};
        QTest::newRow("first page fetched once more at most")
            << list({"5|c1 c2", "5|c2 c3", "5|c4", "5|c1 c2"}) << QStringLiteral("c1 c2 c3 c4")
            << list({"-", "offset=2", "offset=4", "-"}) << QList<int>{2, 3, 4, 4};
        QTest::newRow("repeat within one page")
            << list({"2|c1 c1 c2"}) << QStringLiteral("c1 c2") << list({"-"}) << QList<int>{2};
        QTest::newRow("same local id of other peer kinds is no repeat")
            << list({"3|c7 u7 g7"}) << QStringLiteral("c7 u7 g7") << list({"-"}) << QList<int>{3};
    }
    void listing_drops_repeats_and_fetches_moved_chats() {
        QFETCH(QStringList, pages);
        QFETCH(QString, listed);
        QFETCH(QStringList, paging);
        QFETCH(QList<int>, received);
        static const QMap<QChar, QString> types{{QLatin1Char('c'), QStringLiteral("chat")},
                                                {QLatin1Char('u'), QStringLiteral("user")},
                                                {QLatin1Char('g'), QStringLiteral("group")}};
        // One page a request, then batched (up to 25 pages a request): the same pages,
        // conversations and paging.
        for (const bool batched : {false, true}) {
            m_sandbox.clear_requests();
            for (const QString& page : pages) {
                QJsonArray items;
                for (const QString& peer :
                     page.section(QLatin1Char('|'), 1).split(QLatin1Char(' '))) {
                    const QJsonObject conversation{
                        {QStringLiteral("peer"),
                         QJsonObject{{QStringLiteral("type"), types.value(peer.front())},
                                     {QStringLiteral("local_id"), peer.mid(1).toInt()}}}};
                    items.append(QJsonObject{{QStringLiteral("conversation"), conversation}});
                }
                m_sandbox.enqueue(
                    GET_CONVERSATIONS,
                    Reply::ok(QJsonObject{
                        {QStringLiteral("count"), page.section(QLatin1Char('|'), 0, 0).toInt()},
                        {QStringLiteral("items"), items}}));
            }

            QStringList seen;
            QList<int> counts;
            qsizetype total = 0;
            const auto on_page = [&](const ConversationPage& page) {
                for (const QJsonValue& item : page.items) {
                    const QJsonObject peer =
                        item[QLatin1String("conversation")][QLatin1String("peer")].toObject();
                    seen.append(types.key(peer.value(QLatin1String("type")).toString()) +
                                QString::number(peer.value(QLatin1String("local_id")).toInt()));
                }
                counts.append(int(page.received));
                total = page.total;
            };
            VkBatchCaller caller = batch_caller(batched);
            load_chat_conversations(caller, on_page);

            QCOMPARE(seen.join(QLatin1Char(' ')), listed);
            QCOMPARE(counts, received);
            QCOMPARE(total, pages.first().section(QLatin1Char('|'), 0, 0).toInt());
            QCOMPARE(paging_of(m_sandbox.requests(GET_CONVERSATIONS)), paging);
        }
    }

    // Batched, 450 chats come in two requests: the first page, then the other two together;
    // each item holds the peer and the title. One page a request takes three.
    void batched_listing() {
        for (const bool batching : {true, false}) {
            m_sandbox.clear_requests();
            VkBatchCaller caller = batch_caller(batching);
            QJsonArray items;
            load_chat_conversations(caller, [&](const ConversationPage& page) {
                for (const QJsonValue& item : page.items)
                    items.append(item);
            });
            QCOMPARE(items.size(), 450);
            const QJsonObject last = items.last()[QLatin1String("conversation")].toObject();
            QCOMPARE(last.value(u"peer"_s)[QLatin1String("local_id")].toInteger(), 450);
            QCOMPARE(last.value(u"peer"_s)[QLatin1String("type")].toString(), u"chat"_s);
            QCOMPARE(last.value(u"chat_settings"_s)[QLatin1String("title")].toString(),
                     u"Chat 450"_s);
            QCOMPARE(last.keys(), QStringList({u"chat_settings"_s, u"peer"_s}));
            QCOMPARE(paging_of(m_sandbox.requests(GET_CONVERSATIONS)),
                     QStringList({u"-"_s, u"offset=200"_s, u"offset=400"_s}));
            QCOMPARE(m_sandbox.requests(u"execute"_s).size(), batching ? 2 : 0);
        }
    }

    void resolution_of_one_link_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("sent");   // empty: no call
        QTest::addColumn<qint64>("user_id"); // 0: failed without an error
        QTest::addColumn<QString>("reason"); // why it failed

        const QString no_page = u"в ссылке нет страницы"_s;
        const QString not_vk = u"это не ссылка на VK"_s;
        const QString free_name = u"такой страницы нет"_s;
        QTest::newRow("/id1") << u"https://vk.com/id1"_s << u"id1"_s << qint64(1) << QString();
        QTest::newRow("/id1/") << u"https://vk.com/id1/"_s << u"id1"_s << qint64(1) << QString();
        QTest::newRow("/id1//") << u"https://vk.com/id1//"_s << QString() << qint64(0) << no_page;
        QTest::newRow("/") << u"https://vk.com/"_s << QString() << qint64(0) << no_page;
        QTest::newRow("no path") << u"https://vk.com"_s << QString() << qint64(0) << no_page;
        QTest::newRow("host alone") << u"vk.com"_s << QString() << qint64(0) << no_page;
        QTest::newRow("empty") << QString() << QString() << qint64(0) << no_page;
        QTest::newRow("deeper path")
            << u"https://vk.com/a/b/c"_s << u"c"_s << qint64(4) << QString();
        QTest::newRow("parameter part")
            << u"https://vk.com/name;x"_s << u"name"_s << qint64(3) << QString();
        QTest::newRow("percent-escape kept")
            << u"https://vk.com/na%20me"_s << u"na%20me"_s << qint64(5) << QString();
        QTest::newRow("case kept (VK ignores it)")
            << u"https://vk.com/Name"_s << u"Name"_s << qint64(3) << QString();
        QTest::newRow("query and fragment ignored") << u"https://vk.com/some.name?w=wall1#id5"_s
                                                    << u"some.name"_s << qint64(2) << QString();
        QTest::newRow("name only in query and fragment")
            << u"https://vk.com?x=id1#id5"_s << QString() << qint64(0) << no_page;
        QTest::newRow("bare name") << u"some.name"_s << u"some.name"_s << qint64(2) << QString();
        QTest::newRow("host without scheme")
            << u"vk.com/some.name"_s << u"some.name"_s << qint64(2) << QString();
        QTest::newRow("scheme-relative") << u"//vk.com/id1"_s << u"id1"_s << qint64(1) << QString();
        QTest::newRow("blanks around")
            << u"  https://vk.com/some.name \t"_s << u"some.name"_s << qint64(2) << QString();
        QTest::newRow("mobile host")
            << u"https://m.vk.com/id1"_s << u"id1"_s << qint64(1) << QString();
        QTest::newRow("vk.ru over http")
            << u"HTTP://VK.RU/id1"_s << u"id1"_s << qint64(1) << QString();
        QTest::newRow("user info and port")
            << u"https://someone@vk.com:443/id1"_s << u"id1"_s << qint64(1) << QString();
        QTest::newRow("group name") << u"https://vk.com/a.group"_s << u"a.group"_s << qint64(0)
                                    << u"это сообщество, а не пользователь"_s;
        QTest::newRow("unknown name")
            << u"https://vk.com/nobody.here"_s << u"nobody.here"_s << qint64(0) << free_name;

        // Refused before VK: what no VK user's link can be.
        QTest::newRow("another site")
            << u"https://example.com/id1"_s << QString() << qint64(0) << not_vk;
        QTest::newRow("another site without scheme")
            << u"example.com/id1"_s << QString() << qint64(0) << not_vk;
        QTest::newRow("look-alike host")
            << u"https://vk.com.example.org/id1"_s << QString() << qint64(0) << not_vk;
        QTest::newRow("local file") << u"file:///home/id1"_s << QString() << qint64(0) << not_vk;
        QTest::newRow("mail address") << u"mailto:id1@vk.com"_s << QString() << qint64(0) << not_vk;
        const QString link_of_1024 = u"https://vk.com/id1?"_s + QString(1024 - 19, u'x');
        QTest::newRow("link of 1024 characters")
            << link_of_1024 << u"id1"_s << qint64(1) << QString();
        QTest::newRow("link of 1025 characters")
            << link_of_1024 + u'x' << QString() << qint64(0) << u"ссылка длиннее 1024 знаков"_s;
        QTest::newRow("200,000-character link")
            << u"https://vk.com/"_s + QString(200000, u'a') << QString() << qint64(0)
            << u"ссылка длиннее 1024 знаков"_s;
        QTest::newRow("name of 64 characters")
            << u"vk.com/"_s + QString(64, u'n') << QString(64, u'n') << qint64(0) << free_name;
        QTest::newRow("name of 65 characters") << u"vk.com/"_s + QString(65, u'n') << QString()
                                               << qint64(0) << u"имя страницы длиннее 64 знаков"_s;
    }
    void resolution_of_one_link() {
        QFETCH(QString, link);
        QFETCH(QString, sent);
        QFETCH(qint64, user_id);
        QFETCH(QString, reason);

        const ResolvedUsers result = resolve_all(m_api, {link});

        const auto requests = m_sandbox.requests(RESOLVE);
        QCOMPARE(requests.size(), sent.isEmpty() ? 0 : 1);
        if (!sent.isEmpty())
            QCOMPARE(requests.first().params.value(QStringLiteral("screen_name")), sent);
        QCOMPARE(link_refusal(link).isEmpty(), !sent.isEmpty());
        if (user_id != 0) {
            QCOMPARE(result.user_ids, QList<qint64>{user_id});
            QVERIFY(result.failed.isEmpty());
        } else {
            QVERIFY(result.user_ids.isEmpty());
            QCOMPARE(result.failed.size(), 1);
            QCOMPARE(result.failed.first().link, link);
            QVERIFY(!result.failed.first().error);
            QCOMPARE(result.failed.first().reason, reason);
        }
    }

    void links_keep_their_order_and_duplicates() {
        const QStringList links{QStringLiteral("https://vk.com/some.name"),
                                QStringLiteral(" https://vk.com/ "), QStringLiteral("id1"),
                                QStringLiteral("https://vk.com/nobody"),
                                QStringLiteral("https://vk.com/some.name")};
        const ResolvedUsers result = resolve_all(m_api, links);
        QCOMPARE(result.user_ids, QList<qint64>({2, 1, 2}));
        QCOMPARE(result.failed.size(), 2);
        QCOMPARE(result.failed.at(0).link, links.at(1));
        QCOMPARE(result.failed.at(1).link, links.at(3));
        QCOMPARE(m_sandbox.requests(RESOLVE).size(), 4);
    }

    void no_links_no_calls() {
        const ResolvedUsers result = resolve_all(m_api, {});
        QVERIFY(result.user_ids.isEmpty());
        QVERIFY(result.failed.isEmpty());
        QVERIFY(m_sandbox.requests().isEmpty());
    }

    void errors_become_failed_links_data() {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<int>("error_code");
        QTest::newRow("VK error") << QJsonObject{{QStringLiteral("vk_error"), 113}} << 113;
        QTest::newRow("HTTP error") << QJsonObject{{QStringLiteral("http"), 500}} << OTHER_ERROR;
        QTest::newRow("user without id")
            << QJsonObject{{QStringLiteral("type"), QStringLiteral("user")}} << OTHER_ERROR;
    }
    void errors_become_failed_links() {
        QFETCH(QJsonObject, reply);
        QFETCH(int, error_code);
        m_sandbox.enqueue(RESOLVE, reply_for(reply));
        const QStringList links{QStringLiteral("https://vk.com/some.name"), QStringLiteral("id1")};
        const ResolvedUsers result = resolve_all(m_api, links);
        QCOMPARE(result.failed.size(), 1);
        QCOMPARE(result.failed.first().link, links.first());
        QCOMPARE(error_code_of(result.failed.first().error), error_code);
        QCOMPARE(result.user_ids, QList<qint64>{1}); // the next link is still handled
    }

    void dead_token_fails_every_link_with_its_own_error() {
        const auto dead =
            std::make_shared<VkApiClient>(QStringLiteral("revoked"), m_sandbox.api_url());
        const QStringList links{QStringLiteral("id1"), QStringLiteral("some.name"),
                                QStringLiteral("https://vk.com/name")};
        const ResolvedUsers result = resolve_all(dead, links);
        QVERIFY(result.user_ids.isEmpty());
        QCOMPARE(result.failed.size(), 3);
        QCOMPARE(m_sandbox.requests(RESOLVE).size(), 3);
        for (qsizetype i = 0; i < 3; ++i) {
            QCOMPARE(result.failed.at(i).link, links.at(i));
            QCOMPARE(error_code_of(result.failed.at(i).error), 5);
        }
        QVERIFY(result.failed.at(0).error != result.failed.at(1).error);
    }

private:
    vk_sandbox::Sandbox m_sandbox;
    VkApiHandle m_api;
};

QTEST_GUILESS_MAIN(TestChatActions)
#include "test_chat_actions.moc"
