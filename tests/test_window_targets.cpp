#include "dialogs.h"
#include "link_resolver.h"
#include "user_names.h"
#include "window_test_support.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

using namespace window_test;
using vk_sandbox::Reply;
using namespace Qt::StringLiterals;

namespace {

const QString TOKEN = QStringLiteral("targets-test-token");
const QString RESOLVE = QStringLiteral("utils.resolveScreenName");
const QString USERS_GET = QStringLiteral("users.get");
const QString READY = QStringLiteral("Статус: Готово к работе с %1 пользователем(ем/ями).");

QString link(const QString& name) {
    return QStringLiteral("https://vk.com/") + name;
}

// Fills the list dialog that is about to open, then accepts it (or closes it with Esc).
void answer_next_list_dialog(const QString& text, bool accept) {
    QTimer::singleShot(0, [text, accept] {
        auto* dialog = qobject_cast<MultiLinkDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            answer_next_list_dialog(text, accept);
            return;
        }
        dialog->links_text_edit->setPlainText(text);
        if (accept)
            dialog->findChild<QDialogButtonBox*>()->buttons().first()->click();
        else
            QTest::keyClick(dialog, Qt::Key_Escape);
    });
}

} // namespace

class TestWindowTargets : public QObject, private WindowFixture {
    Q_OBJECT

    QLineEdit* link_field() const { return line_edit(*window, "vk_url_input"); }
    QTimer* resolve_timer() const { return child<QTimer>(*session, "resolve_timer"); }
    const QList<qint64>& targets() const { return session->targets().user_ids_to_process(); }

    void open_signed_in_window() {
        QVERIFY(WindowTestEnvironment::save_plain_token(TOKEN));
        make_session_window(session, window, probe.seams());
        QVERIFY(wait_for_chat_load(*session));
        QTRY_COMPARE(QApplication::overrideCursor(), nullptr);
        env->sandbox.clear_requests();
    }

    // Shows the window with the keyboard focus in the link field, as when the operator types.
    void focus_link_field() {
        window->show();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        link_field()->setFocus();
        QTRY_VERIFY(link_field()->hasFocus());
    }

    void wait_for_resolution_end() {
        QTRY_VERIFY_WITH_TIMEOUT(!link_resolver(*session).is_running(), 15000);
        QTRY_COMPARE(QApplication::overrideCursor(), nullptr);
    }

    QStringList asked_names() const {
        QStringList names;
        for (const auto& request : env->sandbox.requests(RESOLVE))
            names.append(request.params.value(u"screen_name"_s));
        return names;
    }

private slots:
    void init() {
        QVERIFY(new_environment());
        probe = WindowProbe{};
        env->sandbox.add_token(TOKEN);
        env->sandbox.add_chat({0, QStringLiteral("QM офис"), 0, {11}, {}, true});
        for (qint64 id = 11; id <= 14; ++id)
            env->sandbox.add_user({id, QStringLiteral("Имя%1").arg(id), QStringLiteral("Фамилия"),
                                   QStringLiteral("user%1").arg(id)});
        env->sandbox.add_user({15, QStringLiteral("Безфамильный"), {}, {}});
        env->sandbox.add_group({200001, QStringLiteral("Группа"), QStringLiteral("somegroup")});
    }

    void cleanup() {
        window.reset();
        QCOMPARE(QApplication::overrideCursor(), nullptr);
    }

    void cleanupTestCase() { environments.clear(); }

    // Key by key: the countdown starts again with every key, one resolution at its end.
    void typing_resolves_once_after_the_last_key() {
        open_signed_in_window();
        focus_link_field();
        for (const QChar key : link(u"user12"_s)) {
            QTest::keyClick(link_field(), key.toLatin1());
            QVERIFY(resolve_timer()->isActive());
            QTest::qWait(20);
        }
        QCOMPARE(calls(RESOLVE), 0);
        QCOMPARE(resolve_timer()->interval(), 750);
        QVERIFY(resolve_timer()->isSingleShot());

        QTRY_COMPARE_WITH_TIMEOUT(targets(), QList<qint64>{12}, 5000);
        wait_for_resolution_end();
        QCOMPARE(asked_names(), QStringList{u"user12"_s});
        QCOMPARE(status_text(*window), READY.arg(1));
        QCOMPARE(link_field()->text(), link(u"user12"_s));
        QVERIFY(button(*window, "remove_user_btn")->isEnabled());
        QVERIFY(button(*window, "add_user_btn")->isEnabled());
    }

