#include "window_test_support.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>

using namespace window_test;
using vk_sandbox::Reply;

Q_DECLARE_METATYPE(vk_sandbox::Reply)

namespace {

const QString TOKEN = QStringLiteral("chats-test-token");
const QString LOADING = QStringLiteral("Статус: загрузка чатов...");

enum Tab { Office, Retail, Warehouse, Coffee, Other };

// Each tab's caption after a load that put counts[i] boxes into tab i.
QStringList captions_with(const QList<int>& counts) {
    const QStringList names{QStringLiteral("QM Офис"), QStringLiteral("QM Розница"),
                            QStringLiteral("QM Склад"), QStringLiteral("QM Кофейни"),
                            QStringLiteral("Прочие")};
    QStringList captions;
    for (int index = 0; index < names.size(); ++index)
        captions.append(QStringLiteral("%1 (%2)").arg(names[index]).arg(counts.value(index)));
    return captions;
}

QList<QCheckBox*> boxes_of(VuZiduVevuvuv& window, int tab) {
    const QList<QList<QCheckBox*>*> lists{
        &window.office_chat_checkboxes, &window.retail_chat_checkboxes,
        &window.warehouse_chat_checkboxes, &window.coffee_chat_checkboxes,
        &window.other_chat_checkboxes};
    return *lists.at(tab);
}

// The check boxes of a tab page as the operator sees them, top to bottom.
QList<QCheckBox*> boxes_on_page(VuZiduVevuvuv& window, int tab) {
    QLayout* column = window.chat_tabs->widget(tab)->findChild<QScrollArea*>()->widget()->layout();
    QList<QCheckBox*> boxes;
    for (int index = 0; index < column->count(); ++index) {
        if (auto* box = qobject_cast<QCheckBox*>(column->itemAt(index)->widget()))
            boxes.append(box);
    }
    return boxes;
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

class TestWindowChats : public QObject {
    Q_OBJECT

    // Every test's environment lives to the end of the run (see WindowTestEnvironment).
    std::vector<std::unique_ptr<WindowTestEnvironment>> environments;
    WindowTestEnvironment* env = nullptr;
    std::unique_ptr<TestWindow> window;

    qint64 add_chat(const QString& title) {
        return env->sandbox.add_chat({0, title, 0, {}, {}, true});
    }

    // A window that starts with a saved token, so it signs in and loads the chats while
    // it is constructed.
    void open_signed_in_window() {
        env->sandbox.add_token(TOKEN);
        QVERIFY(WindowTestEnvironment::save_plain_token(TOKEN));
        window = std::make_unique<TestWindow>();
        QVERIFY(window->token.has_value());
    }

    // The end state of every load that failed: signed in, tabs shown and empty, not busy.
    void verify_failed_load_end_state(const QStringList& captions_before) {
        QVERIFY(shows_signed_in(*window));
        QVERIFY(window->chats.isEmpty());
        for (int tab = Office; tab <= Other; ++tab)
            QVERIFY(boxes_of(*window, tab).isEmpty());
        QCOMPARE(tab_captions(*window), captions_before);
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        QCOMPARE(window->status_label->text(), LOADING);
    }

private slots:
    void init() {
        env = environments.emplace_back(std::make_unique<WindowTestEnvironment>()).get();
        QVERIFY(env->valid());
    }

    void cleanup() { window.reset(); }

    void cleanupTestCase() { environments.clear(); }

    void titleMarkerChoosesTheTab_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("tab");
        QTest::newRow("office at the start")
            << QStringLiteral("QM офис Центральный") << int(Office);
        QTest::newRow("retail in the middle")
            << QStringLiteral("Чат QM розница Север") << int(Retail);
        QTest::newRow("warehouse at the end")
            << QStringLiteral("Главный QM склад") << int(Warehouse);
        QTest::newRow("coffee alone") << QStringLiteral("QM кофейни") << int(Coffee);
        QTest::newRow("capital letter is no marker") << QStringLiteral("QM Офис") << int(Other);
        QTest::newRow("small qm is no marker") << QStringLiteral("qm склад") << int(Other);
        QTest::newRow("first marker in testing order wins")
            << QStringLiteral("QM склад и QM офис") << int(Office);
        QTest::newRow("coffee before retail in the title still retail")
            << QStringLiteral("QM кофейни / QM розница") << int(Retail);
        QTest::newRow("no marker") << QStringLiteral("Семейный чат") << int(Other);
    }

    void titleMarkerChoosesTheTab() {
        QFETCH(QString, title);
        QFETCH(int, tab);
        const qint64 id = add_chat(title);
        open_signed_in_window();

        QCOMPARE(ids_of(window->chats), QList<qint64>{id});
        QCOMPARE(window->chats.first().title, title);
        const QList<QCheckBox*> boxes = boxes_of(*window, tab);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes_on_page(*window, tab), boxes);
        QCOMPARE(boxes.first()->text(), QStringLiteral("%1 (id: %2)").arg(title).arg(id));
        QCOMPARE(boxes.first()->property("chat_id").toLongLong(), id);
        QVERIFY(!boxes.first()->isChecked());
        QList<int> counts(5, 0);
        counts[tab] = 1;
        QCOMPARE(tab_captions(*window), captions_with(counts));
    }

