#include "app_version.h"
#include "chat_tabs.h"
#include "instructions_text.h"
#include "qt_translations.h"
#include "temporary_data_dir.h"
#include "test_support.h"
#include "vu_zidu_vevuvuv.h"
#include "window_placement.h"
#include "window_test_support.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QtTest>

using window_test::action;
using window_test::button;
using window_test::child;
using window_test::line_edit;
using window_test::status_text;

class TestWindowShell : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void first_start_in_empty_data_directory();
    void leftover_auth_result_is_removed_first();
    void untrusted_endpoint_overrides_are_ignored_data();
    void untrusted_endpoint_overrides_are_ignored();
    void column_of_widgets_in_order();
    void chat_tabs_widget();
    void initial_geometry_fits_the_screen_data();
    void initial_geometry_fits_the_screen();
    void every_control_fits_a_small_screen();
    void menus();
    void about_dialog_data();
    void about_dialog();
    void qt_own_buttons_read_russian();

private:
    std::unique_ptr<QTemporaryDir> m_data;
};

void TestWindowShell::init() {
    qunsetenv("QUILLMAR_UPDATE_URL");
    qunsetenv("QUILLMAR_UPDATE_REPOSITORY");
    qunsetenv("QUILLMAR_VK_API_URL");
    qunsetenv("QUILLMAR_VK_OAUTH_URL");
    m_data = test_support::use_temporary_data_dir();
}

void TestWindowShell::cleanup() {
    m_data.reset();
}

void TestWindowShell::first_start_in_empty_data_directory() {
    QVERIFY(!QFileInfo::exists(APP_DATA_DIR()));
    Session session;
    VuZiduVevuvuv window(session);
    QVERIFY(QFileInfo(APP_DATA_DIR()).isDir());
    QVERIFY(APP_DATA_DIR().endsWith(QStringLiteral("QuillmarVUZiduVevuvuv")));
    QVERIFY(!QFileInfo::exists(SETTINGS_FILE()));
    QCOMPARE(session.settings().update_channel, QStringLiteral("stable"));
    QCOMPARE(status_text(window), QStringLiteral("Статус: не авторизован"));
    QCOMPARE(window.windowTitle(), QStringLiteral("Quillmar Chat Manager"));
    QVERIFY(window.screen()->availableGeometry().contains(window.geometry()));
    QVERIFY(!session.sign_in().is_signed_in());
    QVERIFY(button(window, "auth_btn")->isEnabled());
    QVERIFY(window_test::chat_tabs(window).isHidden());
    QTimer* resolve_timer = child<QTimer>(session, "resolve_timer");
    QVERIFY(resolve_timer->isSingleShot());
    QCOMPARE(resolve_timer->interval(), 750);
    QVERIFY(!resolve_timer->isActive());
    QTimer* countdown = child<QTimer>(session, "token_countdown_timer");
    QVERIFY(countdown->isActive());
    QCOMPARE(countdown->interval(), 1000);
    QVERIFY(test_support::read_lines(LOG_FILE()).isEmpty());
}

// A sign-in whose window died left the token in clear text; the next start removes it
// before anything reads the data folder (the cache clean-up runs first of all otherwise).
void TestWindowShell::leftover_auth_result_is_removed_first() {
    QVERIFY(test_support::write_file(AUTH_RESULT_FILE(),
                                     R"({"token": "leftover-secret", "expires_in": 0})"));
    QVERIFY(test_support::write_file(CACHE_CLEANUP_MARKER(), "pending"));
    Session session;
    VuZiduVevuvuv window(session);

    QVERIFY(!QFileInfo::exists(AUTH_RESULT_FILE()));
    QVERIFY(!QFileInfo::exists(CACHE_CLEANUP_MARKER()));
    QVERIFY(!session.sign_in().is_signed_in());
    const QStringList log = test_support::read_lines(LOG_FILE());
    QCOMPARE(log.size(), 1);
    QVERIFY2(log.first().endsWith(QStringLiteral(
                 "] [WARN] auth_result_leftover: Удалён файл результата авторизации, "
                 "оставшийся от прошлого запуска.")),
             qPrintable(log.first()));
    QVERIFY(!log.first().contains(QStringLiteral("leftover-secret")));

    // Nothing left over: nothing logged.
    QVERIFY(QFile::remove(LOG_FILE()));
    Session second_session;
    VuZiduVevuvuv second(second_session);
    QVERIFY(test_support::read_lines(LOG_FILE()).isEmpty());
}

