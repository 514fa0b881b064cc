// The idle skip: the machine moves virtual time past the program's idle polling, and what the
// program reads, writes, shows and sends stays the same to the byte. Loops on a machine of
// their own show where a skip must stop; every scenario is also run with the skip on and off
// and its transcripts compared (tests/support/idle_skip_same.cmake, one test per scenario).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/binding.h"
#include "platform/platform.h"
#include "sim/machine.h"

namespace {

using sim::ms;
using sim::Nanos;
using sim::sec;
using sim::us;

constexpr int port_c = sim::CounterCard::base + sim::CounterCard::ppi_port_c;

// A program loop on a bare machine bound to the platform; the driver's checkpoint comes at
// `deadline`. What the loop saw, and when it ended, is compared with the skip on and off.
struct Outcome {
    Nanos ended_at = 0;
    std::vector<long> seen;
    Nanos skipped = 0;
    bool operator==(const Outcome& other) const {
        return ended_at == other.ended_at && seen == other.seen;
    }
};

using Loop = std::function<void(sim::Machine&, std::vector<long>& seen)>;

Outcome run_loop(const Loop& loop, bool idle_skip, Nanos deadline = 60 * sec) {
    sim::Machine machine;
    machine.idle_skip = idle_skip;
    machine.checkpoint_at = deadline;
    bool driver_looked = false;
    machine.checkpoint = [&] { driver_looked = true; };
    dos::bind(&machine);
    Outcome outcome;
    loop(machine, outcome.seen);
    dos::bind(nullptr);
    outcome.ended_at = machine.clock.now();
    outcome.skipped = machine.idle_skipped();
    EXPECT_EQ(driver_looked, machine.clock.now() >= deadline);
    return outcome;
}

struct LoopCase {
    const char* what;
    Loop loop;
    Nanos deadline;
    bool skips;  // whether anything can be skipped at all
};

void keypad_until_key(sim::Machine& machine, std::vector<long>& seen) {
    machine.clock.at(7 * sec + 123 * us, [&machine] { machine.keypad.press(5); });
    int key = 0;
    while ((key = dos::bios_printer(3, 1, 0)) == 0) dos::inportb(port_c);
    seen.push_back(key);
}

void clock_busy_wait(sim::Machine&, std::vector<long>& seen) {
    for (int pause = 0; pause < 5; ++pause) {
        const long start = dos::clock_ticks();
        while (dos::clock_ticks() - start < 4) {
        }
        seen.push_back(dos::clock_ticks());
    }
}

void time_of_day_until_second(sim::Machine&, std::vector<long>& seen) {
    dos::time now{};
    do dos::gettime(&now);
    while (now.ti_sec < 3);
    seen.push_back(now.ti_hund);
}

void slide_sensor_until_lifted(sim::Machine& machine, std::vector<long>& seen) {
    machine.clock.at(2500 * ms + 7 * us, [&machine] { machine.seeds.slide_up(); });
    std::uint8_t lines = 0;
    while (!((lines = dos::inportb(port_c)) & sim::CounterCard::slide_sensor_bit)) dos::delay_ms(1);
    seen.push_back(lines);
}

// As the program's seed counter does: a reading counts only once the next one agrees, and the
// loop acts on it a turn later still. The turns before it acts all look alike. The loop is
// known by then, and an event that changes nothing it reads ends the skip a few turns before
// the change, so that the turns just before the change are still in the finder's sight (a skip
// right up to the change would have left it none to compare the two turns after it with).
void acts_two_turns_after_a_change(sim::Machine& machine, std::vector<long>& seen) {
    machine.clock.at(300 * ms, [] {});
    machine.clock.at(301 * ms, [&machine] { machine.seeds.slide_up(); });
    int last = -1;
    int agreed = dos::inportb(port_c);
    const int first = agreed;
    while (agreed == first) {
        dos::bios_printer(3, 1, 0);
        const int reading = dos::inportb(port_c);
        if (reading == last) agreed = reading;
        last = reading;
    }
    dos::bios_printer(0, 'x', 0);  // shows it
    seen.push_back(agreed);
    seen.push_back(static_cast<long>(machine.display.version()));
}

void polling_until_the_deadline(sim::Machine&, std::vector<long>& seen) {
    while (dos::bios_printer(3, 1, 0) == 0 && dos::clock_ticks() < 1000) {
    }
    seen.push_back(dos::clock_ticks());
}

TEST(IdleSkip, LoopsEndAtTheSameMomentHavingSeenTheSameWithTheSkipOnAndOff) {
    const LoopCase cases[] = {
        {"keypad polled until a key comes", keypad_until_key, 60 * sec, true},
        {"busy-wait on the clock tick", clock_busy_wait, 60 * sec, true},
        // Too few reads of one hundredth to make a run worth skipping.
        {"time of day polled", time_of_day_until_second, 60 * sec, false},
        {"slide sensor polled between delays", slide_sensor_until_lifted, 60 * sec, true},
        {"a change taken in over turns that look alike", acts_two_turns_after_a_change, 60 * sec,
         true},
        {"driver's checkpoint in the middle of the polling", polling_until_the_deadline,
         3 * sec + 333 * us, true},
    };
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome every_turn = run_loop(c.loop, false, c.deadline);
        const Outcome skipping = run_loop(c.loop, true, c.deadline);
        EXPECT_EQ(skipping.ended_at, every_turn.ended_at);
        EXPECT_EQ(skipping.seen, every_turn.seen);
        EXPECT_EQ(every_turn.skipped, 0);
        if (c.skips) {
            EXPECT_GT(skipping.skipped, 0);
        }
    }
}