    void onlyGroupChatsGetBoxesInTheOrderReceived() {
        env->sandbox.add_user_conversation(101);
        const qint64 first = add_chat(QStringLiteral("Второй QM офис"));
        env->sandbox.add_group_conversation(55);
        const qint64 second = add_chat(QStringLiteral("Без метки"));
        const qint64 third = add_chat(QStringLiteral("Первый QM офис"));
        env->sandbox.add_user_conversation(102);
        open_signed_in_window();

        QCOMPARE(ids_of(window->chats), (QList<qint64>{first, second, third}));
        const QList<QCheckBox*> office = boxes_of(*window, Office);
        QCOMPARE(office.size(), 2);
        QCOMPARE(boxes_on_page(*window, Office), office);
        QCOMPARE(office.at(0)->property("chat_id").toLongLong(), first);
        QCOMPARE(office.at(1)->property("chat_id").toLongLong(), third);
        QCOMPARE(tab_captions(*window), captions_with({2, 0, 0, 0, 1}));
    }

    void accountWithoutChatsShowsZeroCounts() {
        env->sandbox.add_user_conversation(101);
        env->sandbox.add_group_conversation(7);
        open_signed_in_window();

        QVERIFY(window->chats.isEmpty());
        QCOMPARE(tab_captions(*window), captions_with({0, 0, 0, 0, 0}));
        QVERIFY(shows_signed_in(*window));
        QCOMPARE(window->status_label->text(), LOADING);
        QCOMPARE(QApplication::overrideCursor(), nullptr);
    }

    void selectAllAndNoneActOnTheCurrentTabOnly() {
        add_chat(QStringLiteral("QM офис 1"));
        add_chat(QStringLiteral("QM офис 2"));
        add_chat(QStringLiteral("Прочий"));
        open_signed_in_window();
        const auto ticked = [this](int tab) {
            QList<bool> states;
            for (QCheckBox* box : boxes_of(*window, tab))
                states.append(box->isChecked());
            return states;
        };

        window->chat_tabs->setCurrentIndex(Other);
        window->select_all_btn->click();
        QCOMPARE(ticked(Other), QList<bool>{true});
        QCOMPARE(ticked(Office), (QList<bool>{false, false}));

        window->chat_tabs->setCurrentIndex(Office);
        window->select_all_btn->click();
        QCOMPARE(ticked(Office), (QList<bool>{true, true}));
        window->deselect_all_btn->click();
        QCOMPARE(ticked(Office), (QList<bool>{false, false}));
        QCOMPARE(ticked(Other), QList<bool>{true});

        window->chat_tabs->setCurrentIndex(Retail);
        window->select_all_btn->click();
        window->deselect_all_btn->click();
        QCOMPARE(ticked(Other), QList<bool>{true});
        QCOMPARE(ticked(Office), (QList<bool>{false, false}));
    }

    void selectionFollowsTabOrderNotTickOrder() {
        const qint64 other = add_chat(QStringLiteral("Прочий"));
        const qint64 warehouse = add_chat(QStringLiteral("QM склад"));
        const qint64 office_a = add_chat(QStringLiteral("QM офис A"));
        const qint64 office_b = add_chat(QStringLiteral("QM офис B"));
        add_chat(QStringLiteral("QM кофейни не выбран"));
        open_signed_in_window();

        boxes_of(*window, Other).first()->setChecked(true);
        boxes_of(*window, Warehouse).first()->setChecked(true);
        boxes_of(*window, Office).at(1)->setChecked(true);
        boxes_of(*window, Office).at(0)->setChecked(true);

        const QList<ChatRecord> selected = window->_get_selected_chats();
        QCOMPARE(ids_of(selected), (QList<qint64>{office_a, office_b, warehouse, other}));
        QCOMPARE(selected.at(0).title, QStringLiteral("QM офис A"));
        QCOMPARE(selected.at(3).title, QStringLiteral("Прочий"));
    }

