#include "captcha_dialog.h"
#include "chat_list_model.h"
#include "run_report.h"
#include "window_test_support.h"

#include <QDir>
#include <QFileDialog>
#include <QJsonDocument>
#include <QListView>

using namespace window_test;
using vk_sandbox::Reply;
using namespace Qt::StringLiterals;

// What a run leaves for the operator beyond its result box: a report file however it ended,
// an estimate before it, its pace during it, VK's captcha answered in the middle of it; and the
// window's own help around it: ticks kept across a reload, a mistyped link said under the field.
namespace {

const QString TOKEN = QStringLiteral("record-test-token");
const QString REMOVE = QStringLiteral("messages.removeChatUser");
const QString RESOLVE = QStringLiteral("utils.resolveScreenName");

// A conversations page of group chats with these ids, titled as open_window titles them.
QJsonObject chats_page(const QList<qint64>& ids) {
    QJsonArray items;
    for (const qint64 id : ids)
        items.append(QJsonObject{
            {u"conversation"_s,
             QJsonObject{{u"peer"_s, QJsonObject{{u"type"_s, u"chat"_s}, {u"local_id"_s, id}}},
                         {u"chat_settings"_s,
                          QJsonObject{{u"title"_s, QStringLiteral("QM офис %1").arg(id)}}}}}});
    return {{u"count"_s, items.size()}, {u"items"_s, items}};
}

// The (chat, member) of each removal the sandbox was asked for, in order.
QList<std::pair<QString, QString>> removals(const vk_sandbox::Sandbox& sandbox) {
    QList<std::pair<QString, QString>> pairs;
    for (const auto& request : sandbox.requests(REMOVE))
        pairs.append({request.params.value(u"chat_id"_s), request.params.value(u"member_id"_s)});
    return pairs;
}

// Answers boxes with "Да", closes results windows, and answers each "Проверка VK" with the
// next key ("" presses "Остановить операцию", "close" closes the window, "wait" leaves it
// open).
class CaptchaAnswerer : public MessageBoxAnswerer {
public:
    explicit CaptchaAnswerer(QStringList keys)
        : MessageBoxAnswerer(QMessageBox::Yes), keys(std::move(keys)) {}

    QStringList keys;
    int captchas = 0;
    bool pictures_shown = true;

    void window_opened(QWidget* window) override {
        auto* dialog = qobject_cast<CaptchaDialog*>(window);
        if (!dialog)
            return MessageBoxAnswerer::window_opened(window);
        ++captchas;
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), u"Проверка VK"_s);
        const auto* picture = dialog->findChild<QLabel*>(u"captcha_picture"_s);
        pictures_shown = pictures_shown && !picture->pixmap().isNull();
        const QString key = keys.isEmpty() ? QString() : keys.takeFirst();
        if (key == u"wait")
            return;
        if (key == u"close") {
            dialog->close();
        } else if (key.isEmpty()) {
            dialog->findChild<QPushButton*>(u"captcha_stop_btn"_s)->click();
        } else {
            dialog->findChild<QLineEdit*>(u"captcha_key_edit"_s)->setText(key);
            dialog->findChild<QPushButton*>(u"captcha_send_btn"_s)->click();
        }
    }
};

// Answers "Повторить неудачные" with the next caption of `choices` and keeps what each of
// those questions said; every other box as MessageBoxAnswerer does.
class RetryAnswerer : public MessageBoxAnswerer {
public:
    explicit RetryAnswerer(QStringList choices)
        : MessageBoxAnswerer(QMessageBox::Yes), choices(std::move(choices)) {}

    QStringList choices;
    QList<test_support::BoxSeen> retry_questions;

    int pick(const test_support::BoxSeen& box, int escape) override {
        if (!box.text.startsWith(u"Повторить неудачные"_s))
            return MessageBoxAnswerer::pick(box, escape);
        retry_questions.append(box);
        const qsizetype index = box.buttons.indexOf(choices.value(retry_questions.size() - 1));
        return index < 0 ? escape : int(index);
    }
};

QStringList report_files() {
    return QDir(RunReport::default_dir()).entryList({u"*.txt"_s}, QDir::Files, QDir::Name);
}

QStringList report_lines() {
    const QStringList files = report_files();
    if (files.size() != 1)
        return {};
    return test_support::read_lines(QDir(RunReport::default_dir()).filePath(files.first()));
}

} // namespace

