// Membership read before a command, against the VK sandbox under its limit of 3 requests per
// second with the client's pacer on, as the program runs (batched through execute):
//  (a) 500 ticked chats x 5 users, time to the question: the names and the membership read
//      against the names alone (the blind command), paired and interleaved;
//  (b) offboarding one user from 500 ticked chats, of which they are in 40 and the account
//      can remove them from 35: read, plan and the run against the run of all 500 pairs;
//  (c) "Где состоят пользователи" over 20,000 chats: the time to read who of 5 users is where.
#include "bulk_action_worker.h"
#include "bulk_texts.h"
#include "chat_presence.h"
#include "membership_check.h"
#include "pair_plan.h"
#include "preview_question.h"
#include "spread.h"
#include "vk_sandbox.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

const QString TOKEN = QStringLiteral("bench-token");
constexpr qint64 ACCOUNT = vk_sandbox::ACCOUNT_USER_ID;
constexpr qint64 FIRST_USER = 100001;
constexpr int USERS = 50;
constexpr int CHATS = 500;
constexpr int REPETITIONS = 3;

// A sandbox of its own for one run: the runs change its chats.
struct World {
    std::unique_ptr<vk_sandbox::Sandbox> sandbox = std::make_unique<vk_sandbox::Sandbox>();
    VkApiHandle api;
    QList<ChatRecord> chats;

    World() {
        sandbox->start();
        sandbox->add_token(TOKEN);
        for (qint64 id = FIRST_USER; id < FIRST_USER + USERS; ++id)
            sandbox->add_user({id, QStringLiteral("Имя%1").arg(id), QStringLiteral("Фамилия"), {}});
    }
    void add_chat(vk_sandbox::Chat chat) {
        chat.admins.prepend(chat.owner_id);
        const qint64 id = sandbox->add_chat(chat);
        chats.append({id, chat.title});
    }
    // Pacing and the limit only once the world is built.
    void open() {
        sandbox->set_rate_limit(3);
        api = std::make_shared<VkApiClient>(TOKEN, sandbox->api_url());
    }
    VkBatchCaller caller() const {
        return VkBatchCaller(
            api,
            [](double seconds) {
                VkService::sleep_seconds(seconds);
                return true;
            },
            {}, true);
    }
};

// 500 chats of 3 to 12 of the 50 users each, the account the owner.
World everyday_world() {
    World world;
    for (int index = 0; index < CHATS; ++index) {
        vk_sandbox::Chat chat;
        chat.title = QStringLiteral("Чат %1").arg(index);
        chat.owner_id = ACCOUNT;
        chat.members = {ACCOUNT};
        for (int k = 0; k < 3 + index % 10; ++k)
            chat.members.append(FIRST_USER + (index * 7 + k * 13) % USERS);
        world.add_chat(chat);
    }
    world.open();
    return world;
}

// The leaver is in 40 chats; in 5 of them the account is a plain member.
constexpr qint64 LEAVER = 999001;
World offboarding_world() {
    World world;
    world.sandbox->add_user({LEAVER, QStringLiteral("Уходящий"), QStringLiteral("Сотрудник"), {}});
    for (int index = 0; index < CHATS; ++index) {
        vk_sandbox::Chat chat;
        chat.title = QStringLiteral("Чат %1").arg(index);
        const bool plain_member = index % 100 == 1;
        chat.account_is_admin = !plain_member;
        chat.owner_id = plain_member ? FIRST_USER : ACCOUNT;
        chat.members = {ACCOUNT, FIRST_USER, FIRST_USER + 1 + index % 40};
        if (index % 25 < 2)
            chat.members.append(LEAVER);
        world.add_chat(chat);
    }
    world.open();
    return world;
}

UserInfos users_from(qint64 first, int count) {
    UserInfos users;
    for (qint64 id = first; id < first + count; ++id)
        users.append({id, QStringLiteral("Имя%1 Фамилия").arg(id)});
    return users;
}

QList<qint64> ids_of(const QList<ChatRecord>& chats) {
    QList<qint64> ids;
    for (const ChatRecord& chat : chats)
        ids.append(chat.id);
    return ids;
}

QList<qint64> user_ids_of(const UserInfos& users) {
    QList<qint64> ids;
    for (const auto& [id, name] : users)
        ids.append(id);
    return ids;
}

QJsonValue retry_call(const VkApiHandle& api, const QString& method, const VkParams& params) {
    return VkService::call_with_retry(api, method, params);
}

