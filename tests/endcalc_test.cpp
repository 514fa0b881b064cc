#include "counting/endcalc.h"

#include <gtest/gtest.h>

#include "core/state.h"
#include "support/fixture.h"
#include "support/ticks.h"

namespace {

constexpr long far_limit = 1000000;

class EndCalcTest : public MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        ttec.init();
        spend_to_tick(*machine, 100);
    }
    char ask(long seeds_left, float detect_time, float speed, int gate) {
        return ttec.approach_limit(count_now + seeds_left, detect_time, speed, count_now, gate);
    }
    long count_now = 0;
};

// ---- one call from start-up: the clamp alone decides the rate ----

struct FirstCallCase {
    const char* name;
    int gate;
    float speed;
    long seeds_left;
    float detect_time;
    char expected;
};

class FirstCallTest : public EndCalcTest, public ::testing::WithParamInterface<FirstCallCase> {};

TEST_P(FirstCallTest, Answer) {
    const FirstCallCase& c = GetParam();
    EXPECT_EQ(ask(c.seeds_left, c.detect_time, c.speed, c.gate), c.expected);
}

// Gate 1 at speed 10 and gate 10 at speed 100 both predict one seed per tick once the initial
// multiplier has been raised to 0.1 / gate; unraised it would predict a hundredth of that.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirstCallTest,
    ::testing::Values(FirstCallCase{"twenty_left_is_not_yet", 1, 10.0f, 20, 18.0f, 'n'},
                      FirstCallCase{"eighteen_left_is_not_below", 1, 10.0f, 18, 18.0f, 'n'},
                      FirstCallCase{"seventeen_left_is_close", 1, 10.0f, 17, 18.0f, 'y'},
                      FirstCallCase{"clamp_raises_gate_10", 10, 100.0f, 17, 18.0f, 'y'},
                      FirstCallCase{"gate_10_at_speed_50", 10, 50.0f, 8, 18.0f, 'y'},
                      FirstCallCase{"gate_10_at_speed_50_far", 10, 50.0f, 9, 18.0f, 'n'},
                      FirstCallCase{"past_the_limit", 1, 10.0f, -3, 18.0f, 'y'},
                      FirstCallCase{"speed_zero_never_close", 1, 0.0f, 1, 40.0f, 'n'},
                      // A crop without a gate setting is taken as gate 1.
                      FirstCallCase{"gate_0_as_gate_1_far", 0, 10.0f, 20, 18.0f, 'n'},
                      FirstCallCase{"gate_0_as_gate_1_close", 0, 10.0f, 17, 18.0f, 'y'},
                      FirstCallCase{"negative_gate_as_gate_1", -4, 10.0f, 20, 18.0f, 'n'}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- learning over a run of calls ----

struct LearnCase {
    const char* name;
    long ticks_between_calls;
    bool alternate_speed;
    bool learns;
};

class LearnTest : public EndCalcTest, public ::testing::WithParamInterface<LearnCase> {};

// Four seeds per tick at speed 10 is a multiplier of 0.4, four times the 0.1 that gate 1 starts
// from. Once learned, 30 seeds are less than 18 ticks away.
TEST_P(LearnTest, SamplesOnlySteadyCallsAtOneSpeed) {
    const LearnCase& c = GetParam();
    constexpr long seeds_per_tick = 4;
    long tick = 100;
    for (int call = 0; call < 60; ++call) {
        float speed = (c.alternate_speed && call % 2 == 1) ? 10.5f : 10.0f;
        spend_to_tick(*machine, tick);
        ask(far_limit, 18.0f, speed, 1);
        tick += c.ticks_between_calls;
        count_now += seeds_per_tick * c.ticks_between_calls;
    }
    spend_to_tick(*machine, tick);
    EXPECT_EQ(ask(30, 18.0f, 10.0f, 1), c.learns ? 'y' : 'n');
}

INSTANTIATE_TEST_SUITE_P(Cases, LearnTest,
                         ::testing::Values(LearnCase{"every_tick", 1, false, true},
                                           LearnCase{"two_ticks_apart", 2, false, true},
                                           LearnCase{"alternating_speeds", 1, true, false},
                                           LearnCase{"three_ticks_apart", 3, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// However fast the seeds come, gate 10 at speed 50 never predicts more than 2 seeds per tick.
TEST_F(EndCalcTest, LearnedRateIsHeldAtFourTimesTheMinimum) {
    long tick = 100;
    for (int call = 0; call < 200; ++call) {
        spend_to_tick(*machine, tick++);
        ask(far_limit, 18.0f, 50.0f, 10);
        count_now += 100;
    }
    spend_to_tick(*machine, tick);
    EXPECT_EQ(ask(36, 18.0f, 50.0f, 10), 'n');
    EXPECT_EQ(ask(35, 18.0f, 50.0f, 10), 'y');
}

// A count that stops moving pulls the learned rate back down to the minimum.
TEST_F(EndCalcTest, StillCountUnlearnsTheRate) {
    long tick = 100;
    for (int call = 0; call < 100; ++call) {
        spend_to_tick(*machine, tick++);
        ask(far_limit, 18.0f, 10.0f, 1);
        count_now += 4;
    }
    EXPECT_EQ(ask(30, 18.0f, 10.0f, 1), 'y');
    for (int call = 0; call < 200; ++call) {
        spend_to_tick(*machine, tick++);
        ask(far_limit, 18.0f, 10.0f, 1);
    }
    EXPECT_EQ(ask(20, 18.0f, 10.0f, 1), 'n');
    EXPECT_EQ(ask(17, 18.0f, 10.0f, 1), 'y');
}

TEST_F(EndCalcTest, PowerOnStartsTheLateTimeBeforeTheFirstTick) {
    EXPECT_EQ(time_when_late, -10);
    ask(20, 18.0f, 10.0f, 1);
    EXPECT_EQ(time_when_late, dos::clock_ticks() + 2);
}

}  // namespace