void TestWindowShell::untrusted_endpoint_overrides_are_ignored_data() {
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("logged"); // empty: no line

    QTest::newRow("API over plain http")
        << QByteArray("QUILLMAR_VK_API_URL")
        << QByteArray("http://vk.example/method/?access_token=abc#frag")
        << QStringLiteral("QUILLMAR_VK_API_URL: адрес http://vk.example/method/ не принят (нужен "
                          "https:// или http:// к этому компьютеру), используется "
                          "https://api.vk.com/method/");
    QTest::newRow("OAuth with user info")
        << QByteArray("QUILLMAR_VK_OAUTH_URL") << QByteArray("https://me:pw@oauth.vk.example")
        << QStringLiteral("QUILLMAR_VK_OAUTH_URL: адрес https://oauth.vk.example не принят "
                          "(нужен https:// или http:// к этому компьютеру), используется "
                          "https://oauth.vk.com");
    QTest::newRow("not an address")
        << QByteArray("QUILLMAR_VK_API_URL") << QByteArray("vk")
        << QStringLiteral("QUILLMAR_VK_API_URL: адрес (не адрес) не принят (нужен https:// или "
                          "http:// к этому компьютеру), используется https://api.vk.com/method/");
    QTest::newRow("loopback taken")
        << QByteArray("QUILLMAR_VK_OAUTH_URL") << QByteArray("http://127.0.0.1:9") << QString();
}

void TestWindowShell::untrusted_endpoint_overrides_are_ignored() {
    QFETCH(QByteArray, variable);
    QFETCH(QByteArray, value);
    QFETCH(QString, logged);
    qputenv(variable.constData(), value);
    Session session;
    VuZiduVevuvuv window(session);
    const QString sign_in_url = SignInController::auth_url();
    qunsetenv(variable.constData());

    const QStringList log = test_support::read_lines(LOG_FILE());
    if (logged.isEmpty()) {
        QCOMPARE(log, QStringList{});
        QVERIFY(sign_in_url.startsWith(QString::fromLatin1(value) + QStringLiteral("/authorize?")));
        return;
    }
    QCOMPARE(log.size(), 1);
    QVERIFY2(log.first().endsWith(QStringLiteral("] [WARN] endpoint_override: ") + logged),
             qPrintable(log.first()));
    QVERIFY(!log.first().contains(QStringLiteral("access_token")));
    QVERIFY(!log.first().contains(QStringLiteral("pw")));
    QVERIFY(sign_in_url.startsWith(QStringLiteral("https://oauth.vk.com/authorize?")));
}

