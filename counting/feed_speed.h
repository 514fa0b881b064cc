// Feed turntable speeds on the operator's scale, 1 (slowest) to 200 (fastest), and the steps of
// the faster and slower keys. The feeder is given the period 200 / speed.
#pragma once

constexpr float slowest = 1.0f;
constexpr float fastest = 200.0f;
constexpr float period_scale = 200.0f;
constexpr float faster_step = 1.1f;
constexpr float slower_step = 0.9f;
