#pragma once

#include "vk_api_client.h"
#include "vk_throttle.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

// A captcha's answer on its way from the window to the run's thread: the run waits for it,
// the window gives it, or a stop ends the wait. One captcha at a time.
class CaptchaAnswers {
public:
    // On the run's thread: shows the captcha (`show`, once it can be answered) and waits for
    // the parameters to send the request again with, or none once `stop` is set.
    std::optional<VkParams> ask(const VkCaptcha& captcha, const std::function<void()>& show,
                                const std::atomic<bool>& stop);
    // On the window's thread: the characters the operator read off the picture...
    void answer_key(const QString& key);
    // ...or the success_token of VK's captcha page.
    void answer_token(const QString& success_token);
    // Wakes a wait to look at its stop flag.
    void wake();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // The captcha waited on, and its answer once given.
    std::optional<VkCaptcha> m_captcha;
    std::optional<VkParams> m_answer;
};
