#include "link_resolver.h"

namespace {

// The window takes an authorization error over; links after it are not worth a call.
bool ends_resolution(const FailedLink& failed) {
    if (!failed.error)
        return false;
    try {
        std::rethrow_exception(failed.error);
    } catch (const VkApiError& error) {
        return VkService::is_auth_error(error, VkService::format_error(error).toLower());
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
                    sleeper = std::move(sleeper)](const std::atomic<bool>& stop_requested) {
        const VkService::RetryCall retry_call =
            [&sleeper](const VkApiHandle& handle, const QString& method, const VkParams& params) {
                return VkService::call_with_retry(handle, method, params, sleeper);
            };
        LinkResolution resolution{links, api, {}};
        const int total = int(links.size());
        for (int index = 0; index < total; ++index) {
            if (stop_requested)
                return;
            const ResolvedUsers one = resolve_user_ids(retry_call, api, {links.at(index)});
            resolution.resolved.user_ids += one.user_ids;
            resolution.resolved.failed += one.failed;
            report([this, done = index + 1, total] { emit progress(done, total); });
            if (!one.failed.isEmpty() && ends_resolution(one.failed.first()))
                break;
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