    // Text the program writes, or a change without the focus, starts no countdown.
    void changes_that_start_no_resolution_data() {
        QTest::addColumn<bool>("focused");
        QTest::addColumn<bool>("by_program");
        QTest::newRow("program's text, focused") << true << true;
        QTest::newRow("operator's text, no focus") << false << false;
    }

    void changes_that_start_no_resolution() {
        QFETCH(bool, focused);
        QFETCH(bool, by_program);
        open_signed_in_window();
        if (focused)
            focus_link_field();
        if (by_program)
            session->targets()._set_vk_url_input_text(QStringLiteral("Загружено 2/3 из списка"));
        else
            link_field()->setText(link(u"user11"_s));
        QVERIFY(!resolve_timer()->isActive());
        // Nothing is left suppressed: the operator's next key starts the countdown.
        if (!focused)
            focus_link_field();
        QTest::keyClick(link_field(), Qt::Key_End);
        QTest::keyClick(link_field(), '2');
        QVERIFY(resolve_timer()->isActive());
    }

    // A field left blank by the operator empties the targets.
    void blank_field_empties_the_targets() {
        open_signed_in_window();
        QVERIFY(resolve_targets(*session, {11}));
        QTRY_COMPARE(QApplication::overrideCursor(), nullptr);
        env->sandbox.clear_requests();
        QVERIFY(button(*window, "remove_user_btn")->isEnabled());
        link_field()->setText(QStringLiteral("  \t "));

        session->targets().resolve_single_user_id_from_input();

        QVERIFY(targets().isEmpty());
        QCOMPARE(status_text(*window),
                 QStringLiteral("Статус: Введите ссылку или откройте список."));
        QVERIFY(!button(*window, "remove_user_btn")->isEnabled());
        QVERIFY(!button(*window, "add_user_btn")->isEnabled());
        QCOMPARE(calls(RESOLVE), 0);
    }

    void lists_resolve_in_link_order_data() {
        QTest::addColumn<QStringList>("links");
        QTest::addColumn<QList<qint64>>("ids");
        QTest::addColumn<QString>("field");      // the link field afterwards
        QTest::addColumn<QStringList>("failed"); // lines of the failure box; none: no box

        QTest::newRow("one link: no count text")
            << QStringList{link(u"user11"_s)} << QList<qint64>{11} << QString() << QStringList{};
        QTest::newRow("5 links, 3 resolve")
            << QStringList{link(u"user11"_s), link(u"somegroup"_s), u"id13"_s, link(u"nobody"_s),
                           link(u"user14/"_s)}
            << QList<qint64>{11, 13, 14} << u"Загружено 3/5 из списка"_s
            << QStringList{link(u"somegroup"_s) + u" (это сообщество, а не пользователь)"_s,
                           link(u"nobody"_s) + u" (такой страницы нет)"_s};
        QTest::newRow("a user named twice is one target")
            << QStringList{link(u"user12"_s), u"vk.com/USER12"_s} << QList<qint64>{12}
            << u"Загружено 2/2 из списка"_s << QStringList{};
        QTest::newRow("nothing resolves; two slashes name nothing")
            << QStringList{link(u"user11//"_s), link(u"nobody"_s)} << QList<qint64>{}
            << u"Загружено 0/2 из списка"_s
            << QStringList{link(u"user11//"_s) + u" (в ссылке нет страницы)"_s,
                           link(u"nobody"_s) + u" (такой страницы нет)"_s};
    }

