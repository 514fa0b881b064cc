#include "sim/seed_path.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/state.h"
#include "devices/ctcard.h"
#include "sim/seed_masses.h"
#include "support/fixture.h"
#include "support/ticks.h"

namespace {

using sim::CounterCard;
using sim::ms;
using sim::Nanos;
using sim::sec;

// Speed and feed timer count are inversely proportional, with a product of 3200: 200 x 16 = 50 x
// 64 = 2 x 1600. At the default seed rate of 0.5, speed 200 gives 100 seeds a second, one per 10
// ms, and speed 1 gives one seed in 2 s.
constexpr int count_at_speed_200 = 16;
constexpr int count_at_speed_50 = 64;
constexpr int count_at_speed_2 = 1600;
constexpr int count_at_speed_1 = 3200;

// A card and its seed path on a clock of their own, driven by register writes as the
// program would make them.
struct Rig {
    // The hook is set before the first write so that the seed path follows the outputs from the
    // start. It captures this, so a Rig must not be copied or moved once built.
    Rig() {
        // As the machine wires them.
        card.on_outputs_changed = [this] { seeds.follow_outputs(); };
        card.write(CounterCard::ppi_control, 0x98);
        // Control words come before counts, because a timer that has just been given its control
        // word waits for a count. The feed timer is left waiting here until feed_count is called.
        card.write(CounterCard::feed_timer + CounterCard::timer_control, 0x36);
        card.write(CounterCard::seed_timer + CounterCard::timer_control, 0x14);
        card.write(CounterCard::seed_timer, 0);
        set_port_c(CounterCard::reload_bit);
    }
    // A write sets all lines of the port at once. port_c remembers the last value so that motor
    // and pulse_coil can change one line and keep the others.
    void set_port_c(std::uint8_t lines) {
        port_c = lines;
        card.write(CounterCard::ppi_port_c, port_c);
    }
    // The count goes out low byte first, as two writes to the same register: 3200 = 0x0C80 is
    // written as 0x80, then 0x0C.
    void feed_count(int count) {
        card.write(CounterCard::feed_timer, static_cast<std::uint8_t>(count & 0xFF));
        card.write(CounterCard::feed_timer, static_cast<std::uint8_t>(count >> 8));
    }
    void motor(bool on) {
        set_port_c(on ? port_c | CounterCard::motor_bit : port_c & ~CounterCard::motor_bit);
    }
    // Pulses a coil on and off again, as the valve's driver does.
    void pulse_coil(std::uint8_t coil) {
        set_port_c(port_c | coil);
        set_port_c(port_c & ~coil);
    }
    void run_for(Nanos span) { clock.advance_to(clock.now() + span); }
    // Seeds that have left the turntable, wherever they are now: in flight, in a valve or taken
    // out.
    long departed() const { return seeds.poured() - seeds.hopper(); }

