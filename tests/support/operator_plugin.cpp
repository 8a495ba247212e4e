// Plays the operator inside the real program, for the test that kills a run. A Qt generic
// plugin (QT_PLUGIN_PATH names the folder above its "generic" folder, QT_QPA_GENERIC_PLUGINS
// its key), so the program runs as it is shipped. Once the chats are in, it presses "Выбрать
// все на вкладке", enters QUILLMAR_OPERATOR_LINKS (links split by ';') through "Список",
// presses "ИСКЛЮЧИТЬ ПОЛЬЗОВАТЕЛЕЙ" and answers "Да", all through the widgets.
#include <QAbstractButton>
#include <QApplication>
#include <QGenericPlugin>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTimer>

namespace {

QMainWindow* main_window() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<QMainWindow*>(widget); window && window->isVisible())
            return window;
    }
    return nullptr;
}

// The enabled button with this object name, or null.
QAbstractButton* enabled_button(const QWidget& window, const char* name) {
    auto* button = window.findChild<QAbstractButton*>(QString::fromLatin1(name));
    return button && button->isEnabled() ? button : nullptr;
}

// The button of the open dialog with this caption, or null.
QAbstractButton* dialog_button(const QString& caption) {
    QWidget* dialog = QApplication::activeModalWidget();
    if (!dialog)
        return nullptr;
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
        if (button->text() == caption)
            return button;
    }
    return nullptr;
}

// Queued: a button that opens a dialog returns only once the dialog is closed.
void press(QAbstractButton* button) {
    QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
}

// The window shows no job under way: no wait cursor, no dialog.
bool idle() {
    return !QApplication::overrideCursor() && !QApplication::activeModalWidget();
}

class Operator : public QObject {
public:
    Operator() {
        connect(&m_tick, &QTimer::timeout, this, &Operator::step);
        m_tick.start(50);
    }

private:
    void step() {
        QMainWindow* window = main_window();
        if (!window)
            return;
        switch (m_next) {
        case Next::TickChats: {
            const auto* tabs = window->findChild<QTabWidget*>();
            const auto* chats = tabs ? qobject_cast<QListView*>(tabs->currentWidget()) : nullptr;
            QAbstractButton* select_all = enabled_button(*window, "select_all_btn");
            if (!idle() || !chats || chats->model()->rowCount() == 0 || !select_all)
                return;
            press(select_all);
            m_next = Next::OpenList;
            return;
        }
        case Next::OpenList:
            if (QAbstractButton* list = enabled_button(*window, "multi_link_btn"); list && idle()) {
                press(list);
                m_next = Next::EnterLinks;
            }
            return;
        case Next::EnterLinks: {
            QWidget* dialog = QApplication::activeModalWidget();
            auto* links = dialog ? dialog->findChild<QPlainTextEdit*>() : nullptr;
            if (!links)
                return;
            links->setPlainText(
                qEnvironmentVariable("QUILLMAR_OPERATOR_LINKS").replace(u';', u'\n'));
            press(dialog_button(QStringLiteral("ОК")));
            m_next = Next::Remove;
            return;
        }
        case Next::Remove: {
            // The list's links resolved: the field counts them.
            const auto* field = window->findChild<QLineEdit*>(QStringLiteral("vk_url_input"));
            QAbstractButton* remove = enabled_button(*window, "remove_user_btn");
            if (idle() && field && field->text().startsWith(QStringLiteral("Загружено")) &&
                remove) {
                press(remove);
                m_next = Next::Confirm;
            }
            return;
        }
        case Next::Confirm:
            if (QAbstractButton* yes = dialog_button(QStringLiteral("Да"))) {
                press(yes);
                m_tick.stop();
            }
            return;
        }
    }

    enum class Next { TickChats, OpenList, EnterLinks, Remove, Confirm };
    Next m_next = Next::TickChats;
    QTimer m_tick;
};

} // namespace

class OperatorPlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "operator_plugin.json")

public:
    QObject* create(const QString& key, const QString&) override {
        return key.compare(QStringLiteral("quillmar-operator"), Qt::CaseInsensitive) == 0
                   ? new Operator
                   : nullptr;
    }
};

#include "operator_plugin.moc"
