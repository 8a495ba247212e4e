// A bulk run against the VK sandbox, which runs as a process of its own.
//  (a) 1,000 pairs (20 chats x 50 users), no rate limit: the worker's time per pair against
//      the API client's raw round trip of the same calls, paired and interleaved.
//  (b) under the sandbox's limit of 3 requests per second: pairs per second against the limit
//      and the error-6 answers, with the client's pacer on and off, interleaved.
//  (c) the GUI thread's longest stall while the real window runs 1,000 pairs.
#include "bulk_commands.h"
//  (d) under the sandbox's limit of 3 requests per second with the pacer on, as the program
//      runs: pairs per second batched (up to 25 calls a request) against one call per pair,
//      and the error-6 answers, interleaved.
//  (e) the run's report (written ahead of each request, then each outcome) against none.
#include "bulk_run.h"
#include "chat_list_model.h"
#include "chat_tabs.h"
#include "job_gate.h"
#include "run_report.h"
#include "run_results_window.h"
#include "scripted_boxes.h"
#include "session.h"
#include "spread.h"
#include "temporary_data_dir.h"
#include "user_targets.h"
#include "vk_api_client.h"
#include "vu_zidu_vevuvuv.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QListView>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

namespace {

const QString TOKEN = QStringLiteral("bench-token");
constexpr qint64 FIRST_USER = 100001;
constexpr int USERS = 50;
constexpr int CHATS = 20;
constexpr int REPETITIONS = 5;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "bench_bulk_run: %s\n", what);
    std::exit(1);
}

// vk_sandbox with its demo account on a free port, for as long as this object lives.
class SandboxProcess {
public:
    explicit SandboxProcess(int rate_limit) {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(VK_SANDBOX_PROGRAM),
                        {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--token"),
                         TOKEN, QStringLiteral("--rate-limit"), QString::number(rate_limit)});
        if (!m_process.waitForReadyRead(10000))
            fail("the sandbox did not start");
        const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
        m_base = line.section(QLatin1Char(' '), -1);
    }
    ~SandboxProcess() {
        m_process.terminate();
        m_process.waitForFinished(5000);
    }
    QString api_url() const { return m_base + QStringLiteral("/method/"); }
    // API requests served so far, and how many of them were answered with error 6.
    std::pair<int, int> counts() const {
        const QJsonObject stats = VkApiClient(TOKEN, m_base + QStringLiteral("/sandbox/"))
                                      .call(QStringLiteral("stats"))
                                      .toObject();
        return {stats.value(QStringLiteral("api_requests")).toInt(),
                stats.value(QStringLiteral("rate_limited")).toInt()};
    }

private:
    QProcess m_process;
    QString m_base;
};

VkApiHandle client(const QString& api_url) {
    return std::make_shared<VkApiClient>(TOKEN, api_url);
}

// The first `count` chats of the demo account that it administers.
QList<ChatRecord> admin_chats(const VkApiHandle& api, int count) {
    QList<ChatRecord> chats;
    const QJsonArray items = api->call(QStringLiteral("messages.getConversations"),
                                       {{QStringLiteral("count"), QStringLiteral("200")}})
                                 .toObject()
                                 .value(QStringLiteral("items"))
                                 .toArray();
    for (const QJsonValue& item : items) {
        const QJsonObject conversation = item[QStringLiteral("conversation")].toObject();
        const QJsonObject settings = conversation[QStringLiteral("chat_settings")].toObject();
        if (settings[QStringLiteral("acl")][QStringLiteral("can_change_info")].toBool() &&
            chats.size() < count)
            chats.append(
                {conversation[QStringLiteral("peer")][QStringLiteral("local_id")].toInteger(),
                 settings[QStringLiteral("title")].toString()});
    }
    if (chats.size() < count)
        fail("too few chats in the demo account");
    return chats;
}

UserInfos demo_users(int count) {
    UserInfos infos;
    for (qint64 id = FIRST_USER; id < FIRST_USER + count; ++id)
        infos.append({id, QStringLiteral("Пользователь %1").arg(id)});
    return infos;
}

VkParams params_of(const QString& action, const ChatRecord& chat, qint64 user_id) {
    if (action == QLatin1String("remove"))
        return {{QStringLiteral("chat_id"), QString::number(chat.id)},
                {QStringLiteral("member_id"), QString::number(user_id)}};
    return {{QStringLiteral("chat_id"), QString::number(chat.id)},
            {QStringLiteral("user_id"), QString::number(user_id)}};
}

