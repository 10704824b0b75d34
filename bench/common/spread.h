// The median and the range of the figures of several rounds.
#pragma once

#include <algorithm>
#include <vector>

namespace jorvip::bench {

struct Spread {
    double Median, Min, Max;
};

inline Spread Of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return {n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2, v.front(), v.back()};
}

}  // namespace jorvip::bench
