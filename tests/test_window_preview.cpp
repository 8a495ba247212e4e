#include "membership_model.h"
#include "membership_window.h"
#include "run_report.h"
#include "run_report_format.h"
#include "window_test_support.h"

#include <QDir>
#include <QRegularExpression>

using namespace window_test;
using vk_sandbox::Chat;
using namespace Qt::StringLiterals;

namespace {

const QString TOKEN = QStringLiteral("preview-test-token");
const QString REMOVE = QStringLiteral("messages.removeChatUser");
constexpr qint64 ACCOUNT = vk_sandbox::ACCOUNT_USER_ID;
constexpr qint64 IVAN = 100001;
constexpr qint64 ANNA = 100002;
constexpr qint64 OWNER = 100009;

Chat chat(const QString& title, QList<qint64> members, bool account_admin = true) {
    Chat made;
    made.title = title;
    made.account_is_admin = account_admin;
    made.owner_id = account_admin ? ACCOUNT : OWNER;
    made.admins = {made.owner_id};
    made.members = {ACCOUNT, OWNER};
    made.members += members;
    return made;
}

// Each pair line of the run's report: "chat:user outcome\treason".
QStringList report_pairs() {
    const QDir folder(RunReport::default_dir());
    const QStringList reports = folder.entryList({u"*.txt"_s});
    if (reports.size() != 1)
        return {};
    const auto parsed = run_report_format::read(folder.filePath(reports.first()), nullptr);
    QStringList pairs;
    for (const QStringList& fields : parsed ? parsed->pairs : QList<QStringList>())
        pairs.append(fields.at(1) + u':' + fields.at(3) + u' ' + fields.at(5) + u'\t' +
                     fields.at(6));
    return pairs;
}

// The reconciliation lines of the run's report.
QStringList report_notes() {
    const QDir folder(RunReport::default_dir());
    const QStringList reports = folder.entryList({u"*.txt"_s});
    QFile file(reports.size() == 1 ? folder.filePath(reports.first()) : QString());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n').filter(QRegularExpression(u"^Сверка"_s));
}

} // namespace

// A command with membership checked first, through the window as the operator runs it.
class TestWindowPreview : public QObject, private WindowFixture {
    Q_OBJECT

    void open_window(const QList<Chat>& chats, const QList<qint64>& targets) {
        for (const Chat& made : chats)
            env->sandbox.add_chat(made);
        QVERIFY(WindowTestEnvironment::save_plain_token(TOKEN));
        make_session_window(session, window, probe.seams());
        QTRY_COMPARE(chat_tabs(*window).chats().size(), chats.size());
        QTRY_COMPARE(QApplication::overrideCursor(), nullptr);
        chat_tabs(*window).tabs()->setCurrentIndex(0);
        chat_tabs(*window).set_all_checked_on_current_tab(true);
        QVERIFY(resolve_targets(*session, targets));
        QTRY_COMPARE(QApplication::overrideCursor(), nullptr);
        env->sandbox.clear_requests();
    }

private slots:
    void initTestCase() { qputenv("QUILLMAR_VK_PREVIEW", "1"); }

    void init() {
        QVERIFY(new_environment());
        probe = WindowProbe{};
        env->sandbox.add_token(TOKEN);
        env->sandbox.add_user({IVAN, u"Иван"_s, u"Петров"_s, {}});
        env->sandbox.add_user({ANNA, u"Анна"_s, u"Смирнова"_s, {}});
        env->sandbox.add_user({OWNER, u"Олег"_s, u"Попов"_s, {}});
    }

    void cleanup() { window.reset(); }
    void cleanupTestCase() { environments.clear(); }