    void lists_resolve_in_link_order() {
        QFETCH(QStringList, links);
        QFETCH(QList<qint64>, ids);
        QFETCH(QString, field);
        QFETCH(QStringList, failed);
        open_signed_in_window();
        MessageBoxAnswerer boxes;

        session->targets()._process_links_list(links);
        QVERIFY(link_resolver(*session).is_running());
        QVERIFY(!link_field()->isEnabled());
        QVERIFY(!button(*window, "multi_link_btn")->isEnabled());
        wait_for_resolution_end();

        QCOMPARE(targets(), ids);
        QCOMPARE(link_field()->text(), field);
        QCOMPARE(status_text(*window), READY.arg(ids.size()));
        QCOMPARE(button(*window, "remove_user_btn")->isEnabled(), !ids.isEmpty());
        QCOMPARE(button(*window, "add_user_btn")->isEnabled(), !ids.isEmpty());
        QVERIFY(link_field()->isEnabled());
        QVERIFY(!resolve_timer()->isActive());
        if (failed.isEmpty()) {
            QCOMPARE(boxes.seen.size(), 0);
        } else {
            QCOMPARE(boxes.titles(), QStringList{u"Ошибка получения ID"_s});
            QCOMPARE(boxes.seen[0].icon, QMessageBox::Warning);
            QCOMPARE(boxes.seen[0].text,
                     u"Не удалось получить ID для следующих ссылок:\n"_s + failed.join(u'\n'));
        }
        QCOMPARE(WindowTestEnvironment::log_messages(u"ERROR"_s, u"resolveScreenName"_s),
                 QStringList{});
    }

    // However a person is named, and how often, they are one target; each page name is asked
    // once, and the field still counts the links.
    void a_person_is_counted_once_data() {
        QTest::addColumn<QStringList>("links");
        QTest::addColumn<QList<qint64>>("ids");
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<QStringList>("failed");

        QTest::newRow("one name in every form")
            << QStringList{link(u"user12"_s), u"vk.com/USER12"_s, u"https://m.vk.com/user12/"_s,
                           u"//vk.com/User12?w=wall12_1"_s, u"user12"_s}
            << QList<qint64>{12} << QStringList{u"user12"_s} << QStringList{};
        QTest::newRow("name and id")
            << QStringList{link(u"user12"_s), link(u"id12"_s), u"ID12"_s} << QList<qint64>{12}
            << QStringList{u"user12"_s, u"id12"_s} << QStringList{};
        QTest::newRow("two people among repeats, in first-link order")
            << QStringList{link(u"id13"_s), link(u"user11"_s), link(u"user13"_s), link(u"user11"_s)}
            << QList<qint64>{13, 11} << QStringList{u"id13"_s, u"user11"_s, u"user13"_s}
            << QStringList{};
        QTest::newRow("a repeated failure is said for each link")
            << QStringList{link(u"nobody"_s), link(u"user11"_s), u"vk.com/NoBody"_s}
            << QList<qint64>{11} << QStringList{u"nobody"_s, u"user11"_s}
            << QStringList{link(u"nobody"_s) + u" (такой страницы нет)"_s,
                           u"vk.com/NoBody (такой страницы нет)"_s};
    }

    void a_person_is_counted_once() {
        QFETCH(QStringList, links);
        QFETCH(QList<qint64>, ids);
        QFETCH(QStringList, asked);
        QFETCH(QStringList, failed);
        open_signed_in_window();
        MessageBoxAnswerer boxes;

        session->targets()._process_links_list(links);
        wait_for_resolution_end();

        QCOMPARE(targets(), ids);
        QCOMPARE(asked_names(), asked);
        QCOMPARE(status_text(*window), READY.arg(ids.size()));
        QCOMPARE(
            link_field()->text(),
            u"Загружено %1/%2 из списка"_s.arg(links.size() - failed.size()).arg(links.size()));
        QCOMPARE(boxes.seen.size(), failed.isEmpty() ? 0 : 1);
        if (!failed.isEmpty())
            QCOMPARE(boxes.seen[0].text,
                     u"Не удалось получить ID для следующих ссылок:\n"_s + failed.join(u'\n'));
    }

