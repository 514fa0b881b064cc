#include "counting/endcalc.h"

#include "core/state.h"
#include "platform/platform.h"

namespace {
// After a new speed or a pause, the feed is given this many ticks to settle before sampling.
constexpr long settle_ticks = 18;
// Calls further apart than this are taken as a pause.
constexpr long late_ticks = 2;
constexpr long window_ticks = 5;
constexpr float window_divisor = 5.0f;
constexpr float smoothing_weight = 4.0f;
constexpr float smoothing_total = 5.0f;
constexpr float slowest_learning_speed = 0.00001f;
constexpr float slowest_expected_rate = 0.000001f;
constexpr float rate_per_gate = 0.1f;
constexpr float max_over_min = 4.0f;
}  // namespace

void time_to_end_calculator::init() {
    speed_count_mult = 0.0001f;
    current_speed = -1.0f;
    speed_valid = 'n';
}

char time_to_end_calculator::approach_limit(long limit, float detect_time, float speed,
                                            long counted, int gate) {
    long time = dos::clock_ticks();
    if (speed != current_speed || time > time_when_late) {
        time_speed_valid = time + settle_ticks;
        speed_valid = 'n';
    }
    current_speed = speed;
    time_when_late = time + late_ticks;
    if (time > time_speed_valid) {
        if (speed_valid == 'n') {
            time_for_next_rate_check = time + window_ticks;
            count_at_last_rate_check = counted;
            speed_valid = 'y';
        }
        if (time > time_for_next_rate_check) {
            float rate = static_cast<float>(counted - count_at_last_rate_check) / window_divisor;
            if (speed > slowest_learning_speed) {
                float new_mult = rate / speed;
                speed_count_mult =
                    (speed_count_mult * smoothing_weight + new_mult) / smoothing_total;
            }
            time_for_next_rate_check = time + window_ticks;
            count_at_last_rate_check = counted;
        }
    }
    // A crop without a gate setting would divide by zero here; it is taken as the smallest gate.
    if (gate < 1) gate = 1;
    float min = rate_per_gate / static_cast<float>(gate);
    float max = max_over_min * min;
    if (speed_count_mult < min) speed_count_mult = min;
    if (speed_count_mult > max) speed_count_mult = max;
    float expected_rate = speed_count_mult * speed;
    if (expected_rate < slowest_expected_rate) expected_rate = slowest_expected_rate;
    float time_to_end = static_cast<float>(limit - counted) / expected_rate;
    return time_to_end < detect_time ? 'y' : 'n';
}