    // The question counts what will happen; the run sends only what can change something;
    // the results and the report hold every pair, the held-back ones with their reasons.
    void removal_sends_only_useful_pairs() {
        Chat left = chat(u"QM офис 4"_s, {IVAN});
        left.account_left = true;
        left.members.removeAll(ACCOUNT);
        open_window({chat(u"QM офис 1"_s, {IVAN}), chat(u"QM офис 2"_s, {}),
                     chat(u"QM офис 3"_s, {IVAN}, false), left},
                    {IVAN, ANNA});
        MessageBoxAnswerer answerer(QMessageBox::Yes);
        button(*window, "remove_user_btn")->click();
        QTRY_VERIFY_WITH_TIMEOUT(answerer.titles().contains(u"Результаты"_s), 15000);
        QTRY_VERIFY(!session->bulk().run().busy());

        QCOMPARE(answerer.seen[0].title, u"Подтверждение действия"_s);
        QCOMPARE(answerer.seen[0].text,
                 u"Вы уверены, что хотите исключить следующих пользователей:\n\n"
                 "• Иван Петров — в 2 из 4 чатов\n• Анна Смирнова — в 0 из 4 чатов\n\n"
                 "из 4 выбранных чатов?\n\nДействий: 1.\n"
                 "Пропускается пар: 4 (не состоит в чате: 4).\n"
                 "Нет прав в чатах: 2 (пар: 3) — «QM офис 3», «QM офис 4»."_s);
        QStringList sent;
        for (const auto& call : env->sandbox.requests(REMOVE))
            sent.append(call.params.value(u"chat_id"_s) + u':' + call.params.value(u"member_id"_s));
        QCOMPARE(sent, QStringList{u"1:100001"_s});
        QVERIFY(answerer.seen[1].text.startsWith(
            u"Выполнено: 1, пропущено: 4, ошибок: 3, не выполнено: 0, всего: 8."_s));
        const QString checked = u" (по данным VK перед запуском)"_s;
        QCOMPARE(report_pairs(),
                 (QStringList{
                     u"1:100002 пропущено\tне состоит в чате"_s,
                     u"2:100001 пропущено\tне состоит в чате"_s,
                     u"2:100002 пропущено\tне состоит в чате"_s,
                     u"3:100001 ошибка\tнет прав исключить этого пользователя"_s + checked,
                     u"3:100002 пропущено\tне состоит в чате"_s,
                     u"4:100001 ошибка\tнет прав: аккаунт не состоит в этом чате"_s + checked,
                     u"4:100002 ошибка\tнет прав: аккаунт не состоит в этом чате"_s + checked,
                     u"1:100001 выполнено\t"_s,
                 }));
    }

    // "Повторить неудачные" does not send again what VK said the account may not do.
    void retry_skips_what_the_account_may_not_do() {
        open_window({chat(u"QM офис 1"_s, {IVAN}), chat(u"QM офис 2"_s, {IVAN}, false)}, {IVAN});
        MessageBoxAnswerer answerer(QMessageBox::Yes);
        answerer.results_choices = {"retry_failed"};
        button(*window, "remove_user_btn")->click();
        QTRY_VERIFY_WITH_TIMEOUT(answerer.titles().contains(u"Информация"_s), 15000);
        QCOMPARE(answerer.seen.last().text,
                 u"Повторять нечего: на эти действия у аккаунта нет прав (по данным VK перед "
                 "запуском)."_s);
        QTRY_VERIFY(!session->gate().busy());
        QCOMPARE(env->sandbox.requests(REMOVE).size(), 1);
    }

