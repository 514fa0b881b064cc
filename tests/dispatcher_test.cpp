// The screen loop's deferred-screen queue and forced transition, with stand-in screens.
#include "core/dispatcher.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/state.h"
#include "support/fixture.h"

namespace {

std::map<int, std::function<void()>> screens;
std::vector<int> ran;

bool run_stand_in(int number, cSerial_Comm*) {
    auto found = screens.find(number);
    if (found == screens.end()) return false;
    ran.push_back(number);
    found->second();
    return true;
}

// A screen that only names the next one.
std::function<void()> goes_to(int next) {
    return [next] { next_screen = next; };
}

class DispatcherTest : public MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        screens.clear();
        ran.clear();
    }
    void pass() { dispatcher_pass(nullptr, run_stand_in); }
    // Setting next_screen first discards whatever the previous pass chose, so a test can jump to a
    // screen without a route leading there.
    void pass_from(int screen) {
        next_screen = screen;
        pass();
    }
    // Index 0 is the pair put aside last. Each pair is the screen number, then its remaining
    // lifetime.
    std::vector<std::pair<int, int>> queue() const {
        std::vector<std::pair<int, int>> pairs;
        for (int i = 0; i < 5; ++i) pairs.emplace_back(wait_array[i], wait_lifetimes[i]);
        return pairs;
    }
    const std::vector<std::pair<int, int>> fillers{{1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}};
};

TEST_F(DispatcherTest, PowerOnQueueHoldsFillersAndZeroLeadsToTheStartMenu) {
    EXPECT_EQ(queue(), fillers);
    screens[1] = goes_to(1);
    pass_from(0);
    EXPECT_EQ(ran, std::vector<int>{1});
    EXPECT_EQ(queue(), fillers);
}

TEST_F(DispatcherTest, PutAsideScreenComesBackAfterTheRouteAndTheQueueEmpties) {
    screens[1] = [] {
        wait(5, 15);
        next_screen = 2;
    };
    screens[2] = goes_to(4);
    screens[4] = goes_to(0);
    screens[5] = goes_to(5);
    pass_from(1);
    // The pass that puts a screen aside already ages it: 15 has become 14 here.
    EXPECT_EQ(queue()[0], std::make_pair(5, 14));
    // These three passes run 2, 4 and 5. Screen 4 leaves 0, and the pass after it takes 5 from the
    // queue.
    pass();
    pass();
    pass();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 4, 5}));
    EXPECT_EQ(queue(), fillers);
}

TEST_F(DispatcherTest, LifetimeOneExpiresInThePassThatPutItAside) {
    screens[7] = [] {
        wait(12, 1);
        next_screen = 0;
    };
    screens[12] = goes_to(12);
    screens[13] = goes_to(13);
    // Put aside before the pass, so that 12 lands in front of it and the pass ages the queue {12,
    // 1}, {13, 10}.
    wait(13, 10);
    pass_from(7);
    // 12 reached 0 and was removed; 13 moved forward into its place and was not aged.
    EXPECT_EQ(queue()[0], std::make_pair(13, 10));
    // Screen 7 left 0, so this pass takes the front of the queue, which is 13 now that 12 has
    // expired.
    pass();
    EXPECT_EQ(ran.back(), 13);
}

TEST_F(DispatcherTest, LifetimesAgeEveryPassExceptWhenThePairMovesForward) {
    screens[1] = goes_to(1);
    wait(30, 5);
    // The later wait goes to the front: {20, 1}, {30, 5}. The first pass expires 20 and moves 30
    // forward with its 5 untouched.
    wait(20, 1);
    pass_from(1);
    EXPECT_EQ(queue()[0], std::make_pair(30, 5));
    pass();
    EXPECT_EQ(queue()[0], std::make_pair(30, 4));
    // From 4 the lifetime goes 3, 2, 1, 0, and at 0 the pair gives way to a filler.
    for (int i = 0; i < 4; ++i) pass();
    EXPECT_EQ(queue(), fillers);
}

TEST_F(DispatcherTest, SixthWaitPushesTheOldestOff) {
    // No pass runs between these calls, so the lifetimes stay at 50. The sixth call drops 11,
    // which had reached the last slot.
    for (int screen = 11; screen <= 16; ++screen) wait(screen, 50);
    EXPECT_EQ(queue(),
              (std::vector<std::pair<int, int>>{{16, 50}, {15, 50}, {14, 50}, {13, 50}, {12, 50}}));
}

TEST_F(DispatcherTest, WaitRemoveShiftsAndRefillsTheEnd) {
    for (int screen = 11; screen <= 15; ++screen) wait(screen, 50);
    // The argument is a slot, not a screen number: the queue runs 15, 14, 13, 12, 11, so slot 1
    // removes 14.
    wait_remove(1);
    EXPECT_EQ(queue(),
              (std::vector<std::pair<int, int>>{{15, 50}, {13, 50}, {12, 50}, {11, 50}, {1, 0}}));
}

