#include "link_resolver.h"

#include "stoppable_sleep.h"

#include <QHash>
#include <QSet>
#include <algorithm>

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

// What tells two links apart for VK: the page name, whose letter case VK ignores. A link
// refused before VK stands for itself.
QString name_key(const QString& link) {
    return link_refusal(link).isEmpty() ? screen_name_from_link(link).toLower()
                                        : QStringLiteral("\n") + link;
}

} // namespace

LinkResolver::LinkResolver(QObject* parent, bool batching)
    : QObject(parent), m_batching(batching) {}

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
        VkBatchCaller caller = worker_batch_caller(
            api, sleeper, stop_requested,
            [this, report](const QString& message) {
                report([this, message] {
                    emit warning(QStringLiteral("resolveScreenName"), message);
                });
            },
            batching);
        // Each page name is asked once, however many links name it.
        QStringList keys;
        QSet<QString> distinct;
        QStringList asked;
        for (const QString& link : links) {
            keys.append(name_key(link));
            if (!distinct.contains(keys.last())) {
                distinct.insert(keys.last());
                asked.append(link);
            }
        }
        QHash<QString, LinkOutcome> answered;
        bool ends = false;
        try {
            for (qsizetype next = 0; next < asked.size() && !ends && !stop_requested;) {
                for (const LinkOutcome& outcome : resolve_some_links(caller, asked.mid(next))) {
                    ++next;
                    answered.insert(name_key(outcome.link), outcome);
                    if ((ends = !outcome.user_id &&
                                ends_resolution({outcome.link, outcome.error, outcome.reason})))
                        break;
                }
                const int done =
                    int(std::count_if(keys.cbegin(), keys.cend(),
                                      [&](const QString& key) { return answered.contains(key); }));
                report([this, done, total = int(links.size())] { emit progress(done, total); });
            }
        } catch (const VkCallsStopped&) {
            return;
        }
        if (stop_requested)
            return;
        // In link order, a link after the one that ended the resolution left out.
        LinkResolution resolution{links, api, {}};
        for (qsizetype index = 0; index < links.size(); ++index) {
            const auto outcome = answered.constFind(keys.at(index));
            if (outcome == answered.cend())
                break;
            if (outcome->user_id)
                resolution.resolved.user_ids.append(*outcome->user_id);
            else
                resolution.resolved.failed.append(
                    {links.at(index), outcome->error, outcome->reason});
        }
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