    // Every pair would change nothing: the box says so, asks nothing, and nothing runs.
    void nothing_to_do_asks_nothing() {
        open_window({chat(u"QM офис 1"_s, {})}, {IVAN});
        MessageBoxAnswerer answerer(QMessageBox::Yes);
        button(*window, "remove_user_btn")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!answerer.seen.isEmpty(), 15000);
        QTRY_VERIFY(!session->gate().busy());
        QCOMPARE(answerer.seen[0].icon, QMessageBox::Information);
        QVERIFY(!answerer.seen[0].buttons.contains(u"Да"_s));
        QVERIFY(answerer.seen[0].text.startsWith(u"Делать нечего"_s));
        QCOMPARE(env->sandbox.requests(REMOVE).size(), 0);
        QCOMPARE(answerer.seen.size(), 1);
        QCOMPARE(status_text(*window), u"Статус: делать нечего."_s);
    }

    // A request lost on its way back leaves its pairs unknown; before the run ends they are
    // checked against VK's membership, in the results and as reconciliation lines of the
    // report.
    void lost_request_is_reconciled_with_vk() {
        qputenv("QUILLMAR_VK_PREVIEW", "0");
        qputenv("QUILLMAR_VK_BATCH", "1");
        open_window({chat(u"QM офис 1"_s, {IVAN}), chat(u"QM офис 2"_s, {})}, {IVAN});
        env->sandbox.enqueue(u"execute"_s, vk_sandbox::Reply::drop());
        MessageBoxAnswerer answerer(QMessageBox::Yes);
        button(*window, "remove_user_btn")->click();
        QTRY_VERIFY_WITH_TIMEOUT(answerer.titles().contains(u"Результаты"_s), 15000);
        QTRY_VERIFY(!session->bulk().run().busy());
        qputenv("QUILLMAR_VK_PREVIEW", "1");
        qputenv("QUILLMAR_VK_BATCH", "0");

        // The request went once; the membership read after it.
        QCOMPARE(env->sandbox.requests(u"execute"_s).size(), 2);
        QCOMPARE(env->sandbox.requests(u"messages.getChat"_s).size(), 1);
        QVERIFY2(answerer.seen.last().text.contains(
                     u"Выполнено: 1, пропущено: 0, ошибок: 1, не выполнено: 0, всего: 2."_s),
                 qPrintable(answerer.seen.last().text));
        QStringList pairs = report_pairs();
        for (QString& pair : pairs)
            pair = pair.section(u" ("_s, 0, 0); // VK's own words left out
        QCOMPARE(pairs, (QStringList{u"1:100001 ошибка\tрезультат неизвестен"_s,
                                     u"2:100001 ошибка\tрезультат неизвестен"_s}));
        QCOMPARE(report_notes(),
                 (QStringList{u"Сверка с VK: чат 1 «QM офис 1», пользователь 100001 Иван Петров: "
                              "не выполнено — по сверке с VK: всё ещё в чате"_s,
                              u"Сверка с VK: чат 2 «QM офис 2», пользователь 100001 Иван Петров: "
                              "выполнено — по сверке с VK: не состоит в чате"_s}));
    }

    // VK could not be read at the run's end: "Проверить по VK" in the results checks the
    // pairs still unknown against VK's membership now, updating the rows and the report;
    // signed out, it says a sign-in is needed and reads nothing.
    void unknown_results_are_checked_from_the_results_window_data() {
        QTest::addColumn<bool>("signed_out");
        QTest::newRow("signed in") << false;
        QTest::newRow("signed out") << true;
    }

    void unknown_results_are_checked_from_the_results_window() {
        QFETCH(bool, signed_out);
        qputenv("QUILLMAR_VK_PREVIEW", "0");
        qputenv("QUILLMAR_VK_BATCH", "1");
        open_window({chat(u"QM офис 1"_s, {IVAN}), chat(u"QM офис 2"_s, {})}, {IVAN});
        env->sandbox.enqueue(u"execute"_s, vk_sandbox::Reply::drop());
        env->sandbox.enqueue(u"execute"_s, vk_sandbox::Reply::vk_error(100, u"read failed"_s));
        MessageBoxAnswerer answerer(QMessageBox::Yes);
        answerer.results_choices = {"open"};
        button(*window, "remove_user_btn")->click();
        QTRY_VERIFY_WITH_TIMEOUT(answerer.titles().contains(u"Результаты"_s), 15000);
        QTRY_VERIFY(!session->bulk().run().busy());
        QCOMPARE(env->sandbox.requests(u"execute"_s).size(), 2);
        QCOMPARE(report_notes(), QStringList());
        RunResultsWindow* results = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* candidate = qobject_cast<RunResultsWindow*>(widget))
                results = candidate;
        }
        QVERIFY(results);
        QCOMPARE(results->model()->counts().failed, 2);
        auto* check = results->findChild<QPushButton*>(u"check_with_vk"_s);
        QVERIFY(check && check->isVisibleTo(results) && check->isEnabled());

        if (signed_out) {
            action(*window, "logout_action")->trigger();
            check->click();
            QTRY_VERIFY(answerer.titles().contains(u"Нужен вход в VK"_s));
            QCOMPARE(answerer.seen.last().text,
                     u"Чтобы проверить результаты по VK, войдите в VK: «Авторизоваться через "
                     "VK»."_s);
            QTest::qWait(50);
            QCOMPARE(env->sandbox.requests(u"execute"_s).size(), 2);
            QCOMPARE(results->model()->counts().failed, 2);
            QCOMPARE(report_notes(), QStringList());
            QVERIFY(check->isEnabled()); // to try again once signed in
            qputenv("QUILLMAR_VK_PREVIEW", "1");
            qputenv("QUILLMAR_VK_BATCH", "0");
            return;
        }
        check->click();
        QTRY_VERIFY_WITH_TIMEOUT(env->sandbox.requests(u"execute"_s).size() == 3, 15000);
        QTRY_VERIFY(!session->gate().busy());
        qputenv("QUILLMAR_VK_PREVIEW", "1");
        qputenv("QUILLMAR_VK_BATCH", "0");
        QTRY_COMPARE(results->model()->counts(), (PairCounts{1, 0, 1, 0}));
        QCOMPARE(results->findChild<QLabel*>(u"summary"_s)->text(),
                 u"Выполнено: 1, пропущено: 0, ошибок: 1, не выполнено: 0, всего: 2."_s);
        QStringList reasons;
        for (int row = 0; row < results->model()->rowCount(); ++row)
            reasons.append(results->model()
                               ->index(row, RunResultsModel::ReasonColumn)
                               .data()
                               .toString()
                               .section(u" ("_s, 0, 0)); // what the lost request said left out
        QCOMPARE(reasons, (QStringList{u"по сверке с VK: всё ещё в чате"_s,
                                       u"по сверке с VK: не состоит в чате"_s}));
        QCOMPARE(report_notes(),
                 (QStringList{u"Сверка с VK: чат 1 «QM офис 1», пользователь 100001 Иван Петров: "
                              "не выполнено — по сверке с VK: всё ещё в чате"_s,
                              u"Сверка с VK: чат 2 «QM офис 2», пользователь 100001 Иван Петров: "
                              "выполнено — по сверке с VK: не состоит в чате"_s}));
        QVERIFY(!check->isVisibleTo(results)); // nothing unknown is left
    }

    // "Где состоят пользователи" reads every chat of the account, not just the ticked ones,
    // and ticks the chats the users are in.
    void where_members_ticks_their_chats() {
        open_window({chat(u"QM офис 1"_s, {IVAN}), chat(u"QM склад 2"_s, {}),
                     chat(u"QM офис 3"_s, {IVAN, ANNA}, false)},
                    {IVAN, ANNA});
        chat_tabs(*window).set_all_checked_on_current_tab(false);
        chat_tabs(*window).tick_chats({2});
        MessageBoxAnswerer answerer;
        QVERIFY(button(*window, "where_members_btn")->isEnabled());
        button(*window, "where_members_btn")->click();
        auto* where = window->findChild<MembershipWindow*>();
        QVERIFY(where);
        QTRY_VERIFY_WITH_TIMEOUT(!session->gate().busy(), 15000);
        QCOMPARE(where->model()->rowCount(), 2);
        QCOMPARE(where->model()->index(1, 0).data().toString(), u"QM офис 3"_s);
        QCOMPARE(where->model()->index(1, 1).data().toString(), u"состоит"_s);
        QCOMPARE(where->model()->headerData(2, Qt::Horizontal).toString(), u"Анна Смирнова"_s);
        QCOMPARE(env->sandbox.requests(u"messages.getChat"_s).size(), 1);
        button(*where, "tick_chats")->click();
        QList<qint64> ticked;
        for (const ChatRecord& record : chat_tabs(*window).selected_chats())
            ticked.append(record.id);
        std::sort(ticked.begin(), ticked.end());
        QCOMPARE(ticked, (QList<qint64>{1, 2, 3}));
        where->close();
    }
};

QUILLMAR_WINDOW_TEST_MAIN(TestWindowPreview)
#include "test_window_preview.moc"
