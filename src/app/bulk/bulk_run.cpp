#include "bulk_run.h"

#include "captcha_picture.h"
#include "membership_check.h"
#include "run_pairs.h"
#include "stoppable_sleep.h"

#include <QSet>

PairOutcomes BulkRunRequest::planned() const {
    if (only_pairs.isEmpty())
        return run_pairs::planned(chats, users);
    PairOutcomes pairs = only_pairs;
    for (PairOutcome& pair : pairs) {
        // What VK said since (a check against its membership) settles an unknown result.
        const bool may_be_carried_out =
            !pair.reconciled && (pair.resent_after_unknown || !pair.unknown.isEmpty());
        pair = {.chat_id = pair.chat_id,
                .chat_title = pair.chat_title,
                .user_id = pair.user_id,
                .user_name = pair.user_name,
                .resent_after_unknown = may_be_carried_out};
    }
    return pairs;
}

BulkRun::BulkRun(QObject* parent) : QObject(parent) {}

BulkRun::~BulkRun() {
    shut_down();
}

bool BulkRun::busy() const {
    return m_looking_up || running();
}

void BulkRun::look_up_names(VkApiHandle vk, QList<qint64> user_ids, LookedUp then,
                            std::optional<MembershipCheckRequest> check) {
    m_looking_up = true;
    const quint64 generation = ++m_look_up_generation;
    m_look_up.start([this, generation, vk = std::move(vk), user_ids = std::move(user_ids),
                     then = std::move(then),
                     check = std::move(check)](const std::atomic<bool>& stop) {
        const VkService::RetryCall retry_call =
            [&stop](const VkApiHandle& api, const QString& method, const VkParams& params) {
                return VkService::call_with_retry(api, method, params, [&stop](double seconds) {
                    sleep_unless_stopped(seconds, stop);
                });
            };
        const UserInfos infos = fetch_user_infos(retry_call, vk, user_ids);
        std::optional<ChatMemberships> members;
        if (check && !stop) {
            members = _check_membership(vk, *check, user_ids, stop, generation);
            if (!members)
                return; // stopped
        }
        QMetaObject::invokeMethod(
            this,
            [this, generation, infos, members = std::move(members), then] {
                if (generation != m_look_up_generation)
                    return;
                m_looking_up = false;
                if (!m_shut_down)
                    then(infos, members);
            },
            Qt::QueuedConnection);
    });
}

std::optional<ChatMemberships> BulkRun::_check_membership(const VkApiHandle& vk,
                                                          const MembershipCheckRequest& check,
                                                          const QList<qint64>& user_ids,
                                                          const std::atomic<bool>& stop,
                                                          quint64 generation) {
    VkBatchCaller caller(
        vk, [&stop](double seconds) { return sleep_unless_stopped(seconds, stop); }, {},
        VkBatchCaller::configured_batching());
    try {
        return membership_check::read(caller, check.action_type, check.chat_ids, user_ids,
                                      [&](int done, int total) {
                                          QMetaObject::invokeMethod(
                                              this,
                                              [this, generation, done, total] {
                                                  if (generation == m_look_up_generation)
                                                      emit check_progress(done, total);
                                              },
                                              Qt::QueuedConnection);
                                      });
    } catch (const VkCallsStopped&) {
        return std::nullopt;
    } catch (...) {
        // Without the check the chats go unchecked, as the question then says; an
        // authorization error comes back from the run's first call.
    }
    if (stop)
        return std::nullopt;
    return ChatMemberships();
}

void BulkRun::cancel_look_up() {
    ++m_look_up_generation;
    m_look_up.stop();
    m_looking_up = false;
}

