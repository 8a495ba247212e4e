#include "reconciliation_check.h"

#include "event_log.h"
#include "job_gate.h"
#include "message_boxes.h"
#include "reconciliation.h"
#include "run_report.h"
#include "sign_in_controller.h"
#include "stoppable_sleep.h"
#include "vk_batch.h"

#include <exception>

ReconciliationCheck::ReconciliationCheck(MessageBoxes& boxes, const SignInController& sign_in,
                                         JobGate& gate, QObject* parent)
    : QObject(parent), m_boxes(boxes), m_sign_in(sign_in), m_gate(gate) {}

ReconciliationCheck::~ReconciliationCheck() {
    shut_down();
}

void ReconciliationCheck::start(const QString& action_type, const PairOutcomes& unknown,
                                const QString& report_path, QObject* asker, Answers answers) {
    const VkApiHandle api = m_sign_in.api();
    if (!api) {
        m_boxes.inform({BoxMessage::Kind::Information, QStringLiteral("Нужен вход в VK"),
                        QStringLiteral("Чтобы проверить результаты по VK, войдите в VK: "
                                       "«Авторизоваться через VK».")});
        answers.over();
        return;
    }
    if (!m_gate.try_begin(JobGate::Job::Reconciliation)) {
        m_boxes.inform(
            {BoxMessage::Kind::Information, QStringLiteral("Информация"), JobGate::busy_text()});
        answers.over();
        return;
    }
    m_running = true;
    m_asker = asker;
    m_answers = std::move(answers);
    emit stoppable(true);
    m_worker.start([this, api, action_type, unknown, report_path,
                    batching =
                        VkBatchCaller::configured_batching()](const std::atomic<bool>& stop) {
        VkBatchCaller caller(
            api, [&stop](double seconds) { return sleep_unless_stopped(seconds, stop); }, {},
            batching);
        PairOutcomes checked;
        std::exception_ptr error;
        try {
            checked = reconciliation::check(caller, action_type, unknown);
        } catch (...) {
            // VK cannot be read: the pairs stay unknown, as the report says.
            error = std::current_exception();
        }
        QString unwritten;
        if (!report_path.isEmpty() && !checked.isEmpty()) {
            QStringList lines;
            for (const PairOutcome& pair : std::as_const(checked))
                lines.append(reconciliation::report_line(pair));
            unwritten = RunReport::append_notes(report_path, lines);
        }
        QMetaObject::invokeMethod(
            this,
            [this, checked, error, unwritten] {
                if (!unwritten.isEmpty())
                    EventLog().log_event(QStringLiteral("reconciliation"),
                                         QStringLiteral("Сверка не записана в отчёт: ") + unwritten,
                                         QStringLiteral("WARN"));
                m_running = false;
                m_gate.end(JobGate::Job::Reconciliation);
                emit stoppable(false);
                const Answers answers = std::exchange(m_answers, {});
                const bool asker_there = !std::exchange(m_asker, nullptr).isNull();
                if (asker_there) {
                    for (const PairOutcome& pair : checked)
                        answers.reconciled(pair);
                }
                if (const std::optional<VkApiError> vk_error = vk_api_error_in(error))
                    emit relogin_needed(QStringLiteral("reconciliation"), *vk_error,
                                        QStringLiteral("проверки по VK"));
                if (asker_there)
                    answers.over();
            },
            Qt::QueuedConnection);
    });
}

void ReconciliationCheck::request_stop() {
    m_worker.request_stop();
}

void ReconciliationCheck::shut_down() {
    m_worker.stop();
}
