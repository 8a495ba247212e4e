#include "bulk_result_box.h"
#include "bulk_run.h"
#include "bulk_texts.h"
#include "vu_zidu_vevuvuv.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>

namespace {

bool ask_yes_no(QWidget* parent, const QString& title, const QString& question) {
    QMessageBox box(QMessageBox::Question, title, question, QMessageBox::Yes | QMessageBox::No,
                    parent);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Да"));
    box.button(QMessageBox::No)->setText(QStringLiteral("Нет"));
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

} // namespace

void VuZiduVevuvuv::_init_bulk_run() {
    bulk_run = new BulkRun(this);
    connect(bulk_run, &BulkRun::progress, this, &VuZiduVevuvuv::_on_bulk_action_progress);
    connect(bulk_run, &BulkRun::finished, this, &VuZiduVevuvuv::_on_bulk_action_finished);
    connect(bulk_run, &BulkRun::auth_error, this, &VuZiduVevuvuv::_on_bulk_action_auth_error);
    connect(bulk_run, &BulkRun::failed, this, &VuZiduVevuvuv::_on_bulk_action_failed);
    connect(bulk_run, &BulkRun::done, this, &VuZiduVevuvuv::_on_bulk_action_done);
    connect(stop_operation_btn, &QPushButton::clicked, this, [this] {
        bulk_run->request_stop();
        stop_operation_btn->setEnabled(false);
    });
}

void VuZiduVevuvuv::remove_user() {
    _execute_user_action(QStringLiteral("remove"), remove_user_btn);
}

void VuZiduVevuvuv::add_user_to_chat() {
    _execute_user_action(QStringLiteral("add"), add_user_btn);
}

void VuZiduVevuvuv::set_user_admin() {
    _execute_user_action(QStringLiteral("admin"), nullptr);
}

bool VuZiduVevuvuv::_refuse_second_bulk_action() {
    if (!bulk_run->busy())
        return false;
    QMessageBox::information(
        this, QStringLiteral("Информация"),
        QStringLiteral("Операция уже выполняется. Дождитесь её завершения или остановите её."));
    return true;
}

void VuZiduVevuvuv::_execute_user_action(const QString& action_type, QPushButton* action_button) {
    if (_refuse_second_bulk_action())
        return;
    if (user_ids_to_process.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("Ошибка"),
                             QStringLiteral("Нет ID пользователей для операции."));
        return;
    }
    const QList<ChatRecord> selected_chats = _get_selected_chats();
    if (selected_chats.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("Ошибка"),
                             QStringLiteral("Выберите хотя бы один чат."));
        return;
    }

    // The names come from VK: asked on a worker thread while the window stays busy.
    _set_busy(true);
    bulk_run->look_up_names(vk, user_ids_to_process, [=, this](const UserInfos& user_infos) {
        _set_busy(false);
        if (!vk) // signed out meanwhile
            return;
        const bool admin = action_type == QLatin1String("admin");
        const QString question =
            bulk_texts::confirmation_question(action_type, user_infos, int(selected_chats.size()));
        if (!ask_yes_no(this,
                        admin ? QStringLiteral("Подтверждение прав")
                              : QStringLiteral("Подтверждение действия"),
                        question))
            return;
        _start_bulk_action_worker(
            action_type, selected_chats, user_infos, bulk_texts::action_label(action_type),
            action_button,
            admin ? QStringLiteral("Результаты назначения") : QStringLiteral("Результаты"), true);
    });
}

