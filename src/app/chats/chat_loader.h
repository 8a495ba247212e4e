#pragma once

#include "chat_record.h"
#include "vk_batch.h"
#include "vk_service.h"
#include "worker_thread.h"

#include <QJsonArray>
#include <QList>
#include <QObject>
#include <exception>

// Loads the account's group chats on a worker thread, turning each page into chat records
// as it arrives, and reports on the thread that owns it. Every start() is followed by
// exactly one finished(), also when the load was cancelled or replaced.
class ChatLoader : public QObject {
    Q_OBJECT

public:
    struct Result {
        QList<ChatRecord> chats; // in the order received; empty after an error
        std::exception_ptr error;
        bool cancelled = false; // cancel(), stop() or a newer start() came first
    };

    using QObject::QObject;
    ~ChatLoader() override;

    // Starts a load; one still running is cancelled and joined first. The sleeper waits
    // between retries on the worker thread.
    void start(VkApiHandle api, VkService::Sleeper sleeper);
    // Asks a running load to stop (its transfer is aborted); its result comes cancelled.
    void cancel();
    // cancel() and wait for the worker thread.
    void stop();
    bool is_running() const { return m_worker.is_running(); }

    // The chat records of the group chats among conversation items; throws BadResponseError
    // for a chat without its id or title.
    static QList<ChatRecord> group_chats(const QJsonArray& items);

signals:
    // Distinct conversations received so far, and the count VK gave (-1: none).
    void progress(qsizetype received, qsizetype total);
    void finished(const ChatLoader::Result& result);
    // A line for the event log at level "WARN" (VK refused batching; the load goes on).
    void warning(const QString& context, const QString& message);

private:
    WorkerThread m_worker;
    // Touched on the owner's thread only.
    quint64 m_generation = 0;
    const bool m_batching = VkBatchCaller::configured_batching();
};
