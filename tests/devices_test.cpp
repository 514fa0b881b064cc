#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "core/state.h"
#include "devices/ctcard.h"
#include "support/fixture.h"
#include "support/ticks.h"

namespace {

using Writes = std::vector<std::pair<int, std::uint8_t>>;

class CardTest : public MachineTest {
  protected:
    // Starts recording the card's writes afresh and returns what it records.
    Writes& record_writes() {
        machine->card.recording = true;
        machine->card.write_log.clear();
        return machine->card.write_log;
    }
    std::uint8_t port_c() { return machine->card.port_c_outputs(); }
};

// ---- start-up ----

TEST_F(CardTest, StartUpProgramsTheCardInOrder) {
    Writes& writes = record_writes();
    power_on();
    fdr.motor_stop();
    const Writes expected{// seed counter construction and its clear
                          {0x10B, 0x14},
                          {0x108, 0x00},
                          {0x101, 0xFE},
                          {0x101, 0xFF},
                          {0x102, 0x00},
                          {0x102, 0x02},
                          // feeder construction
                          {0x10F, 0x36},
                          {0x107, 0x36},
                          {0x10C, 0xE8},
                          {0x10C, 0x03},
                          {0x103, 0x98},
                          {0x101, 0xFF},
                          // motor_stop, after the PPI is configured
                          {0x102, 0x02}};
    EXPECT_EQ(writes, expected);
}

TEST_F(CardTest, CardAfterStartUp) {
    fdr.motor_stop();
    const sim::CounterCard& card = machine->card;
    EXPECT_EQ(card.ppi_mode(), 0x98);
    EXPECT_EQ(card.port_b_outputs(), 0xFF);
    EXPECT_EQ(card.port_c_outputs(), 0x02);
    EXPECT_EQ(card.seed_counter().mode(), sim::TimerCounter::Mode::rate_generator);
    EXPECT_EQ(card.fixed_counter().initial_count(), 1000u);
    EXPECT_EQ(card.feed_count(), 0);  // waits for its first count from speed_set
    EXPECT_EQ(fdr.feeder_running(), 0);
}

// ---- feeder ----

struct FeedCase {
    float period;
    int count;
    std::uint8_t low;
    std::uint8_t high;
};

class FeedCountTest : public CardTest, public ::testing::WithParamInterface<FeedCase> {};

TEST_P(FeedCountTest, PeriodGivesCountLowByteThenHigh) {
    const FeedCase& c = GetParam();
    Writes& writes = record_writes();
    fdr.speed_set(c.period);
    EXPECT_EQ(writes, (Writes{{0x104, c.low}, {0x104, c.high}}));
    EXPECT_EQ(machine->card.feed_count(), c.count);
}

INSTANTIATE_TEST_SUITE_P(Speeds, FeedCountTest,
                         ::testing::Values(FeedCase{200.0f / 200.0f, 16, 0x10, 0x00},
                                           FeedCase{200.0f / 50.0f, 64, 0x40, 0x00},
                                           FeedCase{200.0f / 1.0f, 3200, 0x80, 0x0C},
                                           FeedCase{1.1f, 17, 0x11, 0x00}));

// Periods no speed of 1 to 200 gives: a speed of 0 from a damaged file makes the period
// infinite. The count is cut as the controller's floating-point unit cuts it: to a 32-bit long
// (beyond its range the lowest long), then to the 16-bit int, which keeps 0 of it; the timer
// takes a count of 0 for 65536, its slowest.
INSTANTIATE_TEST_SUITE_P(PeriodsOutsideTheScale, FeedCountTest,
                         ::testing::Values(FeedCase{200.0f / 0.0f, 65536, 0x00, 0x00},
                                           FeedCase{-200.0f / 0.0f, 65536, 0x00, 0x00},
                                           FeedCase{std::numeric_limits<float>::quiet_NaN(), 65536,
                                                    0x00, 0x00},
                                           FeedCase{3.0e8f, 65536, 0x00, 0x00}));

TEST_F(CardTest, MotorBitLeavesTheOtherLinesAlone) {
    fdr.motor_stop();
    vlv.open();
    fdr.motor_start();
    EXPECT_EQ(port_c(), 0x07);
    EXPECT_EQ(fdr.feeder_running(), 1);

    Writes& writes = record_writes();
    fdr.motor_start();
    EXPECT_EQ(writes, (Writes{{0x102, 0x07}}));  // a second start changes nothing
    EXPECT_EQ(fdr.feeder_running(), 1);

    fdr.motor_stop();
    EXPECT_EQ(port_c(), 0x06);
    EXPECT_EQ(fdr.feeder_running(), 0);
}

TEST_F(CardTest, SpeedSetWhileStoppedOnlySetsTheTimer) {
    fdr.motor_stop();
    fdr.speed_set(4.0f);
    EXPECT_EQ(fdr.feeder_running(), 0);
    EXPECT_FALSE(machine->card.motor_on());
    EXPECT_EQ(machine->card.feed_count(), 64);
}

TEST_F(CardTest, SpeedSetWhileRunningTakesTheNewCount) {
    fdr.speed_set(200.0f / 50.0f);
    fdr.motor_start();
    fdr.speed_set(200.0f / 55.0f);
    EXPECT_EQ(machine->card.feed_count(), 58);
    EXPECT_TRUE(machine->card.motor_on());
}

// ---- seed counter ----

class CounterTest : public CardTest {
  protected:
    void SetUp() override {
        CardTest::SetUp();
        fdr.motor_stop();  // the reload line's rising edge starts the hardware count
        ctr.clear();
    }
    void seeds(int n) {
        for (int i = 0; i < n; ++i) machine->card.seed_pulse();
    }
    // Seeds one at a time with the program reading twice after each, as its loops do.
    long polled_seeds(int n) {
        long result = 0;
        for (int i = 0; i < n; ++i) {
            seeds(1);
            ctr.read();
            result = ctr.read();
        }
        return result;
    }
    long confirmed_read() {
        ctr.read();
        return ctr.read();
    }
};

TEST_F(CounterTest, NoSeedReadsZero) {
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ctr.read(), 0);
}

