// How the driver loop paces the machine: fast (as fast as the host runs: tests, scenarios,
// benchmarks) or realtime (virtual time follows the wall clock, scaled by a speed, and never
// runs ahead of it). The device code is the same either way; only the loop's turns differ.
#pragma once

#include <poll.h>
#include <signal.h>

#include <vector>

#include "app/runtime/realtime_pacer.h"
#include "sim/clock.h"

namespace app {

class Pacing {
  public:
    virtual ~Pacing() = default;
    // Where this turn of the machine ends, from the machine's time now.
    virtual sim::Nanos turn_end(sim::Nanos now) = 0;
    // Longest stretch of virtual time the machine runs before the loop asks keep_running().
    virtual sim::Nanos chunk() const = 0;
    // False once the turn has taken the wall time it may take.
    virtual bool keep_running() { return true; }
    // After each turn: whether anything happened in it or is about to.
    virtual void note_turn(bool /*busy*/) {}
    // Waits until the next turn is due, or the machine's time `wake_at` (-1: none) is, or one
    // of `fds` is ready; ppoll's signal mask.
    virtual void wait(sim::Nanos now, sim::Nanos wake_at, std::vector<pollfd>& fds,
                      const sigset_t* mask) = 0;
};

// Each turn runs a fixed slice of virtual time, with no waiting between turns.
class FastPacing final : public Pacing {
  public:
    // A slice longer than any run: one turn runs as far as the loop is asked to.
    static constexpr sim::Nanos unbounded = sim::Nanos{1} << 62;

    explicit FastPacing(sim::Nanos slice = unbounded) : slice_(slice) {}
    sim::Nanos turn_end(sim::Nanos now) override { return now + slice_; }
    sim::Nanos chunk() const override { return unbounded; }
    void wait(sim::Nanos, sim::Nanos, std::vector<pollfd>&, const sigset_t*) override {}

  private:
    sim::Nanos slice_;
};

// Each turn runs the machine up to the wall clock; between turns the loop sleeps in ppoll until
// the next slice, so an idle machine costs almost nothing and input wakes it at once.
class RealtimePacing final : public Pacing {
  public:
    explicit RealtimePacing(double speed);
    double speed() const { return pacer_.speed(); }
    // Starts the pacing from the machine's time now.
    void start(sim::Nanos now);

    sim::Nanos turn_end(sim::Nanos now) override;
    sim::Nanos chunk() const override;
    bool keep_running() override;
    void note_turn(bool busy) override { pacer_.note_run(busy); }
    void wait(sim::Nanos now, sim::Nanos wake_at, std::vector<pollfd>& fds,
              const sigset_t* mask) override;

  private:
    Pacer pacer_;
    sim::Nanos give_up_at_ = 0;
};

// The host's monotonic clock in nanoseconds.
sim::Nanos wall_now();

}  // namespace app