TEST(IdleSkip, NothingIsSkippedWhileTheProgramChangesTheMachine) {
    const Outcome outcome = run_loop(
        [](sim::Machine&, std::vector<long>&) {
            for (int turn = 0; turn < 1000; ++turn) {
                dos::outportb(port_c, 0);
                dos::clock_ticks();
            }
        },
        true);
    EXPECT_EQ(outcome.skipped, 0);
}

}  // namespace

// Ports that cost no time: a loop of such reads takes no virtual time per turn, so there is
// nothing to skip (and a skip by periods of no length would divide by zero).
TEST(IdleSkip, AnIdleLoopThatTakesNoTimeIsNotSkipped) {
    for (const bool idle_skip : {false, true}) {
        SCOPED_TRACE(idle_skip ? "skip on" : "skip off");
        sim::Machine machine;
        machine.idle_skip = idle_skip;
        machine.costs.port = 0;
        dos::bind(&machine);
        for (int turn = 0; turn < 1000; ++turn) dos::inportb(port_c);
        dos::bind(nullptr);
        EXPECT_EQ(machine.clock.now(), 0);
        EXPECT_EQ(machine.idle_skipped(), 0);
    }
}

// --- the rule on its own: calls fed to the finder as the machine notes them -------------------

namespace {

struct FakeCall {
    std::uint64_t signature;
    std::uint64_t site;
};

// Calls 10 us apart, each the same until `same_until` (never, unless given).
class Finder {
  public:
    // Whether the finder shows a period after each call.
    std::vector<bool> feed(const std::vector<FakeCall>& calls, int times = 1) {
        std::vector<bool> found;
        for (int round = 0; round < times; ++round)
            for (const FakeCall& call : calls) {
                now_ += 10 * us;
                skip_.note_quiet(call.signature, call.site, now_, same_until_for(call));
                sim::IdleSkip::Period period;
                found.push_back(skip_.period(period));
            }
        return found;
    }
    // Teaches the finder the loop, then starts afresh as after a change.
    void learn(const std::vector<FakeCall>& loop) {
        feed(loop, sim::IdleSkip::shortest_run);
        ASSERT_TRUE(last_found()) << "a long run of the loop shows no period";
        skip_.forget();
    }
    bool last_found() const {
        sim::IdleSkip::Period period;
        return skip_.period(period);
    }
    sim::IdleSkip::Period period() const {
        sim::IdleSkip::Period period;
        EXPECT_TRUE(skip_.period(period));
        return period;
    }
    void event_ran_now() { skip_.event_ran(now_); }
    // The machine moved `periods` whole periods of the loop found past it.
    void skip(int periods) {
        const Nanos span = periods * period().length;
        now_ += span;
        skip_.skipped(span);
    }
    void forget() { skip_.forget(); }
    std::map<std::uint64_t, Nanos> same_until;

  private:
    Nanos same_until_for(const FakeCall& call) const {
        auto found = same_until.find(call.signature);
        return found == same_until.end() ? sim::IdleSkip::never : found->second;
    }
    sim::IdleSkip skip_;
    Nanos now_ = 0;
};

// The first call (from 1) after which a period shows, 0 for none.
int first_found(const std::vector<bool>& found) {
    auto at = std::find(found.begin(), found.end(), true);
    return at == found.end() ? 0 : static_cast<int>(at - found.begin()) + 1;
}

// A service and argument in the upper half of a signature, what it gave in the lower.
constexpr std::uint64_t call_of(std::uint64_t service, std::uint64_t result) {
    return service << 32 | result;
}

const FakeCall keypad_poll{call_of(1, 0), 0x1000};
const FakeCall sensor_read{call_of(2, 0x40), 0x1010};
const FakeCall clock_read{call_of(3, 17), 0x1020};

}  // namespace