    // A pasted text of any length is refused before VK and said in a line that fits the window.
    void huge_paste_is_refused_in_a_line_that_fits() {
        open_signed_in_window();
        focus_link_field();
        MessageBoxAnswerer boxes;
        link_field()->insert(link(QString(200000, u'a')));
        QLabel* error = child<QLabel>(*window, "link_error_label");
        QTRY_VERIFY_WITH_TIMEOUT(!error->isHidden(), 5000);

        // The line under the field fits the window as it is.
        QVERIFY2(error->minimumSizeHint().width() < window->width(),
                 qPrintable(QString::number(error->minimumSizeHint().width())));
        QCOMPARE(link_field()->text().size(), 1025);
        QCOMPARE(error->text(), u"Не удалось получить ID для следующих ссылок:\n"_s +
                                    link(QString(45, u'a')) + u"…"_s + QString(15, u'a') +
                                    u" (ссылка длиннее 1024 знаков)"_s);
        QCOMPARE(calls(RESOLVE), 0);
        QVERIFY(boxes.seen.isEmpty());
        QVERIFY(targets().isEmpty());
    }

    // A VK error names itself in the failure box and the log; a dead connection says so too.
    void failures_carry_their_reason() {
        open_signed_in_window();
        env->sandbox.enqueue(RESOLVE, Reply::vk_error(113, u"Invalid user id"_s));
        env->sandbox.enqueue(RESOLVE,
                             Reply::ok(QJsonObject{{u"type"_s, u"user"_s}, {u"object_id"_s, 14}}));
        env->sandbox.enqueue(RESOLVE, Reply::drop());
        MessageBoxAnswerer boxes;

        session->targets()._process_links_list({link(u"bad"_s), link(u"good"_s), link(u"lost"_s)});
        wait_for_resolution_end();

        QCOMPARE(targets(), QList<qint64>{14});
        QCOMPARE(boxes.seen.size(), 1);
        const QStringList lines = boxes.seen[0].text.split(u'\n');
        QCOMPARE(lines.value(1), link(u"bad"_s) +
                                     u" ([113] Invalid user id (Неверный идентификатор "
                                     "пользователя.))"_s);
        QVERIFY2(lines.value(2).startsWith(link(u"lost"_s) + u" (соединение с сервером VK"_s) ||
                     lines.value(2).startsWith(link(u"lost"_s) + u" (нет соединения"_s),
                 qPrintable(lines.value(2)));
        QCOMPARE(lines.size(), 3);
        const QStringList logged =
            WindowTestEnvironment::log_messages(u"ERROR"_s, u"resolveScreenName"_s);
        QCOMPARE(logged.size(), 2);
        QVERIFY(logged[0].contains(u"[113]"_s));
    }

    // The first authorization error hands over to the re-login: no later link is asked,
    // no box, no count text, no targets.
    void authorization_error_ends_the_resolution() {
        open_signed_in_window();
        env->sandbox.enqueue(RESOLVE,
                             Reply::ok(QJsonObject{{u"type"_s, u"user"_s}, {u"object_id"_s, 11}}));
        env->sandbox.enqueue(RESOLVE,
                             Reply::vk_error(5, u"User authorization failed: invalid session."_s));
        MessageBoxAnswerer boxes;

        session->targets()._process_links_list(
            {link(u"user11"_s), link(u"user12"_s), link(u"user13"_s)});
        wait_for_resolution_end();

        QCOMPARE(calls(RESOLVE), 2);
        QVERIFY(!boxes.titles().contains(u"Ошибка получения ID"_s));
        QVERIFY(targets().isEmpty());
        QVERIFY(link_field()->text().isEmpty());
        QVERIFY(!session->sign_in().is_signed_in());
        QCOMPARE(WindowTestEnvironment::log_messages(u"ERROR"_s, u"resolveScreenName"_s).size(), 1);
        QTRY_COMPARE(probe.auth_commands.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!session->sign_in().attempt_running(), 15000);
    }

