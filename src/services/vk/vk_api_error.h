#pragma once

#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <exception>
#include <optional>
#include <string>

// An error answer of the VK API, or an error with a numeric code of its own.
// A copyable value so it can travel through queued signals.
class VkApiError : public std::exception {
public:
    VkApiError() = default;
    // From the service's {"error": {...}} object; raw text "[code] error_msg".
    static VkApiError from_error_object(const QJsonObject& error);
    // An error that carries only its own code and text.
    static VkApiError with_own_code(std::optional<int> code, const QString& raw_text);

    const std::optional<QJsonObject>& error() const noexcept { return m_error; }
    const std::optional<int>& own_code() const noexcept { return m_own_code; }
    const QString& raw_text() const noexcept { return m_raw_text; }

    const char* what() const noexcept override { return m_what.c_str(); }

private:
    std::optional<QJsonObject> m_error;
    std::optional<int> m_own_code;
    QString m_raw_text;
    std::string m_what;
};

Q_DECLARE_METATYPE(VkApiError)

// The VK error that `error` holds; empty for any other failure, or none.
std::optional<VkApiError> vk_api_error_in(const std::exception_ptr& error);
