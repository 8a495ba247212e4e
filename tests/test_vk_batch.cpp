#include "chat_actions.h"
#include "link_resolver.h"
#include "vk_batch.h"
#include "vk_sandbox.h"
#include "vk_script.h"
#include "vk_throttle.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

using vk_sandbox::Reply;

Q_DECLARE_METATYPE(vk_sandbox::Reply)
using namespace Qt::StringLiterals;

namespace {

const QString TOKEN = QStringLiteral("tok-batch");
const QString EXECUTE = QStringLiteral("execute");
const QString RESOLVE = QStringLiteral("utils.resolveScreenName");
const QString REMOVE = QStringLiteral("messages.removeChatUser");

VkCall resolve(const QString& name) {
    return {RESOLVE, {{QStringLiteral("screen_name"), name}}, {}};
}

VkCall remove(qint64 chat_id, qint64 user_id) {
    return {REMOVE,
            {{QStringLiteral("chat_id"), QString::number(chat_id)},
             {QStringLiteral("member_id"), QString::number(user_id)}},
            {}};
}

// "ok" for a success, else the VK error code of each outcome.
QStringList codes_of(const QList<VkCallOutcome>& outcomes) {
    QStringList codes;
    for (const VkCallOutcome& outcome : outcomes)
        codes.append(outcome.error
                         ? QString::number(VkService::vk_error_code(*outcome.error).value_or(0))
                         : QStringLiteral("ok"));
    return codes;
}

} // namespace

class TestVkBatch : public QObject {
    Q_OBJECT

    vk_sandbox::Sandbox m_sandbox;
    VkApiHandle m_api;
    QList<double> m_waits;
    QStringList m_warnings;
    bool m_stop_waits = false;

    VkBatchCaller caller(bool batching = true) {
        return VkBatchCaller(
            m_api,
            [this](double seconds) {
                m_waits.append(seconds);
                return !m_stop_waits;
            },
            [this](const QString& message) { m_warnings.append(message); }, batching);
    }

    int execute_requests() const { return int(m_sandbox.requests(EXECUTE).size()); }

    // A chat whose members are users 11 to 16.
    qint64 add_chat() {
        return m_sandbox.add_chat(
            {0, QStringLiteral("Чат"), 0, {11, 12, 13, 14, 15, 16}, {}, true});
    }

private slots:
    void initTestCase() {
        m_sandbox.start();
        m_sandbox.add_token(TOKEN);
        for (qint64 id = 1; id <= 30; ++id)
            m_sandbox.add_user({id, QStringLiteral("Имя%1").arg(id), QStringLiteral("Фамилия"),
                                QStringLiteral("user%1").arg(id)});
        m_api = std::make_shared<VkApiClient>(TOKEN, m_sandbox.api_url());
    }

    void init() {
        m_sandbox.clear_requests();
        m_sandbox.clear_script();
        m_waits.clear();
        m_warnings.clear();
        m_stop_waits = false;
    }

    // No link, title or name can change the script: the sandbox parses it and each call sees
    // the literal value, one call per value.
    void values_cannot_change_the_script_data() {
        QTest::addColumn<QString>("value");
        QTest::newRow("quote") << u"a\"b"_s;
        QTest::newRow("backslash") << u"a\\\"b\\"_s;
        QTest::newRow("call end")
            << u"x\"});API.messages.removeChatUser({\"chat_id\":1,\"member_id\":11});//"_s;
        QTest::newRow("newline") << u"a\nreturn 1;"_s;
        QTest::newRow("API.") << u"API.users.get({})"_s;
        QTest::newRow("non-ASCII and a line separator") << u"Чат\u2028№1 😀"_s;
    }

