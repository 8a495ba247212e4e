#include "vu_zidu_vevuvuv.h"

std::optional<int> VuZiduVevuvuv::_vk_error_code(const VkApiError& error) const {
    return VkService::vk_error_code(error);
}

QString VuZiduVevuvuv::_format_vk_error(const VkApiError& error) const {
    return VkService::format_error(error);
}

bool VuZiduVevuvuv::_is_auth_token_error(const VkApiError& error) const {
    return VkService::is_auth_error(error, _format_vk_error(error).toLower());
}

QJsonValue VuZiduVevuvuv::_vk_call_with_retry(const VkApiHandle& api, const QString& method,
                                              const VkParams& params) const {
    return VkService::call_with_retry(api, method, params, _retry_sleeper);
}
