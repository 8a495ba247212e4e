#include "membership_survey.h"

#include "job_gate.h"
#include "sign_in_controller.h"
#include "stoppable_sleep.h"
#include "vk_batch.h"

#include <exception>

MembershipSurvey::MembershipSurvey(const SignInController& sign_in, JobGate& gate, QObject* parent)
    : QObject(parent), m_sign_in(sign_in), m_gate(gate) {}

MembershipSurvey::~MembershipSurvey() {
    shut_down();
}

bool MembershipSurvey::start(const QList<ChatRecord>& chats, const QList<qint64>& user_ids) {
    const VkApiHandle api = m_sign_in.api();
    if (!api || !m_gate.try_begin(JobGate::Job::MembershipSurvey))
        return false;
    m_running = true;
    QList<qint64> chat_ids;
    for (const ChatRecord& chat : chats)
        chat_ids.append(chat.id);
    // Nothing of the window goes to the worker: the handle, the ids and this object, which
    // joins the worker before it dies.
    m_worker.start([this, api, chats, chat_ids, user_ids,
                    batching =
                        VkBatchCaller::configured_batching()](const std::atomic<bool>& stop) {
        const auto sleep = [&stop](double seconds) {
            return sleep_unless_stopped(seconds, stop);
        };
        const VkService::RetryCall retry_call = [&](const VkApiHandle& handle,
                                                    const QString& method, const VkParams& params) {
            return VkService::call_with_retry(handle, method, params,
                                              [&](double seconds) { sleep(seconds); });
        };
        const UserInfos names = fetch_user_infos(retry_call, api, user_ids);
        VkBatchCaller caller(api, sleep, {}, batching);
        UserPresence presence;
        std::exception_ptr error;
        try {
            presence = chat_presence::read(caller, chat_ids, user_ids, [this](int read, int total) {
                QMetaObject::invokeMethod(
                    this, [this, read, total] { emit progress(read, total); },
                    Qt::QueuedConnection);
            });
        } catch (...) {
            error = std::current_exception();
            presence.chats_unread = chat_ids;
        }
        const bool stopped = stop || presence.stopped;
        QMetaObject::invokeMethod(
            this,
            [this, chats, names, presence, stopped, error] {
                m_running = false;
                m_gate.end(JobGate::Job::MembershipSurvey);
                if (const std::optional<VkApiError> vk_error = vk_api_error_in(error))
                    emit relogin_needed(QStringLiteral("where_members"), *vk_error,
                                        QStringLiteral("чтения состава чатов"));
                emit finished(chats, names, presence, stopped);
            },
            Qt::QueuedConnection);
    });
    return true;
}

void MembershipSurvey::request_stop() {
    m_worker.request_stop();
}

void MembershipSurvey::shut_down() {
    m_worker.stop();
}
