// The idle skip: the machine moves virtual time past the program's idle polling, and what the
// program reads, writes, shows and sends stays the same to the byte. Loops on a machine of
// their own show where a skip must stop; every scenario is also run with the skip on and off
// and its transcripts compared (tests/support/idle_skip_same.cmake, one test per scenario).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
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
// loop acts on it a turn later still. The turns before it acts all look alike.
void acts_two_turns_after_a_change(sim::Machine& machine, std::vector<long>& seen) {
    machine.clock.at(300 * ms + 1 * us, [&machine] { machine.seeds.slide_up(); });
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
