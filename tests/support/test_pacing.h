// Pacing for a test that holds the machine while seedhost runs against it: fast while the test
// walks the machine to where seedhost takes over, then realtime (seedhost's time-outs are on the
// wall clock).
#pragma once

#include <poll.h>
#include <signal.h>

#include <memory>
#include <vector>

#include "app/runtime/pacing.h"
#include "sim/clock.h"

namespace seedhost_test {

// Realtime at `speed` times the wall clock once go_live() is called.
class TestPacing final : public app::Pacing {
  public:
    void go_live(sim::Nanos now, double speed) {
        realtime_ = std::make_unique<app::RealtimePacing>(speed);
        realtime_->start(now);
    }
    sim::Nanos turn_end(sim::Nanos now) override {
        return realtime_ ? realtime_->turn_end(now) : fast_.turn_end(now);
    }
    sim::Nanos chunk() const override { return realtime_ ? realtime_->chunk() : fast_.chunk(); }
    bool keep_running() override { return realtime_ ? realtime_->keep_running() : true; }
    void note_turn(bool busy) override {
        if (realtime_) realtime_->note_turn(busy);
    }
    void wait(sim::Nanos now, sim::Nanos wake_at, std::vector<pollfd>& fds,
              const sigset_t* mask) override {
        if (realtime_) realtime_->wait(now, wake_at, fds, mask);
    }

  private:
    app::FastPacing fast_{sim::ms};
    std::unique_ptr<app::RealtimePacing> realtime_;
};

}  // namespace seedhost_test
