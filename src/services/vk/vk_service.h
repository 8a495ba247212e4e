#pragma once

#include "vk_api_client.h"
#include "vk_api_error.h"

#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

// The program's one handle to the VK API and the rules for VK API errors.
class VkService {
public:
    // Blocks the calling thread for the given number of seconds.
    using Sleeper = std::function<void(double seconds)>;
    // One VK call through the retry loop; holds nothing of the window.
    using RetryCall =
        std::function<QJsonValue(const VkApiHandle& api, const QString& method, const VkParams&)>;

    static constexpr int MAX_ATTEMPTS = 5;

    VkService() = default;

    void set_token(const QString& access_token);
    void clear();

    const VkApiHandle& api() const noexcept { return m_api; }

    // (program, arguments) of the authorization child: this executable with --auth.
    static std::pair<QString, QStringList>
    build_auth_command(const QString& auth_url, const QString& output_path,
                       const QString& entry_script_path = {});
    // The same child for the page of VK's newer captcha: this executable with --captcha.
    static std::pair<QString, QStringList> build_captcha_command(const QString& page_url,
                                                                 const QString& output_path);

    static std::optional<int> vk_error_code(const VkApiError& error);
    // Code 5, or VK's words for a dead token (any letter case) in the error's text.
    static bool is_auth_error(const VkApiError& error);
    static bool is_retryable_error(const VkApiError& error);
    // The text that message boxes show and the event log records: "[code] message (hint)".
    static QString format_error(const VkApiError& error);

    // At most MAX_ATTEMPTS calls; waits between them through sleeper. Errors other than
    // VkApiError pass through at once. before_each, when given, runs just before each attempt
    // goes out.
    static QJsonValue call_with_retry(const VkApiHandle& api, const QString& method,
                                      const VkParams& params,
                                      const Sleeper& sleeper = sleep_seconds,
                                      const std::function<void()>& before_each = {});
    // The wait after failed attempt number `attempt` (1-based) with this error code.
    static double retry_delay_seconds(int attempt, std::optional<int> code);

    // Ends early when the calling thread's HTTP cancel flag is set (a worker asked to stop).
    static void sleep_seconds(double seconds);

private:
    VkApiHandle m_api;
};
