#include "app/runtime/pacing.h"

#include <algorithm>
#include <chrono>
#include <ctime>

namespace app {

namespace {
// Longest a turn of the machine may take on the wall clock before the loop looks at its input
// again, when the host cannot keep up with the speed asked for.
constexpr sim::Nanos turn_budget = 50 * sim::ms;
// Wall time, at the speed asked for, between two looks at the wall clock within a turn: one
// slice, so that a turn of a machine that keeps up reads the wall clock once.
constexpr sim::Nanos wall_chunk = Pacer::slice;
}  // namespace

sim::Nanos wall_now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

RealtimePacing::RealtimePacing(double speed) : pacer_(speed, wall_now(), 0) {}

void RealtimePacing::start(sim::Nanos now) {
    pacer_ = Pacer(pacer_.speed(), wall_now(), now);
}

sim::Nanos RealtimePacing::turn_end(sim::Nanos now) {
    const sim::Nanos wall = wall_now();
    pacer_.drop_lag(wall, now);
    give_up_at_ = wall + turn_budget;
    return pacer_.target(wall);
}

sim::Nanos RealtimePacing::chunk() const {
    return std::max<sim::Nanos>(sim::ms, static_cast<sim::Nanos>(wall_chunk * pacer_.speed()));
}

bool RealtimePacing::keep_running() {
    return wall_now() < give_up_at_;
}

void RealtimePacing::wait(sim::Nanos now, sim::Nanos wake_at, std::vector<pollfd>& fds,
                          const sigset_t* mask) {
    const sim::Nanos wall = wall_now();
    sim::Nanos wait = pacer_.wait_before_next(wall, now);
    if (wake_at >= 0) wait = std::clamp<sim::Nanos>(pacer_.wall_at(wake_at) - wall, 0, wait);
    timespec timeout{static_cast<time_t>(wait / sim::sec), static_cast<long>(wait % sim::sec)};
    ppoll(fds.data(), fds.size(), &timeout, mask);
}

}  // namespace app
