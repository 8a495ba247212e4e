#include "bulk_texts.h"
#include "chat_list_model.h"
#include "window_test_support.h"

#include <QListView>
#include <QProgressBar>

using namespace window_test;
using vk_sandbox::Reply;
using namespace Qt::StringLiterals;

// The window's long jobs (chat load, link resolution, name look-up, bulk run) against a
// sandbox whose answers are held back: they never overlap, a run acts on what the operator
// confirmed, and sign-out or closing ends each of them cleanly.
namespace {

const QString TOKEN = QStringLiteral("jobs-test-token");
const QString REMOVE = QStringLiteral("messages.removeChatUser");
const QString USERS_GET = QStringLiteral("users.get");
const QString RESOLVE = QStringLiteral("utils.resolveScreenName");
const QString CONVERSATIONS = QStringLiteral("messages.getConversations");
const QString REFUSAL =
    QStringLiteral("Операция уже выполняется. Дождитесь её завершения или остановите её.");
// Long enough that a held answer outlasts every step a test takes meanwhile.
constexpr int HOLD_MS = 1500;

QAbstractItemModel* rows_of(const VuZiduVevuvuv& window) {
    return chat_tabs(window).list_view(0)->model();
}

// Ticks or clears a row of the first tab as a click on its check box would.
bool set_tick(const VuZiduVevuvuv& window, int row, bool ticked) {
    QAbstractItemModel* rows = rows_of(window);
    const QModelIndex index = rows->index(row, 0);
    if (!(rows->flags(index) & Qt::ItemIsUserCheckable))
        return false;
    return rows->setData(index, ticked ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
}

QList<qint64> chat_ids_called(const QList<vk_sandbox::RecordedRequest>& requests) {
    QList<qint64> ids;
    for (const auto& request : requests) {
        const qint64 id = request.params.value(u"chat_id"_s).toLongLong();
        if (!ids.contains(id))
            ids.append(id);
    }
    return ids;
}

QList<qint64> ids_of(const QList<ChatRecord>& chats) {
    QList<qint64> ids;
    for (const ChatRecord& chat : chats)
        ids.append(chat.id);
    return ids;
}

bool controls_enabled(const VuZiduVevuvuv& window) {
    return button(window, "refresh_chats_btn")->isEnabled() &&
           line_edit(window, "vk_url_input")->isEnabled() &&
           button(window, "multi_link_btn")->isEnabled();
}

} // namespace

class TestWindowJobs : public QObject, private WindowFixture {
    Q_OBJECT

    // Signed in with `chats` office chats (users 11 and 12 in each), the first `ticked` of them
    // ticked, and user `target` resolved as the one to act on.
    void open_window(int chats, int ticked, qint64 target = 11) {
        for (int index = 0; index < chats; ++index)
            env->sandbox.add_chat(
                {0, QStringLiteral("QM офис %1").arg(index + 1), 0, {11, 12}, {}, true});
        QVERIFY(WindowTestEnvironment::save_plain_token(TOKEN));
        make_session_window(session, window, probe.seams());
        QTRY_COMPARE(chat_tabs(*window).chats().size(), chats);
        QTRY_VERIFY(!session->gate().busy());
        chat_tabs(*window).tabs()->setCurrentIndex(0);
        for (int row = 0; row < ticked; ++row)
            QVERIFY(set_tick(*window, row, true));
        session->targets()._process_links_list({QStringLiteral("vk.com/id%1").arg(target)});
        QTRY_VERIFY(!session->gate().busy());
        QCOMPARE(session->targets().user_ids_to_process(), QList<qint64>{target});
        env->sandbox.clear_requests();
    }

    static QStringList log_of(const char* level, const char* context) {
        return WindowTestEnvironment::log_messages(QString::fromLatin1(level),
                                                   QString::fromLatin1(context));
    }

    // Starts one kind of job, held at its first VK call.
    void start_held(const QString& job) {
        if (job == u"load"_s) {
            env->sandbox.enqueue(CONVERSATIONS, Reply::delay(HOLD_MS));
            session->load_chats();
        } else if (job == u"resolution"_s) {
            env->sandbox.enqueue(RESOLVE, Reply::delay(HOLD_MS));
            session->targets()._process_links_list({QStringLiteral("vk.com/id12")});
        } else {
            env->sandbox.enqueue(USERS_GET, Reply::delay(HOLD_MS));
            action(*window, "make_admin_action")->trigger();
        }
    }

