#pragma once

#include "chat_presence.h"
#include "chat_record.h"
#include "user_names.h"
#include "vk_api_error.h"
#include "worker_thread.h"

#include <QList>
#include <QObject>
#include <QString>

class JobGate;
class SignInController;

// "Где состоят пользователи" without its window: the users' names and which of the account's
// chats they are in, read on a worker thread as one job of the gate, paced by the client like
// every VK job and stoppable.
class MembershipSurvey : public QObject {
    Q_OBJECT

public:
    MembershipSurvey(const SignInController& sign_in, JobGate& gate, QObject* parent = nullptr);
    ~MembershipSurvey() override;

    // False when another job holds the gate or nobody is signed in; else finished() follows.
    bool start(const QList<ChatRecord>& chats, const QList<qint64>& user_ids);
    // Ends the read, its transfer in flight aborted; finished() then says it stopped.
    void request_stop();
    // request_stop() and wait for the worker thread, before the program goes.
    void shut_down();
    bool running() const { return m_running; }

signals:
    void progress(int read, int total);
    // stopped: the operator (or a sign-out) ended the read; the chats not read by then are
    // unread in presence.
    void finished(const QList<ChatRecord>& chats, const UserInfos& names,
                  const UserPresence& presence, bool stopped);
    void relogin_needed(const QString& context, const VkApiError& error,
                        const QString& action_name);

private:
    const SignInController& m_sign_in;
    JobGate& m_gate;
    WorkerThread m_worker;
    bool m_running = false;
};