    void moreThanOnePageLoadsCompletely() {
        QList<qint64> expected;
        for (int n = 0; n < 450; ++n)
            expected.append(add_chat(n % 3 == 0 ? QStringLiteral("QM розница %1").arg(n)
                                                : QStringLiteral("Чат %1").arg(n)));
        open_signed_in_window();

        QCOMPARE(ids_of(window->chats), expected);
        QCOMPARE(tab_captions(*window), captions_with({0, 150, 0, 0, 300}));
        QList<QString> offsets;
        for (const auto& request :
             env->sandbox.requests(QStringLiteral("messages.getConversations")))
            offsets.append(request.params.value(QStringLiteral("offset"), QStringLiteral("-")));
        QCOMPARE(offsets.mid(0, 3), (QList<QString>{QStringLiteral("-"), QStringLiteral("200"),
                                                    QStringLiteral("400")}));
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
        window->user_ids_to_process = {42};
        window->_set_vk_url_input_text(QStringLiteral("https://vk.com/id42"));
        for (int attempt = 0; attempt < 5; ++attempt)
            env->sandbox.enqueue(QStringLiteral("messages.getConversations"),
                                 Reply::vk_error(code, message));
        MessageBoxAnswerer boxes;

        window->refresh_chats_btn->click();

        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen.first().title, QStringLiteral("Ошибка"));
        QCOMPARE(boxes.seen.first().icon, QMessageBox::Critical);
        QCOMPARE(boxes.seen.first().text, QStringLiteral("Не удалось загрузить чаты: ") + shown);
        QCOMPARE(WindowTestEnvironment::log_messages(QStringLiteral("ERROR"),
                                                     QStringLiteral("load_chats")),
                 QStringList{shown});
        QCOMPARE(window->pauses, pauses);
        verify_failed_load_end_state(captions);
        QVERIFY(window->user_ids_to_process.isEmpty());
        QVERIFY(window->vk_url_input->text().isEmpty());
        QVERIFY(window->token.has_value());
    }

    void failureOutsideVkShowsBoxAndWindowKeepsWorking_data() {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("description");
        QTest::newRow("dropped connection") << Reply::drop() << QString();
        QTest::newRow("http 500") << Reply::http(500, "oops") << QString();
        QTest::newRow("chat without title")
            << Reply::ok(page_of({chat_item({{QStringLiteral("type"), QStringLiteral("chat")},
                                             {QStringLiteral("local_id"), 3}})}))
            << QStringLiteral("VK returned a chat without a title");
        QTest::newRow("chat without local_id")
            << Reply::ok(page_of({chat_item(
                   {{QStringLiteral("type"), QStringLiteral("chat")}},
                   {{QStringLiteral("chat_settings"),
                     QJsonObject{{QStringLiteral("title"), QStringLiteral("QM офис")}}}})}))
            << QStringLiteral("VK returned a chat without local_id");
    }

    void failureOutsideVkShowsBoxAndWindowKeepsWorking() {
        QFETCH(Reply, reply);
        QFETCH(QString, description);
        add_chat(QStringLiteral("QM кофейни"));
        open_signed_in_window();
        const QStringList captions = tab_captions(*window);
        env->sandbox.enqueue(QStringLiteral("messages.getConversations"), reply);
        MessageBoxAnswerer boxes;

        window->load_chats();

        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen.first().title, QStringLiteral("Ошибка"));
        QCOMPARE(boxes.seen.first().icon, QMessageBox::Critical);
        const QString prefix = QStringLiteral("Не удалось загрузить чаты: ");
        QVERIFY2(boxes.seen.first().text.startsWith(prefix), qPrintable(boxes.seen.first().text));
        const QString shown = boxes.seen.first().text.mid(prefix.size());
        QVERIFY(!shown.isEmpty());
        if (!description.isEmpty())
            QCOMPARE(shown, description);
        QCOMPARE(WindowTestEnvironment::log_messages(QStringLiteral("ERROR"),
                                                     QStringLiteral("load_chats")),
                 QStringList{shown});
        verify_failed_load_end_state(captions);

        window->load_chats();
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes_of(*window, Coffee).size(), 1);
        QCOMPARE(tab_captions(*window), captions);
    }

    void authErrorDuringLoadStartsRelogin() {
        add_chat(QStringLiteral("QM офис"));
        open_signed_in_window();
        env->sandbox.enqueue(QStringLiteral("messages.getConversations"),
                             Reply::vk_error(5, QStringLiteral("User authorization failed")));
        script_auth_child(QStringLiteral("exit:1"));
        MessageBoxAnswerer boxes;

        window->refresh_chats_btn->click();

        QCOMPARE(boxes.titles(), QStringList{QStringLiteral("Требуется повторная авторизация")});
        QVERIFY(boxes.seen.first().text.startsWith(
            QStringLiteral("Во время загрузки чатов получена ошибка авторизации:\n[5] ")));
        QCOMPARE(window->auth_commands.size(), 1);
        QCOMPARE(window->status_label->text(),
                 QStringLiteral("Статус: Токен отозван VK, выполните повторный вход."));
        QVERIFY(!window->token.has_value());
        QVERIFY(window->chat_tabs->isHidden());
        QVERIFY(window->chats.isEmpty());
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        QVERIFY(!QFile::exists(TOKEN_FILE()));
        QCOMPARE(WindowTestEnvironment::log_messages(QStringLiteral("WARN"),
                                                     QStringLiteral("force_relogin"))
                     .size(),
                 1);
        QTRY_VERIFY(window->auth_process.isNull());
    }
};

QUILLMAR_WINDOW_TEST_MAIN(TestWindowChats)
#include "test_window_chats.moc"
