/*
 * Derives a remote batch's feeder settings from speed and packet size, and the count that holds
 * the feed.
 */
#include "remote/speed_rule.h"

#include <algorithm>
#include <cmath>

remote_speed speed_rule(int s, int A) {
    int margin = 0;
    if (A >= 1 && A <= 20) {
        s = std::min(s, 20);
        margin = 8;
    } else {
        if (A >= 21 && A <= 49) s = std::min(s, 50);
        // A speed of 50 gives 18.5, cut to 18.
        margin = static_cast<int>(s * 0.25 + 6.0);
    }
    const auto period = static_cast<float>(period_scale / s);
    return {s, margin, period, static_cast<int>(period * 2.0 + 4.0)};
}

long hold_count(int A, int margin) {
    constexpr double hold_share = 0.55;
    const auto share = static_cast<long>(std::ceil(hold_share * A));
    // With A = 30 and margin 18, 12 wins over 17.
    return std::max(0L, std::min(static_cast<long>(A) - margin, share));
}