    // The first VK call of a job has reached the sandbox.
    void wait_until_held(const QString& job) {
        const QString method = job == u"load"_s         ? CONVERSATIONS
                               : job == u"resolution"_s ? RESOLVE
                                                        : USERS_GET;
        QTRY_COMPARE(calls(method), 1);
    }

private slots:
    void init() {
        QVERIFY(new_environment());
        env->sandbox.add_token(TOKEN);
        for (const qint64 id : {11, 12, 13})
            env->sandbox.add_user(
                {id, QStringLiteral("Имя%1").arg(id), QStringLiteral("Фамилия"), {}});
    }

    void cleanup() { window.reset(); }

    void cleanupTestCase() { environments.clear(); }

    // The ticks cannot change between the command and its run: the calls go to exactly the
    // chats shown ticked when the operator answers Да, and the question counts those.
    void run_acts_on_the_confirmed_chats() {
        open_window(3, 2);
        env->sandbox.enqueue(USERS_GET, Reply::delay(HOLD_MS));
        MessageBoxAnswerer answerer(QMessageBox::Yes);
        button(*window, "remove_user_btn")->click();
        QTRY_COMPARE(calls(USERS_GET), 1);
        // While the names load, the operator tries to untick B and tick C.
        QVERIFY(!set_tick(*window, 1, false));
        QVERIFY(!set_tick(*window, 2, true));
        chat_tabs(*window).set_all_checked_on_current_tab(true);
        QTRY_VERIFY_WITH_TIMEOUT(answerer.titles().contains(u"Результаты"_s), 15000);
        QTRY_VERIFY(!session->gate().busy());

        const QList<qint64> shown = ids_of(chat_tabs(*window).selected_chats());
        QCOMPARE(shown.size(), 2);
        QCOMPARE(chat_ids_called(env->sandbox.requests(REMOVE)), shown);
        QVERIFY(answerer.seen[0].text.endsWith(u"из 2 выбранных чатов?"_s));
        // The lists take ticks again once the run is over.
        QVERIFY(set_tick(*window, 2, true));
    }

    // A link typed just before a command is resolved first and acted on, not dropped.
    void link_typed_before_a_command_is_acted_on() {
        open_window(1, 1);
        window->show();
        QLineEdit* field = line_edit(*window, "vk_url_input");
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        field->clear();
        QTest::keyClicks(field, u"vk.com/id12"_s);
        QVERIFY(session->findChild<QTimer*>(u"resolve_timer"_s)->isActive());
        MessageBoxAnswerer answerer(QMessageBox::Yes);
        button(*window, "remove_user_btn")->click();
        QTRY_VERIFY_WITH_TIMEOUT(answerer.titles().contains(u"Результаты"_s), 15000);

        QCOMPARE(calls(RESOLVE), 1);
        QVERIFY2(answerer.seen[0].text.contains(u"• Имя12 Фамилия"_s),
                 qPrintable(answerer.seen[0].text));
        QVERIFY(!answerer.seen[0].text.contains(u"Имя11"_s));
        const auto removed = env->sandbox.requests(REMOVE);
        QCOMPARE(removed.size(), 1);
        QCOMPARE(removed[0].params.value(u"member_id"_s), u"12"_s);
    }

    // Every pair of jobs: while the first holds the window, the second never runs beside
    // it (a load waits and follows, a resolution waits for its countdown, a command is
    // refused), the controls stay off until the last job ends, and nothing is lost.
    void jobs_never_overlap_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        const QStringList jobs{u"load"_s, u"resolution"_s, u"command"_s};
        for (const QString& first : jobs) {
            for (const QString& second : jobs) {
                if (first != second)
                    QTest::newRow(qPrintable(first + u" then "_s + second)) << first << second;
            }
        }
    }

