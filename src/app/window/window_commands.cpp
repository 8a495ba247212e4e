#include "bulk_commands.h"
#include "captcha_dialog.h"
#include "chat_tabs.h"
#include "dialogs.h"
#include "job_gate.h"
#include "reconciliation_check.h"
#include "run_report.h"
#include "run_results_window.h"
#include "session.h"
#include "sign_in_controller.h"
#include "user_targets.h"
#include "vu_zidu_vevuvuv.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

void VuZiduVevuvuv::_wire_commands() {
    UserTargets& targets = m_session.targets();
    connect(vk_url_input, &QLineEdit::textChanged, &targets, &UserTargets::on_vk_url_input_changed);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        m_session.targets().set_field_focused(now == vk_url_input);
    });
    connect(&targets, &UserTargets::field_text, this, &VuZiduVevuvuv::_set_link_field);
    connect(&targets, &UserTargets::targets_changed, this,
            [this] { set_ui_state(m_session.sign_in().is_signed_in()); });
    connect(&targets, &UserTargets::link_error, this, [this](const QString& text) {
        link_error_label->setText(text);
        link_error_label->setVisible(!text.isEmpty());
        // The operator was typing: the field keeps the keys.
        if (!text.isEmpty())
            vk_url_input->setFocus();
    });
    connect(multi_link_btn, &QPushButton::clicked, this, &VuZiduVevuvuv::_open_multi_link_dialog);
    connect(where_members_btn, &QPushButton::clicked, this, &VuZiduVevuvuv::_show_where_members);

    connect(m_chat_tabs, &ChatTabs::selection_changed, this,
            [this](const QList<ChatRecord>& ticked) { m_ticked_chats = ticked; });

    BulkCommands& bulk = m_session.bulk();
    connect(&bulk, &BulkCommands::ticks_locked, m_chat_tabs, &ChatTabs::set_ticks_locked);
    connect(&bulk, &BulkCommands::progress_started, this,
            [this](int total, const QString& label, const QString& action_type) {
                unfinished_run_label->hide();
                unfinished_check_btn->hide();
                _start_operation_progress(total, label, _button_of(action_type));
            });
    connect(&bulk, &BulkCommands::progress_changed, this,
            &VuZiduVevuvuv::_update_operation_progress);
    connect(&bulk, &BulkCommands::progress_finished, this,
            &VuZiduVevuvuv::_finish_operation_progress);
    connect(&bulk, &BulkCommands::pace_text, pace_label, &QLabel::setText);
    connect(&bulk, &BulkCommands::results_ready, this, &VuZiduVevuvuv::_show_results);
    connect(&bulk, &BulkCommands::captcha_needed, this, &VuZiduVevuvuv::_ask_captcha);
    const auto offer_stop = [this](bool can_stop) {
        stop_operation_btn->setVisible(can_stop);
        stop_operation_btn->setEnabled(can_stop);
    };
    connect(&bulk, &BulkCommands::stoppable, this, offer_stop);
    connect(&m_session.reconciliation(), &ReconciliationCheck::stoppable, this, offer_stop);
    connect(stop_operation_btn, &QPushButton::clicked, this, [this] {
        stop_operation_btn->setEnabled(false);
        m_session.bulk().request_stop();
        m_session.reconciliation().request_stop();
    });
    connect(remove_user_btn, &QPushButton::clicked, this,
            [this] { _execute_user_action(QStringLiteral("remove")); });
    connect(add_user_btn, &QPushButton::clicked, this,
            [this] { _execute_user_action(QStringLiteral("add")); });
    connect(make_admin_action, &QAction::triggered, this,
            [this] { _execute_user_action(QStringLiteral("admin")); });
}

void VuZiduVevuvuv::_execute_user_action(const QString& action_type) {
    // A link typed just before the command is resolved first, so the command acts on it.
    if (!m_session.gate().busy() && m_session.targets().defer_until_resolved(
                                        [this, action_type] { _execute_user_action(action_type); }))
        return;
    m_session.bulk().start(action_type, m_ticked_chats, m_session.targets().user_ids_to_process(),
                           {visible_messages_checkbox->isChecked()});
}

void VuZiduVevuvuv::_show_results(const RunResults& results) {
    RunResultsWindow::Options options;
    options.title = results.title;
    options.note = results.note;
    options.geometry = m_session.settings().results_geometry;
    options.boxes = m_session.seams().boxes.get();
    if (const QString report_path = results.report_path; !report_path.isEmpty()) {
        options.report_name = QFileInfo(report_path).completeBaseName();
        options.save_report = [report_path](const QString& target) {
            return RunReport::export_to(report_path, target, RunReport::format_for(target));
        };
    }
    auto* window = new RunResultsWindow(results.action_type, results.pairs, options, this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    connect(window, &RunResultsWindow::geometry_to_keep, &m_session,
            &Session::keep_results_geometry);
    const auto run_again = [this, results](bulk_texts::RerunKind kind) {
        return [this, results, kind](const PairOutcomes& pairs) {
            m_session.bulk().run_again(results, kind, pairs);
        };
    };
    connect(window, &RunResultsWindow::retry_failed_requested, &m_session.bulk(),
            run_again(bulk_texts::RerunKind::Failed));
    connect(window, &RunResultsWindow::continue_requested, &m_session.bulk(),
            run_again(bulk_texts::RerunKind::Untried));
    ReconciliationCheck& reconciliation = m_session.reconciliation();
    connect(window, &RunResultsWindow::check_requested, &reconciliation,
            [&reconciliation, window, results](const PairOutcomes& unknown) {
                reconciliation.start(
                    results.action_type, unknown, results.report_path, window,
                    {[window](const PairOutcome& pair) { window->show_reconciled(pair); },
                     [window] {
                         window->reconciliation_over();
                     }});
            });
    m_session.seams().boxes->open_window(window);
}

void VuZiduVevuvuv::_ask_captcha(const QByteArray& picture, const QString& why_no_picture) {
    auto* dialog = new CaptchaDialog(picture, why_no_picture, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    BulkCommands& bulk = m_session.bulk();
    connect(dialog, &CaptchaDialog::answered, &bulk, &BulkCommands::answer_captcha);
    connect(dialog, &CaptchaDialog::stop_requested, &bulk, &BulkCommands::request_stop);
    // Gone with the run it asked for; closing it then stops nothing.
    connect(&bulk, &BulkCommands::captcha_over, dialog, [dialog, &bulk] {
        dialog->disconnect(&bulk);
        dialog->close();
    });
    m_session.seams().boxes->open_window(dialog);
}

void VuZiduVevuvuv::_open_multi_link_dialog() {
    MultiLinkDialog dialog(this);
    if (dialog.exec() == QDialog::Accepted)
        m_session.targets().take_links_list(dialog.get_links());
}

void VuZiduVevuvuv::_set_link_field(const QString& text, bool quietly) {
    const QSignalBlocker blocker(quietly ? vk_url_input : nullptr);
    vk_url_input->setText(text);
}
