#pragma once

#include "pair_outcome.h"
#include "vk_api_error.h"
#include "worker_thread.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class JobGate;
class MessageBoxes;
class SignInController;

// "Проверить по VK": pairs of a finished run whose result is unknown, checked against VK's
// membership on a worker thread as one job of the gate, stoppable. What VK answers goes into
// the run's report as reconciliation lines.
class ReconciliationCheck : public QObject {
    Q_OBJECT

public:
    ReconciliationCheck(MessageBoxes& boxes, const SignInController& sign_in, JobGate& gate,
                        QObject* parent = nullptr);
    ~ReconciliationCheck() override;

    // What the one who asked hears of its check: each pair VK's membership answered, then the
    // end (also of a check that never began). Nothing once the asker is gone.
    struct Answers {
        std::function<void(const PairOutcome& outcome)> reconciled;
        std::function<void()> over;
    };

    // Checks the pairs of a run of action_type whose report is at report_path (none: empty).
    // Signed out or with the gate taken, says so in a box, and the answers' over follows at once.
    void start(const QString& action_type, const PairOutcomes& unknown, const QString& report_path,
               QObject* asker, Answers answers);
    // Ends the check, its read in flight aborted.
    void request_stop();
    // request_stop() and wait for the worker thread, before the program goes.
    void shut_down();
    bool running() const { return m_running; }

signals:
    // The check is under way (true) or not: "Остановить" is offered while it is.
    void stoppable(bool can_stop);
    void relogin_needed(const QString& context, const VkApiError& error,
                        const QString& action_name);

private:
    MessageBoxes& m_boxes;
    const SignInController& m_sign_in;
    JobGate& m_gate;
    WorkerThread m_worker;
    bool m_running = false;
    QPointer<QObject> m_asker;
    Answers m_answers;
};
