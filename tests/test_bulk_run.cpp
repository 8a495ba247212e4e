#include "bulk_run.h"
#include "bulk_texts.h"
#include "run_pairs.h"
#include "run_report_format.h"
#include "user_names.h"
#include "vk_sandbox.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using vk_sandbox::Reply;
using namespace Qt::StringLiterals;

namespace {

const QString TOKEN = QStringLiteral("tok-bulk");
const QString REMOVE = QStringLiteral("messages.removeChatUser");
const QString ADD = QStringLiteral("messages.addChatUser");
const QString SET_ROLE = QStringLiteral("messages.setMemberRole");
const QString USERS_GET = QStringLiteral("users.get");
const QString EXECUTE = QStringLiteral("execute");
constexpr qint64 FIRST_USER = 11;
constexpr int USER_COUNT = 6;

QString name_of(qint64 user_id) {
    return QStringLiteral("Имя%1 Фамилия").arg(user_id);
}

UserInfos users(int count) {
    UserInfos infos;
    for (qint64 id = FIRST_USER; id < FIRST_USER + count; ++id)
        infos.append({id, name_of(id)});
    return infos;
}

// "ok", "drop", "vk:N" (VK error N) or "delay:MS".
Reply reply_for(const QString& script) {
    if (script == QLatin1String("ok"))
        return Reply::ok(1);
    if (script == QLatin1String("drop"))
        return Reply::drop();
    const int number = script.section(QLatin1Char(':'), 1).toInt();
    if (script.startsWith(QLatin1String("delay:")))
        return Reply::delay(number);
    return Reply::vk_error(number, number == 5 ? QStringLiteral("User authorization failed: "
                                                                "invalid access_token (4).")
                                               : QStringLiteral("scripted"));
}

QString method_of(const QString& action_type) {
    if (action_type == QLatin1String("remove"))
        return REMOVE;
    if (action_type == QLatin1String("admin"))
        return SET_ROLE;
    return ADD;
}

// Every signal of a worker, in the order they came, in a few words each.
QStringList record_signals(BulkActionWorker& worker, QList<BulkActionResult>* payloads = nullptr) {
    auto events = std::make_shared<QStringList>();
    QObject::connect(
        &worker, &BulkActionWorker::progress,
        [events](int processed, int total, const QString& label) {
            events->append(
                QStringLiteral("progress %1/%2 %3").arg(processed).arg(total).arg(label));
        });
    QObject::connect(&worker, &BulkActionWorker::finished,
                     [events, payloads](const BulkActionResult& payload) {
                         events->append(QStringLiteral("finished %1/%2 lines=%3")
                                            .arg(payload.processed)
                                            .arg(payload.total)
                                            .arg(payload.results.size()));
                         if (payloads)
                             payloads->append(payload);
                     });
    QObject::connect(
        &worker, &BulkActionWorker::auth_error,
        [events](const QString& context, const VkApiError& error, const QString& action_name) {
            events->append(QStringLiteral("auth_error %1 code=%2 %3")
                               .arg(context)
                               .arg(VkService::vk_error_code(error).value_or(0))
                               .arg(action_name));
        });
    QObject::connect(&worker, &BulkActionWorker::failed, [events](const QString& text) {
        events->append(QStringLiteral("failed ") + text);
    });
    QObject::connect(&worker, &BulkActionWorker::done,
                     [events] { events->append(QStringLiteral("done")); });
    QObject::connect(&worker, &BulkActionWorker::log_line,
                     [events](const QString& level, const QString&) {
                         events->append(QStringLiteral("log ") + level);
                     });
    QObject::connect(&worker, &BulkActionWorker::pair_done, [events](const PairOutcome& pair) {
        events->append(QStringLiteral("pair %1:%2 %3 %4")
                           .arg(pair.chat_id)
                           .arg(pair.user_id)
                           .arg(pair.error ? VkService::vk_error_code(*pair.error).value_or(0) : 0)
                           .arg(pair.line));
    });
    worker.run();
    return *events;
}

QStringList without_pairs(QStringList events) {
    events.removeIf([](const QString& event) { return event.startsWith(u"pair "_s); });
    return events;
}

QStringList progress_rows(int from, int to, int total, const QString& label) {
    QStringList rows;
    for (int processed = from; processed <= to; ++processed)
        rows.append(QStringLiteral("progress %1/%2 %3").arg(processed).arg(total).arg(label));
    return rows;
}

} // namespace

class TestBulkRun : public QObject {
    Q_OBJECT

    vk_sandbox::Sandbox m_sandbox;
    VkApiHandle m_api;

    // Chats whose members are the first member_count users, or nobody.
    QList<ChatRecord> add_chats(int count, bool with_members = true,
                                int member_count = USER_COUNT) {
        QList<qint64> members;
        if (with_members) {
            for (const auto& [id, name] : users(member_count))
                members.append(id);
        }
        QList<ChatRecord> chats;
        for (int index = 0; index < count; ++index) {
            const QString title = QStringLiteral("Чат %1").arg(index + 1);
            chats.append({m_sandbox.add_chat({0, title, 0, members, {}, true}), title});
        }
        return chats;
    }

