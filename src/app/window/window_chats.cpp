#include "chat_tabs.h"
#include "failure_text.h"
#include "vu_zidu_vevuvuv.h"

#include <QLabel>
#include <QMessageBox>
#include <algorithm>

const QList<ChatRecord>& VuZiduVevuvuv::chats() const {
    return chat_tabs->chats();
}

void VuZiduVevuvuv::load_chats() {
    _clear_chat_tabs();
    _set_busy(true, QStringLiteral("Статус: загрузка чатов..."));
    _chat_loader->start(vk, _retry_sleeper);
}

void VuZiduVevuvuv::_show_chat_load_progress(qsizetype received, qsizetype total) {
    status_label->setText(QStringLiteral("Статус: загрузка чатов... (%1 из %2)")
                              .arg(received)
                              .arg(std::max(received, total)));
}

void VuZiduVevuvuv::_finish_chat_load(const ChatLoader::Result& result) {
    if (!result.cancelled) {
        const QString failure_prefix = QStringLiteral("Не удалось загрузить чаты: ");
        try {
            if (result.error)
                std::rethrow_exception(result.error);
            chat_tabs->set_chats(result.chats);
            status_label->setText(
                QStringLiteral("Статус: загружено чатов: %1.").arg(result.chats.size()));
        } catch (const VkApiError& error) {
            if (!_handle_vk_api_error(QStringLiteral("load_chats"), error,
                                      QStringLiteral("загрузки чатов"))) {
                QMessageBox::critical(this, QStringLiteral("Ошибка"),
                                      failure_prefix + _format_vk_error(error));
                set_ui_state(false);
            }
        } catch (const std::exception& error) {
            _log_event(QStringLiteral("load_chats"), vk_failure_log_text(error),
                       QStringLiteral("ERROR"));
            QMessageBox::critical(this, QStringLiteral("Ошибка"),
                                  failure_prefix + vk_failure_text(error));
            set_ui_state(false);
        }
    }
    _set_busy(false);
}

void VuZiduVevuvuv::_clear_chat_tabs() {
    // A load still running belongs to the chats being emptied: its result is dropped.
    _chat_loader->cancel();
    chat_tabs->clear();
}

void VuZiduVevuvuv::set_all_checkboxes_on_current_tab(bool checked) {
    chat_tabs->set_all_checked_on_current_tab(checked);
}

QList<ChatRecord> VuZiduVevuvuv::_get_selected_chats() const {
    return chat_tabs->selected_chats();
}
