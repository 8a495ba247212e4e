#pragma once

#include "chat_actions.h"
#include "vk_service.h"
#include "worker_thread.h"

#include <QObject>
#include <QStringList>

// One finished resolution: the links asked, the client handle they were asked with, and
// the ids and failures in link order, as resolve_user_ids gives them.
struct LinkResolution {
    QStringList links;
    VkApiHandle api;
    ResolvedUsers resolved;
};

// Turns profile links into VK user ids on a worker thread, up to 25 names a request
// (VkBatchCaller), each name asked once however many links give it, and reports on the thread that
// owns it. It holds nothing of the window: the retry waits go through the sleeper it is given, and
// stopping cuts them and the call in flight short.
class LinkResolver : public QObject {
    Q_OBJECT

public:
    // Names per request: up to VkBatchCaller::MAX_CALLS, or one.
    explicit LinkResolver(QObject* parent = nullptr,
                          bool batching = VkBatchCaller::configured_batching());
    ~LinkResolver() override;

    // Starts resolving links; a resolution still running is stopped first and never reports.
    void start(VkApiHandle api, QStringList links, VkService::Sleeper sleeper);
    // Stops a running resolution and waits for its thread; it reports nothing more.
    void stop();
    bool is_running() const { return m_running; }

signals:
    // Links handled so far, of all links.
    void progress(int done, int total);
    // Every link handled.
    void finished(const LinkResolution& resolution);
    // A line for the event log at level "WARN" (VK refused batching; resolution goes on).
    void warning(const QString& context, const QString& message);

private:
    WorkerThread m_worker;
    // Touched on the owner's thread only: which start() a report belongs to.
    quint64 m_generation = 0;
    bool m_running = false;
    const bool m_batching;
};
