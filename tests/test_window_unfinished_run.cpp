#include "run_report.h"
#include "unfinished_run.h"
#include "window_test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>

using namespace window_test;
using vk_sandbox::Chat;
using namespace Qt::StringLiterals;

// The status bar's note about a run an earlier start left unfinished: its sealed report, and
// "Проверить по VK" for the pairs it left with their result unknown.
namespace {

const QString TOKEN = QStringLiteral("unfinished-run-test-token");
constexpr qint64 ACCOUNT = vk_sandbox::ACCOUNT_USER_ID;

// The report's reconciliation lines.
QStringList reconciliation_lines(const QString& path) {
    return test_support::read_lines(path).filter(QRegularExpression(u"^Сверка с VK"_s));
}

} // namespace

class TestWindowUnfinishedRun : public QObject, private WindowFixture {
    Q_OBJECT

    // A removal killed while its second request was under way: pair 1 (chat 1, user 100001)
    // done, pairs 2 and 3 (chats 2 and 3, users 100002 and 100003) sent, pair 4 never tried.
    // Empty when the writer failed.
    static QString killed_run_report() {
        QProcess writer;
        writer.setProgram(QStringLiteral(RUN_REPORT_WRITER));
        writer.setArguments({RunReport::default_dir(), u"4"_s, u"1"_s, u"2"_s});
        writer.start();
        QString path;
        bool sent = false;
        while (!sent && writer.waitForReadyRead(20000)) {
            while (writer.canReadLine()) {
                const QString line = QString::fromUtf8(writer.readLine()).trimmed();
                if (line.startsWith(u"report "_s))
                    path = line.mid(7);
                sent = sent || line == u"sent"_s;
            }
        }
        writer.kill();
        writer.waitForFinished();
        return sent ? path : QString();
    }

    // Chats 1 to 3 of the sandbox, with user 100002 still in chat 2 (removing them was not
    // carried out) and user 100003 gone from chat 3 (it was).
    void add_chats() {
        for (qint64 id = 1; id <= 3; ++id) {
            Chat made;
            made.local_id = id;
            made.title = u"QM офис Москва"_s;
            made.owner_id = ACCOUNT;
            made.admins = {ACCOUNT};
            made.members = {ACCOUNT};
            if (id == 2)
                made.members.append(100002);
            env->sandbox.add_chat(made);
        }
    }

    void open_window(bool signed_in) {
        add_chats();
        if (signed_in)
            QVERIFY(WindowTestEnvironment::save_plain_token(TOKEN));
        make_session_window(session, window, probe.seams());
        if (signed_in)
            QTRY_COMPARE(chat_tabs(*window).chats().size(), 3);
        QTRY_VERIFY(!session->gate().busy());
        env->sandbox.clear_requests();
    }

    QLabel* note() const { return child<QLabel>(*window, "unfinished_run_label"); }
    QPushButton* check_button() const { return button(*window, "unfinished_check_btn"); }

private slots:
    void init() {
        QVERIFY(new_environment());
        env->sandbox.add_token(TOKEN);
    }

    void cleanup() { window.reset(); }
    void cleanupTestCase() { environments.clear(); }

