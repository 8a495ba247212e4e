#include "captcha_answers.h"

#include <chrono>

std::optional<VkParams> CaptchaAnswers::wait(const VkCaptcha& captcha,
                                             const std::atomic<bool>& stop) {
    std::unique_lock lock(m_mutex);
    m_key.reset();
    // The stop flag is set without this lock: look at it now and then.
    while (!m_key && !stop.load())
        m_changed.wait_for(lock, std::chrono::milliseconds(50));
    if (stop.load())
        return std::nullopt;
    return VkParams{{QStringLiteral("captcha_sid"), captcha.sid},
                    {QStringLiteral("captcha_key"), *std::exchange(m_key, std::nullopt)}};
}

void CaptchaAnswers::answer(const QString& key) {
    {
        const std::lock_guard lock(m_mutex);
        m_key = key;
    }
    m_changed.notify_all();
}

void CaptchaAnswers::wake() {
    m_changed.notify_all();
}
