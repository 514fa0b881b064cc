// Virtual time and the one ordered queue of timed events of the simulated machine.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace sim {

using Nanos = std::int64_t;
constexpr Nanos us = 1'000;
constexpr Nanos ms = 1'000'000;
constexpr Nanos sec = 1'000'000'000;

// Events are keyed by (time, sequence) so that ties run in the order they were scheduled,
// the same way every run.
class Clock {
  public:
    using Action = std::function<void()>;
    struct EventId {
        Nanos when = -1;
        std::uint64_t seq = 0;
    };

    Nanos now() const { return now_; }
    EventId at(Nanos when, Action action);
    EventId after(Nanos delay, Action action) { return at(now_ + delay, std::move(action)); }
    void cancel(EventId id);
    bool pending(EventId id) const;
    // Time of the earliest event, or -1 when none is queued.
    Nanos next_event_time() const;
    // Time of the earliest event, or the largest time when none is queued.
    Nanos next_due() const { return next_due_; }
    // How many events have run so far.
    std::uint64_t events_run() const { return events_run_; }
    // Runs every event due at or before `when`, each at its own time, then sets the time to
    // `when` (never backwards).
    void advance_to(Nanos when) {
        if (when >= next_due_) run_due(when);
        if (when > now_) now_ = when;
    }

  private:
    void run_due(Nanos when);
    void update_next_due();

    Nanos now_ = 0;
    Nanos next_due_ = INT64_MAX;
    std::uint64_t next_seq_ = 0;
    std::uint64_t events_run_ = 0;
    std::map<std::pair<Nanos, std::uint64_t>, Action> events_;
};

}  // namespace sim
