#pragma once

#include "bulk_action_worker.h"
#include "captcha_answers.h"
#include "chat_members.h"
#include "vk_batch.h"
#include "worker_thread.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <functional>
#include <memory>
#include <optional>

// What a bulk run works through, for one action: every pair of a chat and a user, or just the
// pairs given (a retry of the failed ones, the rest of a stopped run).
struct BulkRunRequest {
    QString action_type;
    QList<ChatRecord> chats;
    UserInfos users;
    bool visible_messages = false;
    // Up to 25 calls a request through VK's execute, or one call a request.
    bool batching = VkBatchCaller::configured_batching();
    // When not empty, these pairs instead of chats with users.
    PairOutcomes only_pairs = {};
    // Pairs of those that the run does not send, each with its UnsentNote.
    PairOutcomes held_back = {};

    // The pairs in run order, none tried, held back or not; a given pair whose result was
    // unknown is marked as resent.
    PairOutcomes planned() const;
};

// What the look-up before the question also reads: the membership of the chats, for the
// plan of the action.
struct MembershipCheckRequest {
    QString action_type;
    QList<qint64> chat_ids;
};

// The one slot for a bulk operation: the look-up of the users' names before the
// confirmation, then one BulkActionWorker on a QThread of its own. Forwards the worker's
// signals; stops it on request; ends it for good when the program closes.
class BulkRun : public QObject {
    Q_OBJECT

public:
    explicit BulkRun(QObject* parent = nullptr);
    ~BulkRun() override;

    // A look-up or a run is under way: a second operation must wait.
    bool busy() const;
    bool looking_up() const { return m_looking_up; }
    // A worker has been started and has not reported done.
    bool running() const { return !m_thread.isNull(); }

    // Fetches the names on a worker thread, then with `check` the chats' membership;
    // `then` gets them here, on this object's thread, unless the look-up is cancelled first.
    // The membership is none without a check, and every chat unread when the check failed.
    using LookedUp =
        std::function<void(const UserInfos& names, const std::optional<ChatMemberships>& members)>;
    void look_up_names(VkApiHandle vk, QList<qint64> user_ids, LookedUp then,
                       std::optional<MembershipCheckRequest> check = std::nullopt);
    // Ends a look-up, aborting its call in flight; `then` is never called.
    void cancel_look_up();

    // Builds the worker for the request, moves it to a new thread and starts it; returns it
    // (it lives on its own thread: reach it through its signals only). The worker writes the
    // run's record into report, when given, as it goes.
    BulkActionWorker* start(VkApiHandle vk, const BulkRunRequest& request,
                            std::shared_ptr<RunReport> report = {});
    const BulkRunRequest& request() const { return m_request; }
    // The pairs of the last run started, in run order, none tried.
    const PairOutcomes& planned() const { return m_planned; }
    int processed() const { return m_processed; }
    int total() const { return m_total; }

    // Ends the run after the pair in flight; a retry wait, or the wait for a captcha's
    // answer, ends at once.
    void request_stop();
    // The characters of the captcha the run waits on; VK says whether they fit.
    void answer_captcha(const QString& key);
    // The success_token of the captcha page the run waits on.
    void answer_captcha_page(const QString& success_token);
    bool stop_requested() const;
    // For closing: stops the look-up or the run, aborts the transfer in flight and waits up to
    // timeout_ms for the thread. No signal is forwarded afterwards.
    void shut_down(int timeout_ms = SHUT_DOWN_TIMEOUT_MS);

    static constexpr int SHUT_DOWN_TIMEOUT_MS = 5000;

    // The running worker's thread, or null.
    QThread* _bulk_worker_thread() const { return m_thread; }

signals:
    // The look-up's membership check: chats done and their total.
    void check_progress(int done, int total);
    void pair_done(const PairOutcome& outcome);
    void pair_reconciled(const PairOutcome& outcome);
    void progress(int processed, int total, const QString& label);
    void finished(const BulkActionResult& payload);
    void auth_error(const QString& context, const VkApiError& error, const QString& action_name);
    void failed(const QString& error_text);
    void log_line(const QString& level, const QString& message);
    // The run waits for a captcha's answer (answer_captcha) or a stop; one at a time.
    void captcha_needed(const QByteArray& picture, const QString& why_no_picture);
    // The run waits for the success_token of VK's captcha page at page_url
    // (answer_captcha_page) or a stop.
    void captcha_page_needed(const QString& page_url);
    void done();

private:
    void _on_done();
    // The worker's signal passed on as this one, until the program closes.
    template <class... Args> auto _unless_shut_down(void (BulkRun::*signal)(Args...)) {
        return [this, signal](Args... args) {
            if (!m_shut_down)
                (this->*signal)(args...);
        };
    }
    // On the look-up's thread: the membership, or none when a stop came first.
    std::optional<ChatMemberships> _check_membership(const VkApiHandle& vk,
                                                     const MembershipCheckRequest& check,
                                                     const QList<qint64>& user_ids,
                                                     const std::atomic<bool>& stop,
                                                     quint64 generation);

    WorkerThread m_look_up;
    bool m_looking_up = false;
    // Which look_up_names a report belongs to.
    quint64 m_look_up_generation = 0;
    bool m_shut_down = false;
    // The worker itself is deleted on its own thread; it is reached only through its signals
    // and the shared stop request.
    QPointer<QThread> m_thread;
    // The last run's thread after its done: it ends on its own, briefly after.
    QPointer<QThread> m_ending_thread;
    std::shared_ptr<BulkStopRequest> m_stop_request;
    std::shared_ptr<CaptchaAnswers> m_captcha_answers;
    BulkRunRequest m_request;
    PairOutcomes m_planned;
    int m_processed = 0;
    int m_total = 0;
};
