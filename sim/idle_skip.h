// Finds the program polling in a loop that cannot see anything change, so that the machine can
// move virtual time past the loop's idle turns at once, as an emulator skips an idle loop.
//
// Each service call leaves a signature (what was called, with what, and what it gave back).
// When the last calls are at least three identical periods of at most longest_period calls,
// and at least shortest_run calls in all, none of them changed the machine and no event ran
// during the last period, the next periods would be the same again until an event falls due, a read
// of the time gives another value, or the driver wants the machine back: the machine may then skip
// whole periods, and every call the program makes afterwards happens at the same virtual time, sees
// the same values and leaves the same trace as without the skip.
//
// Three, not two: the program acts on a reading of the seed count only once the next one
// agrees with it, so the first two turns after a change can look alike while the program is
// still taking the change in. And a long run, not three calls: a loop may read the clock
// three times in a row within one turn, which is no loop of one read. The program's polling
// loops end on what they read, never on a count of their turns (a loop that did would end
// later in virtual time with the skip on); the test that runs every scenario both ways holds
// the program to that.
#pragma once

#include <array>
#include <climits>
#include <cstdint>

#include "sim/clock.h"

namespace sim {

class IdleSkip {
  public:
    static constexpr int longest_period = 16;
    static constexpr int periods_alike = 3;
    static constexpr int shortest_run = periods_alike * longest_period;
    static constexpr Nanos never = INT64_MAX;

    struct Period {
        Nanos length = 0;  // virtual time one period takes
        // The first moment at which a call of the period could give another result with the
        // machine left as it is (the next clock tick, for a loop that reads the clock).
        Nanos same_until = never;
    };

    // A call that left the machine as it was, ending at virtual time `end`; the same call
    // would give the same result until `same_until`.
    void note_quiet(std::uint64_t signature, Nanos end, Nanos same_until);
    // Something changed (a write, a key taken, the driver's turn): start afresh.
    void forget();
    // An event ran in a step of time ending at `step_end`. A period after it that reads the
    // same as the ones before it shows the event changed nothing the loop reads; one that
    // began before it may have read the machine before the event.
    void event_ran(Nanos step_end) { last_event_ = step_end; }
    // The repeating period the last calls show, if they show one.
    bool period(Period& found) const;

  private:
    struct Call {
        Nanos end;
        Nanos same_until;
    };
    // A ring of the last calls, a power of two long so that it wraps with a mask. Each
    // signature is kept twice, at i and i + kept, so that the ones before any call lie side by
    // side: the comparison with all of them runs as one vector loop.
    static constexpr int kept = 64;
    static_assert(kept > periods_alike * longest_period);
    // No call has this signature: what the ring holds after forget().
    static constexpr std::uint64_t no_call = ~std::uint64_t{0};

    const Call& back(int calls_ago) const { return calls_[(last_ - calls_ago) & (kept - 1)]; }

    std::array<Call, kept> calls_{};
    std::array<std::uint64_t, 2 * kept> signatures_;
    int last_ = 0;
    Nanos last_event_ = -1;
    // matched_[m - 1]: how many of the last calls in a row equal the call m before each.
    std::array<int, longest_period> matched_{};
    // The shortest period whose run is long enough, 0 for none.
    int found_ = 0;

  public:
    IdleSkip() { forget(); }
};

}  // namespace sim
