#include "bulk_action_worker.h"
#include "chat_actions.h"
#include "chat_loader.h"
#include "chat_members.h"
#include "membership_check.h"
#include "pair_plan.h"
#include "pair_verdict.h"
#include "preview_question.h"
#include "vk_sandbox.h"

#include <QTest>

using vk_sandbox::Chat;
using vk_sandbox::Reply;
using namespace Qt::StringLiterals;

namespace {

const QString TOKEN = QStringLiteral("tok-plan");
const QString MEMBERS = QStringLiteral("messages.getConversationMembers");
constexpr qint64 ACCOUNT = vk_sandbox::ACCOUNT_USER_ID;
constexpr qint64 IVAN = 100001;  // the target of each world
constexpr qint64 ANNA = 100002;  // in no chat at all
constexpr qint64 OWNER = 100009; // owns the chats the account is not admin of
constexpr qsizetype LARGE_CHAT = 450;

// One chat as the account sees it, named after what makes it special.
struct World {
    QString name;
    bool ivan_member = false;
    bool ivan_admin = false;
    bool account_admin = true;
    bool members_may_invite = false;
    bool account_left = false;
    bool large = false; // 450 members, Ivan on the third page
};

} // namespace

Q_DECLARE_METATYPE(World)
Q_DECLARE_METATYPE(vk_sandbox::Reply)

namespace {

const QList<World>& worlds() {
    static const QList<World> all{
        {u"member"_s, true},
        {u"not member"_s, false},
        {u"admin already"_s, true, true},
        {u"no right to kick"_s, true, false, false, true},
        {u"no right to invite"_s, false, false, false, false},
        {u"left chat"_s, true, false, false, false, true},
        {u"450 members across pages"_s, true, false, true, false, false, true},
    };
    return all;
}

Chat chat_of(const World& world) {
    Chat chat;
    chat.title = u"Чат «%1»"_s.arg(world.name);
    chat.account_is_admin = world.account_admin;
    chat.members_may_invite = world.members_may_invite;
    chat.account_left = world.account_left;
    chat.owner_id = world.account_admin ? ACCOUNT : OWNER;
    chat.admins = {chat.owner_id};
    if (!world.account_left)
        chat.members.append(ACCOUNT);
    chat.members.append(OWNER);
    for (qint64 filler = 900001; world.large && chat.members.size() < LARGE_CHAT - 30; ++filler)
        chat.members.append(filler);
    if (world.ivan_member)
        chat.members.append(IVAN);
    for (qint64 filler = 950001; world.large && chat.members.size() < LARGE_CHAT; ++filler)
        chat.members.append(filler);
    if (world.ivan_admin)
        chat.admins.append(IVAN);
    return chat;
}

QString method_of(const QString& action_type) {
    if (action_type == QLatin1String("remove"))
        return QStringLiteral("messages.removeChatUser");
    if (action_type == QLatin1String("add"))
        return QStringLiteral("messages.addChatUser");
    return QStringLiteral("messages.setMemberRole");
}

// "chat:user" of a pair, or of an action call as the sandbox saw it.
QString key_of(const PairOutcome& pair) {
    return u"%1:%2"_s.arg(pair.chat_id).arg(pair.user_id);
}

QString key_of(const vk_sandbox::RecordedRequest& call) {
    const QString peer = call.params.value(u"peer_id"_s);
    const QString chat = peer.isEmpty() ? call.params.value(u"chat_id"_s)
                                        : QString::number(peer.toLongLong() - 2000000000);
    const QString user =
        call.params.value(call.params.contains(u"user_id"_s) ? u"user_id"_s : u"member_id"_s);
    return chat + u':' + user;
}

// "send", or "пропущено: reason" / "ошибка: reason" of every pair as the results show it,
// by key.
QMap<QString, QString> rows_of(const QString& action_type, const PairPlan& plan) {
    QMap<QString, QString> rows;
    for (const PairOutcome& pair : plan.to_send)
        rows.insert(key_of(pair), u"send"_s);
    for (const PairOutcome& pair : plan.not_sent) {
        const PairVerdict verdict = pair_verdict(action_type, pair);
        rows.insert(key_of(pair),
                    pair_result_name(verdict.result) + u": "_s + verdict.reason_text());
    }
    return rows;
}

} // namespace

class TestPairPlan : public QObject {
    Q_OBJECT

    std::unique_ptr<vk_sandbox::Sandbox> m_sandbox;
    VkApiHandle m_api;

    VkBatchCaller caller(bool batching = true) {
        return VkBatchCaller(
            m_api, [](double) { return true; }, {}, batching);
    }

