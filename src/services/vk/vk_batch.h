#pragma once

#include "vk_service.h"

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <optional>

// One API call of a batch. With `select`, the call's outcome is an array of those fields of its
// answer (paths such as "items@.conversation@.peer": ".name" takes a member, "@.name" the member
// of every element), picked on VK's side so the answer stays small; the first path must name a
// member that every successful answer has.
struct VkCall {
    QString method;
    VkParams params;
    QStringList select;
};

// One call's outcome: its answer, the VK error it ended with, or, for a call that changes
// something, that VK's answer does not say what became of it (`unknown` says why, in
// Russian): VK may have carried it out, so it is never sent again on its own.
struct VkCallOutcome {
    QJsonValue response;
    std::optional<VkApiError> error;
    QString unknown;

    bool is_unknown() const { return !unknown.isEmpty(); }
};

// A retry wait was cut short by a stop, or a captcha was not answered, before any call it
// waited for was done.
struct VkCallsStopped {};

// The transport failed with a request under way that carried calls that change something:
// the outcomes of every call given (those of the lost request unknown), and what the
// transport threw. Calls that only read get the transport's own error instead.
struct VkCallsLost {
    QList<VkCallOutcome> outcomes;
    std::exception_ptr cause;
};

// Calls VK for one job, up to MAX_CALLS calls per request through VK's execute, or one call per
// request with batching off. Errors of single calls are outcomes; codes 6, 9 and 10 are retried
// with VkService's delays, a whole request as one call and the calls that failed inside it in a
// later request. Only a refusal VK gives before running the script (3, 8, 12, 13, or an answer
// that is not the script's) makes the rest of the job go one call per request, after one
// warning; an answer that cannot be paired to the calls leaves those that change something
// unknown, and is never a reason to send them again.
class VkBatchCaller {
public:
    static constexpr int MAX_CALLS = 25;
    // Waits between attempts; false when a stop cut the wait short.
    using Sleeper = std::function<bool(double seconds)>;
    using Warn = std::function<void(const QString& message)>;
    // Just before a request leaves: the indexes (into call_some's calls) of the calls it
    // carries, and whether it is one sent again with a captcha's answer.
    using Sending = std::function<void(const QList<qsizetype>& calls, bool after_captcha)>;
    // Asks for a captcha's answer: the parameters to send the request again with, or none to
    // stop. Blocks the calling thread meanwhile.
    using CaptchaSolver = std::function<std::optional<VkParams>(const VkApiError& captcha)>;

    VkBatchCaller(VkApiHandle api, Sleeper sleeper, Warn warn,
                  bool batching = configured_batching());

    void on_sending(Sending sending) { m_sending = std::move(sending); }
    // Without a solver a captcha is the outcome of the calls it stopped.
    void set_captcha_solver(CaptchaSolver solver) { m_solve_captcha = std::move(solver); }

    // Runs the first calls of `calls` (up to MAX_CALLS when batching, the first alone
    // otherwise) and returns their outcomes in order: all of them, unless a stop cut a retry
    // wait short (or a captcha went unanswered), when only those up to the last one that got
    // its final outcome (a call still waiting before it keeps its last error). An error of the
    // whole request that is not retried, or retried in vain, is the outcome of each of its
    // calls. Throws VkCallsStopped when nothing got done, VkCallsLost as said there, and what
    // the transport throws for calls that only read.
    QList<VkCallOutcome> call_some(const QList<VkCall>& calls);

    bool batching() const { return m_batching; }
    // For a caller that finds a batched answer unusable: the rest of the job goes one call per
    // request, after the one warning.
    void give_up_batching(const QString& reason);

    // QUILLMAR_VK_BATCH: "0" turns batching off; anything else, or nothing, leaves it on.
    static bool configured_batching();
    // The script of a batch: the calls in order, then an array of their answers.
    static QString script_of(const QList<VkCall>& calls);

private:
    QList<VkCallOutcome> call_one(const VkCall& call);
    QList<VkCallOutcome> call_batched(const QList<VkCall>& calls);
    VkExecuteAnswer execute_with_retry(const QList<VkCall>& calls, const QList<qsizetype>& asked,
                                       const VkParams& extra, bool after_captcha);
    void wait_or_stop(double seconds);
    void sending(const QList<qsizetype>& calls, bool after_captcha);
    // The answer to a captcha error: the parameters to send again with; none for an error
    // that is no captcha or that no one can answer here. Throws VkCallsStopped when the
    // operator stopped instead.
    std::optional<VkParams> solve(const VkApiError& error);

    VkApiHandle m_api;
    Sleeper m_sleeper;
    Warn m_warn;
    bool m_batching;
    Sending m_sending;
    CaptchaSolver m_solve_captcha;
    quint64 m_requests_sent = 0;
};

// The value at a path of `select` in an answer; null where the path finds nothing.
QJsonValue select_path(const QJsonValue& answer, const QString& path);