void TestWindowShell::column_of_widgets_in_order() {
    Session session;
    VuZiduVevuvuv window(session);
    auto* scroll = qobject_cast<QScrollArea*>(window.centralWidget());
    QVERIFY(scroll);
    auto* layout = qobject_cast<QVBoxLayout*>(scroll->widget()->layout());
    QVERIFY(layout);
    QCOMPARE(layout->contentsMargins(), QMargins(10, 10, 10, 10));
    QCOMPARE(layout->spacing(), 5);

    // Each entry: the widget in that row, or the texts of a row of buttons.
    QStringList seen;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* w = item->widget()) {
            if (auto* label = qobject_cast<QLabel*>(w))
                seen << QStringLiteral("label:") + label->text();
            else if (auto* button = qobject_cast<QPushButton*>(w))
                seen << QStringLiteral("button:") + button->text();
            else if (auto* box = qobject_cast<QCheckBox*>(w))
                seen << QStringLiteral("check:") + box->text();
            else
                seen << QString::fromLatin1(w->metaObject()->className());
        } else if (QLayout* row = item->layout()) {
            QStringList parts;
            for (int j = 0; j < row->count(); ++j) {
                QWidget* w = row->itemAt(j)->widget();
                auto* button = qobject_cast<QPushButton*>(w);
                parts << (button ? button->text()
                                 : QString::fromLatin1(w->metaObject()->className()));
            }
            seen << QStringLiteral("row:") + parts.join(QLatin1Char('|'));
        } else if (item->spacerItem()) {
            seen << QStringLiteral("stretch:%1").arg(layout->stretch(i));
        }
    }
    const QStringList expected = {
        QStringLiteral("QToolButton"),
        QStringLiteral("QTextBrowser"),
        QStringLiteral("label:Токен доступа VK:"),
        QStringLiteral("QLineEdit"),
        QStringLiteral("label:Срок действия токена: Н/Д"),
        QStringLiteral("button:Авторизоваться через VK"),
        QStringLiteral("QProgressBar"),
        QStringLiteral("label:Выберите чаты:"),
        QStringLiteral("row:Выбрать все на вкладке|Снять выбор на вкладке|Обновить чаты"),
        QStringLiteral("ChatTabs"),
        QStringLiteral("label:Ссылка на страницу VK (ID определится автоматически):"),
        QStringLiteral("row:QLineEdit|Список|Где состоят пользователи"),
        QStringLiteral("label:"), // a mistyped link's error, empty and hidden until then
        QStringLiteral("button:ИСКЛЮЧИТЬ ПОЛЬЗОВАТЕЛЕЙ"),
        QStringLiteral("check:Показать 250 последних сообщений при добавлении"),
        QStringLiteral("button:ПРИГЛАСИТЬ ПОЛЬЗОВАТЕЛЕЙ"),
        QStringLiteral("stretch:0"),
    };
    QCOMPARE(seen, expected);
    // The status and the run's progress stay in sight below the column, in the status bar.
    QStatusBar* status_bar = window.statusBar();
    QStringList in_status_bar;
    for (QWidget* widget : status_bar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!widget->objectName().isEmpty())
            in_status_bar << widget->objectName();
    }
    QCOMPARE(
        in_status_bar,
        (QStringList{QStringLiteral("status_label"), QStringLiteral("unfinished_run_label"),
                     QStringLiteral("unfinished_check_btn"), QStringLiteral("pace_label"),
                     QStringLiteral("operation_progress"), QStringLiteral("stop_operation_btn")}));
    QCOMPARE(child<QLabel>(window, "status_label")->text(),
             QStringLiteral("Статус: не авторизован"));
    QCOMPARE(button(window, "stop_operation_btn")->text(), QStringLiteral("Остановить"));
    QVERIFY(button(window, "stop_operation_btn")->isHidden());
    QCOMPARE(layout->stretch(layout->indexOf(&window_test::chat_tabs(window))), 1);

    auto* instructions = child<QTextBrowser>(window, "instructions");
    QCOMPARE(instructions->toPlainText(), instructions_text());
    QCOMPARE(instructions_text().count(QLatin1Char('\n')), 5);
    QVERIFY(
        instructions_text().startsWith(QStringLiteral("Инструкция:\n1. Авторизуйтесь через VK.")));
    QCOMPARE(instructions->maximumHeight(), 120);
    QVERIFY(instructions->minimumHeight() < 120);
    QVERIFY(instructions->isReadOnly());
    QLineEdit* token_input = line_edit(window, "token_input");
    QVERIFY(token_input->isReadOnly());
    QCOMPARE(token_input->placeholderText(),
             QStringLiteral("Токен появится здесь после авторизации..."));
    QVERIFY(child<QLabel>(window, "token_timer_label")->alignment() & Qt::AlignRight);
    auto* auth_progress = child<QProgressBar>(window, "auth_progress");
    QCOMPARE(auth_progress->minimum(), 0);
    QCOMPARE(auth_progress->maximum(), 0);
    QVERIFY(!auth_progress->isTextVisible());
    QVERIFY(auth_progress->isHidden());
    QCOMPARE(line_edit(window, "vk_url_input")->placeholderText(),
             QStringLiteral("https://vk.com/id1"));
    QCOMPARE(button(window, "multi_link_btn")->toolTip(),
             QStringLiteral("Ввести несколько ссылок списком"));
    QCOMPARE(button(window, "remove_user_btn")->minimumHeight(), 50);
    QCOMPARE(button(window, "add_user_btn")->minimumHeight(), 50);
    QVERIFY(!child<QCheckBox>(window, "visible_messages_checkbox")->isChecked());
    auto* operation_progress = child<QProgressBar>(window, "operation_progress");
    QCOMPARE(operation_progress->maximum(), 100);
    QCOMPARE(operation_progress->value(), 0);
    QVERIFY(operation_progress->isTextVisible());
    QVERIFY(operation_progress->isHidden());
    QVERIFY(child<QLabel>(window, "status_label")->alignment() & Qt::AlignHCenter);
}

