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
    // Shapes of loops remembered, each in every rotation of its period; once that many are
    // known, all are forgotten and learnt again.
    static constexpr int known_kept = 96;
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
    // True when the calls now show a period (period() then tells whether it can be skipped).
    bool note_quiet(std::uint64_t signature, std::uint64_t site, Nanos end, Nanos same_until);
    // Something changed (a write, a key taken, the driver's turn): start afresh. The loops known
    // so far stay known.
    void forget();
    // An event ran, counted from `moment`: the end of the step of time it ran in, or the start
    // of a call that reads the machine only after its time has passed. A period after it that
    // reads the same as the ones before it shows the event changed nothing the loop reads;
    // one that began before it may have read the machine before the event.
    void event_ran(Nanos moment) { last_event_ = moment; }
    // The repeating period the last calls show, if they show one.
    bool period(Period& found) const;
    // The machine has moved `span` (whole periods of the one found) past the loop: the calls
    // kept move with it, and the loop stays found, so that after the event that ended the skip
    // one period alike is enough to skip again.
    void skipped(Nanos span);

  private:
    struct Call {
        Nanos end;  // less the time skipped before the call (moved_ then)
        Nanos same_until;
        std::uint64_t signature;
        std::uint64_t site;
        // The number of the call before it that was the same (signature and site), or
        // none_before.
        std::uint64_t same_before;
        // Its place in kinds_.
        std::uint32_t kind;
    };
    // The last call of each kind (signature and site) as a hash set, open addressing, so that
    // a call finds the one before it that was the same in a step or two. Calls m before that
    // are the same are then found along the chain of same_before, shortest m first.
    struct Kind {
        std::uint64_t signature;
        std::uint64_t site;
        std::uint64_t last;  // number of its last call; none_before for a free place
    };
    // A run of calls each the same as the call m before it, for each period m.
    struct Run {
        std::uint64_t first = 0;  // number of its first call
        std::uint64_t last = 0;   // number of its last call: the run goes on only while the
                                  // next call extends it
        bool known = false;       // its shape is a known loop's
    };
    static constexpr std::uint64_t none_before = ~std::uint64_t{0};
    // A ring of the last calls, a power of two long so that it wraps with a mask.
    static constexpr int kept = 64;
    static_assert(kept > periods_alike * longest_period);
    static constexpr std::size_t kinds_size = 1024;
    static constexpr int kinds_most = 512;

    const Call& call(std::uint64_t number) const { return calls_[number & (kept - 1)]; }
    const Call& back(int calls_ago) const {
        return call(count_ - 1 - static_cast<std::uint64_t>(calls_ago));
    }
    std::uint32_t kind_of(std::uint64_t signature, std::uint64_t site);
    std::uint64_t shape_of(int calls_ago) const;
    // The shape of the m calls ending `calls_ago` calls before the last one.
    std::uint64_t period_shape(int m, int calls_ago) const;
    bool known(std::uint64_t shape) const;
    void remember(std::uint64_t shape);
    void remember_period(int m);
    // Extends the run of period m with call `number`; true when it is long enough to skip.
    bool extend_run(int m, std::uint64_t number);

    std::array<Call, kept> calls_{};
    // Calls noted so far; the next call's number.
    std::uint64_t count_ = 0;
    // The first call that counts: the calls before it (before the last forget()) match nothing.
    std::uint64_t first_counted_ = 0;
    Nanos last_event_ = -1;
    // Virtual time skipped so far: a call kept ended at its end + moved_ as the machine counts
    // now, which moves all of them at once when a skip moves the machine.
    Nanos moved_ = 0;
    std::array<Run, longest_period + 1> runs_{};
    std::array<Kind, kinds_size> kinds_{};
    int kinds_count_ = 0;
    // The period found after the last call, 0 for none.
    int found_ = 0;
    // The known shapes as a hash set (open addressing, 0 for a free place), looked up each
    // time a run reaches its periods.
    static constexpr std::size_t known_places = 256;
    static_assert(known_places >= 2 * known_kept && (known_places & (known_places - 1)) == 0);
    std::array<std::uint64_t, known_places> known_{};
    int known_count_ = 0;

  public:
    IdleSkip();
};

}  // namespace sim