class TestWindowRunRecord : public QObject, private WindowFixture {
    Q_OBJECT

    void open_window(int chats) {
        for (int index = 0; index < chats; ++index)
            env->sandbox.add_chat(
                {0, QStringLiteral("QM офис %1").arg(index + 1), 0, {11, 12}, {}, true});
        QVERIFY(WindowTestEnvironment::save_plain_token(TOKEN));
        make_session_window(session, window, probe.seams());
        QTRY_COMPARE(chat_tabs(*window).chats().size(), chats);
        QTRY_VERIFY(!session->gate().busy());
        chat_tabs(*window).tabs()->setCurrentIndex(0);
        chat_tabs(*window).set_all_checked_on_current_tab(true);
        session->targets()._process_links_list({u"vk.com/id11"_s, u"vk.com/id12"_s});
        QTRY_VERIFY(!session->gate().busy());
        env->sandbox.clear_requests();
    }

private slots:
    void init() {
        QVERIFY(new_environment());
        env->sandbox.add_token(TOKEN);
        for (const qint64 id : {11, 12})
            env->sandbox.add_user(
                {id, QStringLiteral("Имя%1").arg(id), QStringLiteral("Фамилия"), {}});
    }

    void cleanup() { window.reset(); }

    void cleanupTestCase() { environments.clear(); }

    // A finished run: one report with a line per pair and the totals; the question says how
    // much work it is.
    void finished_run_leaves_its_report() {
        open_window(2);
        env->sandbox.enqueue(REMOVE, Reply::vk_error(935, u"User not found in chat"_s));
        MessageBoxAnswerer answerer(QMessageBox::Yes);
        button(*window, "remove_user_btn")->click();
        QTRY_VERIFY_WITH_TIMEOUT(answerer.titles().contains(u"Результаты"_s), 15000);
        QTRY_VERIFY(!session->gate().busy());
        const QString estimate = answerer.seen.first().informative;

        QVERIFY2(estimate.startsWith(u"4 действи"_s), qPrintable(estimate));
        const QStringList lines = report_lines();
        QVERIFY2(lines.size() >= 5, qPrintable(lines.join(u'\n')));
        QCOMPARE(lines.filter(u"не состоит в чате"_s).size(), 1);
        QVERIFY(lines.join(u'\n').contains(
            u"Выполнено: 3, пропущено: 1, ошибок: 0, не выполнено: 0, всего: 4."_s));
        QCOMPARE(WindowTestEnvironment::log_messages(u"INFO"_s, u"run_report"_s).size(), 1);
    }

    // "Повторить неудачные" asks again and sends exactly the failed pairs, not the done or
    // skipped ones.
    void retry_sends_exactly_the_failed_pairs() {
        open_window(2); // pairs: (1, 11), (1, 12), (2, 11), (2, 12)
        env->sandbox.enqueue(REMOVE, Reply::ok(1));
        env->sandbox.enqueue(REMOVE, Reply::vk_error(925, u"You are not admin of this chat"_s));
        env->sandbox.enqueue(REMOVE, Reply::vk_error(15, u"Access denied"_s));
        env->sandbox.enqueue(REMOVE, Reply::vk_error(935, u"User not found in chat"_s));
        MessageBoxAnswerer answerer(QMessageBox::Yes);
        answerer.results_choices = {"retry_failed"};
        button(*window, "remove_user_btn")->click();
        QTRY_VERIFY_WITH_TIMEOUT(answerer.titles().count(u"Результаты"_s) == 2, 15000);
        QTRY_VERIFY(!session->gate().busy());

        const auto sent = removals(env->sandbox);
        QCOMPARE(sent.size(), 6);
        QCOMPARE(sent.mid(4), (QList{sent.at(1), sent.at(2)}));
        QCOMPARE(answerer.titles(), (QStringList{u"Подтверждение действия"_s, u"Результаты"_s,
                                                 u"Подтверждение действия"_s, u"Результаты"_s}));
        QCOMPARE(answerer.seen[2].text, u"Повторить неудачные действия (исключение)?\n\n"
                                        u"Действий: 2 (пользователей: 2, чатов: 2)."_s);
        QVERIFY(answerer.seen[3].text.startsWith(
            u"Выполнено: 2, пропущено: 0, ошибок: 0, не выполнено: 0, всего: 2.\n"_s));
        QCOMPARE(report_files().size(), 2); // each run its own report
    }

