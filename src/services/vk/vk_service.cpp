#include "vk_service.h"

#include "errors.h"
#include "http_client.h"
#include "vk_error_texts.h"

#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

namespace {

// error_code as VK sends it: a whole number; anything else counts as no code.
std::optional<int> error_object_code(const QJsonObject& error) {
    const QJsonValue code = error.value(QLatin1String("error_code"));
    if (!code.isDouble())
        return std::nullopt;
    const double value = code.toDouble();
    if (value != std::floor(value) || value < std::numeric_limits<int>::min() ||
        value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(value);
}

} // namespace

void VkService::set_token(const QString& access_token) {
    m_api = std::make_shared<VkApiClient>(access_token);
}

void VkService::clear() {
    m_api.reset();
}

std::optional<int> VkService::vk_error_code(const VkApiError& error) {
    if (error.error())
        return error_object_code(*error.error());
    return error.own_code();
}

bool VkService::is_auth_error(const VkApiError& error) {
    if (vk_error_code(error) == 5)
        return true;
    const QString text = error.raw_text().toLower();
    return text.contains(QLatin1String("invalid_access_token")) ||
           text.contains(QLatin1String("user authorization failed"));
}

bool VkService::is_retryable_error(const VkApiError& error) {
    const std::optional<int> code = vk_error_code(error);
    return code == 6 || code == 9 || code == 10;
}

QString VkService::format_error(const VkApiError& error) {
    QString message = error.raw_text();
    std::optional<int> code;
    if (error.error()) {
        code = error_object_code(*error.error());
        const QString error_msg = error.error()->value(QLatin1String("error_msg")).toString();
        if (!error_msg.isEmpty())
            message = error_msg;
    }
    if (!code)
        return message;
    if (const QString hint = vk_error_hint(*code); !hint.isEmpty())
        message += QStringLiteral(" (") % hint % QLatin1Char(')');
    return QLatin1Char('[') % QString::number(*code) % QStringLiteral("] ") % message;
}

QJsonValue VkService::call_with_retry(const VkApiHandle& api, const QString& method,
                                      const VkParams& params, const Sleeper& sleeper,
                                      const std::function<void()>& before_each) {
    if (!api)
        throw NotSignedInError("No VK API client: not signed in");
    for (int attempt = 1;; ++attempt) {
        try {
            if (before_each)
                before_each();
            return api->call(method, params);
        } catch (const VkApiError& error) {
            if (!is_retryable_error(error) || attempt == MAX_ATTEMPTS)
                throw;
            sleeper(retry_delay_seconds(attempt, vk_error_code(error)));
        }
    }
}

double VkService::retry_delay_seconds(int attempt, std::optional<int> code) {
    const double delay = std::min(2.0, 0.35 * std::pow(2.0, attempt - 1));
    return code == 9 ? std::max(delay, 1.0) : delay;
}

void VkService::sleep_seconds(double seconds) {
    // In slices, so a worker thread that is asked to stop does not sit out a retry pause.
    using namespace std::chrono;
    const auto end = steady_clock::now() + duration_cast<steady_clock::duration>(
                                               duration<double>(std::max(0.0, seconds)));
    while (!http::thread_cancel_requested()) {
        const auto left = end - steady_clock::now();
        if (left <= steady_clock::duration::zero())
            return;
        std::this_thread::sleep_for(std::min<steady_clock::duration>(left, milliseconds(20)));
    }
}