TEST_F(CounterTest, FirstReadingIsOnlyTakenWhenConfirmed) {
    seeds(1);
    EXPECT_EQ(ctr.read(), 0);
    EXPECT_EQ(ctr.read(), 1);
}

struct CountCase {
    const char* name;
    int polled;  // seeds read one by one
    int burst;   // then seeds that pass between two readings
    long expected;
};

class CountCaseTest : public CounterTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(CountCaseTest, CountsTurnsOfTheLowByte) {
    const CountCase& c = GetParam();
    polled_seeds(c.polled);
    seeds(c.burst);
    EXPECT_EQ(confirmed_read(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, CountCaseTest,
    ::testing::Values(CountCase{"one_turn", 256, 0, 256}, CountCase{"past_one_turn", 300, 0, 300},
                      CountCase{"four_turns_and_more", 1100, 0, 1100},
                      CountCase{"burst_of_255_is_safe", 10, 255, 265},
                      // More than 255 seeds between readings lose a turn, as the card allows.
                      CountCase{"burst_of_300_loses_a_turn", 10, 300, 54}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CounterTest, AlternatingUnequalReadingsLeaveTheCount) {
    polled_seeds(10);
    for (int i = 0; i < 40; ++i) {
        seeds(1);
        EXPECT_EQ(ctr.read(), 10);
    }
    EXPECT_EQ(ctr.read(), 50);
}

TEST_F(CounterTest, ClearStartsFromZeroAgain) {
    polled_seeds(100);
    ctr.clear();
    EXPECT_EQ(confirmed_read(), 0);
    EXPECT_EQ(polled_seeds(5), 5);
}

// ---- valve ----

class ValveTest : public CardTest {
  protected:
    void SetUp() override {
        CardTest::SetUp();
        fdr.motor_stop();
        vlv.init();
    }
    // The valve's state at `seconds` after `start`, after one run.
    char state_at(sim::Nanos start, double seconds) {
        spend_to(*machine, start + static_cast<sim::Nanos>(seconds * sim::sec));
        vlv.run();
        return vlv.get_state();
    }
};

TEST_F(ValveTest, InitLeavesItClosedWithCoilsOff) {
    EXPECT_EQ(vlv.get_state(), 'c');
    EXPECT_EQ(port_c(), 0x02);
    EXPECT_FALSE(machine->seeds.valve_open());
}

TEST_F(ValveTest, InitDrivesTheCloseCoilForOneSecond) {
    Writes& writes = record_writes();
    sim::Nanos start = machine->clock.now();
    vlv.init();
    EXPECT_EQ(writes, (Writes{{0x102, 0x0A}, {0x102, 0x02}}));
    EXPECT_GE(machine->clock.now() - start, sim::sec);
}

TEST_F(ValveTest, OpeningPulseEndsAfterThreeQuartersOfASecond) {
    // Whatever the phase within a clock tick, 0.70 s is too early and 0.80 s late enough.
    for (double phase : {0.0, 0.02, 0.05}) {
        spend_to(*machine, machine->clock.now() + static_cast<sim::Nanos>(phase * sim::sec));
        sim::Nanos start = machine->clock.now();
        vlv.open();
        EXPECT_EQ(port_c(), 0x06);
        EXPECT_EQ(state_at(start, 0.70), 'p') << phase;
        EXPECT_EQ(state_at(start, 0.80), 'o') << phase;
        EXPECT_EQ(port_c() & 0x0C, 0) << phase;
        vlv.init();
    }
}

TEST_F(ValveTest, CloseDuringOpeningStartsAFullPulse) {
    sim::Nanos start = machine->clock.now();
    vlv.open();
    spend_to(*machine, start + 300 * sim::ms);
    Writes& writes = record_writes();
    sim::Nanos close_start = machine->clock.now();
    vlv.close();
    EXPECT_EQ(writes, (Writes{{0x102, 0x0A}}));  // open coil off, close coil on, one write
    EXPECT_EQ(vlv.get_state(), 'l');
    EXPECT_EQ(state_at(close_start, 0.70), 'l');
    EXPECT_EQ(state_at(close_start, 0.80), 'c');
    EXPECT_EQ(port_c(), 0x02);
}

TEST_F(ValveTest, CoilWritesKeepMotorAndReloadLine) {
    fdr.motor_start();
    Writes& writes = record_writes();
    sim::Nanos start = machine->clock.now();
    vlv.open();
    state_at(start, 0.80);
    start = machine->clock.now();
    vlv.close();
    state_at(start, 0.80);
    EXPECT_EQ(writes, (Writes{{0x102, 0x07}, {0x102, 0x03}, {0x102, 0x0B}, {0x102, 0x03}}));
}

// ---- end valve ----

class EndValveTest : public CardTest {
  protected:
    void SetUp() override {
        CardTest::SetUp();
        spend_to_tick(*machine, 10);
        ev.init();
    }
    void slide(bool lifted) { machine->card.set_slide_sensor(lifted); }
    // get_state at the start and near the end of each tick from `first` to `last`.
    std::vector<int> states(long first, long last) {
        std::vector<int> seen;
        for (long tick = first; tick <= last; ++tick) {
            spend_to_tick(*machine, tick);
            int early = ev.get_state();
            spend_to(*machine, tick_start(tick + 1) - sim::ms);
            int late = ev.get_state();
            EXPECT_EQ(early, late) << "tick " << tick;
            seen.push_back(late);
        }
        return seen;
    }
};

TEST_F(EndValveTest, LiftIsReportedAfterMoreThanThreeTicks) {
    spend_to_tick(*machine, 20);
    slide(true);
    EXPECT_EQ(states(20, 25), (std::vector<int>{0, 0, 0, 0, 1, 1}));
}

TEST_F(EndValveTest, LoweringIsHeldForNineTicksAfterTheDebounce) {
    slide(true);
    states(10, 15);
    spend_to_tick(*machine, 20);
    slide(false);
    std::vector<int> expected(13, 1);  // 4 ticks of debounce, then 9 of hold
    expected.push_back(0);
    expected.push_back(0);
    EXPECT_EQ(states(20, 34), expected);
}

TEST_F(EndValveTest, ShortLiftIsNeverReported) {
    spend_to_tick(*machine, 20);
    slide(true);
    EXPECT_EQ(states(20, 22), (std::vector<int>{0, 0, 0}));
    slide(false);
    EXPECT_EQ(states(23, 40), std::vector<int>(18, 0));
}

TEST_F(EndValveTest, InitTakesTheLevelAtOnce) {
    slide(true);
    ev.init();
    EXPECT_EQ(ev.get_state(), 1);
}

TEST_F(EndValveTest, RemoteSelectIsReadWithoutDebounce) {
    EXPECT_EQ(ev.get_cportstate(), 1);
    machine->card.set_remote_select(false);
    EXPECT_EQ(ev.get_cportstate(), 0);
}

}  // namespace
