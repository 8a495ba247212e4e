#include "chat_tabs.h"
#include "failure_text.h"
#include "job_gate.h"
#include "sign_in_controller.h"
#include "vu_zidu_vevuvuv.h"

#include <QLabel>
#include <algorithm>

const QList<ChatRecord>& VuZiduVevuvuv::chats() const {
    return m_chat_tabs->chats();
}

void VuZiduVevuvuv::load_chats() {
    // Another job holds the window: the load follows as soon as it ends.
    if (!m_gate->try_begin(JobGate::Job::ChatLoad)) {
        m_chat_load_waiting = true;
        return;
    }
    // A reload keeps the ticks of the chats that are still there.
    m_chat_loader->cancel();
    m_chat_tabs->clear_keeping_ticks();
    status_label->setText(QStringLiteral("Статус: загрузка чатов..."));
    m_chat_loader->start(m_sign_in->api(), m_seams.sleeper);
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
            const int gone = m_chat_tabs->set_chats(result.chats);
            QString status =
                QStringLiteral("Статус: загружено чатов: %1.").arg(result.chats.size());
            if (gone > 0)
                status += QStringLiteral(" Отмеченных чатов больше нет: %1.").arg(gone);
            // The load follows the sign-in at once: a note of the sign-in stays in sight here.
            if (const QString note = m_sign_in->take_unsaved_token_note(); !note.isEmpty())
                status += QLatin1Char(' ') + note;
            status_label->setText(status);
        } catch (const VkApiError& error) {
            if (!m_sign_in->_handle_vk_api_error(QStringLiteral("load_chats"), error,
                                                 QStringLiteral("загрузки чатов"))) {
                m_seams.boxes->inform({BoxMessage::Kind::Critical, QStringLiteral("Ошибка"),
                                       failure_prefix + VkService::format_error(error)});
                set_ui_state(false);
            }
        } catch (const std::exception& error) {
            m_log.log_event(QStringLiteral("load_chats"), vk_failure_log_text(error),
                            QStringLiteral("ERROR"));
            m_seams.boxes->inform({BoxMessage::Kind::Critical, QStringLiteral("Ошибка"),
                                   failure_prefix + vk_failure_text(error)});
            set_ui_state(false);
        }
    }
    m_gate->end(JobGate::Job::ChatLoad);
}

void VuZiduVevuvuv::_clear_chat_tabs() {
    // A load still running belongs to the chats being emptied: its result is dropped.
    m_chat_loader->cancel();
    m_chat_tabs->clear();
}

void VuZiduVevuvuv::set_all_checkboxes_on_current_tab(bool checked) {
    m_chat_tabs->set_all_checked_on_current_tab(checked);
}

QList<ChatRecord> VuZiduVevuvuv::_get_selected_chats() const {
    return m_chat_tabs->selected_chats();
}
