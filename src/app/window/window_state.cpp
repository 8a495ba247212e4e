#include "chat_tabs.h"
#include "job_gate.h"
#include "session.h"
#include "sign_in_controller.h"
#include "unfinished_run.h"
#include "user_targets.h"
#include "vu_zidu_vevuvuv.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <algorithm>

// The selection and link controls: on when signed in, off while a job holds the window.
QList<QWidget*> VuZiduVevuvuv::_input_controls() const {
    return {select_all_btn, deselect_all_btn, refresh_chats_btn,
            vk_url_input,   multi_link_btn,   visible_messages_checkbox};
}

void VuZiduVevuvuv::set_ui_state(bool authorized) {
    const bool attempt_running = m_session.sign_in().attempt_running();
    auth_btn->setEnabled(!authorized || attempt_running);
    // While a job holds the window its controls stay off, whatever else changes.
    const bool usable = authorized && !m_session.gate().busy();
    for (QWidget* control : _input_controls())
        control->setEnabled(usable);
    const bool has_targets = usable && !m_session.targets().user_ids_to_process().isEmpty();
    remove_user_btn->setEnabled(has_targets);
    add_user_btn->setEnabled(has_targets);
    where_members_btn->setEnabled(has_targets);
    m_chat_tabs->setVisible(authorized);
    // Eight rows or so at least: the column then fits a 1366x768 screen unscrolled.
    m_chat_tabs->setMinimumHeight(authorized ? 220 : 0);
    make_admin_action->setEnabled(usable && !attempt_running);
    logout_action->setEnabled(!attempt_running);
    _show_unfinished_run();

    if (!authorized) {
        m_session.targets().clear();
        _clear_chat_tabs();
    }
}

void VuZiduVevuvuv::_show_unfinished_run() {
    // Gone once the next run has started.
    if (unfinished_run_label->isHidden())
        return;
    const UnfinishedRun& unfinished = m_session.unfinished_run();
    const QString report = QDir::toNativeSeparators(unfinished.report_path());
    const bool signed_in = m_session.sign_in().is_signed_in();
    // Short, beside the status and the pace; the tooltip says it whole.
    QString note =
        QStringLiteral("Прошлая операция не завершилась: <a href=\"%1\">отчёт</a>")
            .arg(QUrl::fromLocalFile(unfinished.report_path()).toString(QUrl::FullyEncoded));
    QString tooltip =
        QStringLiteral("Операция прошлого запуска не завершилась, её отчёт: ") + report;
    if (!unfinished.unreadable().isEmpty()) {
        note += QStringLiteral("; проверить по VK нельзя");
        tooltip += QStringLiteral("\nПроверить по VK нельзя: ") + unfinished.unreadable() + u'.';
    } else if (const auto& checked = unfinished.checked()) {
        note += QStringLiteral("; по сверке с VK выполнено: %1, не выполнено: %2")
                    .arg(checked->done)
                    .arg(checked->not_done);
        if (checked->unchecked > 0)
            note += QStringLiteral(", не проверено: %1").arg(checked->unchecked);
    } else if (unfinished.checking()) {
        note += QStringLiteral("; проверка по VK…");
    } else if (unfinished.can_check() && !signed_in) {
        note += QStringLiteral("; чтобы проверить по VK, войдите в VK");
    }
    unfinished_run_label->setText(note);
    unfinished_run_label->setToolTip(tooltip);
    unfinished_check_btn->setVisible(unfinished.can_check() && signed_in);
    unfinished_check_btn->setEnabled(!m_session.gate().busy());
    unfinished_check_btn->setToolTip(
        QStringLiteral("Проверить по VK пары с неизвестным результатом (%1): что VK показывает "
                       "сейчас, добавится в отчёт")
            .arg(unfinished.unknown_pairs()));
}

void VuZiduVevuvuv::_set_auth_ui_state(bool in_progress) {
    // While the child runs the sign-in button is the way out of the wait.
    auth_btn->setText(in_progress ? QStringLiteral("Отменить вход")
                                  : QStringLiteral("Авторизоваться через VK"));
    auth_btn->setEnabled(!m_session.sign_in().is_signed_in() || in_progress);
    auth_progress->setVisible(in_progress);
    make_admin_action->setEnabled(!in_progress && m_session.sign_in().is_signed_in() &&
                                  !m_session.gate().busy());
    logout_action->setEnabled(!in_progress);
}

void VuZiduVevuvuv::_set_busy(bool busy, const QString& status_text) {
    if (!status_text.isEmpty())
        status_label->setText(status_text);
    if (busy) {
        for (QWidget* control : _input_controls())
            control->setEnabled(false);
        remove_user_btn->setEnabled(false);
        add_user_btn->setEnabled(false);
        where_members_btn->setEnabled(false);
        make_admin_action->setEnabled(false);
        unfinished_check_btn->setEnabled(false);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        return;
    }
    QApplication::restoreOverrideCursor();
    set_ui_state(m_session.sign_in().is_signed_in());
}

void VuZiduVevuvuv::_start_operation_progress(int total, const QString& label_text,
                                              QPushButton* action_button) {
    total = std::max(1, total);
    operation_progress->setRange(0, total);
    operation_progress->setValue(0);
    operation_progress->setFormat(label_text + QStringLiteral(": %v/%m"));
    operation_progress->show();

    m_active_action_button = action_button;
    m_active_action_button_text = action_button ? action_button->text() : QString();
    if (action_button) {
        action_button->setText(QStringLiteral("%1 (0/%2)").arg(label_text, QString::number(total)));
        action_button->setEnabled(false);
    }
}

void VuZiduVevuvuv::_update_operation_progress(int processed, int total,
                                               const QString& label_text) {
    total = std::max(1, total);
    processed = std::clamp(processed, 0, total);
    operation_progress->setRange(0, total);
    operation_progress->setValue(processed);
    // One pass each: a "%1" inside the label stays as written.
    const QString counts[] = {QString::number(processed), QString::number(total)};
    operation_progress->setFormat(
        QStringLiteral("%1: %2/%3").arg(label_text, counts[0], counts[1]));
    if (m_active_action_button)
        m_active_action_button->setText(
            QStringLiteral("%1 (%2/%3)").arg(label_text, counts[0], counts[1]));
}

void VuZiduVevuvuv::_finish_operation_progress() {
    operation_progress->hide();
    operation_progress->setValue(0);
    operation_progress->setFormat(QStringLiteral("%p%"));
    if (m_active_action_button && !m_active_action_button_text.isEmpty())
        m_active_action_button->setText(m_active_action_button_text);
    m_active_action_button = nullptr;
    m_active_action_button_text.clear();
}
