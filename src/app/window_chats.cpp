#include "chat_actions.h"
#include "vu_zidu_vevuvuv.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <stdexcept>

namespace {

struct ChatCategory {
    const char16_t* marker; // looked for in the title, case-sensitive
    const char16_t* caption;
};

// In the order a title is tested; the last one takes every other chat.
constexpr std::array<ChatCategory, 5> CHAT_CATEGORIES{{
    {u"QM офис", u"QM Офис"},
    {u"QM розница", u"QM Розница"},
    {u"QM склад", u"QM Склад"},
    {u"QM кофейни", u"QM Кофейни"},
    {nullptr, u"Прочие"},
}};

// The window's check-box list of each tab, in tab order.
constexpr std::array<QList<QCheckBox*> VuZiduVevuvuv::*, CHAT_CATEGORIES.size()> CHECKBOX_LISTS{
    &VuZiduVevuvuv::office_chat_checkboxes, &VuZiduVevuvuv::retail_chat_checkboxes,
    &VuZiduVevuvuv::warehouse_chat_checkboxes, &VuZiduVevuvuv::coffee_chat_checkboxes,
    &VuZiduVevuvuv::other_chat_checkboxes};

int category_of(const QString& title) {
    for (int index = 0; index < int(CHAT_CATEGORIES.size()) - 1; ++index) {
        if (title.contains(QString::fromUtf16(CHAT_CATEGORIES[index].marker)))
            return index;
    }
    return int(CHAT_CATEGORIES.size()) - 1;
}

// The group chats among the conversation items; throws when a chat item lacks its id or title.
QList<ChatRecord> group_chats(const QJsonArray& items) {
    QList<ChatRecord> result;
    for (const QJsonValue& item : items) {
        const QJsonObject conversation =
            item.toObject().value(QStringLiteral("conversation")).toObject();
        const QJsonObject peer = conversation.value(QStringLiteral("peer")).toObject();
        if (peer.value(QStringLiteral("type")).toString() != QLatin1String("chat"))
            continue;
        const QJsonValue local_id = peer.value(QStringLiteral("local_id"));
        const QJsonValue title = conversation.value(QStringLiteral("chat_settings"))
                                     .toObject()
                                     .value(QStringLiteral("title"));
        if (!local_id.isDouble())
            throw std::runtime_error("VK returned a chat without local_id");
        if (!title.isString())
            throw std::runtime_error("VK returned a chat without a title");
        result.append({local_id.toInteger(), title.toString()});
    }
    return result;
}

QVBoxLayout* checkbox_column(QWidget* tab_page) {
    auto* scroll = tab_page->findChild<QScrollArea*>();
    return qobject_cast<QVBoxLayout*>(scroll->widget()->layout());
}

} // namespace

QList<QCheckBox*>* VuZiduVevuvuv::_checkboxes_of_tab(int index) {
    return index >= 0 && index < int(CHECKBOX_LISTS.size()) ? &(this->*CHECKBOX_LISTS[index])
                                                            : nullptr;
}

void VuZiduVevuvuv::load_chats() {
    _clear_chat_tabs();
    _set_busy(true, QStringLiteral("Статус: загрузка чатов..."));
    const QString failure_prefix = QStringLiteral("Не удалось загрузить чаты: ");
    try {
        if (!vk)
            throw std::runtime_error("not signed in to VK");
        const QList<ChatRecord> loaded = group_chats(load_chat_conversations(_retry_call(), vk));
        // A box shown in a visible column lays the whole column out again; filling the
        // columns hidden and showing each once keeps thousands of chats fast.
        QList<QVBoxLayout*> columns;
        for (int index = 0; index < int(CHAT_CATEGORIES.size()); ++index) {
            columns.append(checkbox_column(chat_tabs->widget(index)));
            columns.last()->parentWidget()->hide();
        }
        for (const ChatRecord& chat : loaded) {
            chats.append(chat);
            const int category = category_of(chat.title);
            auto* box = new QCheckBox(QStringLiteral("%1 (id: %2)").arg(chat.title).arg(chat.id));
            box->setProperty("chat_id", QVariant::fromValue<qint64>(chat.id));
            columns[category]->insertWidget(columns[category]->count() - 1, box);
            _checkboxes_of_tab(category)->append(box);
        }
        for (QVBoxLayout* column : columns)
            column->parentWidget()->show();
        for (int index = 0; index < int(CHAT_CATEGORIES.size()); ++index)
            chat_tabs->setTabText(index,
                                  QStringLiteral("%1 (%2)")
                                      .arg(QString::fromUtf16(CHAT_CATEGORIES[index].caption))
                                      .arg(_checkboxes_of_tab(index)->size()));
    } catch (const VkApiError& error) {
        if (!_handle_vk_api_error(QStringLiteral("load_chats"), error,
                                  QStringLiteral("загрузки чатов"))) {
            QMessageBox::critical(this, QStringLiteral("Ошибка"),
                                  failure_prefix + _format_vk_error(error));
            set_ui_state(false);
        }
    } catch (const std::exception& error) {
        const QString description = QString::fromUtf8(error.what());
        _log_event(QStringLiteral("load_chats"), description, QStringLiteral("ERROR"));
        QMessageBox::critical(this, QStringLiteral("Ошибка"), failure_prefix + description);
        set_ui_state(false);
    }
    _set_busy(false);
}

void VuZiduVevuvuv::_clear_chat_tabs() {
    chats.clear();
    for (int index = 0; index < int(CHAT_CATEGORIES.size()); ++index) {
        QList<QCheckBox*>* boxes = _checkboxes_of_tab(index);
        QVBoxLayout* column = checkbox_column(chat_tabs->widget(index));
        for (QCheckBox* box : *boxes) {
            column->removeWidget(box);
            box->hide();
            box->deleteLater();
        }
        boxes->clear();
    }
}

void VuZiduVevuvuv::set_all_checkboxes_on_current_tab(bool checked) {
    if (QList<QCheckBox*>* boxes = _checkboxes_of_tab(chat_tabs->currentIndex())) {
        for (QCheckBox* box : *boxes)
            box->setChecked(checked);
    }
}

QList<ChatRecord> VuZiduVevuvuv::_get_selected_chats() const {
    QList<ChatRecord> selected;
    for (const auto boxes : CHECKBOX_LISTS) {
        for (const QCheckBox* box : this->*boxes) {
            if (!box->isChecked())
                continue;
            const qint64 id = box->property("chat_id").toLongLong();
            const auto record =
                std::find_if(chats.cbegin(), chats.cend(),
                             [id](const ChatRecord& chat) { return chat.id == id; });
            selected.append({id, record != chats.cend() ? record->title : QString()});
        }
    }
    return selected;
}
