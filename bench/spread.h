#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>

// The median, minimum and maximum of a set of figures, as every benchmark here reports them.
struct Spread {
    double median = 0, min = 0, max = 0;
};

// Any container of numbers; takes a copy to sort. An empty one gives zeros.
template <typename Values> Spread spread_of(Values values) {
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    const auto n = static_cast<std::size_t>(std::size(values));
    const auto at = [&](std::size_t index) {
        return double(*std::next(values.begin(), index));
    };
    const double median = n % 2 ? at(n / 2) : (at(n / 2 - 1) + at(n / 2)) / 2;
    return {median, at(0), at(n - 1)};
}
