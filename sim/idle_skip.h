// Finds the program polling in a loop that cannot see anything change, so that the machine can
// move virtual time past the loop's idle turns at once, as an emulator skips an idle loop.
//
// Each service call leaves a signature (what was called, with what, and what it gave back) and
// the place in the program it was called from. When the last calls are at least three identical
// periods of at most longest_period calls, none of them changed the machine and no event ran
// during the last period, the next periods would be the same again until an event falls due, a
// read of the time gives another value, or the driver wants the machine back: the machine may
// then skip whole periods, and every call the program makes afterwards happens at the same
// virtual time, sees the same values and leaves the same trace as without the skip.
//
// Three, not two: the program acts on a reading of the seed count only once the next one
// agrees with it, so the first two turns after a change can look alike while the program is
// still taking the change in. The place of each call tells a loop from straight code that
// calls the same service a few times over (each call comes from a place of its own). A loop
// seen for the first time must also run shortest_run calls before it is skipped: a helper
// called a few times in a row from straight code makes the same calls from the same place,
// which is no loop. Once a loop has shown itself so, its shape (the services, arguments and
// places of one period, whatever they gave back) is known: the next time the program polls in
// it, after a clock tick or a seed has ended a skip, three periods are enough. The program's
// polling loops end on what they read, never on a count of their turns (a loop that did would
// end later in virtual time with the skip on); the test that runs every scenario both ways
// holds the program to that.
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
    // Calls a loop not seen before must run, in all, before it is skipped.
    static constexpr int shortest_run = periods_alike * longest_period;
    // Shapes of loops remembered, each in every rotation of its period.
    static constexpr int known_kept = 64;
    static constexpr Nanos never = INT64_MAX;

    struct Period {
        Nanos length = 0;  // virtual time one period takes
        // The first moment at which a call of the period could give another result with the
        // machine left as it is (the next clock tick, for a loop that reads the clock).
        Nanos same_until = never;
    };

    // A call from `site` that left the machine as it was, ending at virtual time `end`; the same
    // call would give the same result until `same_until`. The service and argument are the
    // signature's upper half, what the call gave back its lower half.
    void note_quiet(std::uint64_t signature, std::uint64_t site, Nanos end, Nanos same_until);
    // Something changed (a write, a key taken, the driver's turn): start afresh. The loops known
    // so far stay known.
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
    // signature and site is kept twice, at i and i + kept, so that the ones before any call lie
    // side by side: the comparison with all of them runs as one vector loop.
    static constexpr int kept = 64;
    static_assert(kept > periods_alike * longest_period);

    const Call& back(int calls_ago) const { return calls_[(last_ - calls_ago) & (kept - 1)]; }
    std::uint64_t shape_of(int calls_ago) const;
    // The shape of the m calls ending `calls_ago` calls before the last one.
    std::uint64_t period_shape(int m, int calls_ago) const;
    bool known(std::uint64_t shape) const;
    void remember_period(int m);

    std::array<Call, kept> calls_{};
    std::array<std::uint64_t, 2 * kept> signatures_{};
    std::array<std::uint64_t, 2 * kept> sites_{};
    int last_ = 0;
    // Calls noted since the last forget(), up to kept.
    int noted_ = 0;
    Nanos last_event_ = -1;
    // matched_[m - 1]: how many of the last calls in a row equal the call m before each;
    // known_run_[m - 1]: those calls repeat a known loop of period m.
    std::array<int, longest_period> matched_{};
    std::array<bool, longest_period> known_run_{};
    // The shortest period whose run is long enough, 0 for none.
    int found_ = 0;
    std::array<std::uint64_t, known_kept> known_{};
    int known_next_ = 0;
    int known_count_ = 0;

  public:
    IdleSkip() { forget(); }
};

}  // namespace sim
