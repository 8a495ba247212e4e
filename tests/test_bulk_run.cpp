#include "bulk_run.h"
#include "bulk_texts.h"
#include "user_names.h"
#include "vk_sandbox.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QSignalSpy>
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
    worker.run();
    return *events;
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

    // Chats whose members are the first USER_COUNT users, or nobody.
    QList<ChatRecord> add_chats(int count, bool with_members = true) {
        QList<qint64> members;
        if (with_members) {
            for (const auto& [id, name] : users(USER_COUNT))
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
    }

    void signal_order_data() {
        QTest::addColumn<QString>("action_type");
        QTest::addColumn<int>("chats");
        QTest::addColumn<int>("users");
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QStringList>("expected");

        const QString remove = QStringLiteral("remove");
        QTest::newRow("all pairs")
            << remove << 2 << 3 << QStringList{}
            << progress_rows(1, 6, 6, remove) + QStringList{u"finished 6/6 lines=6"_s, u"done"_s};
        QTest::newRow("auth error at pair 4 of 6")
            << remove << 2 << 3 << QStringList{u"ok"_s, u"ok"_s, u"ok"_s, u"vk:5"_s}
            << progress_rows(1, 3, 6, remove) +
                   QStringList{u"auth_error execute_user_action code=5 выполнения операций с "_s
                               u"пользователями"_s,
                               u"progress 4/6 remove"_s, u"done"_s};
        QTest::newRow("admin: auth error at pair 1")
            << QStringLiteral("admin") << 1 << 2 << QStringList{u"vk:5"_s}
            << QStringList{u"auth_error set_user_admin code=5 назначения администраторов"_s,
                           u"progress 1/2 admin"_s, u"done"_s};
        QTest::newRow("transport error at pair 2")
            << remove << 2 << 3 << QStringList{u"ok"_s, u"drop"_s}
            << progress_rows(1, 2, 6, remove) +
                   QStringList{u"failed соединение с сервером VK прервано"_s, u"done"_s};
        QTest::newRow("invite: a VK error is a line and the run goes on")
            << QStringLiteral("add") << 1 << 2 << QStringList{u"vk:15"_s}
            << progress_rows(1, 2, 2, QStringLiteral("add")) +
                   QStringList{u"finished 2/2 lines=2"_s, u"done"_s};
        QTest::newRow("no chats") << remove << 0 << 3 << QStringList{}
                                  << QStringList{u"finished 0/0 lines=0"_s, u"done"_s};
        QTest::newRow("no users") << QStringLiteral("admin") << 2 << 0 << QStringList{}
                                  << QStringList{u"finished 0/0 lines=0"_s, u"done"_s};
        QTest::newRow("unknown action")
            << QStringLiteral("ban") << 1 << 2 << QStringList{}
            << QStringList{u"progress 1/2 add"_s, u"failed Unknown action: ban"_s, u"done"_s};
    }

    void signal_order() {
        QFETCH(QString, action_type);
        QFETCH(int, chats);
        QFETCH(int, users);
        QFETCH(QStringList, script);
        QFETCH(QStringList, expected);
        for (const QString& step : script)
            m_sandbox.enqueue(method_of(action_type), reply_for(step));

        BulkActionWorker worker(m_api, action_type,
                                add_chats(chats, action_type != QLatin1String("add")),
                                ::users(users), false);
        QCOMPARE(record_signals(worker), expected);
        // Pairs after a stop are never tried.
        const int calls_expected =
            std::count_if(expected.cbegin(), expected.cend(),
                          [](const QString& event) { return event.startsWith(u"progress"_s); });
        QCOMPARE(m_sandbox.requests(method_of(action_type)).size(),
                 action_type == QLatin1String("ban") ? 0 : calls_expected);
    }

    // Chats outside, users inside, each pair once; every outcome is a line in that order.
    void pairs_and_result_lines() {
        const QList<ChatRecord> chats = add_chats(2);
        m_sandbox.enqueue(REMOVE, Reply::ok(1));
        m_sandbox.enqueue(REMOVE, Reply::vk_error(15, QStringLiteral("Access denied")));
        QList<BulkActionResult> payloads;
        BulkActionWorker worker(m_api, QStringLiteral("remove"), chats, users(3), false);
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
        BulkActionWorker worker(m_api, QStringLiteral("admin"), chats, users(2), false);
        QCOMPARE(record_signals(worker, &payloads),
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
        BulkActionWorker worker(m_api, QStringLiteral("add"), add_chats(1, false), users(1),
                                visible_messages);
        record_signals(worker, &payloads);
        const auto request = m_sandbox.requests(ADD).value(0);
        QCOMPARE(request.params.value(u"visible_messages_count"_s, QStringLiteral("-")), sent);
        QCOMPARE(payloads[0].results, QStringList{u"✓ 'Имя11 Фамилия' приглашен в 'Чат 1'."_s});
    }

    // Stop between pairs: the pair in flight ends, nothing after it is tried or listed.
    void stop_between_pairs() {
        const QList<ChatRecord> chats = add_chats(1);
        for (int i = 0; i < USER_COUNT; ++i)
            m_sandbox.enqueue(REMOVE, Reply::delay(100));
        BulkRun run;
        QSignalSpy finished(&run, &BulkRun::finished);
        QSignalSpy done(&run, &BulkRun::done);
        run.start(m_api, {QStringLiteral("remove"), chats, users(USER_COUNT), false});
        QTRY_VERIFY(run.processed() >= 1);
        run.request_stop();
        QTRY_COMPARE(done.size(), 1);
        QVERIFY(!run.running());
        QCOMPARE(finished.size(), 1);
        const auto payload = finished[0][0].value<BulkActionResult>();
        QVERIFY(payload.stopped);
        QVERIFY(payload.processed < USER_COUNT);
        QCOMPARE(payload.total, USER_COUNT);
        QCOMPARE(payload.results.size(), payload.processed);
        QCOMPARE(m_sandbox.requests(REMOVE).size(), payload.processed);
    }

    // A stop during a retry wait ends the wait: no further attempt, the pair is not listed.
    void stop_ends_a_retry_wait() {
        const QList<ChatRecord> chats = add_chats(1);
        for (int i = 0; i < VkService::MAX_ATTEMPTS; ++i)
            m_sandbox.enqueue(REMOVE, Reply::vk_error(6, QStringLiteral("Too many requests")));
        BulkRun run;
        QSignalSpy finished(&run, &BulkRun::finished);
        QSignalSpy done(&run, &BulkRun::done);
        run.start(m_api, {QStringLiteral("remove"), chats, users(2), false});
        QTRY_COMPARE(m_sandbox.requests(REMOVE).size(), 1);
        run.request_stop();
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 300); // the first wait alone is 350 ms
        const auto payload = finished.value(0).value(0).value<BulkActionResult>();
        QVERIFY(payload.stopped);
        QCOMPARE(payload.processed, 0);
        QVERIFY(payload.results.isEmpty());
        QCOMPARE(m_sandbox.requests(REMOVE).size(), 1);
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
        QCOMPARE(bulk_texts::confirmation_question(QStringLiteral("remove"), two, 1),
                 QStringLiteral("Вы уверены, что хотите исключить следующих пользователей:\n\n"
                                "• Анна Петрова\n• Пользователь 6\n\nиз 1 выбранного чата?"));
        QCOMPARE(bulk_texts::confirmation_question(QStringLiteral("add"), two, 3)
                     .section(QLatin1Char('\n'), -1),
                 QStringLiteral("в 3 выбранных чата?"));
        QCOMPARE(bulk_texts::confirmation_question(QStringLiteral("admin"), two, 1),
                 QStringLiteral("Вы уверены, что хотите назначить АДМИНИСТРАТОРАМИ следующих "
                                "пользователей:\n\n• Анна Петрова\n• Пользователь 6\n\nв 1 "
                                "выбранных чатах?"));
    }
};

QTEST_GUILESS_MAIN(TestBulkRun)
#include "test_bulk_run.moc"