    // The sandbox with these worlds as its chats, 1 to n, and the chat records that the
    // listing gives for them.
    QList<ChatRecord> start_sandbox(const QList<World>& chosen) {
        m_sandbox = std::make_unique<vk_sandbox::Sandbox>();
        m_sandbox->start();
        m_sandbox->add_token(TOKEN);
        m_sandbox->add_user({ACCOUNT, u"Демо"_s, u"Оператор"_s, {}});
        m_sandbox->add_user({IVAN, u"Иван"_s, u"Петров"_s, {}});
        m_sandbox->add_user({ANNA, u"Анна"_s, u"Смирнова"_s, {}});
        for (const World& world : chosen)
            m_sandbox->add_chat(chat_of(world));
        m_api = std::make_shared<VkApiClient>(TOKEN, m_sandbox->api_url());
        VkBatchCaller listing = caller();
        QList<ChatRecord> chats;
        load_chat_conversations(listing, [&chats](const ConversationPage& page) {
            chats += ChatLoader::group_chats(page.items);
        });
        m_sandbox->clear_requests();
        return chats;
    }

    static QList<qint64> ids_of(const QList<ChatRecord>& chats) {
        QList<qint64> ids;
        for (const ChatRecord& chat : chats)
            ids.append(chat.id);
        return ids;
    }

    static UserInfos ivan_and_anna() {
        return {{IVAN, u"Иван Петров"_s}, {ANNA, u"Анна Смирнова"_s}};
    }

private slots:
    void init() { qputenv("QUILLMAR_VK_BATCH", "1"); }

    // Each world with each action: what the plan does with the pair, that the run sends
    // exactly the pairs it plans and each of them succeeds.
    void plans_each_world_data() {
        QTest::addColumn<World>("world");
        QTest::addColumn<QString>("action_type");
        QTest::addColumn<QString>("row");

        const QString not_member = u"пропущено: не состоит в чате"_s;
        const QString in_chat = u"пропущено: уже в чате"_s;
        const QString checked = u" (по данным VK перед запуском)"_s;
        const QString account_out = u"ошибка: нет прав: аккаунт не состоит в этом чате"_s + checked;
        const QString no_kick = u"ошибка: нет прав исключить этого пользователя"_s + checked;
        const QString no_invite = u"ошибка: нет прав приглашать в этот чат"_s + checked;
        const QString no_promote =
            u"ошибка: нет прав назначать администраторов в этом чате"_s + checked;
        // remove, add, admin
        const QMap<QString, QStringList> expected{
            {u"member"_s, {u"send"_s, in_chat, u"send"_s}},
            {u"not member"_s, {not_member, u"send"_s, not_member}},
            {u"admin already"_s, {u"send"_s, in_chat, u"пропущено: уже администратор"_s}},
            {u"no right to kick"_s, {no_kick, in_chat, no_promote}},
            {u"no right to invite"_s, {not_member, no_invite, not_member}},
            {u"left chat"_s, {account_out, account_out, account_out}},
            {u"450 members across pages"_s, {u"send"_s, in_chat, u"send"_s}},
        };
        const QStringList actions{u"remove"_s, u"add"_s, u"admin"_s};
        for (const World& world : worlds()) {
            for (qsizetype index = 0; index < actions.size(); ++index)
                QTest::addRow("%s, %s", qPrintable(world.name), qPrintable(actions.at(index)))
                    << world << actions.at(index) << expected.value(world.name).at(index);
        }
    }

    void plans_each_world() {
        QFETCH(World, world);
        QFETCH(QString, action_type);
        QFETCH(QString, row);

        const QList<ChatRecord> chats = start_sandbox({world});
        QCOMPARE(chats.size(), 1);
        VkBatchCaller reader = caller();
        const ChatMemberships memberships =
            membership_check::read(reader, action_type, {chats.first().id}, {IVAN});
        const UserInfos ivan{{IVAN, u"Иван Петров"_s}};
        const PairPlan plan = pair_plan::plan(action_type, chats, ivan, memberships);
        QCOMPARE(rows_of(action_type, plan), (QMap<QString, QString>{{u"1:100001"_s, row}}));
        QCOMPARE(plan.member_chats, QList<int>{world.ivan_member && !world.account_left ? 1 : 0});

        BulkActionWorker worker(m_api, action_type, plan.to_send, false);
        worker.batching = true;
        QStringList failures;
        connect(&worker, &BulkActionWorker::pair_done, this, [&](const PairOutcome& pair) {
            if (pair.error)
                failures.append(pair.error->raw_text());
        });
        worker.run();
        QStringList sent;
        for (const auto& call : m_sandbox->requests(method_of(action_type)))
            sent.append(key_of(call));
        QStringList planned;
        for (const PairOutcome& pair : plan.to_send)
            planned.append(key_of(pair));
        QCOMPARE(sent, planned);
        QCOMPARE(failures, QStringList());

        // What the plan holds back for want of a right, VK refuses when sent anyway.
        PairOutcomes refused;
        for (const PairOutcome& pair : plan.not_sent) {
            if (pair.unsent->refused)
                refused.append(pair);
        }
        BulkActionWorker blind(m_api, action_type, refused, false);
        blind.batching = true;
        connect(&blind, &BulkActionWorker::pair_done, this, [&](const PairOutcome& pair) {
            if (pair.error)
                failures.append(pair.error->raw_text().section(u']', 0, 0) + u']');
        });
        blind.run();
        const QString code = row.contains(u"аккаунт не состоит"_s) ? u"[917]"_s : u"[925]"_s;
        QCOMPARE(failures, refused.isEmpty() ? QStringList() : QStringList{code});
    }