    void jobs_never_overlap() {
        QFETCH(QString, first);
        QFETCH(QString, second);
        open_window(2, 1);
        MessageBoxAnswerer answerer(QMessageBox::No);
        start_held(first);
        wait_until_held(first);
        QVERIFY(session->gate().busy());
        QVERIFY(!controls_enabled(*window));

        const int loads_before = calls(CONVERSATIONS);
        const int resolutions_before = calls(RESOLVE);
        const int look_ups_before = calls(USERS_GET);
        if (second == u"load"_s) {
            session->load_chats();
        } else if (second == u"resolution"_s) {
            line_edit(*window, "vk_url_input")->setText(u"vk.com/id13"_s);
            session->targets().resolve_single_user_id_from_input();
        } else {
            // The menu's command is off; called all the same, it refuses.
            QVERIFY(!action(*window, "make_admin_action")->isEnabled());
            session->bulk().start(u"admin"_s, chat_tabs(*window).selected_chats(),
                                  session->targets().user_ids_to_process(), {});
            QTRY_VERIFY(answerer.seen.size() >= 1);
            QCOMPARE(answerer.seen.last().text, REFUSAL);
        }
        // Nothing of the second job has reached VK while the first holds the window.
        QCOMPARE(calls(CONVERSATIONS), loads_before);
        QCOMPARE(calls(RESOLVE), resolutions_before);
        QCOMPARE(calls(USERS_GET), look_ups_before);
        QVERIFY(chat_tabs(*window).chats().size() == 2 || first == u"load"_s);
        QVERIFY(!controls_enabled(*window));

        QTRY_VERIFY_WITH_TIMEOUT(!session->gate().busy(), 15000);
        QTRY_COMPARE(QApplication::overrideCursor(), nullptr);
        QVERIFY(controls_enabled(*window));
        // A queued load and a waiting resolution ran after the first job, once each.
        if (second == u"load"_s)
            QCOMPARE(calls(CONVERSATIONS), loads_before + 1);
        if (second == u"resolution"_s) {
            QTRY_COMPARE_WITH_TIMEOUT(calls(RESOLVE), resolutions_before + 1, 5000);
            QTRY_VERIFY(!session->gate().busy());
            QCOMPARE(session->targets().user_ids_to_process(), QList<qint64>{13});
        }
        QCOMPARE(chat_tabs(*window).chats().size(), 2);
    }

    // Sign-out during a 12-link resolution: the call in flight is aborted, no further link
    // reaches VK, and the status ends on the signed-out text.
    void sign_out_stops_a_resolution() {
        open_window(1, 0);
        QStringList links;
        for (int index = 0; index < 12; ++index) {
            links.append(QStringLiteral("vk.com/id%1").arg(11 + index % 3));
            env->sandbox.enqueue(RESOLVE, Reply::delay(200));
        }
        session->targets()._process_links_list(links);
        QTRY_VERIFY(calls(RESOLVE) >= 2);
        MessageBoxAnswerer answerer(QMessageBox::Yes);
        action(*window, "logout_action")->trigger();
        QTRY_VERIFY(answerer.titles().contains(u"Подтверждение выхода"_s));
        const int made = calls(RESOLVE);
        QVERIFY(made < 12);
        QTest::qWait(600); // three more held answers' worth: none may come
        QCOMPARE(calls(RESOLVE), made);
        QCOMPARE(status_text(*window), u"Статус: не авторизован"_s);
        QVERIFY(!session->gate().busy());
        QCOMPARE(QApplication::overrideCursor(), nullptr);
    }

    // The name look-up says what it does and "Остановить" ends it; nothing is acted on.
    void name_look_up_can_be_stopped() {
        open_window(1, 1);
        env->sandbox.enqueue(USERS_GET, Reply::delay(20000));
        button(*window, "remove_user_btn")->click();
        QTRY_COMPARE(calls(USERS_GET), 1);
        QCOMPARE(status_text(*window), u"Статус: получаю имена пользователей (1)..."_s);
        QPushButton* stop = button(*window, "stop_operation_btn");
        QVERIFY(!stop->isHidden());
        QVERIFY(stop->isEnabled());
        QElapsedTimer clock;
        clock.start();
        stop->click();
        QVERIFY(clock.elapsed() < 5000); // the held call was aborted, not waited out
        QVERIFY(!session->gate().busy());
        QVERIFY(stop->isHidden());
        QCOMPARE(status_text(*window), u"Статус: операция отменена."_s);
        QTest::qWait(50);
        QCOMPARE(calls(REMOVE), 0);
        QVERIFY(controls_enabled(*window));
        QVERIFY(set_tick(*window, 0, false));
    }