void TestWindowShell::chat_tabs_widget() {
    Session session;
    VuZiduVevuvuv window(session);
    const QStringList captions = {QStringLiteral("QM Офис"), QStringLiteral("QM Розница"),
                                  QStringLiteral("QM Склад"), QStringLiteral("QM Кофейни"),
                                  QStringLiteral("Прочие")};
    ChatTabs& chat_tabs = window_test::chat_tabs(window);
    QTabWidget* tabs = chat_tabs.tabs();
    QCOMPARE(tabs->count(), 5);
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(tabs->tabText(i), captions[i]);
        QListView* list = chat_tabs.list_view(i);
        QCOMPARE(tabs->widget(i), list);
        QVERIFY(list->uniformItemSizes());
        QCOMPARE(list->model()->rowCount(), 0);
    }
    QCOMPARE(chat_tabs.filter_field()->placeholderText(), QStringLiteral("Фильтр по названию"));
    QCOMPARE(chat_tabs.selection_label()->text(), QStringLiteral("Выбрано чатов: 0 из 0"));
    // Filter above the tabs, the count below them.
    auto* column = qobject_cast<QVBoxLayout*>(chat_tabs.layout());
    QCOMPARE(column->indexOf(chat_tabs.filter_field()), 0);
    QCOMPARE(column->indexOf(tabs), 1);
    QCOMPARE(column->indexOf(chat_tabs.selection_label()), 2);
}

void TestWindowShell::initial_geometry_fits_the_screen_data() {
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("geometry");
    // Centred inside the frame (8 px at the sides and bottom, 32 px title bar), as tall as
    // that allows, half as wide but at least 600 px.
    QTest::newRow("2560x1440: half the width")
        << QRect(0, 0, 2560, 1400) << QRect(644, 32, 1272, 1360);
    QTest::newRow("full HD") << QRect(0, 0, 1920, 1040) << QRect(484, 32, 952, 1000);
    QTest::newRow("1366x768 with a task bar") << QRect(0, 0, 1366, 728) << QRect(345, 32, 675, 688);
    QTest::newRow("second screen to the right")
        << QRect(1920, 0, 1366, 768) << QRect(2265, 32, 675, 728);
    QTest::newRow("1024 wide: 600 px, more than half")
        << QRect(0, 0, 1024, 768) << QRect(212, 32, 600, 728);
    QTest::newRow("narrow: the screen's width")
        << QRect(0, 0, 500, 1200) << QRect(8, 32, 484, 1160);
}

void TestWindowShell::initial_geometry_fits_the_screen() {
    QFETCH(QRect, available);
    QFETCH(QRect, geometry);
    QCOMPARE(initial_window_geometry(available), geometry);
}