TEST(IdleSkipRule, ALoopNotSeenBeforeIsSkippedOnlyAfterTheLongRun) {
    Finder finder;
    const auto found = finder.feed({keypad_poll, sensor_read}, sim::IdleSkip::shortest_run);
    EXPECT_EQ(first_found(found), sim::IdleSkip::shortest_run);
}

// A known loop comes back after a change: three periods alike, and not two, since the program
// takes a change in over two turns that look alike.
TEST(IdleSkipRule, AKnownLoopIsSkippedAfterThreePeriodsAlike) {
    const std::vector<FakeCall> loop{keypad_poll, sensor_read, clock_read};
    Finder finder;
    finder.learn(loop);
    EXPECT_EQ(first_found(finder.feed(loop, 3)), 3 * 3);
    // Each of its calls may be the first after the change.
    for (std::size_t start = 1; start < loop.size(); ++start) {
        SCOPED_TRACE("the run starts with call " + std::to_string(start));
        finder.forget();
        std::vector<FakeCall> turned(loop.begin() + static_cast<long>(start), loop.end());
        turned.insert(turned.end(), loop.begin(), loop.begin() + static_cast<long>(start));
        EXPECT_EQ(first_found(finder.feed(turned, 3)), 3 * 3);
    }
}

// What a call gave back is no part of the loop's shape: the loop is known again when the seed
// count or the clock it reads has moved on.
TEST(IdleSkipRule, AKnownLoopIsKnownWhateverItsCallsGaveBack) {
    Finder finder;
    finder.learn({keypad_poll, sensor_read, clock_read});
    const FakeCall later_clock{call_of(3, 18), clock_read.site};
    EXPECT_EQ(first_found(finder.feed({keypad_poll, sensor_read, later_clock}, 3)), 3 * 3);
}

// The same call made over and over from places of its own is straight code, no loop; and a
// known loop's calls from other places are another loop.
TEST(IdleSkipRule, WhereACallComesFromIsPartOfIt) {
    Finder finder;
    std::vector<FakeCall> straight;
    for (int place = 0; place < 2 * sim::IdleSkip::shortest_run; ++place)
        straight.push_back({clock_read.signature, 0x2000 + 4 * static_cast<std::uint64_t>(place)});
    EXPECT_EQ(first_found(finder.feed(straight)), 0);

    finder.forget();
    finder.learn({clock_read});
    const FakeCall elsewhere{clock_read.signature, 0x3000};
    EXPECT_EQ(first_found(finder.feed({elsewhere}, 10)), 0);
    EXPECT_EQ(first_found(finder.feed({clock_read}, 3)), 3);
}

// An event may have changed what the loop reads: a period counts only once it began after the
// event, so the calls before it are not taken for the ones after.
TEST(IdleSkipRule, APeriodCountsOnlyOnceItBeganAfterTheLastEvent) {
    const std::vector<FakeCall> loop{keypad_poll, sensor_read};
    Finder finder;
    finder.learn(loop);
    finder.feed(loop, 3);
    ASSERT_TRUE(finder.last_found());
    finder.event_ran_now();
    // The period that ends with the next call takes in a call from before the event: not yet;
    // the one after it lies wholly after the event.
    EXPECT_EQ(first_found(finder.feed(loop)), 2);
}

// The skip must end where the first call of the period would give another value.
TEST(IdleSkipRule, APeriodIsTheSameOnlyUntilTheFirstOfItsCallsChanges) {
    Finder finder;
    finder.same_until[clock_read.signature] = 5 * ms;
    finder.same_until[sensor_read.signature] = 9 * ms;
    finder.feed({clock_read, sensor_read, keypad_poll}, sim::IdleSkip::shortest_run);
    const sim::IdleSkip::Period period = finder.period();
    EXPECT_EQ(period.same_until, 5 * ms);
    EXPECT_EQ(period.length, 3 * 10 * us);
}

// After a skip the loop stays found at its new place in time: once the event that ended the
// skip has run, one period alike is enough to skip again. A change still asks for three.
TEST(IdleSkipRule, AfterASkipOnePeriodAfterTheEventIsEnough) {
    const std::vector<FakeCall> loop{keypad_poll, sensor_read, clock_read};
    Finder finder;
    finder.learn(loop);
    finder.feed(loop, 3);
    ASSERT_TRUE(finder.last_found());
    finder.skip(1000);
    finder.event_ran_now();
    EXPECT_EQ(first_found(finder.feed(loop)), 3);
    // The period is measured at the loop's new place: as long as before.
    EXPECT_EQ(finder.period().length, 3 * 10 * us);
    finder.skip(10);
    finder.forget();
    EXPECT_EQ(first_found(finder.feed(loop, 3)), 3 * 3);
}
