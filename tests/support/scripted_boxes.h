#pragma once

// Message boxes answered by script: the program under test gets ScriptedBoxes, and the
// BoxScript that lives at the time answers each box and keeps what it showed.

#include "message_boxes.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <utility>

namespace test_support {

// What a box showed before the test answered it. text is the text, the list and the closing
// words in one piece; a results window's text is its note, its counts and its result lines.
struct BoxSeen {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList list;
    QString informative;
    QString detailed;
    QStringList buttons;
    QString default_button;
    bool plain_text = false;
    // The texts an open question moved on to, in order.
    QStringList later_texts;
};

inline QMessageBox::Icon icon_of(BoxMessage::Kind kind) {
    switch (kind) {
    case BoxMessage::Kind::Warning:
        return QMessageBox::Warning;
    case BoxMessage::Kind::Critical:
        return QMessageBox::Critical;
    case BoxMessage::Kind::Question:
        return QMessageBox::Question;
    case BoxMessage::Kind::Information:
        break;
    }
    return QMessageBox::Information;
}

// Answers the boxes while it lives (the latest one made, where several live).
class BoxScript {
public:
    // A choice that leaves the question open until the program withdraws it.
    static constexpr int KEEP_OPEN = -2;

    BoxScript() : m_outer(std::exchange(s_current, this)) {}
    virtual ~BoxScript() { s_current = m_outer; }
    BoxScript(const BoxScript&) = delete;
    BoxScript& operator=(const BoxScript&) = delete;

    QList<BoxSeen> seen;
    // Runs once while the next box is open, before it is answered.
    std::function<void()> while_next_box_open;

    QStringList titles() const {
        QStringList result;
        for (const BoxSeen& box : seen)
            result.append(box.title);
        return result;
    }

    // The index of the button to press, escape for Escape, or KEEP_OPEN.
    virtual int pick(const BoxSeen& box, int escape) = 0;
    // A window of its own has opened (and is shown).
    virtual void window_opened(QWidget*) {}

    static BoxScript* current() { return s_current; }

    void run_hook() {
        if (const auto hook = std::exchange(while_next_box_open, nullptr))
            hook();
    }

private:
    BoxScript* m_outer;
    static inline BoxScript* s_current = nullptr;
};

class ScriptedBoxes : public MessageBoxes {
public:
    void inform(const BoxMessage& message) override {
        choose(message, {QStringLiteral("OK")}, 0, 0);
    }

    int choose(const BoxMessage& message, const QStringList& buttons, int default_button,
               int escape_button, OpenBox* open = nullptr) override {
        BoxScript* script = BoxScript::current();
        if (!script) {
            qWarning("A box nobody answers: %s", qPrintable(message.title));
            return escape_button;
        }
        if (open && open->withdrawn())
            return escape_button;
        BoxSeen box{message.title,
                    message.full_text(),
                    icon_of(message.kind),
                    message.list,
                    message.note,
                    message.details,
                    buttons,
                    buttons.value(default_button),
                    message.plain,
                    {}};
        script->seen.append(box);
        const qsizetype index = script->seen.size() - 1;
        QObject context;
        if (open)
            QObject::connect(open, &OpenBox::text_changed, &context,
                             [script, index](const QString& text) {
                                 script->seen[index].later_texts.append(text);
                             });
        script->run_hook();
        // As inside a box's own event loop: what is due meanwhile happens.
        QCoreApplication::processEvents();
        if (open && open->withdrawn())
            return escape_button;
        const int chosen = script->pick(box, escape_button);
        if (chosen != BoxScript::KEEP_OPEN)
            return chosen;
        QEventLoop loop;
        if (open)
            QObject::connect(open, &OpenBox::withdrawn_now, &loop, &QEventLoop::quit);
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        if (!open || !open->withdrawn())
            loop.exec();
        return escape_button;
    }

    void open_window(QWidget* window) override {
        window->setWindowModality(Qt::WindowModal);
        window->show();
        QTimer::singleShot(0, window, [window = QPointer<QWidget>(window)] {
            if (window && BoxScript::current())
                BoxScript::current()->window_opened(window);
        });
    }

    QWidget* dialog_parent() const override { return nullptr; }
};

// Presses the button with this caption where the box has one, else its escape.
class CaptionAnswerer : public BoxScript {
public:
    explicit CaptionAnswerer(QString caption = {}) : caption(std::move(caption)) {}

    QString caption;

    int pick(const BoxSeen& box, int escape) override {
        const qsizetype index = box.buttons.indexOf(caption);
        return index < 0 ? escape : int(index);
    }
};

} // namespace test_support