    // The members of a large chat come page by page, the later pages in the next request.
    void reads_large_chats_across_pages_data() {
        QTest::addColumn<bool>("batching");
        QTest::addColumn<int>("requests");
        QTest::newRow("batched") << true << 2;
        QTest::newRow("one call a request") << false << 9;
    }

    void reads_large_chats_across_pages() {
        QFETCH(bool, batching);
        QFETCH(int, requests);
        const QList<ChatRecord> chats = start_sandbox(worlds());
        VkBatchCaller reader = caller(batching);
        QList<std::pair<int, int>> progress;
        const ChatMemberships memberships =
            chat_members::read(reader, ids_of(chats), [&](int finished, int total) {
                progress.append({finished, total});
            });

        const auto sent = m_sandbox->requests();
        QCOMPARE(std::count_if(sent.cbegin(), sent.cend(),
                               [](const auto& request) { return !request.inside_execute; }),
                 requests);
        QStringList pages;
        for (const auto& call : m_sandbox->requests(MEMBERS))
            pages.append(call.params.value(u"peer_id"_s) + u'@' + call.params.value(u"offset"_s));
        QCOMPARE(pages, (QStringList{u"2000000001@0"_s, u"2000000002@0"_s, u"2000000003@0"_s,
                                     u"2000000004@0"_s, u"2000000005@0"_s, u"2000000006@0"_s,
                                     u"2000000007@0"_s, u"2000000007@200"_s, u"2000000007@400"_s}));
        QCOMPARE(progress.last(), (std::pair<int, int>{7, 7}));
        QCOMPARE(memberships.value(7).members.size(), LARGE_CHAT);
        QVERIFY(memberships.value(7).member(IVAN));
        QCOMPARE(memberships.value(6).state, ChatMembership::State::AccountNotInChat);
        const ChatMember* admin = memberships.value(3).member(IVAN);
        QVERIFY(admin && admin->is_admin && !admin->is_owner && admin->can_kick);
        const ChatMember* plain = memberships.value(4).member(IVAN);
        QVERIFY(plain && !plain->is_admin && !plain->can_kick);
        QVERIFY(memberships.value(1).member(ACCOUNT)->is_owner);
    }

    // The question over every world at once, for each action: the users' counts, the calls
    // that will be made, the skipped pairs and the chats without the right.
    void question_counts_every_world_data() {
        QTest::addColumn<QString>("action_type");
        QTest::addColumn<QString>("question");
        // Who is where, for every chat in one request; the members' rights where one of the
        // users is a member (the chat of 450 in two requests).
        QTest::addColumn<int>("requests");

        const QString users = u"• Иван Петров — в 4 из 7 чатов\n• Анна Смирнова — в 0 из 7 чатов"_s;
        QTest::newRow("remove")
            << u"remove"_s
            << u"Вы уверены, что хотите исключить следующих пользователей:\n\n"_s + users +
                   u"\n\nиз 7 выбранных чатов?\n\nДействий: 3.\n"
                   "Пропускается пар: 8 (не состоит в чате: 8).\n"
                   "Нет прав в чатах: 2 (пар: 3) — «Чат «no right to kick»», «Чат «left chat»»."_s
            << 3;
        QTest::newRow("add")
            << u"add"_s
            << u"Вы уверены, что хотите пригласить следующих пользователей:\n\n"_s + users +
                   u"\n\nв 7 выбранных чатов?\n\nДействий: 6.\n"
                   "Пропускается пар: 4 (уже в чате: 4).\n"
                   "Нет прав в чатах: 2 (пар: 4) — «Чат «no right to invite»», «Чат «left chat»»."_s
            << 1;
        QTest::newRow("admin")
            << u"admin"_s
            << u"Вы уверены, что хотите назначить АДМИНИСТРАТОРАМИ следующих пользователей:\n\n"_s +
                   users +
                   u"\n\nв 7 выбранных чатах?\n\nДействий: 2.\n"
                   "Пропускается пар: 9 (не состоит в чате: 8, уже администратор: 1).\n"
                   "Нет прав в чатах: 2 (пар: 3) — «Чат «no right to kick»», «Чат «left chat»»."_s
            << 3;
    }

