// The program's window driven as an operator drives it, for the test that kills a run:
//   bulk_run_driver DATA_BASE LINK...
// signs in with the token saved under DATA_BASE, ticks every chat of the first tab, takes the
// links as its users, presses "ИСКЛЮЧИТЬ ПОЛЬЗОВАТЕЛЕЙ" and answers "Да", prints "started",
// and runs until it is killed.
#include "window_test_support.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    fix_data_paths(QString::fromLocal8Bit(argv[1]));
    QApplication app(argc, argv);
    QStringList links;
    for (int index = 2; index < argc; ++index)
        links.append(QString::fromLocal8Bit(argv[index]));

    window_test::WindowProbe probe;
    window_test::MessageBoxAnswerer answerer(QMessageBox::Yes);
    std::unique_ptr<Session> session;
    std::unique_ptr<VuZiduVevuvuv> window;
    window_test::make_session_window(session, window, probe.seams());
    ChatTabs& tabs = window_test::chat_tabs(*window);
    if (!QTest::qWaitFor([&] { return !tabs.chats().isEmpty(); }, 20000))
        return 3;
    if (!QTest::qWaitFor([&] { return !session->gate().busy(); }, 20000))
        return 3;
    tabs.tabs()->setCurrentIndex(0);
    tabs.set_all_checked_on_current_tab(true);
    session->targets()._process_links_list(links);
    if (!QTest::qWaitFor([&] { return !session->gate().busy(); }, 20000))
        return 4;
    window_test::button(*window, "remove_user_btn")->click();
    std::puts("started");
    std::fflush(stdout);
    return QApplication::exec();
}
