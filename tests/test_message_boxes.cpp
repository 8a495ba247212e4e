#include "bulk_texts.h"
#include "message_boxes.h"
#include "run_estimate.h"
#include "test_support.h"
#include "user_targets.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

// The operator's screen: 1366x768, as the smallest the program is made for.
constexpr QSize SCREEN{1366, 768};

// The box that is open now, seen while it is open; pressing the button captioned `answer`.
struct OpenBoxLook {
    bool seen = false;
    QRect frame;
    QList<QRect> buttons;
    bool buttons_visible = true;
    int list_rows = 0;
    bool list_scrolls = false;
    int lowest_text_bottom = 0; // of the texts and the list
    int highest_button_top = 0;
};

OpenBoxLook look_and_press(const QString& answer) {
    OpenBoxLook look;
    QTimer::singleShot(100, [&look, answer] {
        QWidget* box = QApplication::activeModalWidget();
        if (!box)
            return;
        look.seen = true;
        look.frame = box->frameGeometry();
        look.highest_button_top = SCREEN.height();
        QPushButton* chosen = nullptr;
        for (QPushButton* button : box->findChildren<QPushButton*>()) {
            look.buttons.append(QRect(button->mapToGlobal(QPoint()), button->size()));
            look.buttons_visible = look.buttons_visible && button->isVisible();
            look.highest_button_top =
                std::min(look.highest_button_top, button->mapToGlobal(QPoint()).y());
            if (button->text() == answer)
                chosen = button;
        }
        QList<QWidget*> texts;
        for (QLabel* label : box->findChildren<QLabel*>()) {
            if (!label->text().isEmpty())
                texts.append(label);
        }
        if (auto* list = box->findChild<QListWidget*>(u"box_list"_s)) {
            look.list_rows = list->count();
            look.list_scrolls = list->verticalScrollBar()->maximum() > 0;
            texts.append(list);
        }
        for (QWidget* text : texts)
            look.lowest_text_bottom =
                std::max(look.lowest_text_bottom, text->mapToGlobal(QPoint(0, text->height())).y());
        if (chosen)
            chosen->click();
    });
    return look;
}

UserInfos users(int count) {
    UserInfos infos;
    for (int user = 1; user <= count; ++user)
        infos.append({user, u"Пользователь с довольно длинным именем %1 Фамилия"_s.arg(user)});
    return infos;
}

QStringList failed_links(int count, int extra_length = 0) {
    QStringList lines;
    for (int link = 1; link <= count; ++link)
        lines.append(u"https://vk.com/nobody.here.%1%2 ([113] Invalid user id (Неверный "
                     u"идентификатор пользователя.))"_s.arg(link)
                         .arg(QString(extra_length, u'x')));
    return lines;
}

} // namespace

class TestMessageBoxes : public QObject {
    Q_OBJECT

private slots:
    void screen_is_the_small_one() {
        QCOMPARE(QGuiApplication::primaryScreen()->geometry().size(), SCREEN);
    }

    // Each box fits the screen with its buttons in sight; its list scrolls inside it, and the
    // question and the counts stand above the buttons.
    void boxes_fit_the_screen_data() {
        QTest::addColumn<BoxMessage>("message");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<int>("rows");

        BoxMessage question = bulk_texts::confirmation_question(u"remove"_s, users(60), 3);
        question.kind = BoxMessage::Kind::Question;
        question.title = u"Подтверждение действия"_s;
        question.note = run_estimate::confirmation_text(180, 25, 3);
        QTest::newRow("question with 60 users") << question << QStringList{u"Да"_s, u"Нет"_s} << 60;
        QTest::newRow("100 failed links")
            << failed_links_message(failed_links(100)) << QStringList{u"OK"_s} << 100;
        QTest::newRow("2,000 long lines")
            << failed_links_message(failed_links(2000, 400)) << QStringList{u"OK"_s} << 2000;
    }
    void boxes_fit_the_screen() {
        QFETCH(BoxMessage, message);
        QFETCH(QStringList, buttons);
        QFETCH(int, rows);
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        ScreenFitBoxes boxes;

        const OpenBoxLook look = look_and_press(buttons.first());
        const int chosen = boxes.choose(message, buttons, 0, int(buttons.size()) - 1);

        QVERIFY(look.seen);
        QCOMPARE(chosen, 0); // the first button was there to press
        QVERIFY2(available.contains(look.frame),
                 qPrintable(u"box at %1,%2 %3x%4"_s.arg(look.frame.x())
                                .arg(look.frame.y())
                                .arg(look.frame.width())
                                .arg(look.frame.height())));
        QCOMPARE(look.buttons.size(), buttons.size());
        QVERIFY(look.buttons_visible);
        for (const QRect& button : look.buttons)
            QVERIFY(available.contains(button));
        QCOMPARE(look.list_rows, rows);
        QVERIFY(look.list_scrolls);
        QVERIFY(look.lowest_text_bottom <= look.highest_button_top);
    }

    // The question's parts together read as the one text the operator always got.
    void parts_read_as_the_whole_text() {
        const BoxMessage failed = failed_links_message({u"a"_s, u"b (нет)"_s});
        QCOMPARE(failed.full_text(), u"Не удалось получить ID для следующих ссылок:\na\nb (нет)"_s);
        QCOMPARE(failed.title, u"Ошибка получения ID"_s);
    }

    // Escape leaves a question with "Нет"; a withdrawn question closes as "Нет" too.
    void escape_and_withdrawal_answer_no() {
        ScreenFitBoxes boxes;
        QTimer::singleShot(100, [] {
            if (QWidget* box = QApplication::activeModalWidget())
                QTest::keyClick(box, Qt::Key_Escape);
        });
        QVERIFY(!boxes.ask({BoxMessage::Kind::Question, u"Вопрос"_s, u"Да или нет?"_s}));

        OpenBox open;
        QString shown;
        QTimer::singleShot(100, [&] {
            open.set_text(u"Уже другой вопрос?"_s);
            if (QWidget* box = QApplication::activeModalWidget())
                shown = box->findChild<QLabel*>(u"box_text"_s)->text();
            open.withdraw();
        });
        QVERIFY(!boxes.ask({BoxMessage::Kind::Question, u"Вопрос"_s, u"Да или нет?"_s}, &open));
        QCOMPARE(shown, u"Уже другой вопрос?"_s);
    }
};

Q_DECLARE_METATYPE(BoxMessage)

// The offscreen platform, with one screen of the operator's size.
int main(int argc, char* argv[]) {
    QTemporaryDir config_dir;
    if (!test_support::use_offscreen_screen(config_dir.path(), SCREEN))
        return 2;
    QApplication app(argc, argv);
    TestMessageBoxes test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_message_boxes.moc"