    // While links resolve, the window repaints and counts them.
    void status_counts_links_while_the_window_stays_live() {
        open_signed_in_window();
        env->sandbox.enqueue(RESOLVE,
                             Reply::ok(QJsonObject{{u"type"_s, u"user"_s}, {u"object_id"_s, 11}}));
        env->sandbox.enqueue(RESOLVE, Reply::delay(1500));
        session->targets()._process_links_list(
            {link(u"user11"_s), link(u"user12"_s), link(u"user13"_s)});
        QTRY_COMPARE(status_text(*window), u"Статус: Определяю ID... (1/3)"_s);
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        QVERIFY(!button(*window, "refresh_chats_btn")->isEnabled());
        wait_for_resolution_end();
        QCOMPARE(targets(), QList<qint64>({11, 12, 13}));
    }

    // A countdown that ends during a chat load waits for it instead of ending its busy state.
    void resolution_waits_for_a_chat_load() {
        open_signed_in_window();
        env->sandbox.enqueue(u"messages.getConversations"_s, Reply::delay(1500));
        button(*window, "refresh_chats_btn")->click();
        QVERIFY(session->chat_loader().is_running());
        link_field()->setText(link(u"user11"_s));

        session->targets().resolve_single_user_id_from_input();
        QVERIFY(!link_resolver(*session).is_running());
        QVERIFY(resolve_timer()->isActive());
        QVERIFY(!link_field()->isEnabled());

        QTRY_COMPARE_WITH_TIMEOUT(targets(), QList<qint64>{11}, 10000);
        wait_for_resolution_end();
        QCOMPARE(calls(RESOLVE), 1);
        QVERIFY(link_field()->isEnabled());
    }

    // Closing cuts the call in flight short: no hang, nothing reports to the dead window.
    void closing_during_a_resolution() {
        open_signed_in_window();
        env->sandbox.enqueue(RESOLVE, Reply::delay(20000));
        session->targets()._process_links_list({link(u"user11"_s), link(u"user12"_s)});
        QTRY_COMPARE(calls(RESOLVE), 1);
        QElapsedTimer clock;
        clock.start();
        window->close();
        window.reset();
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        QTest::qWait(50);
    }

    void without_a_session_nothing_is_asked() {
        make_session_window(session, window, probe.seams());
        MessageBoxAnswerer boxes;
        // Signed out there are no targets to keep; the refusal leaves them as they were.
        const QList<qint64> before = targets();
        session->targets()._process_links_list({link(u"user11"_s)});
        QCOMPARE(boxes.titles(), QStringList{u"Ошибка"_s});
        QCOMPARE(boxes.seen[0].text, u"Сначала авторизуйтесь."_s);
        QCOMPARE(targets(), before);
        QVERIFY(!link_resolver(*session).is_running());
        QVERIFY(!session->gate().busy());
        QCOMPARE(env->sandbox.requests().size(), 0);
        QCOMPARE(QApplication::overrideCursor(), nullptr);
    }

