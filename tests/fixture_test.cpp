// The machine fixture stops a case that waits for what never comes.
#include "support/fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "console/keypad.h"
#include "console/scr4x40.h"
#include "core/state.h"

namespace {

using ::testing::HasSubstr;

class WatchdogTest : public MachineTest {};

TEST_F(WatchdogTest, AKeyNobodyPressesStopsTheCaseAtTheLimit) {
    // Set before the wait, since no key will come here: the fixture ends the wait by throwing once
    // the simulated clock reaches the limit.
    simulated_time_limit = 2 * sim::sec;
    d.rc(1, 1);
    d.print("waiting");
    try {
        kp.wait_char();
        FAIL() << "wait_char returned although no key was pressed";
    } catch (const SimulatedTimeLimit& stop) {
        EXPECT_THAT(stop.what(), HasSubstr("after 2.000 s of simulated time"));
        EXPECT_THAT(stop.what(), HasSubstr("|waiting|"));
    }
    // The stop may come late by less than one millisecond: the clock must read at least 2.000 s
    // and less than 2.001 s.
    EXPECT_GE(machine->clock.now(), 2 * sim::sec);
    EXPECT_LT(machine->clock.now(), 2 * sim::sec + sim::ms);
}

}  // namespace
