// The simulated operator against a machine without a program: the valve worked and the
// display written by hand, and every move of the slide noted to the millisecond, so that a
// lift at a moment no check happens to look at shows as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <ostream>
#include <string_view>
#include <vector>

#include "sim/machine.h"

namespace {

using sim::CounterCard;
constexpr int ppi_control = CounterCard::base + CounterCard::ppi_control;
constexpr int port_c = CounterCard::base + CounterCard::ppi_port_c;
constexpr std::uint8_t ppi_mode = 0x98;
constexpr int feed_timer_count = CounterCard::base + CounterCard::feed_timer;
constexpr int feed_timer_control = feed_timer_count + CounterCard::timer_control;
constexpr std::uint8_t motor = CounterCard::motor_bit;
constexpr std::uint8_t open_coil = CounterCard::open_coil_bit;
constexpr std::uint8_t close_coil = CounterCard::close_coil_bit;
constexpr sim::Nanos reaction = 1500 * sim::ms;
constexpr sim::Nanos hold = 500 * sim::ms;

// The slide went up (or down) at this moment.
struct Move {
    sim::Nanos at;
    bool up;
    bool operator==(const Move&) const = default;
};
[[maybe_unused]] void PrintTo(const Move& move, std::ostream* out) {
    *out << (move.up ? "up at " : "down at ") << move.at / sim::ms << " ms";
}
using Moves = std::vector<Move>;

// Runs the machine's clock a millisecond at a time up to `end`, noting each move of the slide
// at the first millisecond that sees it.
Moves watch_slide(sim::Machine& machine, sim::Nanos end) {
    Moves moves;
    bool up = machine.seeds.slide_lifted();
    while (machine.clock.now() < end) {
        machine.clock.advance_to(std::min(end, machine.clock.now() + sim::ms));
        if (machine.seeds.slide_lifted() == up) continue;
        up = !up;
        moves.push_back({machine.clock.now(), up});
    }
    return moves;
}

class OperatorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        machine.out(ppi_control, ppi_mode);
        machine.person.set_active(true);
    }
    void coils(std::uint8_t bits) { machine.out(port_c, bits); }
    // Seeds fed through the open valve into the end valve, the valve left open.
    void fill_end_valve(long seeds) {
        machine.out(feed_timer_control, 0x36);
        machine.out(feed_timer_count, 64);  // speed 50: 25 seeds a second
        machine.out(feed_timer_count, 0);
        coils(motor | open_coil);
        machine.seeds.load(seeds);
        step_to(machine.clock.now() + 10 * sim::sec);
        coils(0);
    }
    // A fresh page, one text a row from row 1.
    void show(std::initializer_list<std::string_view> rows) {
        machine.display.receive(0x15);
        int row = 0;
        for (std::string_view text : rows) {
            machine.display.receive(0x1B);
            machine.display.receive(static_cast<std::uint8_t>(row++ << 6));
            for (char c : text) machine.display.receive(static_cast<std::uint8_t>(c));
        }
    }
    void step_to(sim::Nanos when) { machine.clock.advance_to(when); }
    Moves watch(sim::Nanos end) { return watch_slide(machine, end); }

    sim::Machine machine;
};

TEST_F(OperatorTest, TakesThePacketOutOnceTheValveClosesOnAFullEndValve) {
    fill_end_valve(20);
    const sim::Nanos closed = machine.clock.now();
    coils(close_coil);
    EXPECT_EQ(watch(closed + reaction), (Moves{{closed + reaction, true}}));
    EXPECT_EQ(machine.person.doing(), "taking a packet out");
    EXPECT_EQ(watch(closed + 10 * sim::sec), (Moves{{closed + reaction + hold, false}}));
    ASSERT_EQ(machine.seeds.packets().size(), 1u);
    EXPECT_EQ(machine.seeds.packets()[0], 20);
    EXPECT_EQ(machine.person.doing(), "watching");
}

TEST_F(OperatorTest, LeavesAValveClosedOnAnEmptyEndValveAlone) {
    coils(open_coil);
    coils(close_coil);
    EXPECT_EQ(watch(10 * sim::sec), Moves{});
    EXPECT_EQ(machine.person.doing(), "watching");
}

TEST_F(OperatorTest, DoesNothingWhileOff) {
    machine.person.set_active(false);
    fill_end_valve(20);
    coils(close_coil);
    show({"Place container for dumping.  It must"});
    EXPECT_EQ(watch(machine.clock.now() + 10 * sim::sec), Moves{});
    EXPECT_EQ(machine.person.doing(), "off");
}

