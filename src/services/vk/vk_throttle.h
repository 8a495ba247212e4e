#pragma once

#include "vk_api_error.h"

#include <QString>
#include <optional>

// VK's own brakes on a long run of actions: a captcha to solve (14), flood control (9, once
// the retries are spent) and a method's daily quota (29). Each stops sending that method:
// going on would only earn more of them.
enum class VkThrottle { None, Captcha, FloodControl, DailyQuota };

VkThrottle vk_throttle(const VkApiError& error);

// The captcha of an error 14: the old form (a picture and its sid, answered with captcha_sid
// and captcha_key) or the newer one (a page of VK's to solve it on, answered with
// success_token).
struct VkCaptcha {
    QString sid;
    QString image_url;
    QString redirect_uri;

    // None when the error is no captcha, or says neither how to show it nor where.
    static std::optional<VkCaptcha> of(const VkApiError& error);
};

// Why the operator's run stopped at a throttle other than a captcha, in Russian.
QString throttle_stop_text(VkThrottle throttle);