QString method_of(const QString& action) {
    return action == QLatin1String("remove") ? QStringLiteral("messages.removeChatUser")
                                             : QStringLiteral("messages.addChatUser");
}

struct Timing {
    double seconds = 0;
    int failed_pairs = 0;
};

// Where the runs' reports go: a folder of this process's own.
QString reports_dir() {
    static const QTemporaryDir dir;
    return dir.path();
}

// The worker on its thread, from start to done, with its signals handled on this thread; with
// its report written as the program writes it (ahead of each request, then each outcome),
// unless told otherwise.
Timing worker_run(const VkApiHandle& api, const QString& action, const QList<ChatRecord>& chats,
                  const UserInfos& users, bool batching = true, bool with_report = true) {
    BulkRun run;
    QEventLoop loop;
    Timing timing;
    std::shared_ptr<RunReport> report;
    if (with_report)
        report = RunReport::create(reports_dir(), action, int(chats.size() * users.size()));
    QObject::connect(&run, &BulkRun::finished, [&](const BulkActionResult& result) {
        timing.failed_pairs =
            int(std::count_if(result.results.cbegin(), result.results.cend(),
                              [](const QString& line) { return line.startsWith(QChar(0x2717)); }));
    });
    QObject::connect(&run, &BulkRun::done, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    run.start(api, {action, chats, users, false, batching}, report);
    loop.exec();
    if (report)
        report->finish(RunReport::End::Finished);
    timing.seconds = timer.nsecsElapsed() / 1e9;
    return timing;
}

// The same calls by the client alone, one after another on this thread.
Timing raw_run(const VkApiHandle& api, const QString& action, const QList<ChatRecord>& chats,
               const UserInfos& users) {
    Timing timing;
    QElapsedTimer timer;
    timer.start();
    for (const ChatRecord& chat : chats) {
        for (const auto& [user_id, name] : users) {
            try {
                api->call(method_of(action), params_of(action, chat, user_id));
            } catch (const VkApiError&) {
                ++timing.failed_pairs;
            }
        }
    }
    timing.seconds = timer.nsecsElapsed() / 1e9;
    return timing;
}

// (a) Each repetition removes and adds back every pair once by each side, the side that goes
// first alternating, so both sides make the same calls against the same membership.
void overhead_without_limit() {
    const SandboxProcess sandbox(0);
    const VkApiHandle api = client(sandbox.api_url());
    const QList<ChatRecord> chats = admin_chats(api, CHATS);
    const UserInfos users = demo_users(USERS);
    const int pairs = CHATS * USERS;
    raw_run(api, QStringLiteral("add"), chats, users); // every user a member: the start state

    QList<double> worker_us, raw_us, ratios;
    int failures = 0;
    for (int rep = 0; rep < REPETITIONS; ++rep) {
        const bool worker_first = rep % 2 == 0;
        Timing w, r, w2, r2;
        if (worker_first) {
            w = worker_run(api, QStringLiteral("remove"), chats, users);
            r = raw_run(api, QStringLiteral("add"), chats, users);
            r2 = raw_run(api, QStringLiteral("remove"), chats, users);
            w2 = worker_run(api, QStringLiteral("add"), chats, users);
        } else {
            r = raw_run(api, QStringLiteral("remove"), chats, users);
            w = worker_run(api, QStringLiteral("add"), chats, users);
            w2 = worker_run(api, QStringLiteral("remove"), chats, users);
            r2 = raw_run(api, QStringLiteral("add"), chats, users);
        }
        failures += w.failed_pairs + w2.failed_pairs + r.failed_pairs + r2.failed_pairs;
        const double worker = (w.seconds + w2.seconds) / (2.0 * pairs) * 1e6;
        const double raw = (r.seconds + r2.seconds) / (2.0 * pairs) * 1e6;
        worker_us.append(worker);
        raw_us.append(raw);
        ratios.append(worker / raw);
    }
    const Spread w = spread_of(worker_us), r = spread_of(raw_us), q = spread_of(ratios);
    std::printf("(a) %d pairs (%d chats x %d users), no rate limit, %d paired repetitions "
                "(remove + add each)\n",
                pairs, CHATS, USERS, REPETITIONS);
    std::printf("    worker per pair     median %7.1f us  (min %7.1f, max %7.1f)\n", w.median,
                w.min, w.max);
    std::printf("    raw client per call median %7.1f us  (min %7.1f, max %7.1f)\n", r.median,
                r.min, r.max);
    std::printf("    ratio worker/raw    median %7.2f     (min %7.2f, max %7.2f)\n", q.median,
                q.min, q.max);
    std::printf("    failed pairs (should be 0): %d\n", failures);
}

// (b) Under the sandbox's limit, one call per pair, pairs per second and error-6 answers with
// the client's pacer on and off. A full 1,000 pairs would take six minutes a run at this limit; 60
// pairs take some twenty seconds. The runs alternate add and remove, so each finds the state it
// needs, and pacer on / off in the order on, off, off, on, on, off; a pause before each lets the
// server's window empty, so no run pays for the one before.
constexpr int LIMIT = 3;
constexpr int LIMITED_CHATS = 3;
constexpr int LIMITED_USERS = 20;
constexpr int LIMITED_RUNS = 3;

void under_rate_limit() {
    const SandboxProcess sandbox(LIMIT);
    const auto paced_client = [&](int calls_per_second) -> VkApiHandle {
        return std::make_shared<VkApiClient>(TOKEN, sandbox.api_url(),
                                             std::make_shared<CallPacer>(calls_per_second));
    };
    const VkApiHandle paced = paced_client(LIMIT), unpaced = paced_client(0);
    const QList<ChatRecord> chats = admin_chats(paced, LIMITED_CHATS);
    const UserInfos users = demo_users(LIMITED_USERS);
    const int pairs = LIMITED_CHATS * LIMITED_USERS;
    raw_run(paced, QStringLiteral("add"), chats, users); // every user a member: the start state

    struct Side {
        QList<double> rate, share_6;
        int calls = 0, errors_6 = 0, failed_pairs = 0;
    } on, off;
    const bool order[] = {true, false, false, true};
    for (int run = 0; run < 2 * LIMITED_RUNS; ++run) {
        const bool pacer_on = order[run % 4];
        Side& side = pacer_on ? on : off;
        QThread::msleep(1100);
        // A full window first, as in the middle of a long run: the first calls of a run
        // would otherwise pass unpaced and flatter the rate.
        const VkApiHandle& api = pacer_on ? paced : unpaced;
        for (int call = 0; call < LIMIT; ++call)
            api->call(QStringLiteral("users.get"),
                      {{QStringLiteral("user_ids"), QStringLiteral("1")}});
        const auto [calls_before, errors_before] = sandbox.counts();
        const Timing t =
            worker_run(api, run % 2 == 0 ? QStringLiteral("remove") : QStringLiteral("add"), chats,
                       users, false);
        const auto [calls_after, errors_after] = sandbox.counts();
        const int calls = calls_after - calls_before, errors_6 = errors_after - errors_before;
        side.rate.append(pairs / t.seconds);
        side.share_6.append(100.0 * errors_6 / calls);
        side.calls += calls;
        side.errors_6 += errors_6;
        side.failed_pairs += t.failed_pairs;
    }
    std::printf("(b) %d pairs (%d chats x %d users) per run, sandbox limit %d requests/s, %d runs "
                "each side, interleaved\n",
                pairs, LIMITED_CHATS, LIMITED_USERS, LIMIT, LIMITED_RUNS);
    for (const auto& [name, side] : {std::pair{"pacer on ", &on}, std::pair{"pacer off", &off}}) {
        const Spread r = spread_of(side->rate), e = spread_of(side->share_6);
        std::printf(
            "    %s pairs/s      median %5.2f  (min %5.2f, max %5.2f)  = %4.2f of the limit "
            "(min %4.2f, max %4.2f)\n",
            name, r.median, r.min, r.max, r.median / LIMIT, r.min / LIMIT, r.max / LIMIT);
        std::printf("    %s error 6 share median %5.2f %% (min %5.2f, max %5.2f) of calls; "
                    "%d of %d calls in all; failed pairs %d\n",
                    name, e.median, e.min, e.max, side->errors_6, side->calls, side->failed_pairs);
    }
    std::printf(
        "    targets with the pacer on: >= 0.90 of the limit, error 6 under 1 %% of calls\n");
}

// (d) Batched runs take the 1,000 pairs of (a); runs of one call per pair, at some three
// pairs a second, take 60 pairs of other chats (1,000 would take six minutes a run). Each side
// alternates remove and add; the sides alternate which goes first; a pause before each run
// lets the server's window empty.
void batched_under_rate_limit() {
    const SandboxProcess sandbox(LIMIT);
    const VkApiHandle api =
        std::make_shared<VkApiClient>(TOKEN, sandbox.api_url(), std::make_shared<CallPacer>(LIMIT));
    const QList<ChatRecord> chats = admin_chats(api, CHATS + LIMITED_CHATS);
    const QList<ChatRecord> batched_chats = chats.mid(0, CHATS);
    const QList<ChatRecord> single_chats = chats.mid(CHATS);
    const UserInfos users = demo_users(USERS), single_users = demo_users(LIMITED_USERS);
    // Every user a member: the start state.
    worker_run(api, QStringLiteral("add"), batched_chats, users, true);
    worker_run(api, QStringLiteral("add"), single_chats, single_users, true);

    struct Side {
        QList<double> rate, share_6;
        int requests = 0, errors_6 = 0, failed_pairs = 0;
    } batched, single;
    QList<double> ratios;
    for (int rep = 0; rep < LIMITED_RUNS; ++rep) {
        const QString action = rep % 2 == 0 ? QStringLiteral("remove") : QStringLiteral("add");
        double rates[2] = {};
        for (const bool batching : {rep % 2 == 0, rep % 2 != 0}) {
            Side& side = batching ? batched : single;
            QThread::msleep(1100);
            const auto [requests_before, errors_before] = sandbox.counts();
            const Timing t = batching ? worker_run(api, action, batched_chats, users, true)
                                      : worker_run(api, action, single_chats, single_users, false);
            const auto [requests_after, errors_after] = sandbox.counts();
            const int requests = requests_after - requests_before;
            const int errors_6 = errors_after - errors_before;
            const int pairs = batching ? CHATS * USERS : LIMITED_CHATS * LIMITED_USERS;
            rates[batching] = pairs / t.seconds;
            side.rate.append(rates[batching]);
            side.share_6.append(100.0 * errors_6 / std::max(1, requests));
            side.requests += requests;
            side.errors_6 += errors_6;
            side.failed_pairs += t.failed_pairs;
        }
        ratios.append(rates[1] / rates[0]);
    }
    std::printf("(d) sandbox limit %d requests/s, pacer on; batched: %d pairs (%d chats x %d "
                "users), one call per pair: %d pairs; %d runs each side, interleaved\n",
                LIMIT, CHATS * USERS, CHATS, USERS, LIMITED_CHATS * LIMITED_USERS, LIMITED_RUNS);
    for (const auto& [name, side] :
         {std::pair{"batched  ", &batched}, std::pair{"one a req", &single}}) {
        const Spread r = spread_of(side->rate), e = spread_of(side->share_6);
        std::printf("    %s pairs/s  median %6.2f  (min %6.2f, max %6.2f)\n", name, r.median, r.min,
                    r.max);
        std::printf("    %s error 6  median %5.2f %% (min %5.2f, max %5.2f) of requests; %d of %d "
                    "requests; failed pairs %d\n",
                    name, e.median, e.min, e.max, side->errors_6, side->requests,
                    side->failed_pairs);
    }
    const Spread q = spread_of(ratios);
    std::printf("    ratio batched/one a request (pairs/s, paired) median %5.1f  (min %5.1f, max "
                "%5.1f)\n",
                q.median, q.min, q.max);
    std::printf("    targets: batched >= 60 pairs/s (0.8 of 25 x %d), error 6 under 1 %% of "
                "requests\n",
                LIMIT);
}

// (e) What the report costs a run: 1,000 pairs batched, the report written ahead of each
// request and each outcome, against the same run with no report; each repetition removes and
// adds back every pair once by each side, the side that goes first alternating. Under the
// sandbox's limit of 3 requests/s with the pacer on, as the program runs, and with no limit,
// where the report's share of the time is the largest.
void report_cost_at(int limit, int repetitions) {
    const SandboxProcess sandbox(limit);
    const VkApiHandle api =
        std::make_shared<VkApiClient>(TOKEN, sandbox.api_url(), std::make_shared<CallPacer>(limit));
    const QList<ChatRecord> chats = admin_chats(api, CHATS);
    const UserInfos users = demo_users(USERS);
    worker_run(api, QStringLiteral("add"), chats, users, true, false); // the start state

    QList<double> with_ms, without_ms, shares;
    int failures = 0;
    for (int rep = 0; rep < repetitions; ++rep) {
        const bool report_first = rep % 2 == 0;
        double seconds[2] = {};
        for (const bool with_report : {report_first, !report_first}) {
            for (const QString& action : {QStringLiteral("remove"), QStringLiteral("add")}) {
                if (limit)
                    QThread::msleep(1100); // the server's window empties
                const Timing run = worker_run(api, action, chats, users, true, with_report);
                failures += run.failed_pairs;
                seconds[with_report] += run.seconds;
            }
        }
        with_ms.append(seconds[1] * 1e3);
        without_ms.append(seconds[0] * 1e3);
        shares.append(100.0 * (seconds[1] - seconds[0]) / seconds[1]);
    }
    const Spread w = spread_of(with_ms), n = spread_of(without_ms), q = spread_of(shares);
    std::printf("(e) the run's report: %d pairs batched, %s, %d paired repetitions (remove + add "
                "each)\n",
                CHATS * USERS, limit ? "sandbox limit 3 requests/s, pacer on" : "no rate limit",
                repetitions);
    std::printf("    with the report    median %8.1f ms  (min %8.1f, max %8.1f)\n", w.median, w.min,
                w.max);
    std::printf("    without a report   median %8.1f ms  (min %8.1f, max %8.1f)\n", n.median, n.min,
                n.max);
    std::printf("    the report's share median %6.2f %%   (min %6.2f, max %6.2f) of the run's "
                "time\n",
                q.median, q.min, q.max);
    std::printf("    failed pairs (should be 0): %d\n", failures);
}

void report_cost() {
    report_cost_at(LIMIT, LIMITED_RUNS);
    report_cost_at(0, 2 * REPETITIONS);
    std::printf("    target: under 5 %% of the run's time as the program runs (under the limit)\n");
}

// The longest gap between the ticks of a 1 ms timer on the GUI thread while `work` runs
// there; `counts` may leave a gap out of the longest.
qint64 longest_gap_ns(const std::function<void()>& work,
                      const std::function<bool(qint64 gap)>& counts = {}) {
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const qint64 gap = now - last;
        last = now;
        if (!counts || counts(gap))
            longest = std::max(longest, gap);
    });
    clock.start();
    ticker.start(1);
    work();
    return longest;
}