// A message asking for the slide is served once; the same page shown again asks for nothing
// new, another page with the message asks again.
TEST_F(OperatorTest, WorksTheSlideOnceForEachPageAskingForIt) {
    const sim::Nanos start = machine.clock.now();
    show({"Move out seeds in the container ", "Lift up the container slide..."});
    EXPECT_EQ(watch(start + 10 * sim::sec),
              (Moves{{start + reaction, true}, {start + reaction + hold, false}}));

    const sim::Nanos again = machine.clock.now();
    show({"Seeds in the end valve is not good.", "It should be cleaned out.",
          "Lift up the container slide..."});
    EXPECT_EQ(watch(again + 10 * sim::sec),
              (Moves{{again + reaction, true}, {again + reaction + hold, false}}));
}

// The container holds the slide up while the display asks for it or says it is dumping, and
// goes a reaction time after the display has moved on.
TEST_F(OperatorTest, HoldsTheDumpContainerUntilTheDumpIsOver) {
    const sim::Nanos start = machine.clock.now();
    show({"Place container for dumping.  It must"});
    EXPECT_EQ(watch(start + reaction), (Moves{{start + reaction, true}}));
    EXPECT_EQ(machine.person.doing(), "holding the container");
    show({"Dumping.  Please wait."});
    EXPECT_EQ(watch(start + 60 * sim::sec), Moves{});

    const sim::Nanos over = machine.clock.now();
    show({"1-More cleaning. 2-Quit or change"});
    EXPECT_EQ(machine.person.doing(), "taking the container away");
    EXPECT_EQ(watch(over + 10 * sim::sec), (Moves{{over + reaction, false}}));
    EXPECT_EQ(machine.person.doing(), "watching");
}

// The container that empties the valve is taken away when the display says so.
TEST_F(OperatorTest, ReleasesTheSliderWhenTold) {
    const sim::Nanos start = machine.clock.now();
    show({"Place container to empty valve."});
    EXPECT_EQ(watch(start + 5 * sim::sec), (Moves{{start + reaction, true}}));
    const sim::Nanos told = machine.clock.now();
    show({"Valve clean.  Release slider."});
    EXPECT_EQ(watch(told + 10 * sim::sec), (Moves{{told + reaction, false}}));
}

TEST_F(OperatorTest, TakesItsTimeAsSet) {
    EXPECT_TRUE(machine.set("reaction_time", 3));
    EXPECT_TRUE(machine.set("hold_time", 1));
    EXPECT_EQ(machine.person.get("reaction_time"), 3.0);
    const sim::Nanos start = machine.clock.now();
    show({"Lift the container slide..."});
    EXPECT_EQ(watch(start + 10 * sim::sec),
              (Moves{{start + 3 * sim::sec, true}, {start + 4 * sim::sec, false}}));
}

// A power cut leaves the same person at the machine, with the same pace; a slide found up is
// held as a container until nothing asks for one.
TEST_F(OperatorTest, StaysAtWorkAcrossAPowerCycle) {
    machine.set("reaction_time", 2);
    machine.seeds.slide_up();
    sim::Machine after;
    after.carry_over(machine);
    EXPECT_TRUE(after.person.active());
    EXPECT_EQ(after.person.get("reaction_time"), 2.0);
    EXPECT_EQ(after.person.doing(), "taking the container away");
    const sim::Nanos start = after.clock.now();
    EXPECT_EQ(watch_slide(after, start + 10 * sim::sec), (Moves{{start + 2 * sim::sec, false}}));

    machine.person.set_active(false);
    sim::Machine off;
    off.carry_over(machine);
    EXPECT_FALSE(off.person.active());
}

TEST_F(OperatorTest, RefusesUnknownSettingsAndValuesOutOfRange) {
    EXPECT_FALSE(machine.set("reaction_time", -1));
    EXPECT_FALSE(machine.set("hold_time", 1.0 / 0.0));
    EXPECT_FALSE(machine.set("patience", 1));
    EXPECT_EQ(machine.person.get("reaction_time"), 1.5);
    EXPECT_EQ(machine.person.get("hold_time"), 0.5);
    // The seed path's settings go through the same door.
    EXPECT_TRUE(machine.set("seed_rate", 0.2));
    EXPECT_EQ(machine.seeds.settings.seed_rate, 0.2);
}

}  // namespace
