#include "chat_loader.h"

#include "chat_actions.h"
#include "errors.h"
#include "stoppable_sleep.h"

#include <QJsonArray>
#include <QJsonObject>

ChatLoader::~ChatLoader() {
    stop();
}

void ChatLoader::start(VkApiHandle api, VkService::Sleeper sleeper) {
    const quint64 generation = ++m_generation;
    // Nothing of the window goes to the worker: the handle, the sleeper and this loader,
    // which joins the worker before it dies.
    m_worker.start([this, generation, api = std::move(api), sleeper = std::move(sleeper),
                    batching = m_batching](const std::atomic<bool>& stop_requested) {
        VkBatchCaller caller = worker_batch_caller(
            api, sleeper, stop_requested,
            [this, generation](const QString& message) {
                QMetaObject::invokeMethod(
                    this,
                    [this, generation, message] {
                        if (generation == m_generation)
                            emit warning(QStringLiteral("load_chats"), message);
                    },
                    Qt::QueuedConnection);
            },
            batching);
        Result result;
        try {
            load_chat_conversations(caller, [&](const ConversationPage& page) {
                result.chats += group_chats(page.items);
                QMetaObject::invokeMethod(
                    this,
                    [this, generation, received = page.received, total = page.total] {
                        if (generation == m_generation)
                            emit progress(received, total);
                    },
                    Qt::QueuedConnection);
            });
        } catch (const VkCallsStopped&) {
            result.chats.clear(); // only a cancelled load stops: its result is dropped
        } catch (...) {
            result.chats.clear();
            result.error = std::current_exception();
        }
        QMetaObject::invokeMethod(
            this,
            [this, generation, result = std::move(result)]() mutable {
                result.cancelled = generation != m_generation;
                emit finished(result);
            },
            Qt::QueuedConnection);
    });
}

void ChatLoader::cancel() {
    // Also drops a result that is already on its way to this thread.
    ++m_generation;
    m_worker.request_stop();
}

void ChatLoader::stop() {
    cancel();
    m_worker.stop();
}

QList<ChatRecord> ChatLoader::group_chats(const QJsonArray& items) {
    QList<ChatRecord> result;
    for (const QJsonValue& item : items) {
        const QJsonObject conversation =
            item.toObject().value(QLatin1String("conversation")).toObject();
        const QJsonObject peer = conversation.value(QLatin1String("peer")).toObject();
        if (peer.value(QLatin1String("type")).toString() != QLatin1String("chat"))
            continue;
        const QJsonValue local_id = peer.value(QLatin1String("local_id"));
        const QJsonObject settings = conversation.value(QLatin1String("chat_settings")).toObject();
        const QJsonValue title = settings.value(QLatin1String("title"));
        if (!local_id.isDouble())
            throw BadResponseError("VK returned a chat without local_id");
        if (!title.isString())
            throw BadResponseError("VK returned a chat without a title");
        result.append(
            {local_id.toInteger(), title.toString(), ChatAccess::from_chat_settings(settings)});
    }
    return result;
}
