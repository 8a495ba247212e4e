#pragma once

#include "chat_record.h"
#include "pair_outcome.h"
#include "run_report.h"
#include "user_names.h"
#include "vk_batch.h"
#include "vk_service.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>

// What a run that went through its pairs, or was stopped, hands to the window.
struct BulkActionResult {
    QStringList results;
    int processed = 0;
    int total = 0;
    // The operator stopped it, or VK's throttle did; pairs not tried are not in results.
    bool stopped = false;
    // Why VK's throttle stopped it (Russian); empty when it did not.
    QString throttle_text;
};
Q_DECLARE_METATYPE(BulkActionResult)

// Requests from the GUI thread to a running worker. Shared, so they stay valid while the
// worker is being disposed of on its own thread.
struct BulkStopRequest {
    std::atomic<bool> stop{false};  // after the pair in flight; a retry wait ends at once
    std::atomic<bool> abort{false}; // also cut the HTTP transfer in flight short
};

// One bulk operation (remove, invite or make admin) over its pairs of a chat and a user, in
// their order, on a thread of its own. Holds nothing of the window: its own share of the
// client handle, whose calls go up to 25 to a request (VkBatchCaller) with retry waits that
// end early on a stop request.
class BulkActionWorker : public QObject {
    Q_OBJECT

public:
    // The given pairs (their outcome fields unused).
    BulkActionWorker(VkApiHandle vk, QString action_type, PairOutcomes pairs, bool visible_messages,
                     QObject* parent = nullptr);

    const VkApiHandle vk;
    const QString action_type;
    const PairOutcomes pairs;
    const bool visible_messages;
    const int total;
    // Calls per request: up to VkBatchCaller::MAX_CALLS, or one. Set before run().
    bool batching = VkBatchCaller::configured_batching();
    // Where the run writes its record as it goes, ahead of each request; none for no record.
    // Set before run().
    std::shared_ptr<RunReport> report;
    // Asks the operator for a captcha's answer (on the worker's thread, blocking); without it
    // a captcha stops the run. Set before run().
    VkBatchCaller::CaptchaSolver captcha_solver;
    // The waits between attempts, true unless cut short; by default they sleep and end early
    // at a stop request. Set before run().
    VkBatchCaller::Sleeper retry_sleeper;

    std::shared_ptr<BulkStopRequest> stop_request() const { return m_stop_request; }

    // The whole operation; connected to the started signal of the worker's thread.
    void run();

signals:
    // Once per pair tried, in run order, just before that pair's progress.
    void pair_done(const PairOutcome& outcome);
    // A pair whose result was unknown, as VK's membership showed it after the run's last
    // request, before failed.
    void pair_reconciled(const PairOutcome& outcome);
    void progress(int processed, int total, const QString& label);
    void finished(const BulkActionResult& payload);
    void auth_error(const QString& context, const VkApiError& error, const QString& action_name);
    void failed(const QString& error_text);
    void done();
    // The run waits for the answer to VK's captcha: its picture (empty, with why, when it
    // could not be fetched).
    void captcha_needed(const QByteArray& picture, const QString& why_no_picture);
    // ...or VK's page for its newer captcha, which answers with a success_token.
    void captcha_page_needed(const QString& page_url);
    // A line for the event log under the run's context: WARN when VK refused batching and
    // the run goes on, ERROR with the transport's own words before `failed`.
    void log_line(const QString& level, const QString& message);

private:
    void _emit_progress(int processed);
    void _emit_pair(const PairOutcome& pair, int processed);
    // This pair's call; throws for an unknown action type.
    VkCall _call_for(const PairOutcome& pair) const;
    // The pairs whose result was unknown, checked against VK's membership now: each one VK
    // answers for is told (pair_reconciled) and noted in the report.
    void _reconcile(const VkBatchCaller::Sleeper& sleeper, bool batching_on,
                    const PairOutcomes& unknown);
    // The pair's result line for a success.
    QString _success_line(const PairOutcome& pair) const;
    static QString _failure_line(const PairOutcome& pair, const QString& why);
    // The pair with what its call came to, and its result line.
    PairOutcome _with_outcome(const PairOutcome& pair, const VkCallOutcome& outcome,
                              bool after_captcha) const;
    bool _unusable_chat_id(const PairOutcome& pair) const;

    std::shared_ptr<BulkStopRequest> m_stop_request = std::make_shared<BulkStopRequest>();
};
