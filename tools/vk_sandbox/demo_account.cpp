// The demo account that the vk_sandbox program serves: the same on every run.
#include "vk_sandbox.h"

#include <QStringList>
#include <array>

namespace vk_sandbox {

namespace {

constexpr qint64 FIRST_USER_ID = 100001;
// Large chats are filled up with members who are none of the demo's users.
constexpr qint64 FIRST_FILLER_ID = 900001;
constexpr int LARGE_CHAT_EVERY = 60;
constexpr int LARGE_CHAT_AT = 41;
constexpr qsizetype LARGE_CHAT_MEMBERS = 450;

struct Name {
    const char* russian;
    const char* latin;
};

// Five first names of each gender with five surnames of the same gender make 50 users.
constexpr std::array<Name, 5> MEN{{{"Иван", "ivan"},
                                   {"Алексей", "alexey"},
                                   {"Дмитрий", "dmitry"},
                                   {"Сергей", "sergey"},
                                   {"Андрей", "andrey"}}};
constexpr std::array<Name, 5> MEN_SURNAMES{{{"Петров", "petrov"},
                                            {"Смирнов", "smirnov"},
                                            {"Кузнецов", "kuznetsov"},
                                            {"Попов", "popov"},
                                            {"Васильев", "vasiliev"}}};
constexpr std::array<Name, 5> WOMEN{{{"Анна", "anna"},
                                     {"Мария", "maria"},
                                     {"Елена", "elena"},
                                     {"Ольга", "olga"},
                                     {"Наталья", "natalia"}}};
constexpr std::array<Name, 5> WOMEN_SURNAMES{{{"Петрова", "petrova"},
                                              {"Смирнова", "smirnova"},
                                              {"Кузнецова", "kuznetsova"},
                                              {"Попова", "popova"},
                                              {"Васильева", "vasilieva"}}};

constexpr std::array<const char*, 12> CITIES{
    "Москва", "Казань",   "Самара",    "Пермь",   "Тверь",  "Омск",
    "Томск",  "Владимир", "Ярославль", "Воронеж", "Тюмень", "Сочи",
};

// Titles cycle through these; {c} is a city, {n} a number. The markers appear at the start,
// in the middle and at the end, in their own small-letter form and capitalised (which the
// program files under "Прочие"), some titles carry two markers, some none.
constexpr std::array<const char*, 12> TITLE_PATTERNS{
    "QM офис {c}",
    "QM розница — магазин №{n}",
    "QM склад {c}, смена {n}",
    "Бариста {c}: QM кофейни",
    "Бухгалтерия QM офис {n}",
    "Команда QM розница {c}",
    "QM Офис {c}",
    "QM Розница {n}",
    "QM Склад {c}",
    "QM Кофейни {c} {n}",
    "Чат {c} №{n}",
    "QM склад и QM офис {c}",
};

void add_people(Sandbox& sandbox, const std::array<Name, 5>& firsts,
                const std::array<Name, 5>& lasts, qint64& next_id) {
    for (const Name& last : lasts) {
        for (const Name& first : firsts) {
            sandbox.add_user({next_id++, QString::fromUtf8(first.russian),
                              QString::fromUtf8(last.russian),
                              QString::fromLatin1(first.latin) + QLatin1Char('.') +
                                  QString::fromLatin1(last.latin)});
        }
    }
}

Chat demo_chat(int index, qint64 user_count) {
    const int round = index / static_cast<int>(TITLE_PATTERNS.size());
    QString title = QString::fromUtf8(TITLE_PATTERNS.at(index % TITLE_PATTERNS.size()));
    title.replace(QStringLiteral("{c}"), QString::fromUtf8(CITIES.at(round % CITIES.size())));
    title.replace(QStringLiteral("{n}"), QString::number(round + 1));

    Chat chat;
    chat.title = title;
    chat.members.append(ACCOUNT_USER_ID);
    // Stepping by 13, prime to the number of users, never picks the same user twice.
    const int invited = 3 + index % 10;
    for (int k = 0; k < invited; ++k)
        chat.members.append(FIRST_USER_ID + (index * 7 + k * 13) % user_count);
    if (index % LARGE_CHAT_EVERY == LARGE_CHAT_AT) {
        for (qint64 filler = FIRST_FILLER_ID; chat.members.size() < LARGE_CHAT_MEMBERS; ++filler)
            chat.members.append(filler);
    }
    chat.account_is_admin = index % 25 != 7;
    chat.members_may_invite = index % 50 == 7;
    if (index % 50 == 32) {
        chat.account_left = true;
        chat.account_is_admin = false;
        chat.members.removeAll(ACCOUNT_USER_ID);
    }
    chat.owner_id = chat.account_is_admin ? ACCOUNT_USER_ID : chat.members.at(1);
    chat.admins = {chat.owner_id};
    return chat;
}

} // namespace

void Sandbox::seed_demo_account(const QString& token, int chat_count) {
    add_token(token);
    add_user({ACCOUNT_USER_ID, QStringLiteral("Демо"), QStringLiteral("Оператор"),
              QStringLiteral("demo.operator")});
    qint64 next_id = FIRST_USER_ID;
    add_people(*this, MEN, MEN_SURNAMES, next_id);
    add_people(*this, WOMEN, WOMEN_SURNAMES, next_id);
    const qint64 user_count = next_id - FIRST_USER_ID;

    const QList<Group> groups{
        {200001, QStringLiteral("Quillmar"), QStringLiteral("quillmar")},
        {200002, QStringLiteral("Кофейни QM"), QStringLiteral("qm_coffee")},
        {200003, QStringLiteral("QM склад: объявления"), QStringLiteral("qm_sklad")},
    };
    for (const Group& group : groups)
        add_group(group);

    // Conversations with users and groups sit between the first chats, as in a real list.
    for (int index = 0; index < chat_count; ++index) {
        add_chat(demo_chat(index, user_count));
        if (index >= DEMO_CHAT_COUNT)
            continue;
        if (index % 40 == 19)
            add_user_conversation(FIRST_USER_ID + (index / 40) * 5);
        if (index % 120 == 59)
            add_group_conversation(groups.at(index / 120).id);
    }
}

} // namespace vk_sandbox
