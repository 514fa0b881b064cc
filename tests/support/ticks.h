// Moving a test's machine to exact clock-tick boundaries, so that tests of tick arithmetic
// do not depend on where in a tick they started.
#pragma once

#include "sim/machine.h"

// First nanosecond of clock tick `tick` (1 193 180 / 65 536 ticks per second).
inline sim::Nanos tick_start(long tick) {
    using wide = __int128;
    wide numerator = static_cast<wide>(tick) * 65536 * sim::sec;
    return static_cast<sim::Nanos>((numerator + 1193180 - 1) / 1193180);
}

// Lets time pass up to the start of `tick` (at once if it has begun already).
inline void spend_to_tick(sim::Machine& machine, long tick) {
    sim::Nanos target = tick_start(tick);
    if (target > machine.clock.now()) machine.spend(target - machine.clock.now());
}

// Lets time pass up to `when` nanoseconds since power-on.
inline void spend_to(sim::Machine& machine, sim::Nanos when) {
    if (when > machine.clock.now()) machine.spend(when - machine.clock.now());
}