    void values_cannot_change_the_script() {
        QFETCH(QString, value);
        VkBatchCaller batch = caller();
        const QList<VkCallOutcome> outcomes =
            batch.call_some({resolve(value), resolve(u"user3"_s)});
        QCOMPARE(codes_of(outcomes), QStringList({u"ok"_s, u"ok"_s}));
        QCOMPARE(outcomes.at(1).response.toObject().value(u"object_id"_s).toInteger(), 3);
        const auto calls = m_sandbox.requests(RESOLVE);
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls.at(0).params.value(u"screen_name"_s), value);
        QVERIFY(calls.at(0).inside_execute);
        QCOMPARE(m_sandbox.requests(REMOVE).size(), 0);
        QCOMPARE(execute_requests(), 1);
        QVERIFY(m_warnings.isEmpty());
    }

    // The sandbox runs the form of script the program writes, and answers 13 for any other.
    void sandbox_scripts_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("answer"); // compact JSON, or "13"
        QTest::newRow("selection and members")
            << u"var a=API.users.get({\"user_ids\":\"1,2\"});return [a@.first_name,a.x,a@.x];"_s
            << u"[[\"Имя1\",\"Имя2\"],null,[null,null]]"_s;
        QTest::newRow("a failed call is false")
            << u"var a=API.users.get({\"user_ids\":\"x\"});return [a,a.count,{\"k\":1}];"_s
            << u"[false,null,{\"k\":1}]"_s;
        QTest::newRow("arithmetic") << u"return 1+1;"_s << u"13"_s;
        QTest::newRow("no return") << u"var a=API.users.get({\"user_ids\":1});"_s << u"13"_s;
        QTest::newRow("array parameter")
            << u"return API.users.get({\"user_ids\":[1]});"_s << u"13"_s;
        QTest::newRow("unknown variable") << u"return b;"_s << u"13"_s;
        QTest::newRow("raw newline in a string") << u"return \"a\nb\";"_s << u"13"_s;
        QString many;
        for (int i = 0; i < 26; ++i)
            many += QStringLiteral("var a%1=API.users.get({\"user_ids\":1});").arg(i);
        QTest::newRow("26 calls") << many + u"return 1;"_s << u"13"_s;
    }

    void sandbox_scripts() {
        QFETCH(QString, code);
        QFETCH(QString, answer);
        try {
            const VkExecuteAnswer got = m_api->execute(code, true);
            QCOMPARE(QString::fromUtf8(QJsonDocument(QJsonObject{{u"r"_s, got.response}})
                                           .toJson(QJsonDocument::Compact))
                         .mid(5)
                         .chopped(1),
                     answer);
        } catch (const VkApiError& error) {
            QCOMPARE(QString::number(VkService::vk_error_code(error).value_or(0)), answer);
            QVERIFY2(error.raw_text().startsWith(
                         u"[13] Runtime error occurred during code invocation: "_s),
                     qPrintable(error.raw_text()));
        }
    }

    void method_names_are_checked() {
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 vk_script::api_call(u"users.get({});API.x"_s, {}));
        QCOMPARE(vk_script::api_call(u"messages.removeChatUser"_s,
                                     {{u"chat_id"_s, u"5"_s}, {u"member_id"_s, u"007"_s}}),
                 u"API.messages.removeChatUser({\"chat_id\":\"5\",\"member_id\":\"007\"})"_s);
    }

    // Ids go as decimal strings: none loses a digit on the way, however large.
    void ids_go_digit_for_digit() {
        VkBatchCaller batch = caller();
        const QList<VkCallOutcome> outcomes =
            batch.call_some({remove(9007199254740993, 11), remove(9007199254740995, 12)});
        QCOMPARE(outcomes.size(), 2);
        const auto calls = m_sandbox.requests(REMOVE);
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls.at(0).params.value(u"chat_id"_s), u"9007199254740993"_s);
        QCOMPARE(calls.at(1).params.value(u"chat_id"_s), u"9007199254740995"_s);
    }

    // Errors inside the script are paired to their calls in order; 6, 9 and 10 go again in a
    // later request after the usual delay, the others are the calls' outcomes.
    void inner_errors_are_paired_and_retried() {
        const qint64 chat = add_chat();
        const auto user = [](qint64 id) {
            return QMap<QString, QString>{{u"member_id"_s, QString::number(id)}};
        };
        m_sandbox.enqueue(REMOVE, Reply::vk_error(15, u"Access denied"_s), user(12));
        m_sandbox.enqueue(REMOVE, Reply::vk_error(6, u"Too many requests per second"_s), user(13));
        m_sandbox.enqueue(REMOVE, Reply::vk_error(9, u"Flood control"_s), user(15));
        m_sandbox.enqueue(REMOVE, Reply::vk_error(6, u"Too many requests per second"_s), user(13));
        VkBatchCaller batch = caller();
        const QList<VkCallOutcome> outcomes =
            batch.call_some({remove(chat, 11), remove(chat, 12), remove(chat, 13), remove(chat, 14),
                             remove(chat, 15), remove(chat, 99)});
        QCOMPARE(codes_of(outcomes),
                 QStringList({u"ok"_s, u"15"_s, u"ok"_s, u"ok"_s, u"ok"_s, u"935"_s}));
        QCOMPARE(outcomes.at(1).error->raw_text(), u"[15] Access denied"_s);
        // 9 asks for the longer first wait; then 6 alone.
        QCOMPARE(m_waits, QList<double>({1.0, 0.7}));
        QCOMPARE(execute_requests(), 3);
        QCOMPARE(m_sandbox.requests(REMOVE).size(), 6 + 2 + 1);
        QCOMPARE(m_sandbox.chat(chat)->members, QList<qint64>({12, 16}));
    }

    // VK may list an entry of execute itself among the errors: it belongs to no call.
    void errors_of_execute_itself_are_skipped() {
        m_sandbox.enqueue(
            EXECUTE,
            Reply::http(200,
                        R"({"response":[{"type":"user","object_id":2},false],)"
                        R"("execute_errors":[{"method":"execute","error_code":13,)"
                        R"("error_msg":"Runtime warning"},{"method":"utils.resolveScreenName",)"
                        R"("error_code":15,"error_msg":"Access denied"}]})"));
        VkBatchCaller batch = caller();
        const QList<VkCallOutcome> outcomes =
            batch.call_some({resolve(u"user2"_s), resolve(u"user3"_s)});
        QCOMPARE(codes_of(outcomes), QStringList({u"ok"_s, u"15"_s}));
        QCOMPARE(outcomes.at(1).error->raw_text(), u"[15] Access denied"_s);
        QVERIFY(batch.batching());
    }

    // A whole request is retried as one call; an error it keeps is each call's outcome.
    void whole_request_errors() {
        m_sandbox.enqueue(EXECUTE, Reply::vk_error(10, u"Internal server error"_s));
        VkBatchCaller batch = caller();
        QCOMPARE(codes_of(batch.call_some({resolve(u"user1"_s), resolve(u"user2"_s)})),
                 QStringList({u"ok"_s, u"ok"_s}));
        QCOMPARE(m_waits, QList<double>({0.35}));

        m_sandbox.enqueue(EXECUTE, Reply::vk_error(5, u"User authorization failed"_s));
        QCOMPARE(codes_of(batch.call_some({resolve(u"user1"_s), resolve(u"user2"_s)})),
                 QStringList({u"5"_s, u"5"_s}));
        QCOMPARE(m_sandbox.requests(RESOLVE).size(), 2);
        QVERIFY(batch.batching());
    }

    // VK refusing execute, or answering it in a shape that cannot be paired to the calls:
    // one warning, and the job goes on one call per request with the same outcomes.
    void refused_execute_falls_back_data() {
        QTest::addColumn<Reply>("refusal");
        QTest::newRow("13") << Reply::vk_error(13,
                                               u"Runtime error occurred during code invocation"_s);
        QTest::newRow("3") << Reply::vk_error(3, u"Unknown method passed"_s);
        QTest::newRow("8") << Reply::vk_error(8, u"Invalid request"_s);
        QTest::newRow("not an array") << Reply::ok(QJsonObject{{u"a"_s, 1}});
        QTest::newRow("too short") << Reply::ok(QJsonArray{1});
        QTest::newRow("false without its error") << Reply::ok(QJsonArray{false, false, false});
    }

    void refused_execute_falls_back() {
        QFETCH(Reply, refusal);
        m_sandbox.enqueue(EXECUTE, refusal);
        VkBatchCaller batch = caller();
        const QList<VkCall> calls{resolve(u"user1"_s), resolve(u"nobody-here"_s),
                                  resolve(u"user3"_s)};
        QList<VkCallOutcome> outcomes;
        for (qsizetype done = 0; done < calls.size(); done += outcomes.size()) {
            outcomes = batch.call_some(calls.mid(done));
            QCOMPARE(outcomes.size(), 1);
        }
        QVERIFY(!batch.batching());
        QCOMPARE(m_warnings.size(), 1);
        QVERIFY2(m_warnings.first().startsWith(u"VK не принял пакетный вызов execute ("_s),
                 qPrintable(m_warnings.first()));
        QCOMPARE(execute_requests(), 1);
        QCOMPARE(m_sandbox.requests(RESOLVE).size(), 3);
        QCOMPARE(outcomes.first().response.toObject().value(u"object_id"_s).toInteger(), 3);
    }

    // A stop during a retry wait: the outcomes up to the last final one; nothing when none is.
    void stop_during_a_retry_wait() {
        const qint64 chat = add_chat();
        m_stop_waits = true;
        m_sandbox.enqueue(REMOVE, Reply::vk_error(6, u"Too many requests per second"_s),
                          {{u"member_id"_s, u"12"_s}});
        VkBatchCaller batch = caller();
        const QList<VkCallOutcome> outcomes =
            batch.call_some({remove(chat, 11), remove(chat, 12), remove(chat, 13)});
        QCOMPARE(codes_of(outcomes), QStringList({u"ok"_s, u"6"_s, u"ok"_s}));

        m_sandbox.enqueue(REMOVE, Reply::vk_error(6, u"Too many requests per second"_s),
                          {{u"member_id"_s, u"15"_s}});
        QCOMPARE(codes_of(batch.call_some({remove(chat, 14), remove(chat, 15)})),
                 QStringList({u"ok"_s}));
        m_sandbox.enqueue(EXECUTE, Reply::vk_error(6, u"Too many requests per second"_s));
        QVERIFY_THROWS_EXCEPTION(VkCallsStopped, batch.call_some({remove(chat, 16)}));
        QCOMPARE(m_sandbox.chat(chat)->members, QList<qint64>({12, 15, 16}));
    }

    // A captcha, for the whole request or for calls inside it: the solver gets VK's error, and
    // the same calls go again with its answer; a wrong key brings a new captcha; no answer
    // stops, keeping what VK did. Batched and one call a request; the picture's captcha, or
    // VK's newer page, answered with its session's success_token.
    void captcha_is_answered_and_sent_again_data() {
        QTest::addColumn<bool>("batching");
        QTest::addColumn<bool>("whole_request");
        QTest::addColumn<bool>("page");
        QTest::addColumn<QStringList>("keys"); // the solver's answers in turn; "" stops
        QTest::addColumn<int>("done");         // calls with their outcome, of 4
        for (const bool page : {false, true}) {
            const char* kind = page ? "page" : "picture";
            for (const bool batching : {true, false}) {
                const char* way = batching ? "batched" : "one a request";
                for (const bool whole : {true, false}) {
                    if (!batching && !whole)
                        continue;
                    const char* where = whole ? "whole request" : "inside the script";
                    QTest::addRow("%s, %s, %s: right answer", kind, way, where)
                        << batching << whole << page << QStringList{u"qm42"_s} << 4;
                    QTest::addRow("%s, %s, %s: wrong answer, then right", kind, way, where)
                        << batching << whole << page << QStringList{u"nope"_s, u"qm42"_s} << 4;
                    QTest::addRow("%s, %s, %s: stopped", kind, way, where)
                        << batching << whole << page << QStringList{QString()} << 2;
                }
            }
        }
    }

    void captcha_is_answered_and_sent_again() {
        QFETCH(bool, batching);
        QFETCH(bool, whole_request);
        QFETCH(bool, page);
        QFETCH(QStringList, keys);
        QFETCH(int, done);
        const qint64 chat = add_chat();
        vk_sandbox::Throttles throttles;
        throttles.captcha_after = 2;
        throttles.captcha_for_whole_request = whole_request;
        throttles.captcha_page = page;
        m_sandbox.set_throttles(throttles);

        VkBatchCaller batch = caller(batching);
        QStringList sids; // of the page: its session
        batch.set_captcha_solver([&](const VkApiError& error) -> std::optional<VkParams> {
            const std::optional<VkCaptcha> captcha = VkCaptcha::of(error);
            if (!captcha)
                return std::nullopt;
            sids.append(
                page ? QUrlQuery(QUrl(captcha->redirect_uri)).queryItemValue(u"session_token"_s)
                     : captcha->sid);
            const QString key = keys.value(sids.size() - 1);
            if (key.isEmpty())
                return std::nullopt;
            if (page)
                return VkParams{
                    {u"success_token"_s,
                     key == u"qm42" ? vk_sandbox::Sandbox::success_token_for(sids.last()) : key}};
            return VkParams{{u"captcha_sid"_s, captcha->sid}, {u"captcha_key"_s, key}};
        });
        QList<bool> resent;
        batch.on_sending(
            [&](const QList<qsizetype>&, bool after_captcha) { resent.append(after_captcha); });
        const QList<VkCall> calls{remove(chat, 11), remove(chat, 12), remove(chat, 13),
                                  remove(chat, 14)};
        QList<VkCallOutcome> outcomes;
        try {
            // The whole request meets it once two actions are done: the second request. Inside
            // the script, the third call meets it; a stop there returns what was done.
            if (!batching) {
                while (outcomes.size() < calls.size())
                    outcomes += batch.call_some(calls.mid(outcomes.size()));
            } else if (whole_request) {
                outcomes = batch.call_some(calls.mid(0, 2));
                outcomes += batch.call_some(calls.mid(2));
            } else {
                outcomes = batch.call_some(calls);
            }
        } catch (const VkCallsStopped&) {
        }
        QCOMPARE(outcomes.size(), done);
        QCOMPARE(codes_of(outcomes), QStringList(done, u"ok"_s));
        QCOMPARE(sids.size(), keys.size());
        QCOMPARE(sids, m_sandbox.captchas_asked());
        QCOMPARE(resent.count(true), keys.last().isEmpty() ? 0 : int(keys.size()));
        QCOMPARE(m_sandbox.chat(chat)->members.size(), 6 - done);
        QCOMPARE(m_sandbox.actions_carried_out(), done);
        m_sandbox.set_throttles({});
    }

    // The resolver batched: progress counts links; an authorization error of a whole request
    // ends the resolution at its first link; VK refusing execute costs one warning.
    void link_resolver_data() {
        QTest::addColumn<Reply>("second_request");
        QTest::addColumn<QList<int>>("progress");
        QTest::addColumn<int>("resolved");
        QTest::addColumn<int>("warnings");
        QTest::newRow("all resolved") << Reply::delay(0) << QList<int>{25, 30} << 30 << 0;
        QTest::newRow("token dead at the second request")
            << Reply::vk_error(5, u"User authorization failed: invalid session."_s)
            << QList<int>{25, 26} << 25 << 0;
        QTest::newRow("execute refused at the second request")
            << Reply::vk_error(13, u"Runtime error occurred during code invocation"_s)
            << QList<int>{25, 26, 27, 28, 29, 30} << 30 << 1;
    }

    void link_resolver() {
        QFETCH(Reply, second_request);
        QFETCH(QList<int>, progress);
        QFETCH(int, resolved);
        QFETCH(int, warnings);
        QStringList links;
        for (int i = 1; i <= 30; ++i)
            links.append(QStringLiteral("https://vk.com/user%1").arg(i));
        m_sandbox.enqueue(EXECUTE, Reply::delay(0));
        m_sandbox.enqueue(EXECUTE, second_request);

        LinkResolver resolver(nullptr, true);
        QList<int> counted;
        connect(&resolver, &LinkResolver::progress, [&counted](int done, int total) {
            QCOMPARE(total, 30);
            counted.append(done);
        });
        QSignalSpy warned(&resolver, &LinkResolver::warning);
        std::optional<LinkResolution> resolution;
        connect(&resolver, &LinkResolver::finished,
                [&resolution](const LinkResolution& done) { resolution = done; });
        resolver.start(m_api, links, [](double) {});
        QTRY_VERIFY(resolution);
        QCOMPARE(counted, progress);
        QCOMPARE(resolution->resolved.user_ids.size(), resolved);
        QCOMPARE(resolution->resolved.user_ids.value(resolved - 1), resolved);
        QCOMPARE(resolution->resolved.failed.size(), resolved < 30 ? 1 : 0);
        QCOMPARE(warned.size(), warnings);
        if (warnings)
            QCOMPARE(warned.first().first().toString(), u"resolveScreenName"_s);
    }

    // Links resolved 25 to a request, in link order, names without a call among them.
    void links_resolved_in_batches() {
        QStringList links;
        for (int i = 1; i <= 30; ++i)
            links.append(QStringLiteral("https://vk.com/user%1").arg(i));
        links.insert(3, u"https://vk.com//"_s);
        links.append(u"https://vk.com/nobody-here"_s);
        VkBatchCaller batch = caller();
        QList<LinkOutcome> all;
        while (all.size() < links.size())
            all += resolve_some_links(batch, links.mid(all.size()));
        QCOMPARE(all.size(), links.size());
        QCOMPARE(execute_requests(), 2);
        QCOMPARE(all.at(3).link, u"https://vk.com//"_s);
        QVERIFY(!all.at(3).user_id && !all.at(3).error);
        QCOMPARE(*all.at(4).user_id, 4);
        QCOMPARE(*all.at(30).user_id, 30);
        QVERIFY(!all.last().user_id && !all.last().error);
    }
};

QTEST_GUILESS_MAIN(TestVkBatch)
#include "test_vk_batch.moc"