void VuZiduVevuvuv::_start_bulk_action_worker(
    const QString& action_type, const QList<ChatRecord>& selected_chats,
    const UserInfos& user_infos, const QString& action_label, QPushButton* action_button,
    const QString& success_message_title, bool clear_inputs_on_success) {
    if (_refuse_second_bulk_action())
        return;
    const int total = std::max<qsizetype>(1, selected_chats.size() * user_infos.size());
    const BulkRun::Settings settings{action_type,
                                     action_type == QLatin1String("admin")
                                         ? QStringLiteral("set_user_admin")
                                         : QStringLiteral("execute_user_action"),
                                     success_message_title, clear_inputs_on_success};
    _set_busy(true,
              QStringLiteral("Статус: выполняется %1 (0/%2)...").arg(action_label).arg(total));
    _start_operation_progress(total, action_label, action_button);
    auto* worker = new BulkActionWorker(vk, action_type, selected_chats, user_infos,
                                        visible_messages_checkbox->isChecked());
    _log_event(settings.context, QStringLiteral("start action=%1; chats=%2; users=%3; total=%4")
                                     .arg(action_type)
                                     .arg(selected_chats.size())
                                     .arg(user_infos.size())
                                     .arg(worker->total));
    bulk_run->start(worker, settings);
}

void VuZiduVevuvuv::_on_bulk_action_progress(int processed, int total, const QString& label) {
    const QString label_text = bulk_texts::action_label(label);
    _update_operation_progress(processed, total, label_text);
    status_label->setText(QStringLiteral("Статус: выполняется %1 (%2/%3)...")
                              .arg(label_text)
                              .arg(processed)
                              .arg(std::max(1, total)));
}

void VuZiduVevuvuv::_on_bulk_action_finished(const BulkActionResult& payload) {
    // A copy: the run's slot may be emptied while the box is open.
    const BulkRun::Settings settings = bulk_run->settings();
    const auto count = [&](QChar mark) {
        return std::count_if(payload.results.cbegin(), payload.results.cend(),
                             [mark](const QString& line) { return line.startsWith(mark); });
    };
    _log_event(settings.context,
               QStringLiteral("end result=%1; processed=%2; total=%3; ok=%4; errors=%5")
                   .arg(payload.stopped ? QStringLiteral("stopped") : QStringLiteral("finished"))
                   .arg(payload.processed)
                   .arg(payload.total)
                   .arg(count(QChar(0x2713)))
                   .arg(count(QChar(0x2717))));
    show_bulk_result_box(this, settings.success_message_title, payload);
    // A stopped run keeps its targets, so the operator can take it up again.
    if (!settings.clear_inputs_on_success || payload.stopped)
        return;
    vk_url_input->clear();
    user_ids_to_process.clear();
    set_ui_state(token.has_value());
}

void VuZiduVevuvuv::_on_bulk_action_auth_error(const QString& context, const VkApiError& error,
                                               const QString& action_name) {
    QString log_context = context;
    if (log_context.isEmpty())
        log_context = bulk_run->settings().context;
    if (log_context.isEmpty())
        log_context = QStringLiteral("bulk_action");
    _log_event(log_context, QStringLiteral("end result=auth_stop; processed=%1; total=%2")
                                .arg(bulk_run->processed())
                                .arg(bulk_run->total()));
    _handle_vk_api_error(log_context, error, action_name);
}

void VuZiduVevuvuv::_on_bulk_action_failed(const QString& error_text) {
    _log_event(bulk_run->settings().context,
               QStringLiteral("end result=failed; processed=%1; total=%2; error=%3")
                   .arg(bulk_run->processed())
                   .arg(bulk_run->total())
                   .arg(error_text));
    QMessageBox::warning(this, QStringLiteral("Ошибка"),
                         QStringLiteral("Не удалось выполнить операцию: ") + error_text);
}

void VuZiduVevuvuv::_on_bulk_action_done() {
    _finish_operation_progress();
    _set_busy(false);
}

bool VuZiduVevuvuv::_end_bulk_run_for_close(bool ask) {
    if (!bulk_run || !bulk_run->busy())
        return true;
    const bool running = bulk_run->running();
    if (running && ask &&
        !ask_yes_no(this, QStringLiteral("Операция выполняется"),
                    QStringLiteral("Идёт операция (%1/%2). Остановить её и закрыть программу?")
                        .arg(bulk_run->processed())
                        .arg(bulk_run->total())))
        return false;
    bulk_run->shut_down();
    // The run's own end never comes now: leave its busy state here.
    if (running)
        _finish_operation_progress();
    _set_busy(false);
    return true;
}
