#include "vk_throttle.h"

#include "vk_service.h"

#include <QJsonObject>

VkThrottle vk_throttle(const VkApiError& error) {
    switch (VkService::vk_error_code(error).value_or(0)) {
    case 9:
        return VkThrottle::FloodControl;
    case 14:
        return VkThrottle::Captcha;
    case 29:
        return VkThrottle::DailyQuota;
    default:
        return VkThrottle::None;
    }
}

std::optional<VkCaptcha> VkCaptcha::of(const VkApiError& error) {
    if (vk_throttle(error) != VkThrottle::Captcha || !error.error())
        return std::nullopt;
    const QJsonObject& object = *error.error();
    const auto text = [&object](const char* key) {
        const QJsonValue value = object.value(QLatin1String(key));
        // VK sends captcha_sid as a string or as a number.
        return value.isDouble() ? QString::number(value.toInteger()) : value.toString();
    };
    VkCaptcha captcha{text("captcha_sid"), text("captcha_img"), text("redirect_uri")};
    if (captcha.redirect_uri.isEmpty() && (captcha.sid.isEmpty() || captcha.image_url.isEmpty()))
        return std::nullopt;
    return captcha;
}

QString throttle_stop_text(VkThrottle throttle) {
    switch (throttle) {
    case VkThrottle::FloodControl:
        return QStringLiteral("VK ограничивает, как часто можно выполнять такие действия "
                              "(ошибка 9: контроль флуда). Попробуйте продолжить позже.");
    case VkThrottle::DailyQuota:
        return QStringLiteral("Достигнут дневной лимит VK на это действие (ошибка 29). "
                              "Продолжите завтра.");
    case VkThrottle::Captcha:
        return QStringLiteral("VK попросил пройти проверку (капчу), и она не пройдена.");
    case VkThrottle::None:
        break;
    }
    return {};
}
