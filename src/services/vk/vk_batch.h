#pragma once

#include "vk_service.h"

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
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

// One call's outcome: its answer, or the VK error it ended with.
struct VkCallOutcome {
    QJsonValue response;
    std::optional<VkApiError> error;
};

// A retry wait was cut short by a stop before any call it waited for was done.
struct VkCallsStopped {};

// Calls VK for one job, up to MAX_CALLS calls per request through VK's execute, or one call per
// request with batching off. Errors of single calls are outcomes; codes 6, 9 and 10 are retried
// with VkService's delays, a whole request as one call and the calls that failed inside it in a
// later request. When VK refuses execute (3, 8, 13 or an answer of the wrong shape), the rest of
// the job goes one call per request, after one warning.
class VkBatchCaller {
public:
    static constexpr int MAX_CALLS = 25;
    // Waits between attempts; false when a stop cut the wait short.
    using Sleeper = std::function<bool(double seconds)>;
    using Warn = std::function<void(const QString& message)>;

    VkBatchCaller(VkApiHandle api, Sleeper sleeper, Warn warn,
                  bool batching = configured_batching());

    // Runs the first calls of `calls` (up to MAX_CALLS when batching, the first alone
    // otherwise) and returns their outcomes in order: all of them, unless a stop cut a retry
    // wait short, when only those up to the last one that got its final outcome (a call still
    // waiting before it keeps its last error). An error of the whole request that is not
    // retried, or retried in vain, is the outcome of each of its calls. Throws VkCallsStopped
    // when nothing got done, and what the transport throws (nothing of the request is known
    // then).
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
    VkExecuteAnswer execute_with_retry(const QList<VkCall>& calls);
    void wait_or_stop(double seconds);

    VkApiHandle m_api;
    Sleeper m_sleeper;
    Warn m_warn;
    bool m_batching;
};

// The value at a path of `select` in an answer; null where the path finds nothing.
QJsonValue select_path(const QJsonValue& answer, const QString& path);