// Seconds and action calls of one run of pairs, batched as the program runs them.
std::pair<double, int> run_pairs(const World& world, const PairOutcomes& pairs) {
    QElapsedTimer timer;
    timer.start();
    BulkActionWorker worker(world.api, QStringLiteral("remove"), pairs, false);
    worker.batching = true;
    worker.run();
    return {timer.elapsed() / 1000.0,
            int(world.sandbox->requests(QStringLiteral("messages.removeChatUser")).size())};
}

void print(const char* what, const QList<double>& seconds) {
    const Spread s = spread_of(seconds);
    std::printf("  %-44s median %6.2f s (%.2f-%.2f)\n", what, s.median, s.min, s.max);
}

void preview_to_question() {
    std::printf("(a) 500 ticked chats x 5 users, to the question\n");
    QList<double> checked, blind;
    for (int round = 0; round < REPETITIONS; ++round) {
        for (const bool check : {true, false}) {
            World world = everyday_world();
            const QList<qint64> ids = user_ids_of(users_from(FIRST_USER, 5));
            QElapsedTimer timer;
            timer.start();
            const UserInfos users = fetch_user_infos(retry_call, world.api, ids);
            QString question;
            if (check) {
                VkBatchCaller caller = world.caller();
                const PairPlan plan =
                    pair_plan::plan(QStringLiteral("remove"), world.chats, users,
                                    membership_check::read(caller, QStringLiteral("remove"),
                                                           ids_of(world.chats), ids));
                question = preview_question::text(QStringLiteral("remove"), users, CHATS, plan)
                               .full_text();
            } else {
                question = bulk_texts::confirmation_question(QStringLiteral("remove"), users, CHATS)
                               .full_text();
            }
            (check ? checked : blind).append(timer.elapsed() / 1000.0);
            if (question.isEmpty())
                std::printf("no question\n");
        }
    }
    print("checked (names + membership)", checked);
    print("blind (names only)", blind);
}

void offboarding() {
    std::printf("(b) one user out of 500 ticked chats (in 40, removable from 35)\n");
    QList<double> checked, blind;
    int checked_calls = 0, blind_calls = 0, refused = 0;
    const UserInfos leaver{{LEAVER, QStringLiteral("Уходящий Сотрудник")}};
    for (int round = 0; round < REPETITIONS; ++round) {
        {
            World world = offboarding_world();
            QElapsedTimer timer;
            timer.start();
            VkBatchCaller caller = world.caller();
            const PairPlan plan =
                pair_plan::plan(QStringLiteral("remove"), world.chats, leaver,
                                membership_check::read(caller, QStringLiteral("remove"),
                                                       ids_of(world.chats), {LEAVER}));
            const auto [run_seconds, calls] = run_pairs(world, plan.to_send);
            checked.append(timer.elapsed() / 1000.0);
            checked_calls = calls;
            refused = int(plan.chats_without_right.size());
        }
        {
            World world = offboarding_world();
            PairOutcomes all;
            for (const ChatRecord& chat : world.chats) {
                PairOutcome pair;
                pair.chat_id = chat.id;
                pair.chat_title = chat.title;
                pair.user_id = LEAVER;
                all.append(pair);
            }
            const auto [seconds, calls] = run_pairs(world, all);
            blind.append(seconds);
            blind_calls = calls;
        }
    }
    print("checked (read, plan, run)", checked);
    print("blind (run of every pair)", blind);
    std::printf("  action calls: checked %d (chats without the right: %d), blind %d\n",
                checked_calls, refused, blind_calls);
}

void survey() {
    std::printf("(c) \"Где состоят пользователи\" over 20,000 chats, 5 users\n");
    QList<double> seconds;
    int requests = 0;
    for (int round = 0; round < REPETITIONS; ++round) {
        World world;
        world.sandbox->seed_demo_account(TOKEN, 20000);
        world.open();
        QList<qint64> ids;
        for (qint64 id = 1; id <= 20000; ++id)
            ids.append(id);
        QElapsedTimer timer;
        timer.start();
        VkBatchCaller caller = world.caller();
        const UserPresence presence =
            chat_presence::read(caller, ids, user_ids_of(users_from(FIRST_USER, 5)));
        seconds.append(timer.elapsed() / 1000.0);
        requests = int(world.sandbox->requests(QStringLiteral("execute")).size());
        if (presence.members_by_chat.isEmpty())
            std::printf("nobody found (unread %d, left %d, all requests %d)\n",
                        int(presence.chats_unread.size()), int(presence.chats_left.size()),
                        int(world.sandbox->requests().size()));
    }
    print("read of every chat", seconds);
    std::printf("  requests: %d\n", requests);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (only.isEmpty() || only == QLatin1String("a"))
        preview_to_question();
    if (only.isEmpty() || only == QLatin1String("b"))
        offboarding();
    if (only.isEmpty() || only == QLatin1String("c"))
        survey();
    return 0;
}
