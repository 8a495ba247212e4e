#include "chat_list_model.h"
#include "window_test_support.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTabWidget>

using namespace window_test;
using vk_sandbox::Reply;

Q_DECLARE_METATYPE(vk_sandbox::Reply)

namespace {

const QString TOKEN = QStringLiteral("chats-test-token");
const QString GET_CONVERSATIONS = QStringLiteral("messages.getConversations");

enum Tab { Office, Retail, Warehouse, Coffee, Other };

// Each tab's caption after a load that put counts[i] chats into tab i.
QStringList captions_with(const QList<int>& counts) {
    const QStringList names{QStringLiteral("QM Офис"), QStringLiteral("QM Розница"),
                            QStringLiteral("QM Склад"), QStringLiteral("QM Кофейни"),
                            QStringLiteral("Прочие")};
    QStringList captions;
    for (int index = 0; index < names.size(); ++index)
        captions.append(names[index] + QStringLiteral(" (") + QString::number(counts.value(index)) +
                        QLatin1Char(')'));
    return captions;
}

QString loaded_status(int chats) {
    return QStringLiteral("Статус: загружено чатов: ") + QString::number(chats) + QLatin1Char('.');
}

QAbstractItemModel* rows_of(const VuZiduVevuvuv& window, int tab) {
    return chat_tabs(window).list_view(tab)->model();
}

// What a tab's list shows, top to bottom, read through the view's model.
QList<QVariant> column_of(const VuZiduVevuvuv& window, int tab, int role) {
    QAbstractItemModel* rows = rows_of(window, tab);
    QList<QVariant> values;
    for (int row = 0; row < rows->rowCount(); ++row)
        values.append(rows->index(row, 0).data(role));
    return values;
}

QList<qint64> ids_on_tab(const VuZiduVevuvuv& window, int tab) {
    QList<qint64> ids;
    for (const QVariant& id : column_of(window, tab, ChatListModel::ChatIdRole))
        ids.append(id.toLongLong());
    return ids;
}

QList<bool> ticks_on_tab(const VuZiduVevuvuv& window, int tab) {
    QList<bool> ticks;
    for (const QVariant& state : column_of(window, tab, Qt::CheckStateRole))
        ticks.append(state.toInt() == Qt::Checked);
    return ticks;
}

// Ticks a row as a click on its check box does.
void tick(const VuZiduVevuvuv& window, int tab, int row) {
    QAbstractItemModel* rows = rows_of(window, tab);
    QVERIFY(rows->setData(rows->index(row, 0), Qt::Checked, Qt::CheckStateRole));
}

QList<qint64> ids_of(const QList<ChatRecord>& chats) {
    QList<qint64> ids;
    for (const ChatRecord& chat : chats)
        ids.append(chat.id);
    return ids;
}

QJsonObject chat_item(const QJsonObject& peer, const QJsonObject& extra = {}) {
    QJsonObject conversation = extra;
    conversation.insert(QStringLiteral("peer"), peer);
    return {{QStringLiteral("conversation"), conversation}};
}

QJsonObject page_of(const QJsonArray& items) {
    return {{QStringLiteral("count"), items.size()}, {QStringLiteral("items"), items}};
}

} // namespace

class TestWindowChats : public QObject, private WindowFixture {
    Q_OBJECT

    // Every test's environment lives to the end of the run (see WindowTestEnvironment).

    qint64 add_chat(const QString& title) {
        return env->sandbox.add_chat({0, title, 0, {}, {}, true});
    }

    // A window that starts with a saved token, signs in and loads the chats.
    void open_signed_in_window() {
        env->sandbox.add_token(TOKEN);
        QVERIFY(WindowTestEnvironment::save_plain_token(TOKEN));
        make_session_window(session, window, probe.seams());
        QVERIFY(session->sign_in().is_signed_in());
        QVERIFY(wait_for_chat_load(*session));
    }

