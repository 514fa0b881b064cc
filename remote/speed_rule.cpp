/*
 * Caps the speed first, so the margin and both periods follow from the capped value.
 */
#include "remote/speed_rule.h"

#include <algorithm>

remote_speed speed_rule(int s, int A) {
    int margin = 0;
    if (A >= 1 && A <= 20) {
        s = std::min(s, 20);
        margin = 8;
    } else {
        if (A >= 21 && A <= 49) s = std::min(s, 50);
        // At s = 50 this is 18.5, cut to 18.
        margin = static_cast<int>(s * 0.25 + 6.0);
    }
    const auto period = static_cast<float>(period_scale / s);
    return {s, margin, period, static_cast<int>(period * 2.0 + 4.0)};
}