    void list_dialog_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QList<qint64>>("ids"); // the targets afterwards ({11} before)
        QTest::addColumn<QStringList>("boxes");
        QTest::newRow("rejected") << link(u"user12"_s) << false << QList<qint64>{11}
                                  << QStringList{};
        QTest::newRow("blank lines only")
            << u"  \n\n \t\n"_s << true << QList<qint64>{11} << QStringList{u"Информация"_s};
        QTest::newRow("two links with blanks around")
            << u"\n  "_s + link(u"user13"_s) + u"  \n\n"_s + link(u"user14"_s) + u"\n"_s << true
            << QList<qint64>{13, 14} << QStringList{};
    }

    void list_dialog() {
        QFETCH(QString, text);
        QFETCH(bool, accept);
        QFETCH(QList<qint64>, ids);
        QFETCH(QStringList, boxes);
        open_signed_in_window();
        QVERIFY(resolve_targets(*session, {11}));
        QTRY_COMPARE(QApplication::overrideCursor(), nullptr);
        env->sandbox.clear_requests();
        focus_link_field();
        link_field()->setText(link(u"user11"_s));
        QVERIFY(resolve_timer()->isActive());
        MessageBoxAnswerer answerer;

        answer_next_list_dialog(text, accept);
        button(*window, "multi_link_btn")->click();
        // The countdown of the typing runs out whatever the dialog did, unless a list replaced
        // the targets.
        QTest::qWait(900);
        wait_for_resolution_end();

        QCOMPARE(targets(), ids);
        QCOMPARE(answerer.titles(), boxes);
        if (!boxes.isEmpty())
            QCOMPARE(answerer.seen[0].text, u"Список ссылок пуст."_s);
        const bool resolved = ids != QList<qint64>{11};
        QCOMPARE(link_field()->text(), resolved ? u"Загружено 2/2 из списка"_s : link(u"user11"_s));
        const QStringList asked =
            resolved ? QStringList{u"user13"_s, u"user14"_s} : QStringList{u"user11"_s};
        QCOMPARE(asked_names(), asked);
    }

    void dialog_layout() {
        MultiLinkDialog dialog;
        QCOMPARE(dialog.windowTitle(), u"Ввод нескольких ссылок"_s);
        QCOMPARE(dialog.minimumSize(), QSize(400, 300));
        QVERIFY(dialog.findChild<QLabel*>()->text() ==
                u"Вставьте ссылки на страницы VK, каждая с новой строки:"_s);
        const auto buttons = dialog.findChild<QDialogButtonBox*>();
        QCOMPARE(buttons->buttons().size(), 2);
        QCOMPARE(buttons->buttonRole(buttons->buttons()[0]), QDialogButtonBox::AcceptRole);
        QCOMPARE(buttons->buttons()[0]->text(), QString::fromUtf8("\xD0\x9E\xD0\x9A"));
        QCOMPARE(buttons->buttonRole(buttons->buttons()[1]), QDialogButtonBox::RejectRole);
        QCOMPARE(buttons->buttons()[1]->text(), u"Отмена"_s);
        QVERIFY(dialog.links_text_edit->toPlainText().isEmpty());
        QVERIFY(dialog.get_links().isEmpty());
    }

    void display_names_data() {
        QTest::addColumn<qint64>("user_id");
        QTest::addColumn<QString>("scripted"); // "error", "empty", or "" for the sandbox's answer
        QTest::addColumn<QString>("name");
        QTest::newRow("full name") << qint64(12) << QString() << u"Имя12 Фамилия"_s;
        QTest::newRow("no last name") << qint64(15) << QString() << u"Безфамильный "_s;
        QTest::newRow("unknown user") << qint64(42) << QString() << u"Пользователь 42"_s;
        QTest::newRow("VK error, asked once") << qint64(42) << u"error"_s << u"Пользователь 42"_s;
        QTest::newRow("empty answer") << qint64(12) << u"empty"_s << u"Пользователь 12"_s;
    }

    void display_names() {
        QFETCH(qint64, user_id);
        QFETCH(QString, scripted);
        QFETCH(QString, name);
        open_signed_in_window();
        if (scripted == u"error"_s)
            env->sandbox.enqueue(USERS_GET, Reply::vk_error(6, u"Too many requests"_s));
        if (scripted == u"empty"_s)
            env->sandbox.enqueue(USERS_GET, Reply::ok(QJsonArray{}));
        QCOMPARE(fetch_user_name(session->sign_in().api(), user_id), name);
        QCOMPARE(calls(USERS_GET), 1);
        QCOMPARE(env->sandbox.requests(USERS_GET)[0].params.value(u"user_ids"_s),
                 QString::number(user_id));
    }

    void display_name_without_a_session() {
        make_session_window(session, window, probe.seams());
        QCOMPARE(fetch_user_name(session->sign_in().api(), 42), u"Пользователь 42"_s);
    }
};

QUILLMAR_WINDOW_TEST_MAIN(TestWindowTargets)
#include "test_window_targets.moc"