// Runs the event loop until `done` holds; false after timeout_ms.
bool wait_until(const std::function<bool()>& done, int timeout_ms = 60000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout_ms)
            return false;
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// The window as the operator leaves it before a command: signed in with a saved token, its
// chats loaded, and `chats` ticked in its lists.
void sign_in_and_tick(const Session& session, VuZiduVevuvuv& window,
                      const QList<ChatRecord>& chats) {
    ChatTabs& tabs = *window.findChild<ChatTabs*>();
    if (!wait_until([&] { return tabs.chats().size() >= chats.size() && !session.gate().busy(); }))
        fail("the window did not load the chats");
    QSet<qint64> ticked;
    for (const ChatRecord& chat : chats)
        ticked.insert(chat.id);
    for (int tab = 0; tab < tabs.tabs()->count(); ++tab) {
        QAbstractItemModel* rows = tabs.list_view(tab)->model();
        for (int row = 0; row < rows->rowCount(); ++row) {
            const QModelIndex index = rows->index(row, 0);
            if (ticked.contains(index.data(ChatListModel::ChatIdRole).toLongLong()))
                rows->setData(index, Qt::Checked, Qt::CheckStateRole);
        }
    }
    if (tabs.selected_chats().size() != chats.size())
        fail("the chats could not be ticked");
}

