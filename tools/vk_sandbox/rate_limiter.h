#pragma once

#include <QHash>
#include <QString>
#include <chrono>
#include <deque>

namespace vk_sandbox {

// VK's per-token limit: at most `limit` requests within any one-second window.
class RateLimiter {
public:
    using Clock = std::chrono::steady_clock;

    // 0 switches the limit off.
    void set_limit(int per_second) {
        _limit = per_second;
        _recent.clear();
    }

    // Counts the request and returns true, or returns false (counting nothing) when the
    // token has used up its window.
    bool admit(const QString& token, Clock::time_point now) {
        if (_limit <= 0)
            return true;
        std::deque<Clock::time_point>& recent = _recent[token];
        while (!recent.empty() && now - recent.front() >= std::chrono::seconds(1))
            recent.pop_front();
        if (recent.size() >= static_cast<size_t>(_limit))
            return false;
        recent.push_back(now);
        return true;
    }

private:
    int _limit = 0;
    QHash<QString, std::deque<Clock::time_point>> _recent;
};

} // namespace vk_sandbox
