#include "message_boxes.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Room left on the screen for the window manager's frame and title bar.
constexpr int FRAME_ALLOWANCE = 16;
constexpr int TITLE_ALLOWANCE = 40;
// A box is no wider than this where the screen allows more: its texts wrap instead.
constexpr int PREFERRED_MAX_WIDTH = 640;
// The list shows at least this many rows, and at most this many before it scrolls, where the
// screen has the room.
constexpr int LIST_MIN_ROWS = 4;
constexpr int LIST_MAX_ROWS = 14;
constexpr int DETAILS_MAX_HEIGHT = 160;

QStyle::StandardPixmap icon_of(BoxMessage::Kind kind) {
    switch (kind) {
    case BoxMessage::Kind::Warning:
        return QStyle::SP_MessageBoxWarning;
    case BoxMessage::Kind::Critical:
        return QStyle::SP_MessageBoxCritical;
    case BoxMessage::Kind::Question:
        return QStyle::SP_MessageBoxQuestion;
    case BoxMessage::Kind::Information:
        break;
    }
    return QStyle::SP_MessageBoxInformation;
}

QWidget* window_to_open_over() {
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    if (QWidget* active = QApplication::activeWindow())
        return active;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && qobject_cast<QMainWindow*>(top))
            return top;
    }
    return nullptr;
}

QScreen* screen_of(const QWidget* parent) {
    if (parent && parent->screen())
        return parent->screen();
    return QGuiApplication::primaryScreen();
}