// Signed in, with both progress bars showing: the window fits a 1366x768 screen and every
// control can be scrolled to; with room to spare the chat list takes it.
void TestWindowShell::every_control_fits_a_small_screen() {
    Session session;
    VuZiduVevuvuv window(session);
    window.set_ui_state(true);
    child<QProgressBar>(window, "auth_progress")->show();
    child<QProgressBar>(window, "operation_progress")->show();
    const int minimum_height = window.minimumSizeHint().height();
    QVERIFY2(minimum_height <= 600, qPrintable(QString::number(minimum_height)));
    QVERIFY(window.minimumSizeHint().width() <= 1366);

    auto* scroll = qobject_cast<QScrollArea*>(window.centralWidget());
    window.resize(600, 500);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QList<QWidget*> controls{button(window, "auth_btn"), button(window, "refresh_chats_btn"),
                                   &window_test::chat_tabs(window),
                                   line_edit(window, "vk_url_input"),
                                   button(window, "add_user_btn")};
    for (QWidget* control : controls) {
        const QRect in_column(control->mapTo(scroll->widget(), QPoint(0, 0)), control->size());
        scroll->verticalScrollBar()->setValue(in_column.top());
        const QRect shown(control->mapTo(scroll->viewport(), QPoint(0, 0)), control->size());
        QVERIFY2(scroll->viewport()->rect().contains(shown), control->metaObject()->className());
    }
    // The status needs no scrolling: it is in the window below the column.
    auto* status = child<QLabel>(window, "status_label");
    QVERIFY(status->isVisible());
    QVERIFY(window.rect().contains(QRect(status->mapTo(&window, QPoint(0, 0)), status->size())));
    QVERIFY(status->mapTo(&window, QPoint(0, 0)).y() >= scroll->geometry().bottom());

    // The first start's size on 1366x768 with a task bar: the whole column shows unscrolled
    // once signed in (no sign-in progress then).
    child<QProgressBar>(window, "auth_progress")->hide();
    window.resize(initial_window_geometry(QRect(0, 0, 1366, 728)).size());
    QTRY_COMPARE(window.height(), 688);
    QTRY_VERIFY2(!scroll->verticalScrollBar()->isVisible(),
                 qPrintable(QStringLiteral("column %1 px, shown %2 px")
                                .arg(scroll->widget()->minimumSizeHint().height())
                                .arg(scroll->viewport()->height())));

    window.resize(600, 1000);
    QTRY_COMPARE(scroll->viewport()->height(), window.centralWidget()->height());
    QTRY_VERIFY(scroll->widget()->height() <= scroll->viewport()->height());
    const int below_column =
        scroll->widget()->height() - button(window, "add_user_btn")->geometry().bottom();
    QVERIFY2(below_column <= 12, qPrintable(QString::number(below_column)));
    QVERIFY(window_test::chat_tabs(window).height() > 400);
}

void TestWindowShell::menus() {
    Session session;
    VuZiduVevuvuv window(session);
    const QList<QAction*> menus = window.menuBar()->actions();
    QCOMPARE(menus.size(), 2);
    QCOMPARE(menus[0]->text(), QStringLiteral("Инструменты"));
    QCOMPARE(menus[1]->text(), QStringLiteral("Справка"));

    QStringList tools;
    for (QAction* action : menus[0]->menu()->actions())
        tools << action->text() + QLatin1Char('|') + action->statusTip();
    QCOMPARE(tools,
             (QStringList{
                 QStringLiteral("Назначить администратором|Назначить выбранных пользователей "
                                "администраторами в выбранных чатах"),
                 QStringLiteral("Проверить обновления|Проверить наличие новой версии приложения"),
                 QStringLiteral("Канал обновлений|"),
                 QStringLiteral("Выйти и очистить|Выйти, удалить токен и кэш"),
             }));
    QMenu* channels = menus[0]->menu()->actions()[2]->menu();
    QVERIFY(channels);
    QAction* stable = action(window, "stable_channel_action");
    QAction* beta = action(window, "beta_channel_action");
    QCOMPARE(channels->actions(), (QList<QAction*>{stable, beta}));
    QCOMPARE(stable->text(), QStringLiteral("Релизы (stable)"));
    QCOMPARE(beta->text(), QStringLiteral("Бета (pre-release)"));
    QVERIFY(stable->actionGroup());
    QCOMPARE(beta->actionGroup(), stable->actionGroup());
    QVERIFY(stable->actionGroup()->isExclusive());
    QVERIFY(stable->isChecked());
    QVERIFY(!beta->isChecked());

    const QList<QAction*> help = menus[1]->menu()->actions();
    QCOMPARE(help.size(), 1);
    QCOMPARE(help[0]->text(), QStringLiteral("О приложении"));
    QCOMPARE(help[0]->statusTip(), QStringLiteral("Показать информацию о приложении"));
    QCOMPARE(help[0], action(window, "about_action"));

    // Signed out: everything but the administrator action is usable.
    QVERIFY(!action(window, "make_admin_action")->isEnabled());
    QVERIFY(action(window, "logout_action")->isEnabled());
    QVERIFY(action(window, "check_updates_action")->isEnabled());
}

