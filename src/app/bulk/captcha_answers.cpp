#include "captcha_answers.h"

#include <chrono>

std::optional<VkParams> CaptchaAnswers::ask(const VkCaptcha& captcha,
                                            const std::function<void()>& show,
                                            const std::atomic<bool>& stop) {
    {
        const std::lock_guard lock(m_mutex);
        m_captcha = captcha;
        m_answer.reset();
    }
    show();
    std::unique_lock lock(m_mutex);
    // The stop flag is set without this lock: look at it now and then.
    while (!m_answer && !stop.load())
        m_changed.wait_for(lock, std::chrono::milliseconds(50));
    m_captcha.reset();
    if (stop.load())
        return std::nullopt;
    return std::exchange(m_answer, std::nullopt);
}

void CaptchaAnswers::answer_key(const QString& key) {
    const std::lock_guard lock(m_mutex);
    if (m_captcha)
        m_answer = VkParams{{QStringLiteral("captcha_sid"), m_captcha->sid},
                            {QStringLiteral("captcha_key"), key}};
    m_changed.notify_all();
}

// VK's captcha flow repeats the request with the token alone.
void CaptchaAnswers::answer_token(const QString& success_token) {
    const std::lock_guard lock(m_mutex);
    if (m_captcha)
        m_answer = VkParams{{QStringLiteral("success_token"), success_token}};
    m_changed.notify_all();
}

void CaptchaAnswers::wake() {
    m_changed.notify_all();
}