// The users to act on, given as a list of links; a finished run empties them.
void resolve_users(const Session& session, const UserInfos& users) {
    QStringList links;
    QList<qint64> ids;
    for (const auto& [id, name] : users) {
        links.append(QStringLiteral("id%1").arg(id));
        ids.append(id);
    }
    session.targets()._process_links_list(links);
    if (!wait_until([&] {
            return !session.gate().busy() && session.targets().user_ids_to_process() == ids;
        }))
        fail("the users were not resolved");
}

// (c) The real window runs the pairs from its button; a 1 ms timer on the GUI thread finds
// its longest gap from the run's start (after the name look-up and the question).
void gui_stall() {
    const SandboxProcess sandbox(0);
    const VkApiHandle api = client(sandbox.api_url());
    const QList<ChatRecord> chats = admin_chats(api, CHATS);
    const UserInfos users = demo_users(USERS);
    raw_run(api, QStringLiteral("add"), chats, users);

    const auto data_dir = test_support::use_temporary_data_dir();
    qputenv("QUILLMAR_VK_API_URL", sandbox.api_url().toUtf8());
    QDir().mkpath(APP_DATA_DIR());
    QFile token_file(TOKEN_FILE());
    if (!token_file.open(QIODevice::WriteOnly) ||
        token_file.write(
            QStringLiteral(R"({"token": "%1", "expiration_time": 0, "encrypted": false})")
                .arg(TOKEN)
                .toUtf8()) < 0)
        fail("the token file could not be written");
    token_file.close();
    WindowSeams seams;
    seams.start_up_update_check = false;
    auto boxes = std::make_shared<test_support::ScriptedBoxes>();
    seams.boxes = boxes;
    Session session(seams);
    VuZiduVevuvuv window(session);
    window.show();
    sign_in_and_tick(session, window, chats);

    // Answers the question with "Да" and closes the results window once it is up.
    struct Operator : test_support::BoxScript {
        int pick(const test_support::BoxSeen&, int) override { return 0; }
        void window_opened(QWidget* window) override {
            QTimer::singleShot(20, window, [window] {
                if (auto* results = qobject_cast<RunResultsWindow*>(window))
                    results->reject();
            });
        }
    } answers;

    bool run_started = false;
    QObject::connect(&session.bulk(), &BulkCommands::progress_started, &window,
                     [&] { run_started = true; });

    // The run's gaps until the results window is up, and the gap that ends with it shown
    // (its model and first layout), apart: the one is the window during the run, the other its
    // end.
    QList<double> stalls, box_appearances, idle;
    for (int rep = 0; rep < REPETITIONS; ++rep) {
        for (const char* command : {"remove_user_btn", "add_user_btn"}) {
            resolve_users(session, users);
            auto* button = window.findChild<QPushButton*>(QString::fromLatin1(command));
            run_started = false;
            std::optional<qint64> box_gap;
            const qint64 longest = longest_gap_ns(
                [&] {
                    button->click();
                    while (session.gate().busy())
                        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
                },
                [&](qint64 gap) {
                    if (!run_started || box_gap)
                        return false;
                    if (!qobject_cast<RunResultsWindow*>(QApplication::activeModalWidget()))
                        return true;
                    box_gap = gap;
                    return false;
                });
            if (!run_started)
                fail("the window did not start the run");
            stalls.append(longest / 1e6);
            box_appearances.append(box_gap.value_or(0) / 1e6);
        }
        // The same timer on an idle event loop, for comparison.
        const qint64 longest = longest_gap_ns([] {
            QEventLoop loop;
            QTimer::singleShot(500, &loop, &QEventLoop::quit);
            loop.exec();
        });
        idle.append(longest / 1e6);
    }
    const Spread s = spread_of(stalls), b = spread_of(box_appearances), i = spread_of(idle);
    std::printf("(c) GUI thread's longest stall during a %d-pair run of the window, %d runs\n",
                CHATS * USERS, int(stalls.size()));
    std::printf("    during a run (until the results) median %6.1f ms  (min %6.1f, max %6.1f)   "
                "target < 50 ms\n",
                s.median, s.min, s.max);
    std::printf(
        "    results window's first layout at the end: median %6.1f ms  (min %6.1f, max %6.1f)\n",
        b.median, b.min, b.max);
    std::printf("    idle loop      median %6.1f ms  (min %6.1f, max %6.1f)\n", i.median, i.min,
                i.max);
}

} // namespace

int main(int argc, char** argv) {
    // Offscreen unless told otherwise: xvfb-run with a real screen size shows the results
    // window as an operator's screen does (the offscreen screen is 800 px wide).
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QUILLMAR_VK_CALLS_PER_SECOND", "0");
    QApplication app(argc, argv);
    // The parts to run, as letters (bench_bulk_run a c); all of them without arguments.
    QStringList parts = app.arguments().mid(1);
    if (parts.isEmpty())
        parts = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
                 QStringLiteral("e")};
    if (parts.contains(QLatin1String("a")))
        overhead_without_limit();
    if (parts.contains(QLatin1String("b")))
        under_rate_limit();
    if (parts.contains(QLatin1String("c")))
        gui_stall();
    if (parts.contains(QLatin1String("d")))
        batched_under_rate_limit();
    if (parts.contains(QLatin1String("e")))
        report_cost();
    return 0;
}
