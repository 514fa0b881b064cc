// The menus of a paused batch run, each on its own: the keys of the paused-run menu, the
// seed-lot question, the other options and the count percentage, with what each leaves for the
// run screen to take up and what the machine does meanwhile.
#include <gtest/gtest.h>

#include "core/screen_table.h"
#include "core/state.h"
#include "counting/batch_run.h"
#include "devices/ctcard.h"
#include "support/fixture.h"

namespace {

using program_column::packages;
using program_column::seeds;

class RunMenusTest : public MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        vlv.init();
        ev.init();
        feed_speed = 50;
        low_feed_speed = 16;
        program[0][packages] = 3;
        program[0][seeds] = 50;
        program[1][packages] = 2;
        program[1][seeds] = 80;
        pause_run();
    }
    // Where a paused run stands: the feed stopped, 17 seeds of step 2 counted.
    void pause_run() {
        program_line = 1;
        count_adjustment_percentage = 10;
        step_load();
        mode = run_state::resume;
        fdr.motor_stop();
        ctr.clear();
        for (int seed = 0; seed < 17; ++seed) machine->card.seed_pulse();
        count = counter_reading();
        packet_count = 2;
        packets_collected = 4;
        last_count_on_display = 17;
    }
    // The counter as the program reads it: a byte is taken once two readings agree.
    static long counter_reading() {
        ctr.read();
        return ctr.read();
    }
    // The slide lifted `up` from now and lowered `down` from now, as an operator with a
    // container would.
    void slide_cycle_after(sim::Nanos up, sim::Nanos down) {
        machine->clock.after(up, [this] { machine->seeds.slide_up(); });
        machine->clock.after(down, [this] { machine->seeds.slide_down(); });
    }
};

TEST_F(RunMenusTest, PausedMenuKeys) {
    struct Case {
        char key;
        int screen;
        int state;
        bool motor;
        bool count_cleared;
        int packet;
        int collected;
        int line;
    };
    const Case cases[] = {
        {'1', screen::batch_run, run_state::resume, true, false, 2, 4, 1},
        {'e', screen::batch_run, run_state::resume, false, false, 2, 4, 1},
        {'2', screen::manual_packet, run_state::manual_packet_start, false, true, 2, 4, 1},
        {'3', screen::seed_lot_question, run_state::start, false, true, 1, 0, 1},
        {'4', screen::save_before_leaving, run_state::resume, false, false, 2, 4, 0},
        {'5', screen::run_options, run_state::resume, false, false, 2, 4, 1},
        {'9', screen::counting_paused, run_state::resume, false, false, 2, 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        pause_run();
        press(std::string(1, c.key));
        s27();
        EXPECT_EQ(row(1), "Counting paused. 1-Resume.");
        EXPECT_EQ(row(4), "4-Startup screen. 5-Other.");
        EXPECT_EQ(next_screen, c.screen);
        EXPECT_EQ(mode, c.state);
        EXPECT_EQ(machine->card.motor_on(), c.motor);
        EXPECT_EQ(count, c.count_cleared ? 0 : 17);
        EXPECT_EQ(last_count_on_display, c.count_cleared ? -1 : 17);
        EXPECT_EQ(packet_count, c.packet);
        EXPECT_EQ(packets_collected, c.collected);
        EXPECT_EQ(program_line, c.line);
        // The counter itself is cleared, not only the count the program holds.
        EXPECT_EQ(counter_reading(), c.count_cleared ? 0 : 17);
    }
}

// '1' dumps the rest of the lot: the feed at the clean-out speed, the container asked for, and
// the run to open the valve at once (state 99) with line 0's limits as stored.
TEST_F(RunMenusTest, SeedLotQuestionDumpsTheLot) {
    press("1");
    s34();
    EXPECT_EQ(next_screen, screen::batch_run);
    EXPECT_EQ(mode, run_state::dump_asked);
    EXPECT_TRUE(machine->card.motor_on());
    EXPECT_EQ(machine->card.feed_count(), 17);
    EXPECT_EQ(program_line, 0);
    EXPECT_EQ(packet_limit, 3);
    EXPECT_EQ(seed_limit, 50);
    EXPECT_EQ(row(2), "Place container for dumping.  It must");
    EXPECT_EQ(row(3), "lift slide.");
    EXPECT_EQ(dump_into_valve_start_time, dos::clock_ticks());
}

// '2' restarts without a dump: the valve is emptied into a container first, then the feed
// runs at the high speed for the program's first step.
TEST_F(RunMenusTest, SeedLotQuestionEmptiesTheValveToRestart) {
    mode = run_state::start;
    slide_cycle_after(2 * sim::sec, 5 * sim::sec);
    press("2");
    s34();
    EXPECT_GE(machine->clock.now(), 5 * sim::sec) << "waits for the slide to come down";
    EXPECT_TRUE(machine->seeds.valve_open());
    EXPECT_EQ(end_valve_state, 'E');
    EXPECT_EQ(next_screen, screen::batch_run);
    EXPECT_EQ(mode, run_state::start);
    EXPECT_TRUE(machine->card.motor_on());
    EXPECT_EQ(machine->card.feed_count(), 64);
}

TEST_F(RunMenusTest, SeedLotQuestionEscapeAndOtherKeys) {
    mode = run_state::start;
    press("7");
    s34();
    EXPECT_EQ(next_screen, screen::seed_lot_question);
    EXPECT_FALSE(machine->card.motor_on());
    press("e");
    s34();
    EXPECT_EQ(next_screen, screen::batch_run);
    EXPECT_EQ(mode, run_state::start);
    EXPECT_TRUE(machine->card.motor_on());
}

TEST_F(RunMenusTest, OtherOptionsKeys) {
    struct Case {
        char key;
        int screen;
        bool forced;
    };
    const Case cases[] = {{'1', screen::batch_run, false},
                          {'2', screen::count_percentage, false},
                          {'3', screen::crop_valve_delay, true},
                          {'e', screen::counting_paused, false},
                          {'8', screen::run_options, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        force_from = force_to = force_life = 0;
        press(std::string(1, c.key));
        s82();
        EXPECT_EQ(row(3), "3-Adjust valve delay for this crop");
        EXPECT_EQ(next_screen, c.screen);
        EXPECT_EQ(force_from, c.forced ? screen::crop_valve_delay : 0);
        EXPECT_EQ(force_to, c.forced ? screen::run_options : 0);
        EXPECT_EQ(force_life, c.forced ? 3 : 0);
        EXPECT_EQ(mode, run_state::resume);
        EXPECT_FALSE(machine->card.motor_on());
    }
}

// The percentage entered holds for the next step load; an escaped entry keeps the old one.
TEST_F(RunMenusTest, CountPercentageTakesTheEntryAndKeepsItOnEscape) {
    struct Case {
        const char* keys;
        int percent;
    };
    const Case cases[] = {{"25n", 25}, {"n", 10}, {"3e", 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        count_adjustment_percentage = 10;
        next_screen = screen::count_percentage;
        press(c.keys);
        s81();
        EXPECT_EQ(count_adjustment_percentage, c.percent);
        EXPECT_EQ(next_screen, screen::batch_run);
    }
    step_load();
    EXPECT_EQ(seed_limit, 88);
}

}  // namespace