BulkActionWorker* BulkRun::start(VkApiHandle vk, const BulkRunRequest& request,
                                 std::shared_ptr<RunReport> report) {
    m_request = request;
    m_planned = request.planned();
    QSet<std::pair<qint64, qint64>> held_back;
    for (const PairOutcome& pair : request.held_back)
        held_back.insert({pair.chat_id, pair.user_id});
    PairOutcomes to_send;
    for (const PairOutcome& pair : std::as_const(m_planned)) {
        if (!held_back.contains({pair.chat_id, pair.user_id}))
            to_send.append(pair);
    }
    auto* worker =
        new BulkActionWorker(std::move(vk), request.action_type, to_send, request.visible_messages);
    worker->batching = request.batching;
    worker->report = std::move(report);
    m_captcha_answers = std::make_shared<CaptchaAnswers>();
    worker->captcha_solver = [worker, answers = m_captcha_answers, stop = worker->stop_request()](
                                 const VkApiError& error) -> std::optional<VkParams> {
        const std::optional<VkCaptcha> captcha = VkCaptcha::of(error);
        if (!captcha)
            return std::nullopt;
        // VK's page first: the picture that comes with it is only a stub of VK's.
        if (!captcha->redirect_uri.isEmpty())
            return answers->ask(
                *captcha, [&] { emit worker->captcha_page_needed(captcha->redirect_uri); },
                stop->stop);
        // Fetched here, on the run's thread: the window never waits for it.
        QString why;
        const QByteArray picture = captcha_picture::fetch(captcha->image_url, &why);
        return answers->ask(
            *captcha, [&] { emit worker->captcha_needed(picture, why); }, stop->stop);
    };
    m_processed = 0;
    m_total = worker->total;
    m_stop_request = worker->stop_request();

    auto* thread = new QThread(this);
    worker->moveToThread(thread);

    connect(thread, &QThread::started, worker, &BulkActionWorker::run);
    connect(worker, &BulkActionWorker::progress, this,
            [this](int processed) { m_processed = processed; });
    connect(worker, &BulkActionWorker::pair_done, this, _unless_shut_down(&BulkRun::pair_done));
    connect(worker, &BulkActionWorker::pair_reconciled, this,
            _unless_shut_down(&BulkRun::pair_reconciled));
    connect(worker, &BulkActionWorker::progress, this, _unless_shut_down(&BulkRun::progress));
    connect(worker, &BulkActionWorker::finished, this, _unless_shut_down(&BulkRun::finished));
    connect(worker, &BulkActionWorker::auth_error, this, _unless_shut_down(&BulkRun::auth_error));
    connect(worker, &BulkActionWorker::log_line, this, _unless_shut_down(&BulkRun::log_line));
    connect(worker, &BulkActionWorker::captcha_needed, this,
            _unless_shut_down(&BulkRun::captcha_needed));
    connect(worker, &BulkActionWorker::captcha_page_needed, this,
            _unless_shut_down(&BulkRun::captcha_page_needed));
    connect(worker, &BulkActionWorker::failed, this, _unless_shut_down(&BulkRun::failed));
    connect(worker, &BulkActionWorker::done, this, &BulkRun::_on_done);
    // Ends the thread's event loop right away, so a join never waits on the GUI thread.
    connect(worker, &BulkActionWorker::done, thread, &QThread::quit, Qt::DirectConnection);
    connect(worker, &BulkActionWorker::done, worker, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);

    m_thread = thread;
    thread->start();
    return worker;
}

void BulkRun::_on_done() {
    m_ending_thread = m_thread;
    m_thread = nullptr;
    m_stop_request.reset();
    if (!m_shut_down)
        emit done();
}

void BulkRun::request_stop() {
    if (m_stop_request)
        m_stop_request->stop = true;
    if (m_captcha_answers)
        m_captcha_answers->wake();
}

void BulkRun::answer_captcha(const QString& key) {
    if (m_captcha_answers)
        m_captcha_answers->answer_key(key);
}

void BulkRun::answer_captcha_page(const QString& success_token) {
    if (m_captcha_answers)
        m_captcha_answers->answer_token(success_token);
}

bool BulkRun::stop_requested() const {
    return m_stop_request && m_stop_request->stop.load();
}

void BulkRun::shut_down(int timeout_ms) {
    m_shut_down = true;
    ++m_look_up_generation;
    m_look_up.stop(timeout_ms);
    m_looking_up = false;
    if (m_stop_request) {
        m_stop_request->stop = true;
        m_stop_request->abort = true;
    }
    if (m_captcha_answers)
        m_captcha_answers->wake();
    // Destroying a running thread would end the process: one that does not end in time is
    // left to finish on its own.
    const QDeadlineTimer deadline(timeout_ms);
    for (QThread* thread : {m_ending_thread.data(), m_thread.data()}) {
        if (!thread)
            continue;
        if (thread->wait(deadline))
            delete thread;
        else
            thread->setParent(nullptr);
    }
    m_thread = nullptr;
    m_ending_thread = nullptr;
}
