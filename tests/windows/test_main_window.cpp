// The main window on Windows, started with a token saved through DPAPI, signs in against the
// VK sandbox (a Linux program on 127.0.0.1, its address in QUILLMAR_VK_API_URL) and fills the
// tabs with the sandbox's chats (QUILLMAR_SANDBOX_CHATS of them, the token in
// QUILLMAR_SANDBOX_TOKEN). scripts/test-windows starts the sandbox and runs this test.
#include "app_paths.h"
#include "chat_tabs.h"
#include "gui_start.h"
#include "session.h"
#include "sign_in_controller.h"
#include "token_store.h"
#include "update_prompt.h"
#include "vu_zidu_vevuvuv.h"

#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void signs_in_from_saved_token_and_fills_tabs() {
        const QString token = qEnvironmentVariable("QUILLMAR_SANDBOX_TOKEN");
        bool counted = false;
        const int chats = qEnvironmentVariableIntValue("QUILLMAR_SANDBOX_CHATS", &counted);
        if (token.isEmpty() || !counted || qEnvironmentVariableIsEmpty("QUILLMAR_VK_API_URL"))
            QSKIP("needs the VK sandbox (scripts/test-windows starts it)");
        QVERIFY(chats > 0);

        save_token(token, TOKEN_FILE(), APP_DATA_DIR());
        Session session;
        VuZiduVevuvuv window(session);
        // Its report would overwrite the status line that tells the load's outcome.
        session.updates().cancel_scheduled_check();
        window.show();
        const auto* status = window.findChild<QLabel*>(QStringLiteral("status_label"));
        QVERIFY(status);
        QTRY_COMPARE_WITH_TIMEOUT(status->text(),
                                  QStringLiteral("Статус: загружено чатов: %1.").arg(chats), 60000);
        QVERIFY(session.sign_in().is_signed_in());

        int shown = 0;
        int filled_tabs = 0;
        const auto* chat_tabs = window.findChild<ChatTabs*>(QStringLiteral("chat_tabs"));
        QVERIFY(chat_tabs);
        for (int tab = 0; tab < chat_tabs->tabs()->count(); ++tab) {
            const int rows = chat_tabs->list_view(tab)->model()->rowCount();
            shown += rows;
            filled_tabs += rows > 0 ? 1 : 0;
        }
        QCOMPARE(shown, chats);
        QVERIFY2(filled_tabs > 1, "the sandbox's chats belong to several tabs");
    }
};

int main(int argc, char* argv[]) {
    const QTemporaryDir data;
    fix_data_paths(data.path());
    QApplication app(argc, argv);
    prepare_application();
    TestMainWindow test;
    return finish_process(QTest::qExec(&test, argc, argv));
}

#include "test_main_window.moc"
