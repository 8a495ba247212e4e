#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <utility>

class QWidget;

// What a box says, top to bottom: its text, a list that may be long (it scrolls inside the
// box), the closing words (the question), a note (counts, an estimate) and details. The
// buttons stay below all of it, in sight.
struct BoxMessage {
    enum class Kind { Information, Warning, Critical, Question };

    BoxMessage() = default;
    BoxMessage(Kind kind, QString title, QString text, QStringList list = {})
        : kind(kind), title(std::move(title)), text(std::move(text)), list(std::move(list)) {}

    Kind kind = Kind::Information;
    QString title;
    // The text and the closing words keep the line breaks that part them from the list.
    QString text;
    QStringList list;
    QString closing;
    QString note;
    QString details;
    // Texts that come from outside (a release's notes, an error's words): never rich text.
    bool plain = false;

    // The text, the list and the closing words in one piece, as the operator reads them.
    QString full_text() const;
};

// A question that stays open while things move on: its text follows them, and it goes away
// (as "Нет") when what it asked about is over.
class OpenBox : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    void set_text(const QString& text) { emit text_changed(text); }
    void withdraw();
    bool withdrawn() const { return m_withdrawn; }

signals:
    void text_changed(const QString& text);
    void withdrawn_now();

private:
    bool m_withdrawn = false;
};

// Every question and message of the program goes through here; tests put in one that
// answers by script.
class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;

    virtual void inform(const BoxMessage& message) = 0;
    // The index of the chosen button (buttons left to right), or escape_button's when the box
    // was closed otherwise or withdrawn through `open`.
    virtual int choose(const BoxMessage& message, const QStringList& buttons, int default_button,
                       int escape_button, OpenBox* open = nullptr) = 0;
    // A window of its own (a run's results), opened modal to the main window; it deletes
    // itself on close.
    virtual void open_window(QWidget* window) = 0;
    // What a dialog of its own opens over; null when there is no window.
    virtual QWidget* dialog_parent() const = 0;

    // "Да" or "Нет", "Нет" by default and on Escape.
    bool ask(const BoxMessage& message, OpenBox* open = nullptr);
};

// The boxes the operator sees: each opens over the active window and fits the screen it
// opens on, its list scrolling inside it.
class ScreenFitBoxes : public MessageBoxes {
public:
    void inform(const BoxMessage& message) override;
    int choose(const BoxMessage& message, const QStringList& buttons, int default_button,
               int escape_button, OpenBox* open = nullptr) override;
    void open_window(QWidget* window) override;
    QWidget* dialog_parent() const override;
};