    // The note offers the check; it reads the two chats of the pairs in flight, adds what VK
    // shows now to the report, and says it; it is not offered again.
    void killed_run_is_checked_from_the_note() {
        const QString report = killed_run_report();
        QVERIFY(!report.isEmpty());
        open_window(true);
        QVERIFY(!note()->isHidden());
        QVERIFY2(note()->text().startsWith(u"Прошлая операция не завершилась: "_s),
                 qPrintable(note()->text()));
        QVERIFY(!check_button()->isHidden());
        QVERIFY(check_button()->isEnabled());
        QVERIFY(check_button()->focusPolicy() & Qt::TabFocus);
        QCOMPARE(reconciliation_lines(report), QStringList());

        MessageBoxAnswerer answerer;
        check_button()->click();
        QVERIFY(check_button()->isHidden());
        QVERIFY(note()->text().endsWith(u"; проверка по VK…"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!session->gate().busy(), 15000);
        QCOMPARE(answerer.seen.size(), 0);
        QCOMPARE(reconciliation_lines(report),
                 (QStringList{u"Сверка с VK: чат 2 «QM офис Москва», пользователь 100002 Иван "
                              "Петров: не выполнено — по сверке с VK: всё ещё в чате"_s,
                              u"Сверка с VK: чат 3 «QM офис Москва», пользователь 100003 Иван "
                              "Петров: выполнено — по сверке с VK: не состоит в чате"_s}));
        QVERIFY2(note()->text().endsWith(u"; по сверке с VK выполнено: 1, не выполнено: 1"_s),
                 qPrintable(note()->text()));
        QVERIFY(check_button()->isHidden());
        QCOMPARE(WindowTestEnvironment::log_messages(u"INFO"_s, u"reconciliation"_s),
                 QStringList{u"Сверка с VK отчёта прошлого запуска: выполнено 1, не выполнено 1, "
                             "не проверено 0"_s});

        // Not offered twice, whatever the window does meanwhile.
        session->unfinished_run().check();
        window->set_ui_state(true);
        QVERIFY(check_button()->isHidden());
        QTest::qWait(50);
        QCOMPARE(reconciliation_lines(report).size(), 2);
    }

    // A chat VK cannot read now leaves its pair unchecked: the note counts it and offers the
    // check again, which then takes that pair only; the counts add up across both.
    void pairs_left_unchecked_are_offered_again() {
        const QString report = killed_run_report();
        QVERIFY(!report.isEmpty());
        open_window(true);
        Chat left = *env->sandbox.chat(3);
        left.account_left = true;
        env->sandbox.add_chat(left);

        check_button()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!session->gate().busy(), 15000);
        QCOMPARE(reconciliation_lines(report).size(), 1);
        QVERIFY2(note()->text().endsWith(
                     u"; по сверке с VK выполнено: 0, не выполнено: 1, не проверено: 1"_s),
                 qPrintable(note()->text()));
        QVERIFY(!check_button()->isHidden());
        QVERIFY(check_button()->toolTip().contains(u"(1)"_s));

        left.account_left = false;
        env->sandbox.add_chat(left);
        env->sandbox.clear_requests();
        check_button()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!session->gate().busy(), 15000);
        QCOMPARE(reconciliation_lines(report),
                 (QStringList{u"Сверка с VK: чат 2 «QM офис Москва», пользователь 100002 Иван "
                              "Петров: не выполнено — по сверке с VK: всё ещё в чате"_s,
                              u"Сверка с VK: чат 3 «QM офис Москва», пользователь 100003 Иван "
                              "Петров: выполнено — по сверке с VK: не состоит в чате"_s}));
        // The second check read only the chat still unchecked.
        const QList<vk_sandbox::RecordedRequest> reads =
            env->sandbox.requests(u"messages.getChat"_s);
        QVERIFY(!reads.isEmpty());
        for (const vk_sandbox::RecordedRequest& read : reads)
            QCOMPARE(read.params.value(u"chat_ids"_s), u"3"_s);
        QVERIFY2(note()->text().endsWith(u"; по сверке с VK выполнено: 1, не выполнено: 1"_s),
                 qPrintable(note()->text()));
        QVERIFY(check_button()->isHidden());
    }

    // "Остановить" ends the check with its read in flight; nothing checked, the report is as
    // it was and the check is offered again.
    void stopped_check_is_offered_again() {
        const QString report = killed_run_report();
        QVERIFY(!report.isEmpty());
        open_window(true);
        const QByteArray sealed = test_support::read_file(report);
        // The first read: which chats the users are in.
        for (const QString& method : {u"execute"_s, u"messages.getChat"_s})
            env->sandbox.enqueue(method, vk_sandbox::Reply::delay(20000));
        check_button()->click();
        QPushButton* stop = button(*window, "stop_operation_btn");
        QVERIFY(!stop->isHidden());
        QTRY_COMPARE(env->sandbox.requests().size(), 1);
        QElapsedTimer stopping;
        stopping.start();
        stop->click();
        QTRY_VERIFY_WITH_TIMEOUT(!session->gate().busy(), 15000);
        QVERIFY(stopping.elapsed() < 10000); // not the read's 20 s
        QVERIFY(stop->isHidden());
        QCOMPARE(QString::fromUtf8(test_support::read_file(report)), QString::fromUtf8(sealed));
        QVERIFY(!check_button()->isHidden());
        QVERIFY(!note()->text().contains(u"; проверка по VK"_s));
    }

    // Signed out, the note says a sign-in is needed and offers nothing; signing out while it
    // is offered takes the offer back.
    void signed_out_the_note_asks_for_a_sign_in_data() {
        QTest::addColumn<bool>("signed_in_first");
        QTest::newRow("signed out at start") << false;
        QTest::newRow("signed out later") << true;
    }

    void signed_out_the_note_asks_for_a_sign_in() {
        QFETCH(bool, signed_in_first);
        const QString report = killed_run_report();
        QVERIFY(!report.isEmpty());
        open_window(signed_in_first);
        const QByteArray sealed = test_support::read_file(report);
        if (signed_in_first) {
            QVERIFY(!check_button()->isHidden());
            MessageBoxAnswerer answerer(QMessageBox::Yes);
            action(*window, "logout_action")->trigger();
            QTRY_VERIFY(!session->sign_in().is_signed_in());
        }
        QVERIFY(check_button()->isHidden());
        QVERIFY2(note()->text().endsWith(u"; чтобы проверить по VK, войдите в VK"_s),
                 qPrintable(note()->text()));
        QTest::qWait(50);
        QCOMPARE(env->sandbox.requests().size(), 0);
        QCOMPARE(test_support::read_file(report), sealed);
    }

    // A report that cannot be read back keeps its note, offers no check and says why, in the
    // note's tooltip and in the log; a file that is no report is left as it is, unmentioned.
    void a_report_that_cannot_be_checked_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("why"); // empty: no report, no note

        const QByteArray columns =
            "Время\tID чата\tЧат\tID пользователя\tПользователь\tИтог\tПричина\tСтрока "
            "результата\n";
        const QByteArray sent = "2026-12-14 10:00:01\t2\tQM офис Москва\t100002\tИван "
                                "Петров\tотправлено\tзапрос 1\t\n";
        QTest::newRow("no action") << "Отчёт о массовой операции\nПар: 1\n" + columns + sent
                                   << u"в отчёте не указано действие"_s;
        QTest::newRow("unknown action")
            << "Отчёт о массовой операции\nДействие: снос (wipe)\nПар: 1\n" + columns + sent
            << u"в отчёте неизвестное действие «wipe»"_s;
        QTest::newRow("broken pair line")
            << "Отчёт о массовой операции\nДействие: исключение (remove)\nПар: 1\n" + columns +
                   "2026-12-14 10:00:01\tx2\tQM офис Москва\t100002\tИван "
                   "Петров\tотправлено\tзапрос 1\t\n"
            << u"в отчёте повреждена строка пары (ID чата «x2», ID пользователя «100002»)"_s;
        QTest::newRow("not a report")
            << QByteArray("заметки оператора\n\tбез конца\n") << QString();
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe\x01\n\x89PNG", 10) << QString();
    }

    void a_report_that_cannot_be_checked() {
        QFETCH(QByteArray, text);
        QFETCH(QString, why);
        const QString path =
            QDir(RunReport::default_dir()).filePath(u"2026-12-14_10-00-00_remove.txt"_s);
        QVERIFY(QDir().mkpath(RunReport::default_dir()));
        QVERIFY(test_support::write_file(path, text));
        open_window(true);
        const QByteArray now = test_support::read_file(path);
        QVERIFY(now.startsWith(text)); // nothing of it lost
        QVERIFY(check_button()->isHidden());
        const QStringList logged = WindowTestEnvironment::log_messages(u"WARN"_s, u"run_report"_s);
        if (why.isEmpty()) {
            QCOMPARE(now, text);
            QVERIFY(note()->isHidden());
            QCOMPARE(logged, QStringList());
            return;
        }
        QVERIFY(!note()->isHidden());
        QVERIFY2(note()->text().endsWith(u"; проверить по VK нельзя"_s),
                 qPrintable(note()->text()));
        QVERIFY2(note()->toolTip().endsWith(u"\nПроверить по VK нельзя: "_s + why + u'.'),
                 qPrintable(note()->toolTip()));
        const QString shown = QDir::toNativeSeparators(path);
        QCOMPARE(logged, (QStringList{u"Операция прошлого запуска не завершилась: "_s + shown,
                                      u"Отчёт прошлого запуска нельзя проверить по VK: "_s + why +
                                          u" ("_s + shown + u')'}));
    }
};

QUILLMAR_WINDOW_TEST_MAIN(TestWindowUnfinishedRun)
#include "test_window_unfinished_run.moc"
