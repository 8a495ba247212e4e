#include "chat_tabs.h"
#include "session.h"
#include "sign_in_controller.h"
#include "vu_zidu_vevuvuv.h"

#include <QLabel>

void VuZiduVevuvuv::_show_loaded_chats(int total, int gone) {
    QString status = QStringLiteral("Статус: загружено чатов: %1.").arg(total);
    if (gone > 0)
        status += QStringLiteral(" Отмеченных чатов больше нет: %1.").arg(gone);
    // The load follows the sign-in at once: a note of the sign-in stays in sight here.
    if (const QString note = m_session.sign_in().take_unsaved_token_note(); !note.isEmpty())
        status += QLatin1Char(' ') + note;
    status_label->setText(status);
}

void VuZiduVevuvuv::_clear_chat_tabs() {
    m_session.drop_chat_load();
    m_chat_tabs->clear();
}
