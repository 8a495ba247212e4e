#include "chat_tabs.h"
#include "vu_zidu_vevuvuv.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <algorithm>

namespace {

// The selection and link controls: enabled when signed in, disabled while busy.
QList<QWidget*> selection_and_input_controls(const VuZiduVevuvuv& w) {
    return {w.select_all_btn, w.deselect_all_btn, w.refresh_chats_btn,
            w.vk_url_input,   w.multi_link_btn,   w.visible_messages_checkbox};
}

} // namespace

void VuZiduVevuvuv::set_ui_state(bool authorized) {
    auth_btn->setEnabled(!authorized || _auth_ui_busy);
    for (QWidget* control : selection_and_input_controls(*this))
        control->setEnabled(authorized);
    const bool has_targets = authorized && !user_ids_to_process.isEmpty();
    remove_user_btn->setEnabled(has_targets);
    add_user_btn->setEnabled(has_targets);
    chat_tabs->setVisible(authorized);
    chat_tabs->setMinimumHeight(authorized ? 300 : 0);
    if (make_admin_action)
        make_admin_action->setEnabled(authorized && !_auth_ui_busy);
    if (logout_action)
        logout_action->setEnabled(!_auth_ui_busy);

    if (!authorized) {
        user_ids_to_process.clear();
        _set_vk_url_input_text(QString());
        _clear_chat_tabs();
    }
}

void VuZiduVevuvuv::_set_auth_ui_state(bool in_progress) {
    _auth_ui_busy = in_progress;
    // While the child runs the sign-in button is the way out of the wait.
    auth_btn->setText(in_progress ? QStringLiteral("Отменить вход")
                                  : QStringLiteral("Авторизоваться через VK"));
    auth_btn->setEnabled(!token.has_value() || in_progress);
    auth_progress->setVisible(in_progress);
    if (make_admin_action)
        make_admin_action->setEnabled(!in_progress && token.has_value());
    if (logout_action)
        logout_action->setEnabled(!in_progress);
}

void VuZiduVevuvuv::_set_busy(bool busy, const QString& status_text) {
    if (!status_text.isEmpty())
        status_label->setText(status_text);
    if (busy) {
        for (QWidget* control : selection_and_input_controls(*this))
            control->setEnabled(false);
        remove_user_btn->setEnabled(false);
        add_user_btn->setEnabled(false);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        return;
    }
    QApplication::restoreOverrideCursor();
    set_ui_state(token.has_value());
}

void VuZiduVevuvuv::_start_operation_progress(int total, const QString& label_text,
                                              QPushButton* action_button) {
    total = std::max(1, total);
    operation_progress->setRange(0, total);
    operation_progress->setValue(0);
    operation_progress->setFormat(label_text + QStringLiteral(": %v/%m"));
    operation_progress->show();
    stop_operation_btn->setEnabled(true);
    stop_operation_btn->show();

    _active_action_button = action_button;
    _active_action_button_text = action_button ? action_button->text() : QString();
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
    if (_active_action_button)
        _active_action_button->setText(
            QStringLiteral("%1 (%2/%3)").arg(label_text, counts[0], counts[1]));
}

void VuZiduVevuvuv::_finish_operation_progress() {
    operation_progress->hide();
    stop_operation_btn->hide();
    operation_progress->setValue(0);
    operation_progress->setFormat(QStringLiteral("%p%"));
    if (_active_action_button && !_active_action_button_text.isEmpty())
        _active_action_button->setText(_active_action_button_text);
    _active_action_button = nullptr;
    _active_action_button_text.clear();
}

void VuZiduVevuvuv::_set_vk_url_input_text(const QString& text) {
    suppress_resolve = true;
    {
        const QSignalBlocker blocker(vk_url_input);
        vk_url_input->setText(text);
    }
    suppress_resolve = false;
}