    void question_counts_every_world() {
        QFETCH(QString, action_type);
        QFETCH(QString, question);
        QFETCH(int, requests);
        const QList<ChatRecord> chats = start_sandbox(worlds());
        VkBatchCaller reader = caller();
        const PairPlan plan = pair_plan::plan(
            action_type, chats, ivan_and_anna(),
            membership_check::read(reader, action_type, ids_of(chats), {IVAN, ANNA}));
        QCOMPARE(m_sandbox->requests(u"execute"_s).size(), requests);
        QCOMPARE(preview_question::text(action_type, ivan_and_anna(), int(chats.size()), plan)
                     .full_text(),
                 question);
        QCOMPARE(plan.to_send.size() + plan.not_sent.size(), chats.size() * 2);
    }

    // A chat whose read fails is sent unchecked and the question says so; a request that
    // gets no answer leaves every chat unchecked.
    void unread_chats_go_unchecked_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QStringList>("unread");
        QTest::newRow("one chat refused")
            << MEMBERS << Reply::vk_error(15, u"Access denied"_s) << QStringList{u"Чат «member»"_s};
        QTest::newRow("no answer") << u"execute"_s << Reply::drop()
                                   << QStringList{u"Чат «member»"_s, u"Чат «not member»"_s};
    }

    void unread_chats_go_unchecked() {
        QFETCH(QString, method);
        QFETCH(Reply, reply);
        QFETCH(QStringList, unread);
        const QList<ChatRecord> chats = start_sandbox({worlds().at(0), worlds().at(1)});
        m_sandbox->enqueue(method, reply);
        VkBatchCaller reader = caller();
        const ChatMemberships memberships =
            membership_check::read(reader, u"remove"_s, {1, 2}, {IVAN, ANNA});
        const PairPlan plan = pair_plan::plan(u"remove"_s, chats, ivan_and_anna(), memberships);
        QStringList titles;
        for (const ChatRecord& chat : plan.unread_chats)
            titles.append(chat.title);
        QCOMPARE(titles, unread);
        QCOMPARE(plan.to_send.size(), unread.size() * 2);
        QVERIFY(!memberships.value(1).failure.isEmpty());
        const QString question =
            preview_question::text(u"remove"_s, ivan_and_anna(), int(chats.size()), plan)
                .full_text();
        QVERIFY2(question.endsWith(u"Не удалось проверить состав чатов: %1 — «%2»; их пары будут "
                                   "отправлены без проверки."_s.arg(unread.size())
                                       .arg(unread.join(u"», «"_s))),
                 qPrintable(question));
    }

    // Nothing to send: the text says so and asks nothing.
    void nothing_to_send_is_said() {
        const QList<ChatRecord> chats = start_sandbox({worlds().at(1), worlds().at(4)});
        VkBatchCaller reader = caller();
        const UserInfos anna{{ANNA, u"Анна Смирнова"_s}};
        const PairPlan plan = pair_plan::plan(
            u"remove"_s, chats, anna, membership_check::read(reader, u"remove"_s, {1, 2}, {ANNA}));
        QVERIFY(plan.to_send.isEmpty());
        QCOMPARE(preview_question::text(u"remove"_s, anna, 2, plan).full_text(),
                 u"Делать нечего: ни одно действие ничего не изменит.\n\n"
                 "• Анна Смирнова — в 0 из 2 чатов\n\nДействий: 0.\n"
                 "Пропускается пар: 2 (не состоит в чате: 2)."_s);
    }

    void chat_list_carries_the_rights() {
        const QList<ChatRecord> chats = start_sandbox(worlds());

        const ChatAccess& admin = chats.at(2).access;
        QCOMPARE(admin.owner_id, ACCOUNT);
        QCOMPARE(admin.admin_ids, (QList<qint64>{ACCOUNT, IVAN}));
        QVERIFY(admin.rights_known && admin.can_invite && admin.can_promote_users);
        const ChatAccess& plain = chats.at(3).access;
        QCOMPARE(plain.owner_id, OWNER);
        QVERIFY(plain.rights_known && plain.can_invite && !plain.can_promote_users);
        const ChatAccess& no_invite = chats.at(4).access;
        QVERIFY(no_invite.rights_known && !no_invite.can_invite);
    }
};

QTEST_GUILESS_MAIN(TestPairPlan)
#include "test_pair_plan.moc"
