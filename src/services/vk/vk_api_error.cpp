#include "vk_api_error.h"

#include <QJsonValue>

VkApiError VkApiError::from_error_object(const QJsonObject& error) {
    const QJsonValue code = error.value(QLatin1String("error_code"));
    const QString message = error.value(QLatin1String("error_msg")).toString();

    QString text = message.isEmpty() ? QStringLiteral("VK API error") : message;
    if (code.isDouble())
        text = QLatin1Char('[') % QString::number(code.toDouble(), 'g', 16) % QLatin1String("] ") %
               text;

    VkApiError result = with_own_code(std::nullopt, text);
    result.m_error = error;
    return result;
}

VkApiError VkApiError::with_own_code(std::optional<int> code, const QString& raw_text) {
    VkApiError result;
    result.m_own_code = code;
    result.m_raw_text = raw_text;
    result.m_what = raw_text.toStdString();
    return result;
}

std::optional<VkApiError> vk_api_error_in(const std::exception_ptr& error) {
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const VkApiError& vk_error) {
        return vk_error;
    } catch (...) {
        return std::nullopt;
    }
}
