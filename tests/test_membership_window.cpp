#include "chat_actions.h"
#include "chat_loader.h"
#include "chat_presence.h"
#include "membership_model.h"
#include "membership_window.h"
#include "vk_sandbox.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

using vk_sandbox::Chat;
using namespace Qt::StringLiterals;

namespace {

const QString TOKEN = QStringLiteral("tok-where");
constexpr qint64 ACCOUNT = vk_sandbox::ACCOUNT_USER_ID;
constexpr qint64 IVAN = 100001;
constexpr qint64 ANNA = 100002;

Chat chat(const QString& title, qint64 owner, QList<qint64> members, QList<qint64> admins = {}) {
    Chat made;
    made.title = title;
    made.owner_id = owner;
    made.members = std::move(members);
    made.admins = std::move(admins);
    made.admins.prepend(owner);
    made.account_is_admin = owner == ACCOUNT;
    return made;
}

QStringList rows_of(const QAbstractItemModel& model) {
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < model.columnCount(); ++column)
            cells.append(model.index(row, column).data().toString());
        rows.append(cells.join(u'|'));
    }
    return rows;
}

} // namespace

class TestMembershipWindow : public QObject {
    Q_OBJECT

    vk_sandbox::Sandbox m_sandbox;
    VkApiHandle m_api;
    QList<ChatRecord> m_chats;

    VkBatchCaller caller() {
        return VkBatchCaller(
            m_api, [](double) { return true; }, {}, true);
    }

private slots:
    void initTestCase() {
        m_sandbox.start();
        m_sandbox.add_token(TOKEN);
        m_sandbox.add_chat(chat(u"QM офис Москва"_s, ACCOUNT, {ACCOUNT, IVAN}, {IVAN}));
        m_sandbox.add_chat(chat(u"QM склад Тверь"_s, ANNA, {ACCOUNT, IVAN, ANNA}));
        m_sandbox.add_chat(chat(u"QM розница 3"_s, ACCOUNT, {ACCOUNT, 100005}));
        Chat left = chat(u"QM офис Казань"_s, IVAN, {IVAN, ANNA});
        left.account_left = true;
        m_sandbox.add_chat(left);
        for (int index = 0; index < 246; ++index)
            m_sandbox.add_chat(chat(u"Чат %1"_s.arg(index), ACCOUNT, {ACCOUNT}));
        m_sandbox.add_chat(chat(u"Последний чат"_s, ACCOUNT, {ACCOUNT, ANNA}));
        m_api = std::make_shared<VkApiClient>(TOKEN, m_sandbox.api_url());
        VkBatchCaller listing = caller();
        load_chat_conversations(listing, [this](const ConversationPage& page) {
            m_chats += ChatLoader::group_chats(page.items);
        });
    }

    void init() { m_sandbox.clear_requests(); }

    // 251 chats in one request of three calls; the table names the chats where the users
    // are, with the owner and the admins marked, and says what it could not see.
    void shows_where_the_users_are() {
        QList<qint64> ids;
        for (const ChatRecord& record : std::as_const(m_chats))
            ids.append(record.id);
        VkBatchCaller reader = caller();
        QList<int> progress;
        const UserPresence presence = chat_presence::read(
            reader, ids, {IVAN, ANNA}, [&](int read, int) { progress.append(read); });
        QCOMPARE(m_sandbox.requests(u"execute"_s).size(), 1);
        QCOMPARE(m_sandbox.requests(u"messages.getChat"_s).size(), 3);
        QCOMPARE(progress, QList<int>{251});
        QCOMPARE(presence.chats_left, QList<qint64>{4});

        MembershipWindow window({{}, [] {
                                     return QRect(0, 0, 800, 600);
                                 }});
        window.show_progress(100, 251);
        auto* status = window.findChild<QLabel*>(u"membership_status"_s);
        QCOMPARE(status->text(), u"Читаю состав чатов: 100 из 251..."_s);
        QVERIFY(!window.findChild<QPushButton*>(u"tick_chats"_s)->isEnabled());
        window.show_presence(m_chats, {{IVAN, u"Иван Петров"_s}, {ANNA, u"Анна Смирнова"_s}},
                             presence, false);
        QCOMPARE(rows_of(*window.model()),
                 (QStringList{u"QM офис Москва|администратор|"_s,
                              u"QM склад Тверь|состоит|владелец"_s, u"Последний чат||состоит"_s}));
        QCOMPARE(status->text(), u"Чатов, где состоят пользователи: 3 из 251. Аккаунт не "
                                 "состоит в чатах: 1."_s);
        QVERIFY(window.width() <= 800 && window.height() <= 600);

        // The filter narrows what "Отметить эти чаты" ticks.
        auto* table = window.findChild<QTableView*>(u"membership_table"_s);
        window.findChild<QLineEdit*>(u"membership_filter"_s)->setText(u"qm"_s);
        QCOMPARE(table->model()->rowCount(), 2);
        QSignalSpy ticks(&window, &MembershipWindow::tick_requested);
        window.findChild<QPushButton*>(u"tick_chats"_s)->click();
        QCOMPARE(ticks.size(), 1);
        QCOMPARE(ticks.first().first().value<QList<qint64>>(), (QList<qint64>{1, 2}));
    }

    // 2,500 chats go in one request, a body far over 8 KiB, as VK takes it.
    void reads_many_chats_in_one_request() {
        vk_sandbox::Sandbox sandbox;
        sandbox.start();
        sandbox.add_token(TOKEN);
        QList<qint64> ids;
        for (int index = 0; index < 2500; ++index)
            ids.append(sandbox.add_chat(
                chat(u"Чат %1"_s.arg(index), ACCOUNT, {ACCOUNT, index == 2499 ? IVAN : ANNA})));
        VkBatchCaller reader(
            std::make_shared<VkApiClient>(TOKEN, sandbox.api_url()), [](double) { return true; },
            {}, true);
        const UserPresence presence = chat_presence::read(reader, ids, {IVAN});
        QCOMPARE(sandbox.requests(u"execute"_s).size(), 1);
        QCOMPARE(presence.members_by_chat.keys(), QList<qint64>{2500});
        QVERIFY(presence.chats_unread.isEmpty());
    }

    void saves_the_table_as_csv() {
        UserPresence presence;
        presence.members_by_chat.insert(1, {IVAN});
        presence.members_by_chat.insert(2, {IVAN, ANNA});
        QTemporaryDir folder;
        const QString path = folder.filePath(u"где.csv"_s);
        MembershipWindow window({[&](QWidget*, const QString&) { return path; },
                                 [] {
                                     return QRect(0, 0, 800, 600);
                                 }});
        window.show_presence(m_chats, {{IVAN, u"Иван Петров"_s}, {ANNA, u"=Анна"_s}}, presence,
                             false);
        window.findChild<QPushButton*>(u"save_csv"_s)->click();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
        QCOMPARE(QString::fromUtf8(bytes.mid(3)),
                 u"ID чата;Чат;Иван Петров (id100001);'=Анна (id100002)\r\n"
                 "1;QM офис Москва;администратор;\r\n"
                 "2;QM склад Тверь;состоит;владелец\r\n"_s);
    }
};

QTEST_MAIN(TestMembershipWindow)
#include "test_membership_window.moc"
