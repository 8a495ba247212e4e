#include "auth_child_protocol.h"
#include "captcha_dialog.h"
#include "run_report.h"
#include "window_test_support.h"

#include <QDir>

using namespace window_test;
using namespace Qt::StringLiterals;

// VK's newer captcha met in the middle of a run: its page in the web-view child (this test
// program playing it), the run waiting meanwhile, and the request sent again with the page's
// success_token; a stop, a sign-out, the program's close, or the page's window closed by the
// operator end the child and the run as a stop does.
static_assert(CAPTCHA_WINDOW_CLOSED == auth_child::CANCELLED);

namespace {

const QString TOKEN = QStringLiteral("captcha-page-test-token");
const QString REMOVE = QStringLiteral("messages.removeChatUser");

// The run's one report, its lines joined; empty without exactly one.
QString report_text() {
    const QDir reports(RunReport::default_dir());
    const QStringList files = reports.entryList({u"*.txt"_s}, QDir::Files);
    if (files.size() != 1)
        return {};
    return test_support::read_lines(reports.filePath(files.first())).join(u'\n');
}

} // namespace

class TestWindowCaptchaPage : public QObject, private WindowFixture {
    Q_OBJECT

    // Two chats of users 11 and 12, every pair to remove; the second removal meets VK's page.
    void open_window(bool with_sid = false) {
        for (int index = 1; index <= 2; ++index)
            env->sandbox.add_chat(
                {0, QStringLiteral("QM офис %1").arg(index), 0, {11, 12}, {}, true});
        QVERIFY(WindowTestEnvironment::save_plain_token(TOKEN));
        make_session_window(session, window, probe.seams());
        QTRY_COMPARE(chat_tabs(*window).chats().size(), 2);
        chat_tabs(*window).tabs()->setCurrentIndex(0);
        chat_tabs(*window).set_all_checked_on_current_tab(true);
        QVERIFY(resolve_targets(*session, {11, 12}));
        vk_sandbox::Throttles throttles;
        throttles.captcha_after = 1;
        throttles.captcha_page = true;
        throttles.captcha_page_with_sid = with_sid;
        env->sandbox.set_throttles(throttles);
        env->sandbox.clear_requests();
    }

    // Where the stand-in child waits until the test lets it solve the page.
    static QString release_path() { return APP_DATA_DIR() + u"/release_captcha"_s; }

private slots:
    void init() {
        QVERIFY(new_environment());
        env->sandbox.add_token(TOKEN);
        for (const qint64 id : {11, 12})
            env->sandbox.add_user({id, QStringLiteral("Имя%1").arg(id), u"Фамилия"_s, {}});
    }

    void cleanup() { window.reset(); }

    void cleanupTestCase() { environments.clear(); }

    // VK now sends a sid with a stub picture beside the page: the page is what is shown.
    void passed_page_sends_the_request_again_data() {
        QTest::addColumn<bool>("with_sid");
        QTest::newRow("redirect_uri alone") << false;
        QTest::newRow("redirect_uri with a sid and a picture") << true;
    }

    void passed_page_sends_the_request_again() {
        QFETCH(bool, with_sid);
        open_window(with_sid);
        script_captcha_child(u"hold:"_s + release_path());
        MessageBoxAnswerer answerer(QMessageBox::Yes);
        button(*window, "remove_user_btn")->click();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(release_path() + u".holding"_s), 15000);

        // The run waits while the page is open: nothing more goes to VK.
        const int sent = calls(REMOVE);
        QTest::qWait(300);
        QCOMPARE(calls(REMOVE), sent);
        QCOMPARE(env->sandbox.actions_carried_out(), 1);
        QVERIFY(running_captcha_child(*session));
        QVERIFY(!window->findChild<CaptchaDialog*>());
        QCOMPARE(status_text(*window), u"Статус: VK просит пройти проверку, операция ждёт..."_s);
        const QStringList sessions = env->sandbox.captchas_asked();
        QCOMPARE(sessions.size(), 1);
        QCOMPARE(probe.captcha_commands,
                 (QList<std::pair<QString, QString>>{
                     {env->sandbox.oauth_url() + u"/not_robot_captcha?session_token="_s +
                          sessions.first() + u"&variant=popup&blank=1"_s,
                      CAPTCHA_RESULT_FILE()}}));

        QVERIFY(test_support::write_file(release_path(), {}));
        QTRY_VERIFY_WITH_TIMEOUT(answerer.titles().contains(u"Результаты"_s), 15000);
        QTRY_VERIFY(!session->gate().busy());