void TestWindowShell::about_dialog_data() {
    QTest::addColumn<QString>("repository_env");
    QTest::addColumn<QString>("repository_text");

    QTest::newRow("no repository") << QString() << QStringLiteral("не указан");
    QTest::newRow("repository link")
        << QStringLiteral("https://forge.example/owner/QuillmarChatRemove.git")
        << QStringLiteral("<a href=\"https://forge.example/owner/QuillmarChatRemove\">"
                          "https://forge.example/owner/QuillmarChatRemove</a>");
    QTest::newRow("markup in the address is escaped")
        << QStringLiteral("https://forge.example/o/<b>x")
        << QStringLiteral("<a "
                          "href=\"https://forge.example/o/&lt;b&gt;x\">https://forge.example/o/"
                          "&lt;b&gt;x</a>");
}

void TestWindowShell::about_dialog() {
    QFETCH(QString, repository_env);
    QFETCH(QString, repository_text);
    if (!repository_env.isEmpty())
        qputenv("QUILLMAR_UPDATE_URL", repository_env.toUtf8());
    Session session;
    VuZiduVevuvuv window(session);

    QString shown_text;
    QString shown_title;
    int minimum_width = 0;
    bool opens_links = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        shown_title = dialog->windowTitle();
        minimum_width = dialog->minimumWidth();
        auto* label = dialog->findChild<QLabel*>();
        shown_text = label->text();
        opens_links = label->openExternalLinks() && label->wordWrap();
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    action(window, "about_action")->trigger();

    QCOMPARE(shown_title, QStringLiteral("О приложении"));
    QCOMPARE(minimum_width, 460);
    QVERIFY(opens_links);
    QCOMPARE(
        shown_text,
        QStringLiteral("<b>Quillmar Chat Manager</b><br>Версия: ") +
            QString::fromLatin1(APP_VERSION) +
            QStringLiteral("<br><br>Инструмент для массового управления пользователями в чатах VK."
                           "<br>Поддерживается проверка обновлений и автообновление Windows-сборки."
                           "<br><br>Репозиторий: ") +
            repository_text);
}

void TestWindowShell::qt_own_buttons_read_russian() {
    const auto button_texts = [] {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Вопрос"), QStringLiteral("Выйти?"),
                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        QStringList texts;
        for (const auto which : {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel})
            texts << box.button(which)->text().remove(QLatin1Char('&'));
        return texts;
    };
    QCOMPARE(button_texts(),
             (QStringList{QStringLiteral("Yes"), QStringLiteral("No"), QStringLiteral("Cancel")}));

    const QString loaded = install_qt_translations();

    QVERIFY2(loaded.endsWith(QStringLiteral("qtbase_ru.qm")), qPrintable(loaded));
    QCOMPARE(button_texts(),
             (QStringList{QStringLiteral("Да"), QStringLiteral("Нет"), QStringLiteral("Отмена")}));
}

QTEST_MAIN(TestWindowShell)
#include "test_window_shell.moc"