// A forced transition overrides whatever the finishing screen chose, 0 and 100 included.
TEST_F(DispatcherTest, ForcedTransitionOverridesAnyChoice) {
    for (int chosen : {0, 4, 100, 102, 3}) {
        SCOPED_TRACE(chosen);
        screens[2] = goes_to(chosen);
        // Armed anew for each choice, because firing sets force_from back to 0.
        force(2, 50, 5);
        pass_from(2);
        EXPECT_EQ(next_screen, 50);
        EXPECT_EQ(force_from, 0);
    }
}

TEST_F(DispatcherTest, ForcedTransitionFiresWithinItsLifeOnlyAndOnce) {
    screens[1] = goes_to(2);
    screens[2] = goes_to(4);
    screens[4] = goes_to(1);
    screens[9] = goes_to(9);
    // Armed by screen 1; screen 2 runs in the fourth pass after it: still within a life of 5.
    screens[8] = [] {
        force(2, 50, 5);
        next_screen = 9;
    };
    // Screen 8 arms the transition in this pass. The passes after it run 9, 9, 1 and 2, so screen
    // 2 finishes in the fourth.
    pass_from(8);
    pass();
    pass();
    next_screen = 1;
    pass();
    EXPECT_EQ(next_screen, 2);
    pass();
    EXPECT_EQ(next_screen, 50);
    // Fired once: screen 2 behaves normally afterwards.
    pass_from(2);
    EXPECT_EQ(next_screen, 4);
}

TEST_F(DispatcherTest, ForcedTransitionLapsesAfterItsLife) {
    screens[9] = goes_to(9);
    screens[2] = goes_to(4);
    screens[8] = [] {
        force(2, 50, 2);
        next_screen = 9;
    };
    pass_from(8);
    pass();
    pass();
    // Two passes of screen 9 have used up the life of 2, which disarms the transition although
    // screen 2 never ran.
    EXPECT_EQ(force_from, 0);
    pass_from(2);
    EXPECT_EQ(next_screen, 4);
}

// With life L the transition can still fire when its screen finishes in the L-th pass after the
// arming pass, and no longer in the pass after that.
TEST_F(DispatcherTest, ForcedTransitionFiresInTheLastPassOfItsLifeAndNotAfter) {
    screens[2] = goes_to(4);
    screens[9] = goes_to(9);
    for (int life : {1, 2, 5}) {
        for (int finishing_pass : {life, life + 1}) {
            SCOPED_TRACE("life " + std::to_string(life) + ", screen 2 in pass " +
                         std::to_string(finishing_pass));
            screens[8] = [life] {
                force(2, 50, life);
                next_screen = 9;
            };
            pass_from(8);
            // Screen 9 fills the passes before the finishing one. With life 2 and finishing pass 3
            // it runs twice, then screen 2 finishes one pass too late and 4 stands; with finishing
            // pass 1 the loop does not run.
            for (int pass_number = 1; pass_number < finishing_pass; ++pass_number) pass();
            pass_from(2);
            EXPECT_EQ(next_screen, finishing_pass == life ? 50 : 4);
        }
    }
}

TEST_F(DispatcherTest, UnknownScreenRunsNothingAgesTheQueueAndLeadsToTheStartMenu) {
    screens[1] = goes_to(1);
    wait(5, 3);
    force(9, 10, 1);
    pass_from(3);
    EXPECT_TRUE(ran.empty());
    // The start menu is chosen although screen 5 is waiting: an unknown screen does not draw on
    // the queue.
    EXPECT_EQ(next_screen, 1);
    EXPECT_EQ(machine->console.text(), "no screen 3: back to the start menu\n");
    EXPECT_EQ(queue()[0], std::make_pair(5, 2));
    EXPECT_EQ(force_life, 0);
    pass();
    EXPECT_EQ(ran, std::vector<int>{1});
}

TEST_F(DispatcherTest, ChangingTheCropClearsTheWorkingProgram) {
    screens[2] = [] {
        current_crop_number = 3;
        next_screen = 4;
    };
    screens[4] = [] {
        current_crop_number = 3;
        next_screen = 4;
    };
    current_crop_number = 3;
    program[0][0] = 10;
    program[29][1] = 7;
    pass_from(4);  // same crop: the program stays
    EXPECT_EQ(program[0][0], 10);
    // Set between passes, so that screen 2 changes the crop from 1 to 3 while it runs. Left at 3,
    // it would be the same crop again and the program would stay.
    current_crop_number = 1;
    pass_from(2);
    EXPECT_EQ(program[0][0], 0);
    EXPECT_EQ(program[29][1], 0);
}

TEST_F(DispatcherTest, EscapeFlagIsResetBeforeEveryScreen) {
    char seen = 0;
    screens[5] = [&seen] {
        seen = escape_flag;
        next_screen = 5;
    };
    escape_flag = 'E';
    pass_from(5);
    EXPECT_EQ(seen, 'N');
}

}  // namespace
