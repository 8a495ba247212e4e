#include "run_estimate.h"

#include <cmath>

namespace run_estimate {

namespace {

// The form of a Russian noun after n: one (1, 21), few (2–4, 22–24) or many (the rest).
QString plural(int n, const QString& one, const QString& few, const QString& many) {
    const int last_two = std::abs(n) % 100;
    const int last = last_two % 10;
    if (last_two >= 11 && last_two <= 14)
        return many;
    if (last == 1)
        return one;
    if (last >= 2 && last <= 4)
        return few;
    return many;
}

} // namespace

int request_count(int pair_count, int calls_per_request) {
    if (pair_count <= 0)
        return 0;
    const int per_request = std::max(1, calls_per_request);
    return (pair_count + per_request - 1) / per_request;
}

std::optional<int> run_seconds(int pair_count, int calls_per_request, double requests_per_second) {
    if (!(requests_per_second > 0))
        return std::nullopt;
    return int(std::lround(request_count(pair_count, calls_per_request) / requests_per_second));
}

QString duration_text(int seconds) {
    if (seconds <= 0)
        return QStringLiteral("меньше секунды");
    if (seconds < 60)
        return QStringLiteral("около %1 с").arg(seconds);
    const int minutes = int(std::lround(seconds / 60.0));
    if (minutes < 60)
        return QStringLiteral("около %1 мин").arg(minutes);
    const int hours = minutes / 60;
    const int rest = minutes % 60;
    if (rest == 0)
        return QStringLiteral("около %1 ч").arg(hours);
    return QStringLiteral("около %1 ч %2 мин").arg(hours).arg(rest);
}

QString confirmation_text(int pair_count, int calls_per_request, double requests_per_second) {
    QString text = QString::number(pair_count) + u' ' +
                   plural(pair_count, QStringLiteral("действие"), QStringLiteral("действия"),
                          QStringLiteral("действий"));
    if (const std::optional<int> seconds =
            run_seconds(pair_count, calls_per_request, requests_per_second))
        text += QStringLiteral(", ") + duration_text(*seconds);
    return text + QStringLiteral(" (запросов к VK: ") +
           QString::number(request_count(pair_count, calls_per_request)) + u')';
}

} // namespace run_estimate