    // "chat:user" of each call of a method, in order.
    QStringList pairs_called(const QString& method, const QString& chat_key,
                             const QString& user_key) const {
        QStringList pairs;
        for (const auto& request : m_sandbox.requests(method))
            pairs.append(request.params.value(chat_key) + QLatin1Char(':') +
                         request.params.value(user_key));
        return pairs;
    }

private slots:
    void initTestCase() {
        // Workers batch as the program does, unless a test says otherwise.
        qputenv("QUILLMAR_VK_BATCH", "1");
        m_sandbox.start();
        m_sandbox.add_token(TOKEN);
        for (qint64 id = 1; id <= 1200; ++id)
            m_sandbox.add_user({id, QStringLiteral("Имя%1").arg(id), QStringLiteral("Фамилия"),
                                QStringLiteral("user%1").arg(id)});
        m_api = std::make_shared<VkApiClient>(TOKEN, m_sandbox.api_url());
    }

    void init() {
        m_sandbox.clear_requests();
        m_sandbox.clear_script();
        m_sandbox.set_throttles({});
    }

    void signal_order_data() {
        QTest::addColumn<bool>("batching");
        QTest::addColumn<QString>("action_type");
        QTest::addColumn<int>("chats");
        QTest::addColumn<int>("users");
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QStringList>("expected");

        // Rows that hold either way run both ways. Faults scripted per call are the
        // one-call-per-request side only: a batch also runs the calls after the faulty one
        // (same_faults_batched_or_not covers faults of batches).
        const auto add = [](const char* name, bool both_ways, const QString& action, int chats,
                            int users, const QStringList& script, const QStringList& expected) {
            if (both_ways)
                QTest::addRow("%s, batched", name)
                    << true << action << chats << users << script << expected;
            QTest::addRow("%s, one call a request", name)
                << false << action << chats << users << script << expected;
        };
        const QString remove = QStringLiteral("remove");
        add("all pairs", true, remove, 2, 3, {},
            progress_rows(1, 6, 6, remove) + QStringList{u"finished 6/6 lines=6"_s, u"done"_s});
        add("auth error at pair 4 of 6", false, remove, 2, 3,
            {u"ok"_s, u"ok"_s, u"ok"_s, u"vk:5"_s},
            progress_rows(1, 4, 6, remove) +
                QStringList{u"auth_error execute_user_action code=5 выполнения операций с "_s
                            u"пользователями"_s,
                            u"done"_s});
        add("admin: auth error at pair 1", false, QStringLiteral("admin"), 1, 2, {u"vk:5"_s},
            {u"progress 1/2 admin"_s,
             u"auth_error set_user_admin code=5 назначения администраторов"_s, u"done"_s});
        add("transport error at pair 2", false, remove, 2, 3, {u"ok"_s, u"drop"_s},
            progress_rows(1, 2, 6, remove) +
                QStringList{u"log ERROR"_s, u"failed соединение с сервером VK прервано"_s,
                            u"done"_s});
        add("invite: a VK error is a line and the run goes on", true, QStringLiteral("add"), 1, 2,
            {u"vk:15"_s},
            progress_rows(1, 2, 2, QStringLiteral("add")) +
                QStringList{u"finished 2/2 lines=2"_s, u"done"_s});
        add("no chats", true, remove, 0, 3, {}, {u"finished 0/0 lines=0"_s, u"done"_s});
        add("no users", true, QStringLiteral("admin"), 2, 0, {},
            {u"finished 0/0 lines=0"_s, u"done"_s});
        add("unknown action: nothing sent, nothing tried", true, QStringLiteral("ban"), 1, 2, {},
            {u"failed Unknown action: ban"_s, u"done"_s});
    }

    void signal_order() {
        QFETCH(bool, batching);
        QFETCH(QString, action_type);
        QFETCH(int, chats);
        QFETCH(int, users);
        QFETCH(QStringList, script);
        QFETCH(QStringList, expected);
        for (const QString& step : script)
            m_sandbox.enqueue(method_of(action_type), reply_for(step));

        BulkActionWorker worker(
            m_api, action_type,
            run_pairs::planned(add_chats(chats, action_type != QLatin1String("add")),
                               ::users(users)),
            false);
        worker.batching = batching;
        QCOMPARE(without_pairs(record_signals(worker)), expected);
        // Pairs after a stop are never tried.
        const int calls_expected =
            std::count_if(expected.cbegin(), expected.cend(),
                          [](const QString& event) { return event.startsWith(u"progress"_s); });
        QCOMPARE(m_sandbox.requests(method_of(action_type)).size(),
                 action_type == QLatin1String("ban") ? 0 : calls_expected);
    }

