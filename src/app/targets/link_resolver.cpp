#include "link_resolver.h"

namespace {

// The window takes an authorization error over; links after it are not worth a call.
bool ends_resolution(const FailedLink& failed) {
    if (!failed.error)
        return false;
    try {
        std::rethrow_exception(failed.error);
    } catch (const VkApiError& error) {
        return VkService::is_auth_error(error);
    } catch (...) {
        return false;
    }
}

} // namespace

LinkResolver::~LinkResolver() {
    stop();
}

void LinkResolver::start(VkApiHandle api, QStringList links, VkService::Sleeper sleeper) {
    stop();
    m_running = true;
    const quint64 generation = ++m_generation;
    // Runs deliver on the owner's thread, unless the resolution was stopped or replaced.
    const auto report = [this, generation](std::function<void()> deliver) {
        QMetaObject::invokeMethod(
            this,
            [this, generation, deliver = std::move(deliver)] {
                if (generation == m_generation)
                    deliver();
            },
            Qt::QueuedConnection);
    };
    m_worker.start([this, report, api = std::move(api), links = std::move(links),
                    sleeper = std::move(sleeper),
                    batching = m_batching](const std::atomic<bool>& stop_requested) {
        VkBatchCaller caller(
            api,
            [&](double seconds) {
                sleeper(seconds);
                return !stop_requested;
            },
            [this, report](const QString& message) {
                report([this, message] {
                    emit warning(QStringLiteral("resolveScreenName"), message);
                });
            },
            batching);
        LinkResolution resolution{links, api, {}};
        const int total = int(links.size());
        int handled = 0;
        try {
            while (handled < total && !stop_requested) {
                const QList<LinkOutcome> outcomes = resolve_some_links(caller, links.mid(handled));
                bool ends = false;
                for (const LinkOutcome& outcome : outcomes) {
                    ++handled;
                    if (outcome.user_id) {
                        resolution.resolved.user_ids.append(*outcome.user_id);
                        continue;
                    }
                    const FailedLink failed{outcome.link, outcome.error, outcome.reason};
                    resolution.resolved.failed.append(failed);
                    if ((ends = ends_resolution(failed)))
                        break;
                }
                report([this, handled, total] { emit progress(handled, total); });
                if (ends)
                    break;
            }
        } catch (const VkCallsStopped&) {
            return;
        }
        if (stop_requested)
            return;
        report([this, resolution] {
            m_running = false;
            emit finished(resolution);
        });
    });
}

void LinkResolver::stop() {
    ++m_generation;
    m_running = false;
    m_worker.stop();
}