QLabel* text_label(const QString& text, const BoxMessage& message, const char* name,
                   QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(message.plain ? Qt::PlainText : Qt::AutoText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// The box itself: its parts top to bottom, the buttons last, the whole no larger than the
// screen's free area; what does not fit is the list's to scroll.
class FittedBox : public QDialog {
public:
    FittedBox(const BoxMessage& message, const QStringList& buttons, int default_button,
              QWidget* parent)
        : QDialog(parent) {
        setObjectName(QStringLiteral("message_box"));
        setWindowTitle(message.title);
        const QRect available = screen_of(parent)->availableGeometry();
        const QSize room(available.width() - 2 * FRAME_ALLOWANCE,
                         available.height() - FRAME_ALLOWANCE - TITLE_ALLOWANCE);
        setMaximumSize(room);
        const int text_width = std::min(PREFERRED_MAX_WIDTH, room.width()) - 80;

        auto* layout = new QVBoxLayout(this);
        auto* head = new QHBoxLayout();
        auto* icon = new QLabel(this);
        const int icon_size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
        icon->setPixmap(style()
                            ->standardIcon(icon_of(message.kind), nullptr, this)
                            .pixmap(icon_size, icon_size));
        icon->setAlignment(Qt::AlignTop);
        head->addWidget(icon, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout();
        head->addLayout(texts, 1);
        layout->addLayout(head, 1);

        m_text = text_label(message.text.trimmed(), message, "box_text", this);
        m_text->setMaximumWidth(text_width);
        texts->addWidget(m_text);
        if (!message.list.isEmpty()) {
            auto* list = new QListWidget(this);
            list->setObjectName(QStringLiteral("box_list"));
            list->addItems(message.list);
            list->setSelectionMode(QAbstractItemView::NoSelection);
            list->setFocusPolicy(Qt::NoFocus);
            const int row = std::max(1, list->sizeHintForRow(0));
            const int frame = 2 * list->frameWidth();
            const int rows = int(std::min<qsizetype>(message.list.size(), LIST_MAX_ROWS));
            list->setMinimumHeight(std::min(rows, LIST_MIN_ROWS) * row + frame);
            m_list_height = rows * row + frame + list->horizontalScrollBar()->sizeHint().height();
            list->setMinimumWidth(std::min(text_width, list->sizeHintForColumn(0) + frame));
            texts->addWidget(list, 1);
            m_list = list;
        }
        if (!message.closing.trimmed().isEmpty()) {
            auto* closing = text_label(message.closing.trimmed(), message, "box_closing", this);
            closing->setMaximumWidth(text_width);
            texts->addWidget(closing);
        }
        if (!message.note.isEmpty()) {
            auto* note = text_label(message.note, message, "box_note", this);
            note->setMaximumWidth(text_width);
            texts->addWidget(note);
        }
        if (!message.details.isEmpty()) {
            auto* details = new QPlainTextEdit(message.details, this);
            details->setObjectName(QStringLiteral("box_details"));
            details->setReadOnly(true);
            details->setMaximumHeight(DETAILS_MAX_HEIGHT);
            texts->addWidget(details);
        }

        auto* row = new QHBoxLayout();
        row->addStretch(1);
        for (int index = 0; index < buttons.size(); ++index) {
            auto* button = new QPushButton(buttons.at(index), this);
            button->setObjectName(QStringLiteral("box_button_%1").arg(index));
            button->setAutoDefault(false);
            if (index == default_button) {
                button->setDefault(true);
                button->setFocus();
            }
            connect(button, &QPushButton::clicked, this, [this, index] { done(index + 1); });
            row->addWidget(button);
        }
        layout->addLayout(row);
        fit(available);
    }

    void set_text(const QString& text) { m_text->setText(text.trimmed()); }

private:
    void fit(const QRect& available) {
        QSize wanted = sizeHint();
        if (m_list)
            wanted.rheight() += std::max(0, m_list_height - m_list->sizeHint().height());
        resize(
            wanted.boundedTo(maximumSize()).expandedTo(minimumSizeHint()).boundedTo(maximumSize()));
        const QRect over = parentWidget() ? parentWidget()->window()->frameGeometry() : available;
        QRect placed(QPoint(), size());
        placed.moveCenter(over.center());
        placed.moveLeft(
            std::clamp(placed.left(), available.left() + FRAME_ALLOWANCE / 2,
                       std::max(available.left(), available.right() - width() - FRAME_ALLOWANCE)));
        placed.moveTop(
            std::clamp(placed.top(), available.top() + TITLE_ALLOWANCE - FRAME_ALLOWANCE,
                       std::max(available.top(), available.bottom() - height() - FRAME_ALLOWANCE)));
        move(placed.topLeft());
    }

    QLabel* m_text = nullptr;
    QListWidget* m_list = nullptr;
    int m_list_height = 0;
};

} // namespace

QString BoxMessage::full_text() const {
    return text + list.join(QLatin1Char('\n')) + closing;
}

void OpenBox::withdraw() {
    m_withdrawn = true;
    emit withdrawn_now();
}

bool MessageBoxes::ask(const BoxMessage& message, OpenBox* open) {
    return choose(message, {QStringLiteral("Да"), QStringLiteral("Нет")}, 1, 1, open) == 0;
}

void ScreenFitBoxes::inform(const BoxMessage& message) {
    // The caption Qt's own boxes give their OK button, in the program's language.
    choose(message, {QCoreApplication::translate("QPlatformTheme", "OK")}, 0, 0);
}

int ScreenFitBoxes::choose(const BoxMessage& message, const QStringList& buttons,
                           int default_button, int escape_button, OpenBox* open) {
    if (open && open->withdrawn())
        return escape_button;
    FittedBox box(message, buttons, default_button, window_to_open_over());
    if (open) {
        QObject::connect(open, &OpenBox::text_changed, &box, &FittedBox::set_text);
        QObject::connect(open, &OpenBox::withdrawn_now, &box, &QDialog::reject);
    }
    const int result = box.exec();
    return result > 0 ? result - 1 : escape_button;
}

void ScreenFitBoxes::open_window(QWidget* window) {
    if (auto* dialog = qobject_cast<QDialog*>(window))
        return dialog->open();
    window->setWindowModality(Qt::WindowModal);
    window->show();
}

QWidget* ScreenFitBoxes::dialog_parent() const {
    return window_to_open_over();
}