    // Faults of a pair, or of a whole request (by its batch; one call a request: the batch's
    // first pair), give the same signals, lines and pairs either way; but a request lost in
    // transport leaves every pair it carried unknown, and a batch carries more of them.
    void same_faults_batched_or_not_data() {
        QTest::addColumn<QStringList>("faults"); // "pair:N:reply" or "batch:B:reply"
        QTest::addColumn<int>("last_pair");      // of the progress signals
        QTest::addColumn<int>("batched_last_pair");
        QTest::addColumn<QStringList>("ending"); // the signals after them
        QTest::addColumn<bool>("falls_back");    // batched: one warning, then one call a request

        const QString remove = QStringLiteral("remove");
        const QStringList finished{u"finished 60/60 lines=60"_s, u"done"_s};
        QTest::newRow("inner 15 at 2, 935 at 5, 6 twice at 3")
            << QStringList{u"pair:2:vk:15"_s, u"pair:5:vk:935"_s, u"pair:3:vk:6"_s,
                           u"pair:3:vk:6"_s}
            << 60 << 60 << finished << false;
        QTest::newRow("whole request 6")
            << QStringList{u"batch:1:vk:6"_s} << 60 << 60 << finished << false;
        QTest::newRow("whole request 5 at the second batch")
            << QStringList{u"batch:2:vk:5"_s} << 26 << 26
            << QStringList{u"auth_error execute_user_action code=5 выполнения операций с "_s
                           u"пользователями"_s,
                           u"done"_s}
            << false;
        QTest::newRow("dropped connection at the third batch")
            << QStringList{u"batch:3:drop"_s} << 51 << 60
            << QStringList{u"log ERROR"_s, u"failed соединение с сервером VK прервано"_s, u"done"_s}
            << false;
        QTest::newRow("kept-alive connection closed at the second batch: not sent again")
            << QStringList{u"batch:2:close"_s} << 26 << 50
            << QStringList{u"log ERROR"_s, u"failed соединение с сервером VK прервано"_s, u"done"_s}
            << false;
        QTest::newRow("wrong-shaped answer")
            << QStringList{u"batch:1:shape"_s} << 60 << 60 << finished << true;
        QTest::newRow("execute refused")
            << QStringList{u"batch:1:vk:13"_s} << 60 << 60 << finished << true;
    }

    void same_faults_batched_or_not() {
        QFETCH(QStringList, faults);
        QFETCH(int, last_pair);
        QFETCH(int, batched_last_pair);
        QFETCH(QStringList, ending);
        QFETCH(bool, falls_back);
        constexpr int chat_count = 3;
        constexpr int user_count = 20;

        QStringList runs[2];
        QList<BulkActionResult> payloads[2];
        int requests[2] = {};
        for (const bool batching : {true, false}) {
            init();
            const QList<ChatRecord> chats = add_chats(chat_count, true, user_count);
            const auto pair_params = [&](int pair) {
                return QMap<QString, QString>{
                    {u"chat_id"_s, QString::number(chats.at((pair - 1) / user_count).id)},
                    {u"member_id"_s, QString::number(FIRST_USER + (pair - 1) % user_count)}};
            };
            for (const QString& fault : faults) {
                const int at = fault.section(QLatin1Char(':'), 1, 1).toInt();
                const QString what = fault.section(QLatin1Char(':'), 2);
                const Reply reply = what == QLatin1String("shape")   ? Reply::ok(u"?"_s)
                                    : what == QLatin1String("close") ? Reply::close_silently()
                                                                     : reply_for(what);
                if (fault.startsWith(u"pair:"_s)) {
                    m_sandbox.enqueue(REMOVE, reply, pair_params(at));
                } else if (batching) {
                    for (int batch = 1; batch < at; ++batch)
                        m_sandbox.enqueue(EXECUTE, Reply::delay(0));
                    m_sandbox.enqueue(EXECUTE, reply);
                } else if (what != QLatin1String("shape") && what != QLatin1String("vk:13")) {
                    m_sandbox.enqueue(REMOVE, reply,
                                      pair_params((at - 1) * VkBatchCaller::MAX_CALLS + 1));
                }
            }
            BulkActionWorker worker(m_api, QStringLiteral("remove"),
                                    run_pairs::planned(chats, users(user_count)), false);
            worker.batching = batching;
            runs[batching] = record_signals(worker, &payloads[batching]);
            // Requests that carry removals: the membership read after a lost one is none.
            const auto sent = m_sandbox.requests(batching ? EXECUTE : REMOVE);
            requests[batching] =
                int(std::count_if(sent.cbegin(), sent.cend(), [](const auto& request) {
                    return !request.inside_execute &&
                           !request.params.value(u"code"_s).contains(u"getChat"_s);
                }));
        }

        // Chat ids differ between the two runs: pairs are compared by their place.
        QStringList batched = runs[1];
        const QString warning = u"log WARN"_s;
        QCOMPARE(batched.removeAll(warning), falls_back ? 1 : 0);
        const auto comparable = [](QStringList events) {
            static const QRegularExpression chat_and_user(u"^pair \\d+:\\d+ "_s);
            for (QString& event : events)
                event.replace(chat_and_user, u"pair "_s);
            return events;
        };
        if (batched_last_pair == last_pair)
            QCOMPARE(comparable(batched), comparable(runs[0]));
        else
            QCOMPARE(without_pairs(batched),
                     progress_rows(1, batched_last_pair, 60, u"remove"_s) + without_pairs(ending));
        // The pairs of a request lost in transport are failed and say that their result is
        // not known; none is left looking untried or done.
        const auto unknown = [](const QStringList& events) {
            return events.filter(u"результат неизвестен: соединение с сервером VK прервано"_s)
                .size();
        };
        QCOMPARE(unknown(runs[0]), last_pair == batched_last_pair ? 0 : 1);
        QCOMPARE(unknown(batched),
                 batched_last_pair - last_pair + (last_pair == batched_last_pair ? 0 : 1));
        // A transport failure leaves its technical words in the log before the run fails.
        for (qsizetype at = 0; at < batched.size(); ++at) {
            if (batched[at].startsWith(u"failed "_s))
                QCOMPARE(batched.value(at - 1), u"log ERROR"_s);
        }
        QCOMPARE(payloads[1].size(), payloads[0].size());
        if (!payloads[0].isEmpty())
            QCOMPARE(payloads[1].first().results, payloads[0].first().results);

        // Each pair's outcome comes just before its progress; then the run's ending.
        const QStringList events = without_pairs(runs[0]);
        QCOMPARE(events, progress_rows(1, last_pair, 60, u"remove"_s) + without_pairs(ending));
        for (qsizetype i = 0; i < runs[0].size(); ++i) {
            if (runs[0].at(i).startsWith(u"progress"_s))
                QVERIFY2(i > 0 && runs[0].at(i - 1).startsWith(u"pair "_s),
                         qPrintable(runs[0].at(i)));
        }
        if (faults.first().startsWith(u"pair:"_s)) {
            const QStringList lines = payloads[0].first().results;
            QCOMPARE(lines.at(1), u"✗ Ошибка для 'Имя12 Фамилия' в 'Чат 1': [15] scripted"_s);
            QCOMPARE(lines.at(2), u"✓ 'Имя13 Фамилия' исключен из 'Чат 1'."_s);
            QCOMPARE(lines.at(4), u"✗ Ошибка для 'Имя15 Фамилия' в 'Чат 1': [935] scripted"_s);
        }
        // Nothing is sent twice: the silent close costs one request, not a resent one.
        if (faults.first().endsWith(u":close"_s)) {
            QCOMPARE(requests[1], 2);
            QCOMPARE(requests[0], 26);
        }
    }