        QCOMPARE(env->sandbox.actions_carried_out(), 4);
        QList<vk_sandbox::RecordedRequest> resent;
        for (const auto& request : env->sandbox.requests(REMOVE)) {
            if (request.params.contains(u"success_token"_s))
                resent.append(request);
        }
        QCOMPARE(resent.size(), 1);
        QCOMPARE(resent.first().params.value(u"success_token"_s),
                 vk_sandbox::Sandbox::success_token_for(sessions.first()));
        QVERIFY(!resent.first().params.contains(u"captcha_sid"_s));
        QVERIFY(!resent.first().params.contains(u"captcha_key"_s));
        const QString results = answerer.seen.last().text;
        QVERIFY2(results.contains(u"(запрос отправлен повторно после проверки VK)"_s),
                 qPrintable(results));
        const QString report = report_text();
        QVERIFY2(
            report.contains(u"\tотправлено\tзапрос 3, отправлен повторно после проверки VK\t"_s),
            qPrintable(report));
        QVERIFY(report.contains(u"Выполнено: 4, пропущено: 0, ошибок: 0, не выполнено: 0"_s));
        QVERIFY(!QFile::exists(CAPTCHA_RESULT_FILE()));
    }

    void page_ended_stops_the_run_data() {
        QTest::addColumn<QString>("end");
        QTest::newRow("Остановить") << u"stop"_s;
        QTest::newRow("sign-out") << u"sign-out"_s;
        QTest::newRow("program closed") << u"close"_s;
        QTest::newRow("window closed by the operator") << u"operator"_s;
    }

    void page_ended_stops_the_run() {
        QFETCH(QString, end);
        open_window();
        // The operator's close is the child's own end; else it waits for what the test does.
        if (end != u"operator")
            script_captcha_child(u"hold:"_s + release_path());
        MessageBoxAnswerer answerer(QMessageBox::Yes);
        window->show();
        button(*window, "remove_user_btn")->click();
        if (end != u"operator") {
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(release_path() + u".holding"_s), 15000);
            QVERIFY(running_captcha_child(*session));
        }
        if (end == u"stop")
            button(*window, "stop_operation_btn")->click();
        else if (end == u"sign-out")
            action(*window, "logout_action")->trigger();
        else if (end == u"close")
            QVERIFY(window->close());

        QTRY_VERIFY_WITH_TIMEOUT(!running_captcha_child(*session), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!session->gate().busy(), 15000);
        QCOMPARE(probe.captcha_commands.size(), 1);
        QCOMPARE(env->sandbox.actions_carried_out(), 1);
        QVERIFY(!QFile::exists(CAPTCHA_RESULT_FILE()));
        const QString report = report_text();
        QVERIFY2(report.contains(u"Выполнено: 1, пропущено: 0, ошибок: 0, не выполнено: 3"_s),
                 qPrintable(report));
        if (end == u"close")
            return; // the window has gone: no results to show
        QTRY_VERIFY_WITH_TIMEOUT(answerer.titles().contains(u"Результаты"_s), 15000);
        const QString results = answerer.seen.last().text;
        QVERIFY2(results.startsWith(u"Операция остановлена"_s), qPrintable(results));
        QVERIFY(report.contains(u"операция остановлена."_s));
    }

    // The child cannot open its window (here: the program without its web-view module): the
    // run stops, and its results say why, naming the module.
    void page_that_cannot_open_stops_the_run() {
        QTemporaryDir lone;
        const QString program =
            lone.filePath(QFileInfo(QStringLiteral(QUILLMAR_PROGRAM)).fileName());
        QVERIFY(QFile::copy(QStringLiteral(QUILLMAR_PROGRAM), program));
        probe.auth_program = program;
        open_window();
        MessageBoxAnswerer answerer(QMessageBox::Yes);
        button(*window, "remove_user_btn")->click();
        QTRY_VERIFY_WITH_TIMEOUT(answerer.titles().contains(u"Результаты"_s), 30000);
        QTRY_VERIFY(!session->gate().busy());

        const QString results = answerer.seen.last().text;
        QVERIFY2(results.startsWith(u"Окно проверки VK не может открыться: не загружен модуль "_s +
                                    QDir::toNativeSeparators(lone.path())),
                 qPrintable(results));
        QVERIFY2(results.contains(u"\nОперация остановлена"_s), qPrintable(results));
        QCOMPARE(env->sandbox.actions_carried_out(), 1);
        QVERIFY(report_text().contains(u"операция остановлена."_s));
    }
};

QUILLMAR_WINDOW_TEST_MAIN(TestWindowCaptchaPage)
#include "test_window_captcha_page.moc"
