// Realtime pacing of the front panel: virtual time follows the wall clock, scaled by the
// speed, and never runs ahead of it. The loop lets the machine run to target(), then waits
// for wait_before_next() unless input wakes it. Wall and virtual times are nanoseconds; the
// wall clock is passed in, so the arithmetic is tested without waiting on it.
#pragma once

#include "sim/clock.h"

namespace app {

class Pacer {
  public:
    // Wall time between two runs of the machine while it keeps up: what the panel shows is
    // at most this late. Nothing else waits for it: a key or a byte from the PC wakes the loop
    // at once, and a byte on its way to the PC wakes it when it is due.
    static constexpr sim::Nanos slice = 40 * sim::ms;
    // The same once the machine has been quiet for a while (nothing shown changed, no input,
    // no event of the machine due soon): a program polling unchanged inputs does the same
    // thing whether it is run every slice or in one go later, so waking less often changes
    // nothing but the host's load. Input still wakes the loop at once.
    static constexpr sim::Nanos idle_slice = 50 * sim::ms;
    static constexpr int quiet_runs_before_idle = 10;
    // Wall time the machine may fall behind (a slow host, a stopped process) before the lag
    // is dropped: catching up on it would freeze the panel while the machine races.
    static constexpr sim::Nanos max_lag = 250 * sim::ms;

    Pacer(double speed, sim::Nanos wall_start, sim::Nanos virtual_start);

    double speed() const { return speed_; }
    // The virtual time that corresponds to wall time `wall`.
    sim::Nanos target(sim::Nanos wall) const;
    // The wall time at which virtual time `when` is due.
    sim::Nanos wall_at(sim::Nanos when) const;
    // How long to wait, in wall time, before the next slice is due; 0 while behind.
    sim::Nanos wait_before_next(sim::Nanos wall, sim::Nanos virtual_now) const;
    // After each run: whether anything happened in it or is about to.
    void note_run(bool busy) { quiet_runs_ = busy ? 0 : quiet_runs_ + 1; }
    sim::Nanos current_slice() const {
        return quiet_runs_ >= quiet_runs_before_idle ? idle_slice : slice;
    }
    // Restarts the pacing from (wall, virtual_now) when the machine is more than max_lag
    // behind; true when it did.
    bool drop_lag(sim::Nanos wall, sim::Nanos virtual_now);

  private:
    double speed_;
    sim::Nanos wall_start_;
    sim::Nanos virtual_start_;
    int quiet_runs_ = 0;
};

}  // namespace app
