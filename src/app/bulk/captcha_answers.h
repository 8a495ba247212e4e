#pragma once

#include "vk_api_client.h"
#include "vk_throttle.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

// A captcha's answer on its way from the window to the run's thread: the run waits for it,
// the window gives it, or a stop ends the wait.
class CaptchaAnswers {
public:
    // On the run's thread, for the captcha just shown: the parameters to send the request
    // again with, or none once `stop` is set.
    std::optional<VkParams> wait(const VkCaptcha& captcha, const std::atomic<bool>& stop);
    // On the window's thread: the characters the operator read off the picture.
    void answer(const QString& key);
    // Wakes a wait to look at its stop flag.
    void wake();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<QString> m_key;
};