    // "Повторить неудачные" counts the pairs whose result is unknown (a request lost on its
    // way back), offers to check them against VK first, and the new run names them as sent
    // again. Chat 1 of users 11 and 12: the first removal answers `first`, the second
    // `second` (a lost answer stops the run, the check after it cannot read the chat).
    void retry_names_pairs_of_unknown_result_data() {
        QTest::addColumn<int>("first");        // VK's error code, 0 for done
        QTest::addColumn<bool>("second_lost"); // else error 925
        // What the check against VK finds of user 12 in chat 1, when the operator asks for it.
        QTest::addColumn<bool>("check_finds_removed");
        QTest::addColumn<QStringList>("choices");
        QTest::addColumn<QStringList>("questions");
        QTest::addColumn<QList<qint64>>("resent");
        QTest::addColumn<QList<qint64>>("marked");
        const QString retry = u"Повторить неудачные действия (исключение)?\n\n"_s;
        const QString two = u"Действий: 2 (пользователей: 2, чатов: 1)."_s;
        const QString one = u"Действий: 1 (пользователей: 1, чатов: 1)."_s;
        const QString unknown =
            u"\nИз них с неизвестным результатом: 1. VK мог уже выполнить их, и они будут "
            u"отправлены ещё раз; «Проверить по VK» сначала узнает, что уже сделано."_s;
        QTest::newRow("all failed known")
            << 15 << false << false << QStringList{u"Да"_s} << QStringList{retry + two}
            << QList<qint64>{11, 12} << QList<qint64>{};
        QTest::newRow("some unknown")
            << 15 << true << false << QStringList{u"Да"_s} << QStringList{retry + two + unknown}
            << QList<qint64>{11, 12} << QList<qint64>{12};
        QTest::newRow("only unknown")
            << 0 << true << false << QStringList{u"Да"_s} << QStringList{retry + one + unknown}
            << QList<qint64>{12} << QList<qint64>{12};
        QTest::newRow("checked first: VK had done it")
            << 15 << true << true << QStringList{u"Проверить по VK"_s, u"Да"_s}
            << QStringList{retry + two + unknown, retry + one} << QList<qint64>{11}
            << QList<qint64>{};
        QTest::newRow("checked first: VK had not")
            << 15 << true << false << QStringList{u"Проверить по VK"_s, u"Да"_s}
            << QStringList{retry + two + unknown, retry + two} << QList<qint64>{11, 12}
            << QList<qint64>{};
    }

