// Feed turntable speeds on the operator's scale, 1 (slowest) to 200 (fastest), and the steps of
// the faster and slower keys. The feeder is given the period 200 / speed.
#pragma once

constexpr float slowest = 1.0f;
constexpr float fastest = 200.0f;
constexpr float period_scale = 200.0f;
// The fixed period of the clean-out and the dump, whatever the speeds.
constexpr float clean_out_period = 1.1f;
// The steps are the controller's double constants, not their nearest floats: 7 x 1.1 is to
// come out 7.7 as the operator reads it, not the float above it.
constexpr double faster_step = 1.1;
constexpr double slower_step = 0.9;

// `speed` times `step` as the controller's floating-point unit works it: in extended precision
// (64-bit significand), then kept in the float speed.
inline float stepped_speed(float speed, double step) {
    return static_cast<float>(static_cast<long double>(speed) * step);
}
