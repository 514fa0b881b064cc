#include "app/runtime/realtime_pacer.h"

#include <algorithm>

namespace app {

Pacer::Pacer(double speed, sim::Nanos wall_start, sim::Nanos virtual_start)
    : speed_(speed > 0 ? speed : 1.0), wall_start_(wall_start), virtual_start_(virtual_start) {}

sim::Nanos Pacer::target(sim::Nanos wall) const {
    if (wall <= wall_start_) return virtual_start_;
    return virtual_start_ +
           static_cast<sim::Nanos>(static_cast<double>(wall - wall_start_) * speed_);
}

sim::Nanos Pacer::wall_at(sim::Nanos when) const {
    if (when <= virtual_start_) return wall_start_;
    return wall_start_ +
           static_cast<sim::Nanos>(static_cast<double>(when - virtual_start_) / speed_);
}

sim::Nanos Pacer::wait_before_next(sim::Nanos wall, sim::Nanos virtual_now) const {
    // The next slice is due one slice after the moment the machine's time belongs to, so a
    // run that took part of the slice shortens the wait instead of starting another run at
    // once for the little time it took.
    const sim::Nanos length = current_slice();
    return std::clamp<sim::Nanos>(wall_at(virtual_now) + length - wall, 0, length);
}

bool Pacer::drop_lag(sim::Nanos wall, sim::Nanos virtual_now) {
    if (wall - wall_at(virtual_now) <= max_lag) return false;
    wall_start_ = wall;
    virtual_start_ = virtual_now;
    return true;
}

}  // namespace app