    void retry_names_pairs_of_unknown_result() {
        QFETCH(int, first);
        QFETCH(bool, second_lost);
        QFETCH(bool, check_finds_removed);
        QFETCH(QStringList, choices);
        QFETCH(QStringList, questions);
        QFETCH(QList<qint64>, resent);
        QFETCH(QList<qint64>, marked);
        open_window(1);
        env->sandbox.enqueue(REMOVE,
                             first ? Reply::vk_error(first, u"Access denied"_s) : Reply::ok(1));
        env->sandbox.enqueue(REMOVE, second_lost ? Reply::drop()
                                                 : Reply::vk_error(925, u"You are not admin"_s));
        const QString get_chat = u"messages.getChat"_s;
        if (second_lost) // the run's own check after the lost answer
            env->sandbox.enqueue(get_chat, Reply::vk_error(100, u"Internal error"_s));
        if (check_finds_removed)
            env->sandbox.enqueue(
                get_chat,
                Reply::ok(QJsonArray{QJsonObject{{u"id"_s, 1}, {u"users"_s, QJsonArray{11}}}}));
        RetryAnswerer answerer(choices);
        answerer.results_choices = {"retry_failed"};
        button(*window, "remove_user_btn")->click();
        QTRY_VERIFY_WITH_TIMEOUT(answerer.titles().count(u"Результаты"_s) == 2, 15000);
        QTRY_VERIFY(!session->gate().busy());

        QCOMPARE(answerer.retry_questions.size(), questions.size());
        for (qsizetype index = 0; index < questions.size(); ++index) {
            const test_support::BoxSeen& question = answerer.retry_questions.at(index);
            QCOMPARE(question.text, questions.at(index));
            const bool unknown_left = question.text.contains(u"неизвестным"_s);
            QCOMPARE(question.buttons, unknown_left
                                           ? (QStringList{u"Да"_s, u"Проверить по VK"_s, u"Нет"_s})
                                           : (QStringList{u"Да"_s, u"Нет"_s}));
            // A hasty Enter sends nothing that VK may have done already.
            QCOMPARE(question.default_button, unknown_left ? u"Проверить по VK"_s : u"Нет"_s);
        }
        QList<qint64> sent_again;
        for (const auto& [chat, user] : removals(env->sandbox).mid(2))
            sent_again.append(user.toLongLong());
        QCOMPARE(sent_again, resent);

        // The new run's rows and its report say which pairs went again after an unknown result.
        const QString mark = u"отправлено повторно: прежний запрос VK мог уже выполнить"_s;
        const QStringList rows = answerer.seen.last().text.split(u'\n');
        const QStringList files = report_files();
        QCOMPARE(files.size(), 2);
        const QStringList second_report =
            test_support::read_lines(QDir(RunReport::default_dir()).filePath(files.last()));
        for (const qint64 user : resent) {
            const QString name = QStringLiteral("Имя%1 Фамилия").arg(user);
            const QStringList row = rows.filter(name);
            const QStringList lines = second_report.filter(u'\t' + name + u'\t');
            QCOMPARE(row.size(), 1);
            QCOMPARE(lines.size(), 2); // sent, then its outcome
            const bool resent_unknown = marked.contains(user);
            QVERIFY2(row.first().endsWith(u" ("_s + mark + u')') == resent_unknown,
                     qPrintable(row.first()));
            QVERIFY2(lines.at(0).contains(u"\tзапрос "_s) &&
                         lines.at(0).contains(u", "_s + mark) == resent_unknown,
                     qPrintable(lines.at(0)));
            QVERIFY2(lines.at(1).contains(mark) == resent_unknown, qPrintable(lines.at(1)));
        }
        // A check asked for first is in the report of the run it checked.
        const QStringList first_report =
            test_support::read_lines(QDir(RunReport::default_dir()).filePath(files.first()));
        QCOMPARE(first_report.filter(u"Сверка с VK: "_s).size(), choices.size() - 1);
    }

    // "Продолжить" after a stop sends the pairs the stop left, each pair once over both runs.
    void continue_sends_exactly_the_untried_pairs() {
        open_window(3);
        for (int pair = 0; pair < 6; ++pair)
            env->sandbox.enqueue(REMOVE, Reply::delay(200));
        MessageBoxAnswerer answerer(QMessageBox::Yes);
        answerer.results_choices = {"continue"};
        button(*window, "remove_user_btn")->click();
        QTRY_COMPARE_WITH_TIMEOUT(session->bulk().run().processed(), 2, 15000);
        button(*window, "stop_operation_btn")->click();
        QTRY_VERIFY_WITH_TIMEOUT(answerer.titles().count(u"Результаты"_s) == 2, 15000);
        QTRY_VERIFY(!session->gate().busy());

        const auto sent = removals(env->sandbox);
        QCOMPARE(sent.size(), 6);
        QCOMPARE(QSet(sent.cbegin(), sent.cend()).size(), 6);
        const qsizetype first_run = answerer.seen[1].text.count(QChar(0x2713));
        QVERIFY2(first_run >= 2 && first_run < 6, qPrintable(answerer.seen[1].text));
        QSet<QString> chats;
        QSet<QString> users;
        for (const auto& [chat, user] : sent.mid(first_run)) {
            chats.insert(chat);
            users.insert(user);
        }
        QCOMPARE(answerer.seen[2].text,
                 u"Продолжить операцию (исключение) с невыполненных действий?\n\n"
                 u"Действий: %1 (пользователей: %2, чатов: %3)."_s.arg(6 - first_run)
                     .arg(users.size())
                     .arg(chats.size()));
        QVERIFY(answerer.seen[3].text.startsWith(
            u"Выполнено: %1, пропущено: 0, ошибок: 0"_s.arg(6 - first_run)));
    }