    // Whatever VK answers and however the run ends, its report says what VK did: a pair VK
    // carried out is "выполнено" where its answer came back, else its result is unknown;
    // nothing VK did not do is "выполнено"; nothing VK carried out is sent again. Run both
    // batched and one call a request over 30 pairs (a batch of 25, then 5); "pair N" is the
    // N-th pair.
    void report_says_what_vk_did_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("batching");
        QTest::addColumn<int>("unknown"); // pairs whose result is not known; -1: some
        QTest::addColumn<bool>("stops");  // the run ends before its last pair, untried left
        const auto add = [](const char* fault, int unknown_batched, int unknown_single,
                            bool stops) {
            QTest::addRow("%s, batched", fault)
                << QString::fromUtf8(fault) << true << unknown_batched << stops;
            QTest::addRow("%s, one call a request", fault)
                << QString::fromUtf8(fault) << false << unknown_single << stops;
        };
        add("closed with a request in flight", -1, 1, true);
        // Batched: [1, false, 1, ...] with no error entry, call 2 carried out; one call a
        // request: the call answers false and does nothing.
        add("unpairable false", 1, 0, false);
        // Batched: the script ran, its answer too short; one call a request: an object.
        add("answer of the wrong length", 25, 0, false);
        // Batched: an answer the script cannot have given: refused before running.
        add("answer not the script's", 0, 0, false);
        add("error 5 on a retry", 0, 0, true);
        add("transport failure on a retry", 1, 1, true);
        add("answer 0", 0, 0, false);
        add("answer null", 0, 0, false);
        add("captcha for the whole request, unanswered", 0, 0, true);
        add("captcha inside the script, unanswered", 0, 0, true);
        add("flood control after 4 actions", 0, 0, true);
        add("daily quota after 4 actions", 0, 0, true);
    }

    void report_says_what_vk_did() {
        QFETCH(QString, fault);
        QFETCH(bool, batching);
        QFETCH(int, unknown);
        QFETCH(bool, stops);
        constexpr int chat_count = 5;
        const QList<ChatRecord> chats = add_chats(chat_count);
        const PairOutcomes planned = run_pairs::planned(chats, users(USER_COUNT));
        const auto pair = [&](int number) {
            const PairOutcome& at = planned.at(number - 1);
            return QMap<QString, QString>{{u"chat_id"_s, QString::number(at.chat_id)},
                                          {u"member_id"_s, QString::number(at.user_id)}};
        };
        const auto on_pair = [&](int number, const Reply& reply) {
            m_sandbox.enqueue(REMOVE, reply, pair(number));
        };
        const auto on_request = [&](int number, const Reply& reply) {
            for (int earlier = 1; earlier < number; ++earlier)
                m_sandbox.enqueue(EXECUTE, Reply::delay(0));
            m_sandbox.enqueue(EXECUTE, reply);
        };
        const Reply too_many = Reply::vk_error(6, u"Too many requests per second"_s);
        vk_sandbox::Throttles throttles;
        if (fault == u"unpairable false") {
            on_pair(2, batching ? Reply::carried(false) : Reply::ok(false));
        } else if (fault == u"answer of the wrong length") {
            if (batching)
                on_request(1, Reply::carried(QJsonArray{1, 1}));
            else
                on_pair(2, Reply::ok(QJsonObject{{u"done"_s, 1}}));
        } else if (fault == u"answer not the script's") {
            if (batching)
                on_request(1, Reply::ok(u"?"_s));
        } else if (fault == u"error 5 on a retry") {
            on_pair(2, too_many);
            if (batching)
                on_request(2, Reply::vk_error(5, u"User authorization failed"_s));
            else
                on_pair(2, Reply::vk_error(5, u"User authorization failed"_s));
        } else if (fault == u"transport failure on a retry") {
            on_pair(2, too_many);
            if (batching)
                on_request(2, Reply::drop());
            else
                on_pair(2, Reply::drop());
        } else if (fault == u"answer 0") {
            on_pair(2, Reply::ok(0));
        } else if (fault == u"answer null") {
            on_pair(2, Reply::ok(QJsonValue()));
        } else if (fault.startsWith(u"captcha")) {
            // The whole request: the second one (one a request: the fourth) meets it.
            throttles.captcha_for_whole_request = fault.contains(u"whole request"_s);
            throttles.captcha_after =
                throttles.captcha_for_whole_request && batching ? VkBatchCaller::MAX_CALLS : 3;
        } else if (fault.startsWith(u"flood")) {
            throttles.flood_after = 4;
        } else if (fault.startsWith(u"daily")) {
            throttles.quota_after = 4;
        } else if (fault.startsWith(u"closed")) {
            for (int number = 1; number <= int(planned.size()); ++number)
                on_pair(number, Reply::delay(batching ? 40 : 20));
        }
        m_sandbox.set_throttles(throttles);

        QTemporaryDir dir;
        std::shared_ptr<RunReport> report =
            RunReport::create(dir.path(), u"remove"_s, int(planned.size()));
        QVERIFY(report);
        std::optional<BulkActionResult> result;
        if (fault.startsWith(u"closed")) {
            BulkRun run;
            run.start(m_api, {u"remove"_s, chats, users(USER_COUNT), false, batching}, report);
            // Batched: the first request is under way; one a request: the third.
            QTRY_VERIFY(m_sandbox.requests(REMOVE).size() >= (batching ? 1 : 3));
            run.shut_down();
            report->finish(RunReport::End::Closed);
            // VK goes on with a request whose connection is gone.
            int seen = -1;
            while (seen != int(m_sandbox.requests(REMOVE).size())) {
                seen = int(m_sandbox.requests(REMOVE).size());
                QTest::qWait(300);
            }
        } else {
            BulkActionWorker worker(m_api, u"remove"_s, planned, false);
            worker.batching = batching;
            worker.report = report;
            QList<double> waits;
            worker.retry_sleeper = [&waits](double seconds) {
                waits.append(seconds);
                return true;
            };
            QObject::connect(&worker, &BulkActionWorker::finished,
                             [&result](const BulkActionResult& payload) { result = payload; });
            worker.run();
            report->finish(RunReport::End::Finished);
        }

        const std::optional<run_report_format::Parsed> parsed =
            run_report_format::read(report->path(), nullptr);
        QVERIFY(parsed && parsed->ended);
        QVERIFY(parsed->in_flight.isEmpty());
        const auto outcome_of = [&](const PairOutcome& pair) -> std::optional<QStringList> {
            std::optional<QStringList> last;
            for (const QStringList& fields : parsed->pairs) {
                if (fields.at(1) == QString::number(pair.chat_id) &&
                    fields.at(3) == QString::number(pair.user_id))
                    last = fields;
            }
            return last;
        };
        const QList<vk_sandbox::RecordedRequest> calls = m_sandbox.requests(REMOVE);
        int unknowns = 0;
        int untried = 0;
        for (const PairOutcome& pair : planned) {
            const QString name = QStringLiteral("%1:%2").arg(pair.chat_id).arg(pair.user_id);
            const bool removed = !m_sandbox.chat(pair.chat_id)->members.contains(pair.user_id);
            const std::optional<QStringList> fields = outcome_of(pair);
            const QString result = fields ? fields->at(5) : u"не выполнено"_s;
            const bool is_unknown = fields && fields->at(6).startsWith(u"результат неизвестен"_s);
            unknowns += is_unknown;
            untried += result == u"не выполнено"_s;
            if (removed)
                QVERIFY2(result == u"выполнено"_s || is_unknown,
                         qPrintable(name + u" was removed, its report: "_s +
                                    (fields ? fields->join(u" | "_s) : result)));
            else
                QVERIFY2(result != u"выполнено"_s, qPrintable(name + u" was not removed"_s));
            // Nothing is sent again once VK carried it out.
            bool carried = false;
            for (const auto& call : calls) {
                if (call.params.value(u"chat_id"_s) != QString::number(pair.chat_id) ||
                    call.params.value(u"member_id"_s) != QString::number(pair.user_id))
                    continue;
                QVERIFY2(!carried, qPrintable(name + u" sent again after VK removed it"_s));
                carried = call.carried_out;
            }
        }
        if (unknown < 0)
            QVERIFY(unknowns >= 1);
        else
            QCOMPARE(unknowns, unknown);
        QCOMPARE(untried > 0, stops);
        if (fault.startsWith(u"flood") || fault.startsWith(u"daily") ||
            fault.startsWith(u"captcha")) {
            QVERIFY(result && result->stopped);
            QVERIFY2(result->throttle_text.contains(fault.startsWith(u"flood") ? u"ошибка 9"_s
                                                    : fault.startsWith(u"daily") ? u"ошибка 29"_s
                                                                                 : u"капч"_s),
                     qPrintable(result->throttle_text));
            // The throttled request is the last: flood control after the usual retries, the
            // others at once; no pair after it is sent.
            const bool captcha = fault.startsWith(u"captcha");
            const int last_sent = batching ? VkBatchCaller::MAX_CALLS : captcha ? 4 : 5;
            int sent_last = 0;
            for (int number = 1; number <= int(planned.size()); ++number) {
                const auto sent =
                    std::count_if(calls.cbegin(), calls.cend(), [&](const auto& call) {
                        return call.params.value(u"member_id"_s) ==
                                   pair(number).value(u"member_id"_s) &&
                               call.params.value(u"chat_id"_s) == pair(number).value(u"chat_id"_s);
                    });
                QVERIFY2(number <= last_sent || sent == 0, qPrintable(QString::number(number)));
                if (number == last_sent)
                    sent_last = int(sent);
            }
            if (!batching)
                QCOMPARE(sent_last, fault.startsWith(u"flood") ? VkService::MAX_ATTEMPTS : 1);
        }
    }

    // Chats outside, users inside, each pair once; every outcome is a line in that order.
    void pairs_and_result_lines() {
        const QList<ChatRecord> chats = add_chats(2);
        m_sandbox.enqueue(REMOVE, Reply::ok(1));
        m_sandbox.enqueue(REMOVE, Reply::vk_error(15, QStringLiteral("Access denied")));
        QList<BulkActionResult> payloads;
        BulkActionWorker worker(m_api, QStringLiteral("remove"),
                                run_pairs::planned(chats, users(3)), false);
        record_signals(worker, &payloads);

        const QString a = QString::number(chats[0].id);
        const QString b = QString::number(chats[1].id);
        QCOMPARE(pairs_called(REMOVE, u"chat_id"_s, u"member_id"_s),
                 QStringList({a + u":11"_s, a + u":12"_s, a + u":13"_s, b + u":11"_s, b + u":12"_s,
                              b + u":13"_s}));
        QCOMPARE(payloads.size(), 1);
        const QStringList lines = payloads[0].results;
        QCOMPARE(lines.size(), 6);
        QCOMPARE(lines[0], QStringLiteral("✓ 'Имя11 Фамилия' исключен из 'Чат 1'."));
        QCOMPARE(lines[1],
                 QStringLiteral("✗ Ошибка для 'Имя12 Фамилия' в 'Чат 1': [15] Access denied"));
        QCOMPARE(lines[5], QStringLiteral("✓ 'Имя13 Фамилия' исключен из 'Чат 2'."));
        QVERIFY(!payloads[0].stopped);
        // The sandbox really changed the chats.
        QVERIFY(m_sandbox.chat(chats[1].id)->members.size() == USER_COUNT - 3);
    }

    void admin_with_unusable_chat_id() {
        const QList<ChatRecord> good = add_chats(1);
        const QList<ChatRecord> chats{{0, QStringLiteral("Без id")}, good[0]};
        QList<BulkActionResult> payloads;
        BulkActionWorker worker(m_api, QStringLiteral("admin"), run_pairs::planned(chats, users(2)),
                                false);
        QCOMPARE(without_pairs(record_signals(worker, &payloads)),
                 progress_rows(1, 4, 4, u"admin"_s) +
                     QStringList({u"finished 4/4 lines=4"_s, u"done"_s}));
        QCOMPARE(payloads[0].results.mid(0, 3),
                 QStringList({u"✗ Ошибка ID чата: 0 (Имя11 Фамилия)"_s,
                              u"✗ Ошибка ID чата: 0 (Имя12 Фамилия)"_s,
                              u"✓ 'Имя11 Фамилия' назначен админом в 'Чат 1'."_s}));
        const QString peer = QString::number(2000000000 + good[0].id);
        QCOMPARE(pairs_called(SET_ROLE, u"peer_id"_s, u"member_id"_s),
                 QStringList({peer + u":11"_s, peer + u":12"_s}));
        QCOMPARE(m_sandbox.requests(SET_ROLE).first().params.value(u"role"_s),
                 QStringLiteral("admin"));
        QCOMPARE(m_sandbox.chat(good[0].id)->admins, QList<qint64>({11, 12}));
    }

    void invitation_history_data() {
        QTest::addColumn<bool>("visible_messages");
        QTest::addColumn<QString>("sent"); // "-" for absent
        QTest::newRow("unticked: no parameter at all") << false << QStringLiteral("-");
        QTest::newRow("ticked: 250") << true << QStringLiteral("250");
    }

    void invitation_history() {
        QFETCH(bool, visible_messages);
        QFETCH(QString, sent);
        QList<BulkActionResult> payloads;
        BulkActionWorker worker(m_api, QStringLiteral("add"),
                                run_pairs::planned(add_chats(1, false), users(1)),
                                visible_messages);
        record_signals(worker, &payloads);
        const auto request = m_sandbox.requests(ADD).value(0);
        QCOMPARE(request.params.value(u"visible_messages_count"_s, QStringLiteral("-")), sent);
        QCOMPARE(payloads[0].results, QStringList{u"✓ 'Имя11 Фамилия' приглашен в 'Чат 1'."_s});
    }

    // Stop between pairs (between batches when batching): the pair or batch in flight ends,
    // nothing after it is tried or listed.
    void stop_between_pairs_data() {
        QTest::addColumn<bool>("batching");
        QTest::newRow("batched") << true;
        QTest::newRow("one call a request") << false;
    }

    void stop_between_pairs() {
        QFETCH(bool, batching);
        const QList<ChatRecord> chats = add_chats(10); // 60 pairs: batches of 25, 25 and 10
        const int total = int(chats.size()) * USER_COUNT;
        for (int i = 0; i < total; ++i)
            m_sandbox.enqueue(REMOVE, Reply::delay(20));
        BulkRun run;
        QSignalSpy finished(&run, &BulkRun::finished);
        QSignalSpy done(&run, &BulkRun::done);
        run.start(m_api, {QStringLiteral("remove"), chats, users(USER_COUNT), false, batching});
        QTRY_VERIFY(run.processed() >= 1);
        run.request_stop();
        QTRY_COMPARE(done.size(), 1);
        QVERIFY(!run.running());
        QCOMPARE(finished.size(), 1);
        const auto payload = finished[0][0].value<BulkActionResult>();
        QVERIFY(payload.stopped);
        QVERIFY(payload.processed < total);
        QCOMPARE(payload.total, total);
        QCOMPARE(payload.results.size(), payload.processed);
        QCOMPARE(m_sandbox.requests(REMOVE).size(), payload.processed);
    }

    // A stop during a retry wait ends the wait: no further attempt, the pair is not listed.
    void stop_ends_a_retry_wait_data() {
        QTest::addColumn<bool>("batching");
        QTest::newRow("batched: both pairs wait") << true;
        QTest::newRow("one call a request") << false;
    }

    void stop_ends_a_retry_wait() {
        QFETCH(bool, batching);
        const QList<ChatRecord> chats = add_chats(1);
        for (int i = 0; i < 2 * VkService::MAX_ATTEMPTS; ++i)
            m_sandbox.enqueue(REMOVE, Reply::vk_error(6, QStringLiteral("Too many requests")));
        BulkRun run;
        QSignalSpy finished(&run, &BulkRun::finished);
        QSignalSpy done(&run, &BulkRun::done);
        run.start(m_api, {QStringLiteral("remove"), chats, users(2), false, batching});
        const int first_request = batching ? 2 : 1; // the calls before the first wait
        QTRY_COMPARE(m_sandbox.requests(REMOVE).size(), first_request);
        run.request_stop();
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 300); // the first wait alone is 350 ms
        const auto payload = finished.value(0).value(0).value<BulkActionResult>();
        QVERIFY(payload.stopped);
        QCOMPARE(payload.processed, 0);
        QVERIFY(payload.results.isEmpty());
        QCOMPARE(m_sandbox.requests(REMOVE).size(), first_request);
    }

    // Closing: the transfer in flight is cut short, the thread joined, nothing reported.
    void shut_down_aborts_the_call_in_flight() {
        const QList<ChatRecord> chats = add_chats(1);
        m_sandbox.enqueue(REMOVE, Reply::delay(20000));
        BulkRun run;
        QSignalSpy done(&run, &BulkRun::done);
        QSignalSpy finished(&run, &BulkRun::finished);
        QSignalSpy failed(&run, &BulkRun::failed);
        run.start(m_api, {QStringLiteral("remove"), chats, users(2), false});
        QTRY_COMPARE(m_sandbox.requests(REMOVE).size(), 1);
        QElapsedTimer clock;
        clock.start();
        run.shut_down();
        QVERIFY(clock.elapsed() < BulkRun::SHUT_DOWN_TIMEOUT_MS);
        QVERIFY(!run.running());
        QTest::qWait(50);
        QCOMPARE(done.size() + finished.size() + failed.size(), 0);
    }

    // The run's owner may go as soon as done arrives, while the worker's thread is still
    // winding down (held up here after done): no crash, and the thread does not outlive it.
    void destroyed_right_after_done() {
        m_sandbox.enqueue(REMOVE, Reply::delay(200));
        auto* run = new BulkRun;
        QEventLoop loop;
        QObject::connect(run, &BulkRun::done, &loop, &QEventLoop::quit);
        BulkActionWorker* worker =
            run->start(m_api, {QStringLiteral("remove"), add_chats(1), users(1), false});
        QObject::connect(
            worker, &BulkActionWorker::done, worker, [] { QThread::msleep(300); },
            Qt::DirectConnection);
        const QPointer<QThread> thread = run->_bulk_worker_thread();
        loop.exec();
        QVERIFY(thread && thread->isRunning());
        delete run;
        QVERIFY(thread.isNull());
    }

    void names_in_batches_of_a_thousand() {
        QList<qint64> ids;
        for (qint64 id = 1; id <= 1500; ++id)
            ids.append(id);
        ids.append(7); // a repeat keeps its first place
        const auto call = [](const VkApiHandle& api, const QString& method,
                             const VkParams& params) {
            return VkService::call_with_retry(api, method, params, [](double) {});
        };
        const UserInfos infos = fetch_user_infos(call, m_api, ids);
        QCOMPARE(infos.size(), 1500);
        QCOMPARE(infos[6], std::make_pair(qint64(7), QStringLiteral("Имя7 Фамилия")));
        QCOMPARE(infos[1199].second, QStringLiteral("Имя1200 Фамилия"));
        QCOMPARE(infos[1200].second, QStringLiteral("Пользователь 1201")); // VK knows no such user
        const auto requests = m_sandbox.requests(USERS_GET);
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[0].params.value(u"user_ids"_s).split(QLatin1Char(',')).size(), 1000);
        QCOMPARE(requests[1].params.value(u"user_ids"_s).split(QLatin1Char(',')).size(), 500);

        // A failed call leaves its own ids unnamed, not the others'.
        m_sandbox.clear_requests();
        m_sandbox.enqueue(USERS_GET, Reply::vk_error(15, QStringLiteral("Access denied")));
        const UserInfos partly = fetch_user_infos(call, m_api, ids);
        QCOMPARE(partly[0].second, QStringLiteral("Пользователь 1"));
        QCOMPARE(partly[1000].second, QStringLiteral("Имя1001 Фамилия"));
        QCOMPARE(fetch_user_infos(call, nullptr, {42}),
                 UserInfos({{42, QStringLiteral("Пользователь 42")}}));
    }

    void chat_phrase_data() {
        QTest::addColumn<int>("chats");
        QTest::addColumn<QString>("removing");
        QTest::addColumn<QString>("inviting");
        const QString one_from = QStringLiteral("выбранного чата");
        const QString one_into = QStringLiteral("выбранный чат");
        const QString few = QStringLiteral("выбранных чата");
        const QString many = QStringLiteral("выбранных чатов");
        const QList<std::tuple<int, QString, QString>> rows{
            {1, one_from, one_into}, {2, many, few},
            {3, many, few},          {4, many, few},
            {5, many, many},         {11, many, many},
            {12, many, many},        {14, many, many},
            {20, many, many},        {21, one_from, one_into},
            {22, many, few},         {111, many, many},
            {112, many, many},       {101, one_from, one_into},
            {0, many, many},
        };
        for (const auto& [n, removing, inviting] : rows)
            QTest::addRow("%d", n) << n << removing << inviting;
    }

    void chat_phrase() {
        QFETCH(int, chats);
        QFETCH(QString, removing);
        QFETCH(QString, inviting);
        const QString n = QString::number(chats) + QLatin1Char(' ');
        QCOMPARE(bulk_texts::chat_phrase(QStringLiteral("remove"), chats), n + removing);
        QCOMPARE(bulk_texts::chat_phrase(QStringLiteral("add"), chats), n + inviting);
    }

    void confirmation_questions() {
        const UserInfos two{{5, QStringLiteral("Анна Петрова")},
                            {6, QStringLiteral("Пользователь 6")}};
        QCOMPARE(bulk_texts::confirmation_question(QStringLiteral("remove"), two, 1).full_text(),
                 QStringLiteral("Вы уверены, что хотите исключить следующих пользователей:\n\n"
                                "• Анна Петрова\n• Пользователь 6\n\nиз 1 выбранного чата?"));
        QCOMPARE(bulk_texts::confirmation_question(QStringLiteral("add"), two, 3)
                     .full_text()
                     .section(QLatin1Char('\n'), -1),
                 QStringLiteral("в 3 выбранных чата?"));
        QCOMPARE(bulk_texts::confirmation_question(QStringLiteral("admin"), two, 1).full_text(),
                 QStringLiteral("Вы уверены, что хотите назначить АДМИНИСТРАТОРАМИ следующих "
                                "пользователей:\n\n• Анна Петрова\n• Пользователь 6\n\nв 1 "
                                "выбранных чатах?"));
    }
};

QTEST_GUILESS_MAIN(TestBulkRun)
#include "test_bulk_run.moc"
