#include "elided_label.h"
#include "window_test_support.h"

#include <QHelpEvent>
#include <QStatusBar>
#include <QTextBrowser>
#include <QToolButton>
#include <QToolTip>

using namespace window_test;
using vk_sandbox::Reply;
using namespace Qt::StringLiterals;

// The window on a 1366×768 screen: the status bar at the width it opens with, and narrower;
// the chat list's height once signed in.
namespace {

const QString TOKEN = QStringLiteral("status-bar-test-token");
const QString REMOVE = QStringLiteral("messages.removeChatUser");

// What one label shows at one moment: its text, the part of it painted, and the tooltip that
// hovering it brings up (empty when none).
struct LabelLook {
    QString text;
    QString shown;
    QString tooltip;
};

LabelLook look_at(ElidedLabel& label) {
    QToolTip::hideText();
    if (!QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 2000))
        return {};
    // From here on nothing runs that could change the text.
    LabelLook look{label.text(), label.shown_text(), {}};
    const QPoint inside = label.rect().center();
    QHelpEvent hover(QEvent::ToolTip, inside, label.mapToGlobal(inside));
    QCoreApplication::sendEvent(&label, &hover);
    if (QToolTip::isVisible())
        look.tooltip = QToolTip::text();
    return look;
}

} // namespace

class TestWindowSmallScreen : public QObject, private WindowFixture {
    Q_OBJECT

private slots:
    void init() {
        QVERIFY(new_environment());
        env->sandbox.add_token(TOKEN);
        for (const qint64 id : {11, 12, 13})
            env->sandbox.add_user(
                {id, QStringLiteral("Имя%1").arg(id), QStringLiteral("Фамилия"), {}});
        for (int chat = 1; chat <= 2; ++chat)
            env->sandbox.add_chat(
                {0, QStringLiteral("QM офис %1").arg(chat), 0, {11, 12, 13}, {}, true});
    }

    void cleanup() { window.reset(); }

    void cleanupTestCase() { environments.clear(); }

    // While a run goes, the status and its pace fit the bar at any width the window takes:
    // a text too long is cut with "…", and hovering it shows it whole.
    void texts_fit_the_bar_and_show_whole_on_hover() {
        QVERIFY(WindowTestEnvironment::save_plain_token(TOKEN));
        make_session_window(session, window, probe.seams());
        window->show();
        QTRY_COMPARE(chat_tabs(*window).chats().size(), 2);
        QTRY_VERIFY(!session->gate().busy());
        chat_tabs(*window).tabs()->setCurrentIndex(0);
        chat_tabs(*window).set_all_checked_on_current_tab(true);
        QVERIFY(resolve_targets(*session, {11, 12, 13}));
        for (int pair = 0; pair < 6; ++pair)
            env->sandbox.enqueue(REMOVE, Reply::delay(500));
        MessageBoxAnswerer answerer(QMessageBox::Yes);
        button(*window, "remove_user_btn")->click();
        auto* pace = child<ElidedLabel>(*window, "pace_label");
        auto* status = child<ElidedLabel>(*window, "status_label");
        QTRY_VERIFY_WITH_TIMEOUT(pace->text().contains(u"осталось"_s), 15000);

        const int opened_width = window->width();
        QVERIFY(opened_width <= 1366 / 2);
        int cut = 0;
        // As opened, and as narrow as an operator may make it beside another window.
        for (const int width : {opened_width, 400}) {
            window->resize(width, window->height());
            QTRY_COMPARE(window->width(), width);
            QStatusBar* bar = window->statusBar();
            for (ElidedLabel* label : {status, pace}) {
                QVERIFY2(label->geometry().right() < bar->width(), qPrintable(label->objectName()));
                const LabelLook look = look_at(*label);
                QVERIFY(!look.text.isEmpty());
                if (look.shown == look.text) {
                    QCOMPARE(look.tooltip, QString());
                    continue;
                }
                ++cut;
                QVERIFY2(look.shown.endsWith(u"…"_s), qPrintable(look.shown));
                QCOMPARE(look.tooltip, look.text);
            }
        }
        QVERIFY(cut > 0); // the narrow window cuts them
        QTRY_VERIFY_WITH_TIMEOUT(answerer.titles().contains(u"Результаты"_s), 15000);
    }

    // The instructions matter before the first sign-in; once signed in they fold away and the
    // chat list takes their height, a click brings them back, and a sign-out shows them again.
    void instructions_fold_away_once_signed_in() {
        make_session_window(session, window, probe.seams());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        auto* instructions = child<QTextBrowser>(*window, "instructions");
        auto* toggle = child<QToolButton>(*window, "instructions_toggle");
        QVERIFY(instructions->isVisible());

        QVERIFY(WindowTestEnvironment::save_plain_token(TOKEN));
        make_session_window(session, window, probe.seams());
        window->show();
        QTRY_COMPARE(chat_tabs(*window).chats().size(), 2);
        QTRY_VERIFY(!session->gate().busy());
        instructions = child<QTextBrowser>(*window, "instructions");
        toggle = child<QToolButton>(*window, "instructions_toggle");
        QVERIFY(!instructions->isVisible());
        QVERIFY(toggle->isVisible());
        QTRY_VERIFY(chat_tabs(*window).height() > 0);
        const int folded = chat_tabs(*window).height();

        toggle->click();
        QVERIFY(instructions->isVisible());
        QTRY_VERIFY(chat_tabs(*window).height() < folded);
        toggle->click();
        QTRY_COMPARE(chat_tabs(*window).height(), folded);

        MessageBoxAnswerer answerer(QMessageBox::Yes);
        action(*window, "logout_action")->trigger();
        QTRY_VERIFY(!session->sign_in().is_signed_in());
        QVERIFY(instructions->isVisible());
    }
};

// The offscreen platform with one 1366×768 screen, a common laptop's.
int main(int argc, char** argv) {
    if (const std::optional<int> code = run_auth_child_stand_in(argc, argv))
        return *code;
    QTemporaryDir dir;
    if (!test_support::use_offscreen_screen(dir.path(), {1366, 768}))
        return 2;
    QApplication app(argc, argv);
    TestWindowSmallScreen test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_window_small_screen.moc"