    void reload() {
        button(*window, "refresh_chats_btn")->click();
        QVERIFY(wait_for_chat_load(*session));
    }

    // The end state of every load that failed: signed in, tabs shown and empty, not busy.
    void verify_failed_load_end_state(const QStringList& captions_before) {
        QVERIFY(shows_signed_in(*window));
        QVERIFY(chat_tabs(*window).chats().isEmpty());
        for (int tab = Office; tab <= Other; ++tab)
            QCOMPARE(rows_of(*window, tab)->rowCount(), 0);
        QCOMPARE(tab_captions(*window), captions_before);
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        QCOMPARE(status_text(*window), QStringLiteral("Статус: загрузка чатов..."));
    }

private slots:
    void init() {
        QVERIFY(new_environment());
        probe = WindowProbe{};
    }

    void cleanup() { window.reset(); }

    void cleanupTestCase() { environments.clear(); }

    void titleChoosesTheTabAndShowsAsWritten_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("caption");
        const auto row = [](const char* name, const char* title, Tab tab, const char* caption) {
            QTest::newRow(name) << QString::fromUtf8(title) << int(tab)
                                << QString::fromUtf8(caption);
        };
        row("office at the start", "QM офис Центральный", Office, "QM офис Центральный (id: 1)");
        row("retail in the middle", "Чат QM розница Север", Retail, "Чат QM розница Север (id: 1)");
        row("warehouse at the end", "Главный QM склад", Warehouse, "Главный QM склад (id: 1)");
        row("coffee alone", "QM кофейни", Coffee, "QM кофейни (id: 1)");
        row("capital letter is no marker", "QM Офис", Other, "QM Офис (id: 1)");
        row("small qm is no marker", "qm склад", Other, "qm склад (id: 1)");
        row("first marker in testing order wins", "QM склад и QM офис", Office,
            "QM склад и QM офис (id: 1)");
        row("coffee before retail in the title still retail", "QM кофейни / QM розница", Retail,
            "QM кофейни / QM розница (id: 1)");
        row("no marker", "Семейный чат", Other, "Семейный чат (id: 1)");
        row("placeholder %1", "Скидка %1 на всё", Other, "Скидка %1 на всё (id: 1)");
        row("placeholders %2 %1", "%2 и %1 QM офис", Office, "%2 и %1 QM офис (id: 1)");
        row("percent signs", "100%% QM склад %", Warehouse, "100%% QM склад % (id: 1)");
        row("ampersand", "Tom & Jerry &&", Other, "Tom & Jerry && (id: 1)");
        row("markup", "<b>QM кофейни</b>", Coffee, "<b>QM кофейни</b> (id: 1)");
    }

    void titleChoosesTheTabAndShowsAsWritten() {
        QFETCH(QString, title);
        QFETCH(int, tab);
        QFETCH(QString, caption);
        QCOMPARE(add_chat(title), 1);
        open_signed_in_window();

        QCOMPARE(chat_tabs(*window).chats().size(), 1);
        QCOMPARE(chat_tabs(*window).chats().first().title, title);
        QCOMPARE(ids_on_tab(*window, tab), QList<qint64>{1});
        QCOMPARE(column_of(*window, tab, Qt::DisplayRole), QList<QVariant>{caption});
        QCOMPARE(ticks_on_tab(*window, tab), QList<bool>{false});
        QList<int> counts(5, 0);
        counts[tab] = 1;
        QCOMPARE(tab_captions(*window), captions_with(counts));
        QCOMPARE(status_text(*window), loaded_status(1));
    }

    void onlyGroupChatsGetRowsInTheOrderReceived() {
        env->sandbox.add_user_conversation(101);
        const qint64 first = add_chat(QStringLiteral("Второй QM офис"));
        env->sandbox.add_group_conversation(55);
        const qint64 second = add_chat(QStringLiteral("Без метки"));
        const qint64 third = add_chat(QStringLiteral("Первый QM офис"));
        env->sandbox.add_user_conversation(102);
        open_signed_in_window();

        QCOMPARE(ids_of(chat_tabs(*window).chats()), (QList<qint64>{first, second, third}));
        QCOMPARE(ids_on_tab(*window, Office), (QList<qint64>{first, third}));
        QCOMPARE(ids_on_tab(*window, Other), QList<qint64>{second});
        QCOMPARE(tab_captions(*window), captions_with({2, 0, 0, 0, 1}));
        QCOMPARE(status_text(*window), loaded_status(3));
        QCOMPARE(chat_tabs(*window).selection_label()->text(),
                 QStringLiteral("Выбрано чатов: 0 из 3"));
    }

    void accountWithoutChatsShowsZeroCounts() {
        env->sandbox.add_user_conversation(101);
        env->sandbox.add_group_conversation(7);
        open_signed_in_window();

        QVERIFY(chat_tabs(*window).chats().isEmpty());
        QCOMPARE(tab_captions(*window), captions_with({0, 0, 0, 0, 0}));
        QVERIFY(shows_signed_in(*window));
        QCOMPARE(status_text(*window), loaded_status(0));
        QCOMPARE(QApplication::overrideCursor(), nullptr);
    }

    // Select all / none act on the current tab, and under a filter on the rows it shows.
    void selectAllAndNoneActOnTheRowsShown_data() {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QList<bool>>("office_after_all");
        QTest::newRow("no filter") << QString() << QList<bool>{true, true, true};
        QTest::newRow("filter in other case")
            << QStringLiteral("сЕВер") << QList<bool>{true, false, true};
        QTest::newRow("filter that shows nothing")
            << QStringLiteral("нет такого") << QList<bool>{false, false, false};
    }

    void selectAllAndNoneActOnTheRowsShown() {
        QFETCH(QString, filter);
        QFETCH(QList<bool>, office_after_all);
        add_chat(QStringLiteral("QM офис Север"));
        add_chat(QStringLiteral("QM офис Юг"));
        add_chat(QStringLiteral("QM офис северный"));
        add_chat(QStringLiteral("Прочий Север"));
        open_signed_in_window();
        chat_tabs(*window).filter_field()->setText(filter);

        chat_tabs(*window).tabs()->setCurrentIndex(Office);
        button(*window, "select_all_btn")->click();
        chat_tabs(*window).filter_field()->clear();
        QCOMPARE(ticks_on_tab(*window, Office), office_after_all);
        QCOMPARE(ticks_on_tab(*window, Other), QList<bool>{false});

        chat_tabs(*window).tabs()->setCurrentIndex(Other);
        button(*window, "select_all_btn")->click();
        chat_tabs(*window).tabs()->setCurrentIndex(Office);
        chat_tabs(*window).filter_field()->setText(filter);
        button(*window, "deselect_all_btn")->click();
        chat_tabs(*window).filter_field()->clear();
        QCOMPARE(ticks_on_tab(*window, Office), QList<bool>(3, false));
        QCOMPARE(ticks_on_tab(*window, Other), QList<bool>{true});

        // Empty tabs: nothing happens anywhere.
        chat_tabs(*window).tabs()->setCurrentIndex(Retail);
        button(*window, "select_all_btn")->click();
        button(*window, "deselect_all_btn")->click();
        QCOMPARE(ticks_on_tab(*window, Other), QList<bool>{true});
        QCOMPARE(ticks_on_tab(*window, Office), QList<bool>(3, false));
    }

    void filterShowsMatchingTitlesOfTheTab() {
        add_chat(QStringLiteral("QM офис Север"));
        add_chat(QStringLiteral("QM офис Юг"));
        add_chat(QStringLiteral("QM офис СЕВЕРНЫЙ"));
        open_signed_in_window();

        chat_tabs(*window).filter_field()->setText(QStringLiteral("север"));
        QCOMPARE(ids_on_tab(*window, Office), (QList<qint64>{1, 3}));
        chat_tabs(*window).filter_field()->setText(QStringLiteral("%1"));
        QCOMPARE(ids_on_tab(*window, Office), QList<qint64>{});
        chat_tabs(*window).filter_field()->clear();
        QCOMPARE(ids_on_tab(*window, Office), (QList<qint64>{1, 2, 3}));
        QCOMPARE(tab_captions(*window), captions_with({3, 0, 0, 0, 0}));
    }

    void selectionFollowsTabOrderNotTickOrderAndIsCounted() {
        const qint64 other = add_chat(QStringLiteral("Прочий"));
        const qint64 warehouse = add_chat(QStringLiteral("QM склад"));
        const qint64 office_a = add_chat(QStringLiteral("QM офис A"));
        const qint64 office_b = add_chat(QStringLiteral("QM офис B"));
        add_chat(QStringLiteral("QM кофейни не выбран"));
        open_signed_in_window();
        QLabel* count = chat_tabs(*window).selection_label();

        tick(*window, Other, 0);
        QCOMPARE(count->text(), QStringLiteral("Выбрано чатов: 1 из 5"));
        tick(*window, Warehouse, 0);
        tick(*window, Office, 1);
        tick(*window, Office, 0);
        QCOMPARE(count->text(), QStringLiteral("Выбрано чатов: 4 из 5"));

        const QList<ChatRecord> selected = chat_tabs(*window).selected_chats();
        QCOMPARE(ids_of(selected), (QList<qint64>{office_a, office_b, warehouse, other}));
        QCOMPARE(selected.at(0).title, QStringLiteral("QM офис A"));
        QCOMPARE(selected.at(3).title, QStringLiteral("Прочий"));

        chat_tabs(*window).tabs()->setCurrentIndex(Office);
        button(*window, "deselect_all_btn")->click();
        QCOMPARE(count->text(), QStringLiteral("Выбрано чатов: 2 из 5"));
        QCOMPARE(ids_of(chat_tabs(*window).selected_chats()), (QList<qint64>{warehouse, other}));
    }

    void keyboardMovesAndTicksRows() {
        add_chat(QStringLiteral("QM офис 1"));
        add_chat(QStringLiteral("QM офис 2"));
        add_chat(QStringLiteral("QM офис 3"));
        add_chat(QStringLiteral("Прочий"));
        open_signed_in_window();
        window->show();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QListView* list = chat_tabs(*window).list_view(Office);
        list->setFocus();
        QVERIFY(!list->tabKeyNavigation());
        list->setCurrentIndex(list->model()->index(0, 0));

        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Space);
        QCOMPARE(ticks_on_tab(*window, Office), (QList<bool>{false, true, false}));
        QTest::keyClick(list, Qt::Key_Space);
        QCOMPARE(ticks_on_tab(*window, Office), (QList<bool>{false, false, false}));

        QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(ticks_on_tab(*window, Office), QList<bool>(3, true));
        QCOMPARE(ticks_on_tab(*window, Other), QList<bool>{false});

        // The list is one stop: Tab leaves it instead of walking its rows.
        QTest::keyClick(list, Qt::Key_Tab);
        QVERIFY(!list->hasFocus());
    }

    void pagesShowProgressAndLoadCompletely() {
        QList<qint64> expected;
        for (int n = 0; n < 450; ++n)
            expected.append(add_chat(n % 3 == 0 ? QStringLiteral("QM розница %1").arg(n)
                                                : QStringLiteral("Чат %1").arg(n)));
        env->sandbox.add_token(TOKEN);
        QVERIFY(WindowTestEnvironment::save_plain_token(TOKEN));
        make_session_window(session, window, probe.seams());
        QStringList statuses;
        QObject::connect(&session->chat_loader(), &ChatLoader::progress, window.get(),
                         [&] { statuses.append(status_text(*window)); });
        QVERIFY(wait_for_chat_load(*session));

        QCOMPARE(statuses, (QStringList{QStringLiteral("Статус: загрузка чатов... (200 из 450)"),
                                        QStringLiteral("Статус: загрузка чатов... (400 из 450)"),
                                        QStringLiteral("Статус: загрузка чатов... (450 из 450)")}));
        QCOMPARE(ids_of(chat_tabs(*window).chats()), expected);
        QCOMPARE(tab_captions(*window), captions_with({0, 150, 0, 0, 300}));
        QCOMPARE(status_text(*window), loaded_status(450));
        QCOMPARE(env->sandbox.requests(GET_CONVERSATIONS).size(), 3);
    }

    // The previous load's rows leave every tab at a reload and at a sign-out; a reload ticks
    // again the chats that are still there, a sign-out forgets the ticks.
    void reloadAndSignOutEmptyTheTabs() {
        add_chat(QStringLiteral("QM офис"));
        add_chat(QStringLiteral("Прочий"));
        open_signed_in_window();
        tick(*window, Office, 0);
        tick(*window, Other, 0);
        env->sandbox.enqueue(GET_CONVERSATIONS, Reply::delay(300));

        button(*window, "refresh_chats_btn")->click();
        for (int tab = Office; tab <= Other; ++tab)
            QCOMPARE(rows_of(*window, tab)->rowCount(), 0);
        QCOMPARE(chat_tabs(*window).selection_label()->text(),
                 QStringLiteral("Выбрано чатов: 0 из 0"));
        QVERIFY(wait_for_chat_load(*session));
        QCOMPARE(ticks_on_tab(*window, Office), QList<bool>{true});
        QCOMPARE(ticks_on_tab(*window, Other), QList<bool>{true});
        tick(*window, Office, 0);

        MessageBoxAnswerer boxes(QMessageBox::Yes);
        action(*window, "logout_action")->trigger();
        QVERIFY(chat_tabs(*window).chats().isEmpty());
        for (int tab = Office; tab <= Other; ++tab)
            QCOMPARE(rows_of(*window, tab)->rowCount(), 0);
        QVERIFY(chat_tabs(*window).selected_chats().isEmpty());
        QCOMPARE(chat_tabs(*window).selection_label()->text(),
                 QStringLiteral("Выбрано чатов: 0 из 0"));
        QCOMPARE(tab_captions(*window), captions_with({1, 0, 0, 0, 1}));
    }

    void vkErrorOnReloadShowsBoxAndKeepsCaptions_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QList<double>>("pauses");
        QTest::newRow("access denied, no retry")
            << 15 << QStringLiteral("Access denied")
            << QStringLiteral("[15] Access denied (Доступ запрещен.)") << QList<double>{};
        QTest::newRow("server error after every retry")
            << 10 << QStringLiteral("Internal server error")
            << QStringLiteral("[10] Internal server error (Внутренняя ошибка VK. Повторите позже.)")
            << QList<double>{0.35, 0.7, 1.4, 2.0};
    }

    void vkErrorOnReloadShowsBoxAndKeepsCaptions() {
        QFETCH(int, code);
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QFETCH(QList<double>, pauses);
        add_chat(QStringLiteral("QM офис"));
        add_chat(QStringLiteral("Прочий"));
        open_signed_in_window();
        const QStringList captions = tab_captions(*window);
        QCOMPARE(captions, captions_with({1, 0, 0, 0, 1}));
        env->sandbox.add_user({42, QStringLiteral("Имя"), QStringLiteral("Фамилия"), {}});
        window->show();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QLineEdit* link_field = line_edit(*window, "vk_url_input");
        link_field->setFocus();
        QTRY_VERIFY(link_field->hasFocus());
        QTest::keyClicks(link_field, QStringLiteral("https://vk.com/id42"));
        QTRY_COMPARE_WITH_TIMEOUT(session->targets().user_ids_to_process(), QList<qint64>{42},
                                  5000);
        QTRY_COMPARE(QApplication::overrideCursor(), nullptr);
        for (int attempt = 0; attempt < 5; ++attempt)
            env->sandbox.enqueue(GET_CONVERSATIONS, Reply::vk_error(code, message));
        MessageBoxAnswerer boxes;

        reload();

        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen.first().title, QStringLiteral("Ошибка"));
        QCOMPARE(boxes.seen.first().icon, QMessageBox::Critical);
        QCOMPARE(boxes.seen.first().text, QStringLiteral("Не удалось загрузить чаты: ") + shown);
        QCOMPARE(WindowTestEnvironment::log_messages(QStringLiteral("ERROR"),
                                                     QStringLiteral("load_chats")),
                 QStringList{shown});
        QCOMPARE(probe.pauses, pauses);
        verify_failed_load_end_state(captions);
        QVERIFY(session->targets().user_ids_to_process().isEmpty());
        QVERIFY(line_edit(*window, "vk_url_input")->text().isEmpty());
        QVERIFY(session->sign_in().is_signed_in());
    }

    void failureOutsideVkShowsBoxAndWindowKeepsWorking_data() {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("logged");
        const QString bad_shape = QStringLiteral("сервер VK вернул ответ неверного вида");
        QTest::newRow("dropped connection")
            << Reply::drop() << QStringLiteral("соединение с сервером VK прервано")
            << QStringLiteral("соединение с сервером VK прервано (");
        QTest::newRow("http 500") << Reply::http(500, "oops")
                                  << QStringLiteral("сервер VK ответил ошибкой HTTP 500")
                                  << QStringLiteral("сервер VK ответил ошибкой HTTP 500 (");
        QTest::newRow("chat without title")
            << Reply::ok(page_of({chat_item({{QStringLiteral("type"), QStringLiteral("chat")},
                                             {QStringLiteral("local_id"), 3}})}))
            << bad_shape << bad_shape + QStringLiteral(" (VK returned a chat without a title)");
        QTest::newRow("chat without local_id")
            << Reply::ok(page_of({chat_item(
                   {{QStringLiteral("type"), QStringLiteral("chat")}},
                   {{QStringLiteral("chat_settings"),
                     QJsonObject{{QStringLiteral("title"), QStringLiteral("QM офис")}}}})}))
            << bad_shape << bad_shape + QStringLiteral(" (VK returned a chat without local_id)");
        QTest::newRow("answer that is a list")
            << Reply::ok(QJsonArray{}) << bad_shape << bad_shape + QStringLiteral(" (");
        QTest::newRow("answer without items")
            << Reply::ok(QJsonObject{{QStringLiteral("count"), 1}}) << bad_shape
            << bad_shape + QStringLiteral(" (");
    }

    void failureOutsideVkShowsBoxAndWindowKeepsWorking() {
        QFETCH(Reply, reply);
        QFETCH(QString, shown);
        QFETCH(QString, logged);
        add_chat(QStringLiteral("QM кофейни"));
        open_signed_in_window();
        const QStringList captions = tab_captions(*window);
        env->sandbox.enqueue(GET_CONVERSATIONS, reply);
        MessageBoxAnswerer boxes;

        reload();

        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen.first().title, QStringLiteral("Ошибка"));
        QCOMPARE(boxes.seen.first().icon, QMessageBox::Critical);
        QCOMPARE(boxes.seen.first().text, QStringLiteral("Не удалось загрузить чаты: ") + shown);
        const QStringList log = WindowTestEnvironment::log_messages(QStringLiteral("ERROR"),
                                                                    QStringLiteral("load_chats"));
        QCOMPARE(log.size(), 1);
        QVERIFY2(log.first().startsWith(logged), qPrintable(log.first()));
        verify_failed_load_end_state(captions);

        reload();
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(ids_on_tab(*window, Coffee), QList<qint64>{1});
        QCOMPARE(tab_captions(*window), captions);
    }

    void authErrorDuringLoadStartsRelogin() {
        add_chat(QStringLiteral("QM офис"));
        open_signed_in_window();
        env->sandbox.enqueue(GET_CONVERSATIONS,
                             Reply::vk_error(5, QStringLiteral("User authorization failed")));
        script_auth_child(QStringLiteral("exit:1"));
        MessageBoxAnswerer boxes;

        reload();

        QCOMPARE(boxes.titles(), QStringList{QStringLiteral("Требуется повторная авторизация")});
        QVERIFY(boxes.seen.first().text.startsWith(
            QStringLiteral("Во время загрузки чатов получена ошибка авторизации:\n[5] ")));
        QCOMPARE(probe.auth_commands.size(), 1);
        QCOMPARE(status_text(*window),
                 QStringLiteral("Статус: Токен отозван VK, выполните повторный вход."));
        QVERIFY(!session->sign_in().is_signed_in());
        QVERIFY(chat_tabs(*window).isHidden());
        QVERIFY(chat_tabs(*window).chats().isEmpty());
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        QVERIFY(!QFile::exists(TOKEN_FILE()));
        QCOMPARE(WindowTestEnvironment::log_messages(QStringLiteral("WARN"),
                                                     QStringLiteral("force_relogin"))
                     .size(),
                 1);
        QTRY_VERIFY(!session->sign_in().attempt_running());
    }

    // The window keeps handling events during a load, and closing it aborts the transfer
    // and joins the thread instead of waiting for the server.
    void closingDuringLoadAbortsIt() {
        add_chat(QStringLiteral("QM офис"));
        open_signed_in_window();
        window->show();
        env->sandbox.clear_requests();
        env->sandbox.enqueue(GET_CONVERSATIONS, Reply::delay(8000));

        button(*window, "refresh_chats_btn")->click();
        QVERIFY(!button(*window, "refresh_chats_btn")->isEnabled());
        QVERIFY(QApplication::overrideCursor());
        QTRY_COMPARE(env->sandbox.requests(GET_CONVERSATIONS).size(), 1);
        bool ticked = false;
        QTimer::singleShot(0, [&ticked] { ticked = true; });
        QTRY_VERIFY(ticked);
        QVERIFY(session->chat_loader().is_running());

        QElapsedTimer clock;
        clock.start();
        QVERIFY(window->close());
        QVERIFY(!session->chat_loader().is_running());
        QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
        // The aborted load still ends its busy state.
        QTRY_COMPARE(QApplication::overrideCursor(), nullptr);
        QVERIFY(chat_tabs(*window).chats().isEmpty());
        QVERIFY(WindowTestEnvironment::log_messages(QStringLiteral("ERROR"),
                                                    QStringLiteral("load_chats"))
                    .isEmpty());
    }

    // A sign-out during a load drops its result; the busy state still ends.
    void signOutDuringLoadDropsItsResult() {
        add_chat(QStringLiteral("QM офис"));
        open_signed_in_window();
        env->sandbox.enqueue(GET_CONVERSATIONS, Reply::delay(300));
        button(*window, "refresh_chats_btn")->click();
        MessageBoxAnswerer boxes(QMessageBox::Yes);

        action(*window, "logout_action")->trigger();
        QVERIFY(wait_for_chat_load(*session));

        QVERIFY(boxes.titles() == QStringList{QStringLiteral("Подтверждение выхода")});
        QVERIFY(chat_tabs(*window).chats().isEmpty());
        QVERIFY(chat_tabs(*window).isHidden());
        QCOMPARE(status_text(*window), QStringLiteral("Статус: не авторизован"));
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        QVERIFY(WindowTestEnvironment::log_messages(QStringLiteral("ERROR"),
                                                    QStringLiteral("load_chats"))
                    .isEmpty());
    }
};

QUILLMAR_WINDOW_TEST_MAIN(TestWindowChats)
#include "test_window_chats.moc"