    sim::Clock clock;
    CounterCard card;
    // Built from the clock and the card, so both must be declared above it.
    sim::SeedPath seeds{clock, card};
    std::uint8_t port_c = 0;
};

class SeedPathTest : public ::testing::Test {
  protected:
    // Runs in millisecond steps, checking the ledger at each.
    void run_checked(Nanos span) {
        Nanos end = rig.clock.now() + span;
        while (rig.clock.now() < end) {
            rig.run_for(ms);
            ASSERT_TRUE(rig.seeds.ledger_balanced()) << "at " << rig.clock.now();
        }
    }
    Rig rig;
};

// ---- turntable ----

struct RateCase {
    // Written to the feed timer, so a larger count means a slower turntable.
    int feed_count;
    double seed_rate;
    Nanos run;
    long departures;
};

class RateTest : public SeedPathTest, public ::testing::WithParamInterface<RateCase> {};

// At 100 seeds a second the departures fall at 10, 20, 30 ms and so on: 1005 ms sees 100 of them
// and 995 ms sees 99. At speed 1 they come every 2 s, so 10.5 s gives 5. A rate of 0 gives none at
// any speed.
TEST_P(RateTest, SeedsLeaveAtRateTimesSpeed) {
    const RateCase& c = GetParam();
    ASSERT_TRUE(rig.seeds.set("seed_rate", c.seed_rate));
    rig.seeds.load(100000);
    rig.feed_count(c.feed_count);
    rig.motor(true);
    rig.run_for(c.run);
    EXPECT_EQ(rig.departed(), c.departures);
}

INSTANTIATE_TEST_SUITE_P(Speeds, RateTest,
                         ::testing::Values(RateCase{count_at_speed_200, 0.5, 1005 * ms, 100},
                                           RateCase{count_at_speed_200, 0.5, 995 * ms, 99},
                                           RateCase{count_at_speed_50, 0.5, 2020 * ms, 50},
                                           RateCase{count_at_speed_1, 0.5, 10500 * ms, 5},
                                           RateCase{count_at_speed_50, 2.0, 1005 * ms, 100},
                                           RateCase{count_at_speed_50, 0.0, 10 * sec, 0}));

TEST_F(SeedPathTest, NothingLeavesWithoutMotorOrFeedCount) {
    rig.seeds.load(100);
    rig.feed_count(count_at_speed_200);
    rig.run_for(5 * sec);
    EXPECT_EQ(rig.departed(), 0);  // motor off
    // Writing the control word again makes the timer drop its count and wait for a new one, so the
    // motor alone moves no seed.
    rig.card.write(CounterCard::feed_timer + CounterCard::timer_control, 0x36);
    rig.motor(true);
    rig.run_for(5 * sec);
    EXPECT_EQ(rig.departed(), 0);  // the feed timer waits for a count
}

// The ten seeds are gone after 100 ms, and the rest of the 5 s earns no credit. After the refill
// the first seed leaves a full 10 ms later, so four have left after 45 ms and the fifth leaves at
// 50 ms.
TEST_F(SeedPathTest, EmptyHopperLeavesNothingPendingAndRefillResumes) {
    rig.seeds.load(10);
    rig.feed_count(count_at_speed_200);
    rig.motor(true);
    rig.run_for(5 * sec);
    EXPECT_EQ(rig.seeds.hopper(), 0);
    EXPECT_EQ(rig.clock.next_event_time(), -1);  // no turntable event while there is no seed
    rig.seeds.load(5);
    rig.run_for(45 * ms);
    EXPECT_EQ(rig.departed(), 14);
    rig.run_for(10 * ms);
    EXPECT_EQ(rig.departed(), 15);
}

// The turntable keeps its position within a spacing when it stops or changes speed.
struct ResumeCase {
    const char* name;
    int first_count;
    Nanos run;
    Nanos stopped;  // 0: no stop, the speed changes while running
    int second_count;
    // Counted from the moment the second count is set and the motor runs.
    Nanos next_departure;
};

class ResumeTest : public SeedPathTest, public ::testing::WithParamInterface<ResumeCase> {};

// The part of the spacing already covered is kept as a fraction and applied to the new spacing.
// The seed must be absent 1 ms before the expected time and present at it, which fixes the
// departure to the millisecond.
TEST_P(ResumeTest, NextSeedKeepsItsShareOfTheSpacing) {
    const ResumeCase& c = GetParam();
    rig.seeds.load(10);
    rig.feed_count(c.first_count);
    rig.motor(true);
    rig.run_for(c.run);
    if (c.stopped > 0) {
        rig.motor(false);
        rig.run_for(c.stopped);
        EXPECT_EQ(rig.departed(), 0);
    }
    rig.feed_count(c.second_count);
    rig.motor(true);
    rig.run_for(c.next_departure - ms);
    EXPECT_EQ(rig.departed(), 0);
    rig.run_for(ms);
    EXPECT_EQ(rig.departed(), 1);
}

// Spacing is 2 s at speed 1 and 1 s at speed 2. In "slower", 250 ms of 1 s is a quarter, so three
// quarters of 2 s remain: 1500 ms. In "faster", 1 s of 2 s is half, so half of 1 s remains: 500
// ms. Time spent stopped adds nothing.
INSTANTIATE_TEST_SUITE_P(Changes, ResumeTest,
                         ::testing::Values(ResumeCase{"stop_and_start", count_at_speed_1, 1500 * ms,
                                                      10 * sec, count_at_speed_1, 500 * ms},
                                           ResumeCase{"faster", count_at_speed_1, 1000 * ms, 0,
                                                      count_at_speed_2, 500 * ms},
                                           ResumeCase{"slower", count_at_speed_2, 250 * ms, 0,
                                                      count_at_speed_1, 1500 * ms},
                                           ResumeCase{"slower_while_stopped", count_at_speed_2,
                                                      500 * ms, 3 * sec, count_at_speed_1,
                                                      1000 * ms}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SeedPathTest, SeedRateChangeWhileRunningFollows) {
    rig.seeds.load(10);
    rig.feed_count(count_at_speed_1);  // 2 s apart
    rig.motor(true);
    rig.run_for(1 * sec);
    ASSERT_TRUE(rig.seeds.set("seed_rate", 1.0));  // 1 s apart: half of that is left
    rig.run_for(499 * ms);
    EXPECT_EQ(rig.departed(), 0);
    rig.run_for(1 * ms);
    EXPECT_EQ(rig.departed(), 1);
}

// ---- flight, sensor, valve, end valve ----

TEST_F(SeedPathTest, SeedIsSensedAfterItsFlightAndReachesTheValveAfterItsFall) {
    // One seed on an exact timetable: it leaves at 2.000 s, is sensed at 2.300 s and reaches the
    // valve at 2.420 s. in_flight covers both stretches, so the sensor does not end the flight.
    rig.seeds.load(1);
    rig.feed_count(count_at_speed_1);
    rig.motor(true);
    rig.run_for(2 * sec);
    EXPECT_EQ(rig.seeds.in_flight(), 1);
    rig.run_for(299 * ms);
    EXPECT_EQ(rig.seeds.seeds_sensed(), 0);
    rig.run_for(1 * ms);
    EXPECT_EQ(rig.seeds.seeds_sensed(), 1);
    // The counter counts down from 0, so the first seed turns its low byte into 0xFF.
    EXPECT_EQ(rig.card.seed_counter().running_count() & 0xFF, 0xFFu);
    rig.run_for(119 * ms);
    EXPECT_EQ(rig.seeds.in_flight(), 1);
    rig.run_for(1 * ms);
    EXPECT_EQ(rig.seeds.in_flight(), 0);
    EXPECT_EQ(rig.seeds.held_in_valve(), 1);  // the valve is closed at power-on
}

TEST_F(SeedPathTest, ClosedValveHoldsAndOpeningDropsTheHeldSeeds) {
    rig.seeds.load(30);
    rig.feed_count(count_at_speed_200);
    rig.motor(true);
    // The last of 30 seeds leaves at 300 ms and needs 420 ms to reach the valve, so 1 s is enough
    // for all of them.
    run_checked(1 * sec);
    EXPECT_EQ(rig.seeds.held_in_valve(), 30);
    EXPECT_EQ(rig.seeds.in_end_valve(), 0);

    rig.set_port_c(rig.port_c | CounterCard::open_coil_bit);
    EXPECT_TRUE(rig.seeds.valve_open());  // moves as soon as the coil pulls
    EXPECT_EQ(rig.seeds.held_in_valve(), 0);
    EXPECT_EQ(rig.seeds.in_end_valve(), 30);
    rig.set_port_c(rig.port_c & ~CounterCard::open_coil_bit);
    EXPECT_TRUE(rig.seeds.valve_open());  // and stays there with both coils off

    rig.seeds.load(5);
    run_checked(1 * sec);
    EXPECT_EQ(rig.seeds.in_end_valve(), 35);
    rig.pulse_coil(CounterCard::close_coil_bit);
    EXPECT_FALSE(rig.seeds.valve_open());
}

// With both coils on, neither wins, and the valve stays closed as it was at power-on.
TEST_F(SeedPathTest, BothCoilsTogetherLeaveTheValveWhereItIs) {
    rig.set_port_c(rig.port_c | CounterCard::open_coil_bit | CounterCard::close_coil_bit);
    EXPECT_FALSE(rig.seeds.valve_open());
}

TEST_F(SeedPathTest, WhatLeavesBetweenLiftAndLoweringIsOnePacket) {
    rig.pulse_coil(CounterCard::open_coil_bit);
    rig.seeds.load(100);
    rig.feed_count(count_at_speed_200);
    rig.motor(true);
    // A seed needs 420 ms to reach the end valve, so only those that left in the first 380 ms are
    // there at 800 ms: 38 at 10 ms apart.
    run_checked(800 * ms);  // 80 left the turntable, the first 38 are in the end valve
    long before_lift = rig.seeds.in_end_valve();
    ASSERT_EQ(before_lift, 38);

    rig.seeds.slide_up();
    EXPECT_TRUE(rig.card.read(CounterCard::ppi_port_c) & CounterCard::slide_sensor_bit);
    EXPECT_EQ(rig.seeds.in_end_valve(), 0);
    run_checked(100 * ms);  // seeds fall through while the slide is up
    // Seeds that arrive while the slide is up join the open packet: 100 ms brings 10, which makes
    // 48. The packet is listed only when the slide is lowered.
    long through = rig.seeds.packet_in_progress() - before_lift;
    EXPECT_EQ(through, 10);
    EXPECT_TRUE(rig.seeds.packets().empty());
    rig.seeds.slide_down();
    EXPECT_FALSE(rig.card.read(CounterCard::ppi_port_c) & CounterCard::slide_sensor_bit);
    EXPECT_EQ(rig.seeds.packets(), (std::vector<long>{before_lift + through}));

    rig.motor(false);
    run_checked(1 * sec);
    // By now 90 seeds have left the turntable; 48 went into the first packet, so 42 remain for the
    // second. The empty lift that follows must add no packet of 0.
    long rest = rig.seeds.in_end_valve();
    rig.seeds.slide_up();
    rig.seeds.slide_down();
    rig.seeds.slide_up();  // nothing left to take out: no packet
    rig.seeds.slide_down();
    EXPECT_EQ(rig.seeds.packets(), (std::vector<long>{before_lift + through, rest}));
    EXPECT_EQ(rig.seeds.taken_out(), rig.departed());
}

// ---- jitter ----

std::vector<long> departures_per_ms(double jitter, double random_seed) {
    Rig rig;
    // Both settings are made before the motor starts, so that the first spacing is already drawn
    // with them.
    rig.seeds.set("jitter", jitter);
    rig.seeds.set("random_seed", random_seed);
    rig.seeds.load(100000);
    rig.feed_count(count_at_speed_50);
    rig.motor(true);
    std::vector<long> seen;
    // Samples the running total every millisecond, so two runs differ even when only the timing of
    // single seeds differs and the final totals agree.
    for (int step = 0; step < 4000; ++step) {
        rig.run_for(ms);
        seen.push_back(rig.departed());
    }
    return seen;
}

// After a power cut a new machine takes the seeds over where they lie; those in flight have
// fallen into the (closed) valve. Nothing is lost or counted twice.
TEST_F(SeedPathTest, PowerCutKeepsEverySeed) {
    rig.seeds.set("seed_rate", 1.0);
    rig.seeds.load(100);
    rig.feed_count(count_at_speed_50);
    rig.motor(true);
    // Rate 1.0 at speed 50 spaces the seeds 20 ms apart. After 1 s, 50 have left: 29 have had the
    // 420 ms to reach the closed valve and 21 are still in flight, so hopper, flight and valve all
    // hold seeds at the cut.
    run_checked(1 * sec);
    ASSERT_GT(rig.seeds.in_flight(), 0);
    ASSERT_GT(rig.seeds.hopper(), 0);
    const long hopper = rig.seeds.hopper();
    const long in_flight = rig.seeds.in_flight();
    const long held = rig.seeds.held_in_valve();

    Rig after;
    after.seeds.carry_over(rig.seeds);
    EXPECT_TRUE(after.seeds.ledger_balanced());
    EXPECT_EQ(after.seeds.poured(), 100);
    EXPECT_EQ(after.seeds.hopper(), hopper);
    EXPECT_EQ(after.seeds.in_flight(), 0);
    EXPECT_EQ(after.seeds.held_in_valve(), held + in_flight);
    EXPECT_EQ(after.seeds.settings.seed_rate, 1.0);
    // Seeds and settings are carried over but the outputs are not: the motor stays off until the
    // new card is told to start it.
    EXPECT_FALSE(after.card.motor_on());
    // The new machine runs on from there.
    after.feed_count(count_at_speed_50);
    after.motor(true);
    // The 50 seeds left in the hopper need 1 s to leave and under half a second to fall, so all
    // 100 lie in the closed valve before it opens.
    after.run_for(10 * sec);
    after.pulse_coil(CounterCard::open_coil_bit);
    EXPECT_EQ(after.seeds.in_end_valve(), 100);
}

// A second lift leaves the slide up at the cut. The new card's sensor must show it as well, or the
// program would see a lowered slide. That lift took nothing, so the list still holds a single
// packet of 10.
TEST_F(SeedPathTest, PowerCutKeepsTheSlideAndThePacketsTaken) {
    rig.pulse_coil(CounterCard::open_coil_bit);
    rig.seeds.load(10);
    rig.feed_count(count_at_speed_200);
    rig.motor(true);
    run_checked(1 * sec);
    rig.seeds.slide_up();
    rig.seeds.slide_down();
    rig.seeds.slide_up();
    Rig after;
    after.seeds.carry_over(rig.seeds);
    EXPECT_TRUE(after.seeds.valve_open());
    EXPECT_TRUE(after.seeds.slide_lifted());
    EXPECT_TRUE(after.card.slide_sensor());
    EXPECT_EQ(after.seeds.packets(), std::vector<long>{10});
}

// A machine that runs for weeks keeps the latest packets and the count of all of them, across
// a power cut too.
TEST_F(SeedPathTest, ABoundedPacketListKeepsTheLatestAndCountsThemAll) {
    rig.seeds.keep_packets(3);
    rig.pulse_coil(CounterCard::open_coil_bit);
    rig.feed_count(count_at_speed_200);
    rig.motor(true);
    // Packet number n holds n seeds, so the loop variable serves both as the expected number of
    // packets and as the expected size of the latest one.
    for (long seeds = 1; seeds <= 10; ++seeds) {
        rig.seeds.load(seeds);
        run_checked(2 * sec);  // every seed poured is in the end valve
        rig.seeds.slide_up();
        rig.seeds.slide_down();
        ASSERT_EQ(rig.seeds.packets_taken(), seeds);
        ASSERT_LE(rig.seeds.packets().size(), 5u) << "never more than twice the bound";
        ASSERT_EQ(rig.seeds.packets().back(), seeds);
    }
    Rig after;
    after.seeds.carry_over(rig.seeds);
    // Sets the bound and trims the list at once to the latest three. The totals do not depend on
    // the list: 10 packets taken and 1 + 2 + ... + 10 = 55 seeds.
    after.seeds.keep_packets(3);
    EXPECT_EQ(after.seeds.packets(), (std::vector<long>{8, 9, 10}));
    EXPECT_EQ(after.seeds.packets_taken(), 10);
    EXPECT_EQ(after.seeds.taken_out(), 55);
}

// Compares whole departure records, so equality means the same timing in every millisecond.
// Another random seed must change the record, and so must a jitter of 0.
TEST(SeedPathJitter, SameRandomSeedGivesTheSameRun) {
    std::vector<long> first = departures_per_ms(0.5, 7);
    EXPECT_EQ(first, departures_per_ms(0.5, 7));
    EXPECT_NE(first, departures_per_ms(0.5, 8));
    EXPECT_NE(first, departures_per_ms(0.0, 7));
    // The spacing varies around the same mean: 25 seeds per second.
    EXPECT_NEAR(first.back(), 100, 10);
}

// ---- settings ----

TEST_F(SeedPathTest, SettingsByName) {
    EXPECT_TRUE(rig.seeds.set("flight_time", 0.5));
    EXPECT_EQ(rig.seeds.settings.flight_time, 0.5);
    EXPECT_EQ(rig.seeds.get("flight_time"), 0.5);
    EXPECT_FALSE(rig.seeds.set("no_such_setting", 1));
    EXPECT_FALSE(rig.seeds.get("no_such_setting").has_value());
    EXPECT_FALSE(rig.seeds.set("jitter", 1.5));
    EXPECT_FALSE(rig.seeds.set("seed_rate", -1));
    // A refused value leaves the setting as it was, here still at its default.
    EXPECT_EQ(rig.seeds.settings.seed_rate, 0.5);
    // Each listed name must be known to get, so a setting added to the list without being readable
    // by name is caught here.
    for (const auto& setting : sim::SeedPath::setting_list)
        EXPECT_TRUE(rig.seeds.get(setting.name).has_value()) << setting.name;
}

// ---- the program's devices on the whole machine ----

class SeedRunTest : public MachineTest {
  protected:
    // open() only starts the move; run() has to be called until the state is 'o'. Without that
    // loop the seeds could be held in the valve and miss the end valve the tests count in.
    void SetUp() override {
        MachineTest::SetUp();
        fdr.motor_stop();
        vlv.open();
        while (vlv.get_state() != 'o') vlv.run();
    }
    long departed() const { return machine->seeds.poured() - machine->seeds.hopper(); }
    const sim::SeedPath& seeds() const { return machine->seeds; }
};

TEST_F(SeedRunTest, FeedAtASpeedForATimeDeliversItsSeeds) {
    machine->seeds.load(1000);
    // The argument divides the top speed of these tests: 200 / 4 gives speed 50, a seed every 40
    // ms, so 2020 ms lets 50 seeds go. The further second after the stop lets the last ones fall.
    fdr.speed_set(200.0f / 50.0f);  // 25 seeds a second
    fdr.motor_start();
    machine->spend(2020 * ms);
    fdr.motor_stop();
    machine->spend(1 * sec);
    EXPECT_EQ(departed(), 50);
    EXPECT_EQ(seeds().seeds_sensed(), 50);
    EXPECT_EQ(seeds().in_end_valve(), 50);
    EXPECT_EQ(seeds().hopper(), 950);
}

// The program's count may lag behind the sensor but must not run ahead of it or go back. A count
// of one byte turns over after 256 seeds, so 1000 seeds take it through three turns and the total
// has to carry on across them.
TEST_F(SeedRunTest, ProgramCountFollowsTheSensorThroughManyTurns) {
    machine->seeds.set("jitter", 0.3);
    machine->seeds.load(1000);
    ctr.clear();
    fdr.speed_set(1.0f);
    fdr.motor_start();
    long last = 0;
    while (seeds().hopper() > 0 || seeds().in_flight() > 0) {
        long now = ctr.read();
        ASSERT_GE(now, last);
        ASSERT_LE(now, seeds().seeds_sensed());
        last = now;
        dos::delay_ms(1);  // the rest of a pass of the program's loop
    }
    fdr.motor_stop();
    ctr.read();
    EXPECT_EQ(ctr.read(), 1000);
    EXPECT_EQ(seeds().seeds_sensed(), 1000);
}

// Seeds leave every 10 ms, the 300th at 3.000 s, just before the stop at about 3.005 s. Those that
// left in the last 420 ms are still under way, which makes 42. The last one is sensed about 295 ms
// after the stop and reaches the end valve after about 415 ms, so the checks lie on either side of
// these times.
TEST_F(SeedRunTest, SeedsKeepComingForTheFlightTimeAfterTheMotorStops) {
    machine->seeds.load(1000);
    fdr.speed_set(1.0f);  // 100 seeds a second
    fdr.motor_start();
    machine->spend(3 * sec + 5 * ms);
    Nanos stop = machine->clock.now();
    fdr.motor_stop();
    long left_turntable = departed();
    EXPECT_EQ(left_turntable, 300);
    EXPECT_EQ(seeds().in_flight(), 42);

    // Targets are counted from the stop and not from the previous check, so time used in between
    // does not add up.
    spend_to(*machine, stop + 290 * ms);
    EXPECT_LT(seeds().seeds_sensed(), left_turntable);
    spend_to(*machine, stop + 310 * ms);
    EXPECT_EQ(seeds().seeds_sensed(), left_turntable);
    spend_to(*machine, stop + 430 * ms);
    EXPECT_EQ(seeds().in_flight(), 0);
    EXPECT_EQ(seeds().in_end_valve(), left_turntable);
    EXPECT_EQ(departed(), left_turntable);
}

}  // namespace

// ---- lots ----

using Lots = sim::SeedPath::LotCounts;
using Runs = std::vector<sim::LotRuns::Run>;

TEST(LotRuns, KeepTheOrderOfTheLotsAndMoveSeedsFromTheFront) {
    sim::LotRuns hopper;
    hopper.add(0, 3);
    hopper.add(0, 2);  // the same lot behind itself: one run
    hopper.add(1, 4);
    hopper.add(0, 1);
    EXPECT_EQ(hopper.runs(), (Runs{{0, 5}, {1, 4}, {0, 1}}));
    EXPECT_EQ(hopper.by_lot(), (Runs{{0, 6}, {1, 4}}));
    EXPECT_EQ(hopper.of(0), 6);
    EXPECT_EQ(hopper.lots(), 2u);

    sim::LotRuns packet;
    hopper.move_front(7, packet);  // across the end of a run
    EXPECT_EQ(packet.runs(), (Runs{{0, 5}, {1, 2}}));
    EXPECT_EQ(hopper.runs(), (Runs{{1, 2}, {0, 1}}));
    EXPECT_EQ(hopper.front_lot(), 1);
    hopper.move_front(100, packet);  // no more than there is
    EXPECT_TRUE(hopper.empty());
    EXPECT_EQ(hopper.front_lot(), -1);
    EXPECT_EQ(packet.total(), 10);
    EXPECT_EQ(packet.runs(), (Runs{{0, 5}, {1, 4}, {0, 1}}));
}

TEST(LotRuns, SeedBySeedOverManyRunsStaysShortAndInOrder) {
    sim::LotRuns from, to;
    for (int lot = 0; lot < 100; ++lot) from.add(lot, 3);
    for (int seed = 0; seed < 150; ++seed) from.move_front(1, to);
    EXPECT_EQ(from.total(), 150);
    EXPECT_EQ(from.front_lot(), 50);
    EXPECT_EQ(from.runs().size(), 50u);
    EXPECT_EQ(to.runs().size(), 50u);
    EXPECT_EQ(to.runs().back(), (sim::LotRuns::Run{49, 3}));
}

// Two lots poured one after the other run through the open valve in the order they were
// poured; the ledger adds up lot by lot at every millisecond, and each packet knows its lots.
TEST_F(SeedPathTest, EachPacketKnowsTheLotsOfItsSeeds) {
    rig.pulse_coil(CounterCard::open_coil_bit);
    rig.seeds.load(30, "A");
    rig.seeds.load(20, "B");
    EXPECT_EQ(rig.seeds.lot_number("B"), 1);
    EXPECT_EQ(rig.seeds.lot_number("C"), -1);
    rig.feed_count(count_at_speed_200);
    rig.motor(true);
    run_checked(2 * sec);
    ASSERT_EQ(rig.seeds.in_end_valve(), 50);
    EXPECT_EQ(rig.seeds.in_end_valve_lots().runs(), (Runs{{0, 30}, {1, 20}}));
    rig.seeds.slide_up();
    rig.seeds.slide_down();
    EXPECT_EQ(rig.seeds.packet_lots(0), (Lots{{"A", 30}, {"B", 20}}));
    EXPECT_TRUE(rig.seeds.packet_mixed(0));
    EXPECT_EQ(rig.seeds.mixed_packets(), 1);

    // The valve closed: what comes lies on it by lot, and falls on when it opens.
    rig.pulse_coil(CounterCard::close_coil_bit);
    rig.seeds.load(5, "B");
    run_checked(2 * sec);
    EXPECT_EQ(rig.seeds.held_in_valve_lots().runs(), (Runs{{1, 5}}));
    rig.seeds.slide_up();
    rig.pulse_coil(CounterCard::open_coil_bit);
    run_checked(10 * ms);
    rig.seeds.slide_down();
    EXPECT_EQ(rig.seeds.packet_lots(1), (Lots{{"B", 5}}));
    EXPECT_FALSE(rig.seeds.packet_mixed(1));
    EXPECT_EQ(rig.seeds.mixed_packets(), 1);
}

// Seeds keep their order from the pour to the packet, so a packet weighs what the seeds of its
// stretch of serial numbers weigh, each as its lot's seed type.
TEST_F(SeedPathTest, APacketWeighsWhatItsSeedsWeighEachAsItsLotsType) {
    const int peas = sim::seed_type_number("PEAS"), maize = sim::seed_type_number("MAIZE");
    rig.pulse_coil(CounterCard::open_coil_bit);
    rig.seeds.name_next_seed_type(peas);
    rig.seeds.load(30, "A");
    rig.seeds.name_next_seed_type(maize);
    rig.seeds.load(20, "B");
    rig.seeds.load(10, "A");  // a lot keeps the type it was first poured as
    EXPECT_EQ(rig.seeds.lot_seed_type(0), peas);
    EXPECT_EQ(rig.seeds.lot_seed_type(1), maize);
    rig.feed_count(count_at_speed_200);
    rig.motor(true);
    run_checked(2 * sec);
    ASSERT_EQ(rig.seeds.in_end_valve(), 60);
    rig.seeds.slide_up();
    rig.seeds.slide_down();
    const double expected = sim::seeds_mass_g(0, 30, peas, 1) +
                            sim::seeds_mass_g(30, 20, maize, 1) +
                            sim::seeds_mass_g(50, 10, peas, 1);
    EXPECT_DOUBLE_EQ(rig.seeds.packet_grams(0), expected);

    // The next packet goes on from the next serial number.
    rig.seeds.load(5, "B");
    run_checked(2 * sec);
    rig.seeds.slide_up();
    rig.seeds.slide_down();
    EXPECT_DOUBLE_EQ(rig.seeds.packet_grams(1), sim::seeds_mass_g(60, 5, maize, 1));
}

// The dump container is marked, not taken for a packet; what it takes away is added up by lot.
TEST_F(SeedPathTest, TheDumpContainerIsNoPacket) {
    rig.pulse_coil(CounterCard::open_coil_bit);
    rig.seeds.load(8, "A");
    rig.feed_count(count_at_speed_200);
    rig.motor(true);
    run_checked(1 * sec);
    rig.seeds.slide_up(sim::SeedPath::Under::dump_container);
    EXPECT_TRUE(rig.seeds.dump_container_under());
    rig.seeds.load(4, "B");
    run_checked(1 * sec);
    EXPECT_EQ(rig.seeds.packet_in_progress(), 12);
    rig.seeds.slide_down();
    EXPECT_FALSE(rig.seeds.dump_container_under());
    ASSERT_EQ(rig.seeds.packets(), std::vector<long>{12});
    EXPECT_TRUE(rig.seeds.dump_container(0));
    EXPECT_FALSE(rig.seeds.packet_mixed(0)) << "a dump container is no packet, mixed or not";
    EXPECT_EQ(rig.seeds.mixed_packets(), 0);
    EXPECT_EQ(rig.seeds.dumped(), 12);
    EXPECT_EQ(rig.seeds.dumped("A"), 8);
    EXPECT_EQ(rig.seeds.dumped("B"), 4);
    EXPECT_EQ(rig.seeds.dumped("C"), 0);
    EXPECT_EQ(rig.seeds.dumped_lots(), (Lots{{"A", 8}, {"B", 4}}));
    EXPECT_EQ(rig.seeds.dumps(), 1);
    EXPECT_EQ(rig.seeds.last_dump(), 12);
    // The next lift is a packet's again.
    rig.seeds.load(2, "B");
    run_checked(1 * sec);
    rig.seeds.slide_up();
    rig.seeds.slide_down();
    EXPECT_FALSE(rig.seeds.dump_container(1));
    EXPECT_EQ(rig.seeds.dumped(), 12);
}

// A pour goes to the lot named next, as the PC or the operator names it; without a name each
// pour is a lot of its own, named by its number.
TEST_F(SeedPathTest, PoursGoToTheLotNamedNext) {
    rig.seeds.load(1);
    rig.seeds.name_next_lot("C-2");
    rig.seeds.load(2);
    rig.seeds.load(3);
    rig.seeds.load(4, "D-1");  // a lot of its own, whatever is named next
    EXPECT_EQ(rig.seeds.next_lot(), "C-2");
    rig.seeds.name_next_lot("");
    rig.seeds.load(5);
    std::vector<std::string> names;
    for (const sim::LotRuns::Run& run : rig.seeds.hopper_lots().runs())
        names.push_back(rig.seeds.lot_name(run.lot) + " " + std::to_string(run.seeds));
    EXPECT_EQ(names, (std::vector<std::string>{"pour 1 1", "C-2 5", "D-1 4", "pour 5 5"}));
    EXPECT_TRUE(rig.seeds.ledger_balanced());
}

// A power cut keeps every seed's lot; those in flight fall into the valve with theirs.
TEST_F(SeedPathTest, PowerCutKeepsTheLots) {
    rig.seeds.load(40, "A");
    rig.seeds.load(40, "B");
    rig.seeds.name_next_lot("C");
    rig.feed_count(count_at_speed_50);
    rig.motor(true);
    run_checked(2500 * ms);
    ASSERT_GT(rig.seeds.in_flight(), 0);
    rig.seeds.slide_up(sim::SeedPath::Under::dump_container);
    Rig after;
    after.seeds.carry_over(rig.seeds);
    EXPECT_TRUE(after.seeds.ledger_balanced());
    EXPECT_TRUE(after.seeds.dump_container_under());
    EXPECT_EQ(after.seeds.next_lot(), "C");
    EXPECT_EQ(after.seeds.held_in_valve_lots().of(0),
              rig.seeds.held_in_valve_lots().of(0) + rig.seeds.in_flight_lots().of(0));
    after.seeds.load(1);
    after.feed_count(count_at_speed_50);
    after.motor(true);
    after.run_for(20 * sec);
    after.pulse_coil(CounterCard::open_coil_bit);
    after.seeds.slide_down();
    EXPECT_EQ(after.seeds.dumped_lots(), (Lots{{"A", 40}, {"B", 40}, {"C", 1}}));
    EXPECT_TRUE(after.seeds.ledger_balanced());
}