    // "Сохранить отчёт…" writes the run's report where the operator says, as CSV; the
    // window's size is kept for the next time.
    void results_window_saves_the_report() {
        open_window(1);
        MessageBoxAnswerer answerer(QMessageBox::Yes);
        answerer.results_choices = {"open"};
        button(*window, "remove_user_btn")->click();
        RunResultsWindow* results = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(results = window->findChild<RunResultsWindow*>(), 15000);
        QTRY_VERIFY(!session->gate().busy());

        const QString target = QDir(APP_DATA_DIR()).filePath(u"saved.csv"_s);
        QTimer driver;
        QObject::connect(&driver, &QTimer::timeout, [&] {
            if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                dialog->selectFile(target);
                static_cast<QDialog*>(dialog)->accept();
            }
        });
        driver.start(5);
        results->findChild<QPushButton*>(u"save_report"_s)->click();
        const QStringList csv = test_support::read_lines(target);
        QVERIFY2(csv.size() >= 3, qPrintable(csv.join(u'\n')));
        QVERIFY(csv.filter(u"Имя12 Фамилия"_s).size() == 1);
        QVERIFY(results->findChild<QLabel*>(u"note"_s)->text().startsWith(u"Отчёт сохранён: "_s));

        results->resize(700, 500);
        results->findChild<QPushButton*>(u"close"_s)->click();
        QTRY_VERIFY(!window->findChild<RunResultsWindow*>());
        QFile settings(SETTINGS_FILE());
        QVERIFY(settings.open(QIODevice::ReadOnly));
        QVERIFY(
            QJsonDocument::fromJson(settings.readAll()).object().contains(u"results_geometry"_s));
    }

    // A stopped run and one cut by a forced re-login keep their reports, which say so.
    void report_says_how_the_run_ended_data() {
        QTest::addColumn<bool>("stop");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("totals");
        QTest::newRow("stopped") << true << u"операция остановлена."_s << u"не выполнено: "_s;
        QTest::newRow("forced re-login")
            << false << u"операция прервана: нужен повторный вход в VK."_s
            << u"Итого: Выполнено: 1, пропущено: 0, ошибок: 1, не выполнено: 2, всего: 4."_s;
    }

    void report_says_how_the_run_ended() {
        QFETCH(bool, stop);
        QFETCH(QString, end);
        QFETCH(QString, totals);
        open_window(2);
        if (stop) {
            for (int pair = 0; pair < 4; ++pair)
                env->sandbox.enqueue(REMOVE, Reply::delay(300));
        } else {
            env->sandbox.enqueue(REMOVE, Reply::ok(1));
            env->sandbox.enqueue(
                REMOVE, Reply::vk_error(5, u"User authorization failed: invalid session."_s));
        }
        MessageBoxAnswerer answerer(QMessageBox::Yes);
        button(*window, "remove_user_btn")->click();
        if (stop) {
            QTRY_COMPARE_WITH_TIMEOUT(session->bulk().run().processed(), 1, 15000);
            button(*window, "stop_operation_btn")->click();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!session->bulk().run().busy(), 15000);
        QTRY_VERIFY(!session->gate().busy());
        const QStringList lines = report_lines();
        QVERIFY2(!lines.isEmpty() && lines.last().endsWith(end), qPrintable(lines.join(u'\n')));
        QVERIFY2(lines.filter(totals).size() == 1, qPrintable(lines.join(u'\n')));
        QVERIFY(lines.filter(u"Имя11 Фамилия"_s).size() >= 1);
    }

    // A report an earlier start left without its end is sealed and offered in the status bar
    // until the next run starts, whatever the status line says meanwhile.
    void unfinished_report_is_offered_at_start() {
        const QString left =
            QDir(RunReport::default_dir()).filePath(u"2026-12-14_10-00-00_remove.txt"_s);
        {
            std::unique_ptr<RunReport> report =
                RunReport::create(RunReport::default_dir(), u"remove"_s, 4);
            QVERIFY(report);
            report->add({.chat_id = 1,
                         .chat_title = u"QM офис 1"_s,
                         .user_id = 11,
                         .user_name = u"Имя11 Фамилия"_s,
                         .tried = true,
                         .line = u"✓"_s});
            // A copy without its end and without a lock: as a process killed mid-run leaves it.
            QVERIFY(QFile::copy(report->path(), left));
        }
        open_window(1);
        QLabel* note = child<QLabel>(*window, "unfinished_run_label");
        QVERIFY(!note->isHidden());
        QVERIFY2(note->text().startsWith(u"Прошлая операция не завершилась: "_s),
                 qPrintable(note->text()));
        QCOMPARE(note->toolTip(), u"Операция прошлого запуска не завершилась, её отчёт: "_s +
                                      QDir::toNativeSeparators(left));
        QVERIFY(note->text().contains(QUrl::fromLocalFile(left).toString(QUrl::FullyEncoded)));
        QVERIFY(test_support::read_lines(left).last().contains(u"отчёт не был завершён"_s));
        // The silent update check a moment after the start writes the status line.
        const QString loaded = status_text(*window);
        session->updates().check_for_updates(true);
        QTRY_VERIFY(status_text(*window) != loaded && !session->updates().is_checking());
        QVERIFY(!note->isHidden());

        MessageBoxAnswerer answerer(QMessageBox::Yes);
        button(*window, "remove_user_btn")->click();
        QTRY_VERIFY_WITH_TIMEOUT(answerer.titles().contains(u"Результаты"_s), 15000);
        QVERIFY(note->isHidden());
    }

    // Closed mid-run: the report keeps the pairs done, the pair in flight with its result
    // unknown (VK may carry it out), and says how the run ended.
    void closed_run_keeps_its_report() {
        open_window(3);
        env->sandbox.enqueue(REMOVE, Reply::ok(1));
        env->sandbox.enqueue(REMOVE, Reply::delay(20000));
        MessageBoxAnswerer answerer(QMessageBox::Yes);
        button(*window, "remove_user_btn")->click();
        QTRY_COMPARE(env->sandbox.requests(REMOVE).size(), 2);
        QVERIFY(window->close());
        const QStringList lines = report_lines();
        const QString report = lines.join(u'\n');
        QVERIFY2(report.contains(u"Выполнено: 1, пропущено: 0, ошибок: 1, не выполнено: 4"_s),
                 qPrintable(report));
        const QStringList in_flight = lines.filter(u"\tИмя12 Фамилия\t"_s);
        QCOMPARE(in_flight.size(), 2);
        QVERIFY2(in_flight.at(0).contains(u"\tотправлено\tзапрос 2\t"_s), qPrintable(report));
        QVERIFY2(in_flight.at(1).contains(u"\tошибка\tрезультат неизвестен ("_s),
                 qPrintable(report));
    }

    // The run's pace shows in the status bar while it goes, and goes with it.
    void pace_shows_while_a_run_goes() {
        open_window(3);
        for (int pair = 0; pair < 6; ++pair)
            env->sandbox.enqueue(REMOVE, Reply::delay(400));
        MessageBoxAnswerer answerer(QMessageBox::Yes);
        button(*window, "remove_user_btn")->click();
        QLabel* pace = child<QLabel>(*window, "pace_label");
        QTRY_VERIFY_WITH_TIMEOUT(pace->text().contains(u"осталось"_s), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(answerer.titles().contains(u"Результаты"_s), 15000);
        QTRY_VERIFY(pace->text().isEmpty());
    }

    // "Обновить чаты" keeps the ticks of the chats still there and counts those gone.
    void reload_keeps_ticks() {
        open_window(3);
        QAbstractItemModel* rows = chat_tabs(*window).list_view(0)->model();
        QList<qint64> ids;
        for (int row = 0; row < rows->rowCount(); ++row)
            ids.append(rows->index(row, 0).data(ChatListModel::ChatIdRole).toLongLong());
        const qint64 gone_id = ids.takeFirst();
        QVERIFY(rows->setData(rows->index(1, 0), Qt::Unchecked, Qt::CheckStateRole));
        const qint64 unticked_id = ids.first();
        // The next load no longer has the first chat.
        env->sandbox.enqueue(u"messages.getConversations"_s, Reply::ok(chats_page(ids)));
        button(*window, "refresh_chats_btn")->click();
        QTRY_COMPARE(chat_tabs(*window).chats().size(), 2);
        QTRY_VERIFY(!session->gate().busy());
        QCOMPARE(status_text(*window),
                 u"Статус: загружено чатов: 2. Отмеченных чатов больше нет: 1."_s);
        const QList<ChatRecord> ticked = chat_tabs(*window).selected_chats();
        QCOMPARE(ticked.size(), 1);
        QVERIFY(ticked[0].id != unticked_id && ticked[0].id != gone_id);
    }

    // A typed link that names no user is said under the field, without a box.
    void mistyped_link_is_said_under_the_field() {
        open_window(1);
        window->show();
        QLineEdit* field = line_edit(*window, "vk_url_input");
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        field->clear();
        MessageBoxAnswerer answerer;
        QTest::keyClicks(field, u"vk.com/nobody.here"_s);
        QLabel* error = child<QLabel>(*window, "link_error_label");
        QTRY_VERIFY_WITH_TIMEOUT(!error->isHidden(), 5000);
        QCOMPARE(error->text(),
                 u"Не удалось получить ID для следующих ссылок:\nvk.com/nobody.here (такой "
                 "страницы нет)"_s);
        QVERIFY(answerer.seen.isEmpty());
        QTest::keyClick(field, Qt::Key_Backspace);
        QVERIFY(error->isHidden());
    }

    // Two chats of users 11 and 12; the second removal meets the captcha.
    void answered_or_stopped_data() {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<int>("removed");
        QTest::newRow("right key") << QStringList{u"qm42"_s} << 4;
        QTest::newRow("wrong key, then right") << QStringList{u"nope"_s, u"qm42"_s} << 4;
        QTest::newRow("Остановить операцию") << QStringList{QString()} << 1;
        QTest::newRow("window closed") << QStringList{u"close"_s} << 1;
    }

    void answered_or_stopped() {
        QFETCH(QStringList, keys);
        QFETCH(int, removed);
        open_window(2);
        QList<qint64> chats;
        for (const ChatRecord& chat : chat_tabs(*window).chats())
            chats.append(chat.id);
        vk_sandbox::Throttles throttles;
        throttles.captcha_after = 1;
        env->sandbox.set_throttles(throttles);

        CaptchaAnswerer answerer(keys);
        button(*window, "remove_user_btn")->click();
        QTRY_VERIFY_WITH_TIMEOUT(answerer.titles().contains(u"Результаты"_s), 15000);
        QTRY_VERIFY(!session->gate().busy());

        QCOMPARE(answerer.captchas, int(keys.size()));
        QVERIFY(answerer.pictures_shown);
        QCOMPARE(env->sandbox.captchas_asked().size(), int(keys.size()));
        QCOMPARE(env->sandbox.actions_carried_out(), removed);
        int members = 0;
        for (const qint64 chat : chats)
            members += int(env->sandbox.chat(chat)->members.size());
        QCOMPARE(members, 4 - removed);
        const QString results = answerer.seen.last().text;
        const QString report = report_lines().join(u'\n');
        if (removed == 4) {
            // The request sent again after the captcha is named in the result and the report.
            QVERIFY2(results.contains(u"(запрос отправлен повторно после проверки VK)"_s),
                     qPrintable(results));
            QVERIFY2(report.contains(u"\tотправлено\tзапрос %1, отправлен повторно после "
                                     u"проверки VK\t"_s.arg(2 + int(keys.size()))),
                     qPrintable(report));
            QVERIFY(report.contains(u"Выполнено: 4, пропущено: 0, ошибок: 0, не выполнено: 0"_s));
        } else {
            // Stopped as a stop does: the rest left for "Продолжить".
            QVERIFY2(results.startsWith(u"Операция остановлена"_s), qPrintable(results));
            QVERIFY2(report.contains(u"Выполнено: 1, пропущено: 0, ошибок: 0, не выполнено: 3"_s),
                     qPrintable(report));
            QVERIFY(report.contains(u"операция остановлена."_s));
        }
        QVERIFY(!window->findChild<CaptchaDialog*>());
    }

    // The session ends, or the program goes, while "Проверка VK" waits: the run ends as a stop
    // does, its question with it, and sends nothing more. Pairs answered keep their outcome,
    // the pairs the captcha held and those never sent are left untried. One call a request:
    // the second removal meets the captcha; batched, the calls of the one request after the
    // first do, while the first is carried out.
    void session_or_program_ends_while_vk_asks_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("batched");
        QTest::addColumn<QString>("end");
        const QString stopped = u"операция остановлена."_s;
        const QString closed = u"операция прервана: программа закрыта."_s;
        for (const bool batched : {false, true}) {
            const char* mode = batched ? ", batched" : "";
            QTest::addRow("signed out%s", mode) << u"sign out"_s << batched << stopped;
            QTest::addRow("window closed%s", mode) << u"close"_s << batched << closed;
            QTest::addRow("window destroyed%s", mode) << u"destroy"_s << batched << closed;
        }
    }

    void session_or_program_ends_while_vk_asks() {
        QFETCH(QString, how);
        QFETCH(bool, batched);
        QFETCH(QString, end);
        qputenv("QUILLMAR_VK_BATCH", batched ? "1" : "0");
        const auto unbatched = qScopeGuard([] { qputenv("QUILLMAR_VK_BATCH", "0"); });
        open_window(2);
        vk_sandbox::Throttles throttles;
        throttles.captcha_after = 1;
        throttles.captcha_for_whole_request = false;
        env->sandbox.set_throttles(throttles);

        CaptchaAnswerer answerer({u"wait"_s});
        answerer.results_choices = {"open"};
        button(*window, "remove_user_btn")->click();
        QTRY_COMPARE_WITH_TIMEOUT(answerer.captchas, 1, 15000);
        const QPointer<QThread> thread = session->bulk().run()._bulk_worker_thread();
        QVERIFY(thread);
        const auto sent = env->sandbox.requests(REMOVE).size();
        QCOMPARE(sent, batched ? 4 : 2);
        if (how == u"sign out") {
            action(*window, "logout_action")->trigger();
            QVERIFY(!session->sign_in().is_signed_in());
            QTRY_VERIFY_WITH_TIMEOUT(answerer.titles().contains(u"Результаты"_s), 15000);
        } else if (how == u"close") {
            QVERIFY(window->close());
        } else {
            window.reset();
        }
        QTRY_VERIFY(!thread);
        QVERIFY(!session->bulk().run().busy());
        for (QWidget* widget : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<CaptchaDialog*>(widget) || !widget->isVisible());
        QTest::qWait(200);
        QCOMPARE(env->sandbox.requests(REMOVE).size(), sent);
        QCOMPARE(env->sandbox.actions_carried_out(), 1);

        const QStringList lines = report_lines();
        const QString report = lines.join(u'\n');
        QVERIFY2(!lines.isEmpty() && lines.last().endsWith(end), qPrintable(report));
        QVERIFY2(report.contains(u"Итого: Выполнено: 1, пропущено: 0, ошибок: 0, не выполнено: 3, "
                                 u"всего: 4."_s),
                 qPrintable(report));
        QCOMPARE(lines.filter(u"\tвыполнено\t"_s).size(), 1);
        const QStringList held = lines.filter(u"\tQM офис 1\t12\t"_s);
        QCOMPARE(held.size(), 2);
        QVERIFY2(held.at(0).contains(u"\tотправлено\tзапрос %1\t"_s.arg(batched ? 1 : 2)),
                 qPrintable(report));
        QVERIFY2(held.at(1).contains(u"\tне выполнено\t"_s), qPrintable(report));
        if (how != u"sign out")
            return;
        // The rest is offered for "Продолжить".
        QVERIFY2(answerer.seen.last().text.startsWith(u"Операция остановлена"_s),
                 qPrintable(answerer.seen.last().text));
        auto* results = window->findChild<RunResultsWindow*>();
        QVERIFY(results);
        QCOMPARE(results->model()->outcomes_with(PairResult::Untried).size(), 3);
        QVERIFY(results->findChild<QPushButton*>(u"continue"_s)->isEnabled());
        QCOMPARE(status_text(*window), u"Статус: исключение остановлено выходом из VK: выполнено "
                                       u"1, пропущено 0, ошибок 0, не выполнено 3."_s);
    }

    // The day's quota of an action: the run stops at once, the results say why, and
    // "Продолжить" offers the pairs left.
    void daily_quota_stops_the_run_and_says_why() {
        open_window(2);
        vk_sandbox::Throttles throttles;
        throttles.quota_after = 1;
        env->sandbox.set_throttles(throttles);
        MessageBoxAnswerer answerer(QMessageBox::Yes);
        answerer.results_choices = {"open"};
        button(*window, "remove_user_btn")->click();
        QTRY_VERIFY_WITH_TIMEOUT(answerer.titles().contains(u"Результаты"_s), 15000);
        const QString results = answerer.seen.last().text;
        QVERIFY2(results.startsWith(u"Достигнут дневной лимит VK на это действие (ошибка 29)"_s),
                 qPrintable(results));
        QCOMPARE(env->sandbox.requests(REMOVE).size(), 2);
        auto* results_window = window->findChild<RunResultsWindow*>();
        QVERIFY(results_window);
        QVERIFY(results_window->findChild<QPushButton*>(u"continue"_s)->isEnabled());
        results_window->close();
        QTRY_VERIFY(!session->gate().busy());
    }
};

QUILLMAR_WINDOW_TEST_MAIN(TestWindowRunRecord)

#include "test_window_run_record.moc"
