#pragma once

#include <QString>
#include <optional>

// What the confirmation tells the operator before a run: how many VK requests it makes and
// about how long they take at the current pace.
namespace run_estimate {

// Requests for pair_count pairs with up to calls_per_request pairs in one request.
int request_count(int pair_count, int calls_per_request);
// Seconds for those requests at requests_per_second; none without a pace (pacing off).
std::optional<int> run_seconds(int pair_count, int calls_per_request, double requests_per_second);

// "около 7 с", "около 3 мин", "около 1 ч 5 мин"; "меньше секунды" for 0.
QString duration_text(int seconds);

// "500 действий, около 3 мин (запросов к VK: 167)"; without a pace the time is left out.
QString confirmation_text(int pair_count, int calls_per_request, double requests_per_second);

} // namespace run_estimate