    // A stopped run ends on a status that says so, with the counts shown last.
    void stopped_run_says_so() {
        open_window(6, 6);
        for (int pair = 0; pair < 6; ++pair)
            env->sandbox.enqueue(REMOVE, Reply::delay(300));
        MessageBoxAnswerer answerer(QMessageBox::Yes);
        button(*window, "remove_user_btn")->click();
        QTRY_VERIFY(calls(REMOVE) >= 1);
        button(*window, "stop_operation_btn")->click();
        QTRY_VERIFY_WITH_TIMEOUT(answerer.titles().contains(u"Результаты"_s), 15000);
        QTRY_VERIFY(!session->gate().busy());
        const int done = calls(REMOVE);
        QVERIFY(done < 6);
        QCOMPARE(status_text(*window), u"Статус: исключение остановлено: выполнено %1, пропущено "
                                       "0, ошибок 0, не выполнено %2."_s.arg(done)
                                           .arg(6 - done));
        QCOMPARE(
            log_of("INFO", "execute_user_action").last(),
            QStringLiteral("end result=stopped; processed=%1; total=6; ok=%1; errors=0").arg(done));
    }

    // An authorization stop logs the counts the window showed: the pair that met the error
    // counts, as in the progress bar.
    void authorization_stop_logs_the_counts_shown() {
        open_window(12, 12);
        for (int pair = 0; pair < 6; ++pair)
            env->sandbox.enqueue(REMOVE, Reply::ok(1));
        env->sandbox.enqueue(REMOVE, Reply::vk_error(5, u"User authorization failed"_s));
        probe.auth_program = u"/nonexistent/auth-child"_s;
        MessageBoxAnswerer answerer(QMessageBox::Yes);
        button(*window, "remove_user_btn")->click();
        QTRY_VERIFY_WITH_TIMEOUT(answerer.titles().contains(u"Требуется повторная авторизация"_s),
                                 15000);
        QTRY_VERIFY(!session->gate().busy());
        QCOMPARE(calls(REMOVE), 7);
        QCOMPARE(log_of("INFO", "execute_user_action").last(),
                 u"end result=auth_stop; processed=7; total=12"_s);
    }

    // Closing during a run: one end line, and the question follows the run.
    void closing_during_a_run_writes_its_end_line() {
        open_window(4, 4);
        for (int pair = 0; pair < 4; ++pair)
            env->sandbox.enqueue(REMOVE, Reply::delay(20000));
        MessageBoxAnswerer answerer(QMessageBox::Yes);
        button(*window, "remove_user_btn")->click();
        QTRY_COMPARE(calls(REMOVE), 1);
        QVERIFY(window->close());
        QVERIFY(answerer.titles().contains(u"Операция выполняется"_s));
        QVERIFY(!session->gate().busy());
        const QStringList lines = log_of("INFO", "execute_user_action");
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[0].startsWith(u"start action=remove"_s));
        QCOMPARE(lines[1], u"end result=closed; processed=0; total=4"_s);
    }

    // A run that ends while the closing question is open takes the question with it; the
    // question's count moves on with the run meanwhile.
    void closing_question_does_not_outlive_the_run() {
        open_window(3, 3);
        for (int pair = 0; pair < 3; ++pair)
            env->sandbox.enqueue(REMOVE, Reply::delay(400));
        {
            MessageBoxAnswerer answerer(QMessageBox::Yes);
            button(*window, "remove_user_btn")->click();
            QTRY_COMPARE(calls(REMOVE), 1);
        }
        // Leaves the closing question open (the operator is thinking) and closes the rest.
        struct ThinkingOperator : test_support::BoxScript {
            QStringList later_titles;
            int pick(const test_support::BoxSeen& box, int escape) override {
                if (box.title == u"Операция выполняется"_s)
                    return KEEP_OPEN;
                later_titles.append(box.title);
                return escape;
            }
            void window_opened(QWidget* opened) override {
                if (auto* results = qobject_cast<RunResultsWindow*>(opened)) {
                    later_titles.append(results->windowTitle());
                    results->reject();
                }
            }
        } thinking;
        const bool closed = window->close();
        QVERIFY(!closed); // the run ended first: the operator sees its results
        QVERIFY(!thinking.seen.isEmpty());
        QStringList question_texts{thinking.seen.first().text};
        for (const QString& text : thinking.seen.first().later_texts) {
            if (question_texts.last() != text)
                question_texts.append(text);
        }
        const QStringList& later_titles = thinking.later_titles;
        QVERIFY(question_texts.size() >= 2);
        QVERIFY(question_texts.first().startsWith(u"Идёт операция ("_s));
        QVERIFY(question_texts.first() != question_texts.last());
        QTRY_VERIFY(later_titles.contains(u"Результаты"_s));
        QTRY_VERIFY(!session->gate().busy());
    }
};

QUILLMAR_WINDOW_TEST_MAIN(TestWindowJobs)

#include "test_window_jobs.moc"
