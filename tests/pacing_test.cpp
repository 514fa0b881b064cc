// The front panel's realtime pacing, with the wall clock given by the test.
#include <gtest/gtest.h>

#include "app/runtime/realtime_pacer.h"

namespace {

using app::Pacer;
using sim::ms;
using sim::Nanos;
using sim::sec;
using sim::us;

constexpr Nanos wall_start = 5 * sec;      // the wall clock does not start at 0
constexpr Nanos virtual_start = 70 * sec;  // nor does the session after a power cycle

TEST(PacerTest, TargetIsWallTimeScaledBySpeed) {
    struct Case {
        double speed;
        Nanos wall_elapsed;
        Nanos virtual_elapsed;
    };
    const Case cases[] = {
        {1.0, 0, 0},
        {1.0, 1234 * ms, 1234 * ms},
        {2.5, 2 * sec, 5 * sec},
        {0.5, 3 * sec, 1500 * ms},
        {1000, 10 * ms, 10 * sec},
    };
    for (const auto& c : cases) {
        Pacer pacer(c.speed, wall_start, virtual_start);
        EXPECT_EQ(pacer.target(wall_start + c.wall_elapsed), virtual_start + c.virtual_elapsed)
            << "speed " << c.speed;
        EXPECT_EQ(pacer.wall_at(virtual_start + c.virtual_elapsed), wall_start + c.wall_elapsed)
            << "speed " << c.speed;
    }
}

TEST(PacerTest, NothingIsDueBeforeTheStart) {
    Pacer pacer(2.0, wall_start, virtual_start);
    EXPECT_EQ(pacer.target(wall_start - sec), virtual_start);
}

TEST(PacerTest, WaitEndsOneSliceAfterTheMachinesTime) {
    struct Case {
        const char* what;
        Nanos machine_ahead;  // virtual time past target(wall), at speed 1
        Nanos expected_wait;
    };
    const Case cases[] = {
        {"caught up", 0, Pacer::slice},
        {"run took 3 ms of the wall clock", -3 * ms, Pacer::slice - 3 * ms},
        {"exactly one slice behind", -Pacer::slice, 0},
        {"far behind", -80 * ms, 0},
        {"last service call went past the target", 400 * us, Pacer::slice},
    };
    for (const auto& c : cases) {
        Pacer pacer(1.0, wall_start, virtual_start);
        Nanos wall = wall_start + 2 * sec;
        EXPECT_EQ(pacer.wait_before_next(wall, pacer.target(wall) + c.machine_ahead),
                  c.expected_wait)
            << c.what;
    }
}

TEST(PacerTest, LagBeyondTheLimitIsDroppedNotCaughtUp) {
    for (double speed : {1.0, 10.0}) {
        Pacer pacer(speed, wall_start, virtual_start);
        Nanos wall = wall_start + 3 * sec;
        // The lag is wall time: at speed 10 the machine is 10 times as far behind in its own.
        Nanos at_limit = pacer.target(wall - Pacer::max_lag);
        EXPECT_FALSE(pacer.drop_lag(wall, at_limit)) << "speed " << speed;
        EXPECT_EQ(pacer.target(wall), virtual_start + static_cast<Nanos>(3 * sec * speed));

        Nanos stalled = at_limit - 1 * ms * static_cast<Nanos>(speed);
        EXPECT_TRUE(pacer.drop_lag(wall, stalled)) << "speed " << speed;
        EXPECT_EQ(pacer.target(wall), stalled);
        EXPECT_EQ(pacer.target(wall + 20 * ms), stalled + static_cast<Nanos>(20 * ms * speed));
    }
}

TEST(PacerTest, QuietMachineWakesLessOftenUntilSomethingHappens) {
    Pacer pacer(1.0, wall_start, virtual_start);
    Nanos wall = wall_start + sec;
    Nanos caught_up = pacer.target(wall);
    for (int run = 1; run < Pacer::quiet_runs_before_idle; ++run) pacer.note_run(false);
    EXPECT_EQ(pacer.wait_before_next(wall, caught_up), Pacer::slice) << "one quiet run short";
    pacer.note_run(false);
    EXPECT_EQ(pacer.wait_before_next(wall, caught_up), Pacer::idle_slice);
    EXPECT_EQ(pacer.wait_before_next(wall, caught_up - 20 * ms), Pacer::idle_slice - 20 * ms);
    pacer.note_run(true);
    EXPECT_EQ(pacer.wait_before_next(wall, caught_up), Pacer::slice);
    static_assert(Pacer::idle_slice < Pacer::max_lag, "an idle wait must not count as a lag");
}

// The front panel's loop with a wall clock of the test's: the machine runs to the target and
// its last service call may go a little past it; running takes some wall time; then the loop
// waits. An idle machine must neither spin nor run ahead of the wall clock.
TEST(PacerTest, IdleLoopWakesOncePerSliceAndNeverRunsAhead) {
    const Nanos overshoot = 400 * us;  // one BIOS call
    const Nanos run_cost = 200 * us;
    for (double speed : {1.0, 3.0}) {
        Pacer pacer(speed, wall_start, virtual_start);
        Nanos wall = wall_start;
        Nanos machine = virtual_start;
        int wakes = 0;
        while (wall < wall_start + sec) {
            pacer.drop_lag(wall, machine);
            Nanos target = pacer.target(wall);
            if (target > machine) machine = target + overshoot;
            wall += run_cost;
            EXPECT_LE(machine, pacer.target(wall) + overshoot + run_cost * speed);
            Nanos wait = pacer.wait_before_next(wall, machine);
            ASSERT_GT(wait, 0) << "the loop would spin";
            wall += wait;
            ++wakes;
        }
        EXPECT_NEAR(wakes, sec / Pacer::slice, 2) << "speed " << speed;
        // At the last wake the machine stands where the slice before it ended.
        EXPECT_NEAR(static_cast<double>(machine - virtual_start), sec * speed,
                    1.5 * static_cast<double>(Pacer::slice) * speed);
    }
}

}  // namespace
