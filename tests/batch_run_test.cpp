// The batch run against the machine, on the test's thread: the step load's rounding, a whole
// lot with the simulated operator, and the states an operator cannot reach by the route.
#include "counting/batch_run.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/screen_table.h"
#include "core/state.h"
#include "counting/endcalc.h"
#include "counting/feed_speed.h"
#include "counting/lot_report.h"
#include "devices/ctcard.h"
#include "remote/s_comm.h"
#include "support/fixture.h"
#include "support/ticks.h"

namespace {

class BatchRunTest : public SerialLineTest {
  protected:
    void SetUp() override {
        SerialLineTest::SetUp();
        ev.init();
        ttec.init();
        std::strcpy(crop_names[0], "WHEAT");
        valve_delays[0] = 250;
        gate_settings[0] = 5;
        current_crop_number = 0;
        feed_speed = 50;
        low_feed_speed = 16;
        machine->set("seed_rate", 0.2);
    }
    // Runs the batch run until `key` (escape) is pressed `delay` from now.
    void run_until_key(sim::Nanos delay, char key = 'e') {
        press_after(delay, key);
        s26(COM.get());
    }
};

// The percentage is applied in the controller's extended precision and the result cut, so a
// packet can come out one seed short of the exact percentage, never over it.
TEST_F(BatchRunTest, StepLoadRaisesTheSeedsAsTheControllerRoundsThem) {
    struct Case {
        int seeds, percent, limit;
    };
    const Case cases[] = {{100, 5, 104}, {200, 5, 209}, {100, 6, 105}, {100, 10, 110},
                          {50, 3, 51},   {100, 0, 100}, {37, 0, 37}};
    for (const Case& c : cases) {
        program[2][0] = 4;
        program[2][1] = c.seeds;
        program_line = 2;
        count_adjustment_percentage = c.percent;
        step_load();
        EXPECT_EQ(seed_limit, c.limit) << c.seeds << " at " << c.percent << " %";
        EXPECT_EQ(manual_count_limit, c.limit);
        EXPECT_EQ(packet_limit, 4);
    }
}

// Both speeds change together and stay within 1 to 200; the timer follows the speed the feed
// runs at: the low one in state 60, the high one otherwise.
TEST_F(BatchRunTest, SpeedKeysChangeBothSpeedsWithinTheScale) {
    struct Case {
        int state;
        float high, low;
        double step;
        float new_high, new_low;
        int feed_count;
    };
    const Case cases[] = {
        {run_state::high_feed, 190, 60, faster_step, 200, 66, 16},
        {run_state::low_feed, 190, 60, faster_step, 200, 66, 48},
        {run_state::hold_next_packet, 50, 1.05f, slower_step, 45, 1, 71},
        {run_state::low_feed, 50, 1.05f, slower_step, 45, 1, 3200},
    };
    for (const Case& c : cases) {
        mode = c.state;
        feed_speed = c.high;
        low_feed_speed = c.low;
        program_settings_changed_flag = 'N';
        change_run_speeds(c.step);
        EXPECT_FLOAT_EQ(feed_speed, c.new_high) << c.state;
        EXPECT_FLOAT_EQ(low_feed_speed, c.new_low) << c.state;
        EXPECT_EQ(machine->card.feed_count(), c.feed_count) << c.state;
        EXPECT_EQ(program_settings_changed_flag, 'Y');
    }
}

// The keys multiply by the controller's 1.1 and 0.9 in its extended precision, so that a speed
// of 7 becomes the float nearest 7.7, not the one above it that the float 1.1 gives.
TEST_F(BatchRunTest, SpeedKeysMultiplyAsTheControllerDoes) {
    struct Case {
        float high, low;
        double step;
        float new_high, new_low;
    };
    const Case cases[] = {{7, 9, faster_step, 7.7f, 9.9f}, {9, 3, slower_step, 8.1f, 2.7f}};
    for (const Case& c : cases) {
        mode = run_state::high_feed;
        feed_speed = c.high;
        low_feed_speed = c.low;
        change_run_speeds(c.step);
        EXPECT_EQ(feed_speed, c.new_high) << c.high;
        EXPECT_EQ(low_feed_speed, c.new_low) << c.low;
    }
}

// At low feed a program packet and a manual packet alike keep the calculator learning the flow
// at the low speed. Four seeds a tick at speed 10 through gate 1 is learned as 0.4, four times
// the 0.1 it starts from: 30 seeds are then less than 18 ticks away.
TEST_F(BatchRunTest, LowFeedKeepsTheCalculatorLearning) {
    struct Case {
        const char* name;
        pass_end (*state)(cSerial_Comm*);
    };
    const Case cases[] = {{"program packet", low_feed_state}, {"manual packet", manual_low_feed}};
    for (const Case& c : cases) {
        ttec.init();
        gate_settings[0] = 1;
        low_feed_speed = 10;
        seed_limit = 30000;
        manual_count_limit = 30000;
        count = 0;
        long tick = dos::clock_ticks() + 10;
        for (int pass = 0; pass < 60; ++pass) {
            spend_to_tick(*machine, tick++);
            c.state(COM.get());
            count += 4;
        }
        spend_to_tick(*machine, tick);
        EXPECT_EQ(ttec.approach_limit(count + 30, 18.0f, 10.0f, count, 1), 'y') << c.name;
    }
}

// Resuming reloads the step the run stood at, not the first.
TEST_F(BatchRunTest, ResumeReloadsTheCurrentStep) {
    program[0][0] = 3;
    program[0][1] = 50;
    program[2][0] = 4;
    program[2][1] = 70;
    program_line = 2;
    count_adjustment_percentage = 10;
    mode = run_state::resume;
    run_until_key(300 * sim::ms);
    EXPECT_EQ(seed_limit, 77);
    EXPECT_EQ(packet_limit, 4);
    EXPECT_EQ(program_line, 2);
}

// A program that fills all 30 lines ends after the last one, as if a line of no packets
// followed; nothing past the table is read (the sanitizer build would say so).
TEST_F(BatchRunTest, AProgramOfThirtyFullLinesEndsAfterTheLast) {
    for (auto& line : program) {
        line[0] = 1;
        line[1] = 2;
    }
    machine->set("seed_rate", 0.05);  // 2.5 seeds a second at speed 50
    machine->seeds.load(100);
    machine->person.set_active(true);
    run_until_key(400 * sim::sec);
    const auto& packets = machine->seeds.packets();
    ASSERT_EQ(packets.size(), 31u);
    for (std::size_t i = 0; i < 30; ++i) EXPECT_EQ(packets[i], 2) << "packet " << i + 1;
    EXPECT_EQ(packets[30], 40);  // the dump
    EXPECT_EQ(iBatchNo, 30);
    EXPECT_EQ(program_line, 0);
    std::string report = "30";
    for (int line = 0; line < 30; ++line) report += ",1,2";
    report += ",40\n\r";
    send_lot_report(COM.get());
    machine->spend(50 * sim::ms);
    EXPECT_EQ(host, report + std::string(1, '\0'));
}

// The report line of the lot: the lines run with their stored seeds, the seeds dumped, LF CR
// and its NUL; on the console its length up to CR, then the line.
TEST_F(BatchRunTest, ReportLineListsTheLinesRunAndTheSeedsDumped) {
    program[0][0] = 10;
    program[0][1] = 50;
    program[1][0] = 5;
    program[1][1] = 100;
    program[2][0] = 7;
    program[2][1] = 9;
    iBatchNo = 2;
    last_count = 1234;
    count_adjustment_percentage = 10;
    send_lot_report(COM.get());
    machine->spend(50 * sim::ms);
    EXPECT_EQ(host, std::string("2,10,50,5,100,1234\n\r\0", 21));
    EXPECT_EQ(machine->console.text(), "No of Character 20\n2,10,50,5,100,1234\n\r");
}

TEST_F(BatchRunTest, AStateOutsideTheTableIsReportedAndTheProgramStartsAgain) {
    program[0][0] = 1;
    program[0][1] = 10;
    mode = 55;
    std::string shown;
    machine->clock.after(500 * sim::ms, [&] { shown = row(1); });
    press_after(600 * sim::ms, '7');
    std::string restarted;
    machine->clock.after(800 * sim::ms, [&] { restarted = row(4); });
    run_until_key(sim::sec);
    EXPECT_EQ(shown, "error. mode = 55");
    EXPECT_EQ(restarted, "1-Faster. 2-Slower. 3-More options");
    EXPECT_EQ(next_screen, screen::low_feed_speed);
    EXPECT_EQ(mode, run_state::start);
}

TEST_F(BatchRunTest, AFallingCountBlanksTheOldDigits) {
    seed_limit = 50;
    s26_display(seed_limit, 3, 1, 1);
    count = 1000;
    update_count();
    EXPECT_EQ(row(1), "count: 1000     limit: 50         %ADJ");
    count = 0;
    update_count();
    EXPECT_EQ(row(1), "count: 0        limit: 50         %ADJ");
    suppress_count = 'y';
    count = 7;
    update_count();
    EXPECT_EQ(row(1), "count: 0        limit: 50         %ADJ");
}

// The dump is checked every 72.8 ticks, cut to whole ticks, however long the controller has
// been running: past 2^22 ticks (some 64 hours) a float sum would round the tenths up.
TEST_F(BatchRunTest, DumpChecksFollowEvery72TicksAfterDaysOfRunning) {
    const long cases[] = {0, 1000, 1L << 22, (1L << 24) + 1, 1L << 30};
    for (const long now : cases) EXPECT_EQ(next_count_check(now), now + 72) << now;
}

// A negative valve delay (a damaged crops file) waits nothing instead of most of a minute.
TEST_F(BatchRunTest, ValveDelayWaitsTheCropsDelayAndNeverANegativeOne) {
    struct Case {
        int delay;
        sim::Nanos at_least, below;
    };
    const Case cases[] = {{250, 250 * sim::ms, 251 * sim::ms}, {0, 0, sim::ms}, {-5, 0, sim::ms}};
    for (const Case& c : cases) {
        valve_delays[0] = c.delay;
        const sim::Nanos start = machine->clock.now();
        valve_delay();
        const sim::Nanos waited = machine->clock.now() - start;
        EXPECT_GE(waited, c.at_least) << c.delay;
        EXPECT_LT(waited, c.below) << c.delay;
    }
}

// In state 50 the feed stands and the held packet may still grow: only a count past the limit
// is an over-count, and a slide cycle on the same pass still saves the packet.
TEST_F(BatchRunTest, FeedStoppedTakesOnlyACountPastTheLimitForAnOverCount) {
    struct Case {
        long count;
        char end_valve;  // 'O': the slide was lifted and is lowered on this pass
        int state;
    };
    const Case cases[] = {{19, 'C', run_state::feed_stopped},
                          {20, 'C', run_state::feed_stopped},
                          {21, 'C', run_state::over_limit_warning},
                          {21, 'O', run_state::high_feed}};
    for (const Case& c : cases) {
        mode = run_state::feed_stopped;
        seed_limit = 20;
        count = c.count;
        end_valve_state = c.end_valve;
        new_end_valve_state = 0;
        feed_stopped_state(COM.get());
        EXPECT_EQ(mode, c.state) << c.count << " " << c.end_valve;
    }
}

// The dump ends on the first check that finds no seed counted since the one before; the
// program's procedure names the clean-out that follows, and an unknown one keeps checking.
TEST_F(BatchRunTest, DumpEndsOnTheFirstIntervalWithoutASeed) {
    struct Case {
        char procedure;
        long seeds_since;
        int state;
    };
    const Case cases[] = {{'1', 0, run_state::clean_out_menu},
                          {'2', 0, run_state::valve_stroke_clean},
                          {'3', 0, run_state::manual_clean},
                          {'4', 0, run_state::dumping},
                          {'1', 1, run_state::dumping}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.procedure << " " << c.seeds_since);
        clean_out_procedure = c.procedure;
        count_adjustment_percentage = 10;
        mode = run_state::dumping;
        const long now = dos::clock_ticks() + 1;
        spend_to_tick(*machine, now);
        time_for_next_count_check = now + 72;
        last_count = count = 40;
        spend_to_tick(*machine, now + 71);
        dumping(COM.get());
        EXPECT_EQ(mode, run_state::dumping) << "a tick before the check";
        count += c.seeds_since;
        spend_to_tick(*machine, now + 72);
        dumping(COM.get());
        EXPECT_EQ(mode, c.state);
        EXPECT_EQ(last_count, count);
        EXPECT_EQ(time_for_next_count_check, now + 72 + 72);
        EXPECT_EQ(count_adjustment_percentage, c.seeds_since == 0 ? 0 : 10);
    }
}

// The dump feed waits 180 ticks for the container, then stands; the container lifting the
// slide starts it again and opens the valve.
TEST_F(BatchRunTest, DumpFeedStandsAfter180TicksUntilTheContainerLiftsTheSlide) {
    fdr.motor_start();
    const long start = dos::clock_ticks() + 1;
    spend_to_tick(*machine, start);
    dump_into_valve_start_time = start;
    mode = run_state::dump_feed;
    end_valve_state = 'R';
    new_end_valve_state = 0;
    spend_to_tick(*machine, start + 180);
    dump_feed(COM.get());
    EXPECT_EQ(mode, run_state::dump_feed);
    EXPECT_TRUE(machine->card.motor_on());
    spend_to_tick(*machine, start + 181);
    dump_feed(COM.get());
    EXPECT_EQ(mode, run_state::dump_feed_stopped);
    EXPECT_FALSE(machine->card.motor_on());
    dump_feed_stopped(COM.get());
    EXPECT_EQ(mode, run_state::dump_feed_stopped) << "no container yet";
    new_end_valve_state = 1;
    dump_feed_stopped(COM.get());
    EXPECT_EQ(mode, run_state::dumping);
    EXPECT_TRUE(machine->card.motor_on());
    EXPECT_TRUE(machine->card.open_coil());
    EXPECT_EQ(row(2), "Dumping.  Please wait.");
}

// The clean-out menu restarts the program on the third seed of the next lot, once the end
// valve reads empty (a container just taken away does not count as a packet taken out).
TEST_F(BatchRunTest, NextLotRestartsOnItsThirdSeedWithTheSlideDown) {
    struct Case {
        long count;
        int slide;
        int state;
    };
    const Case cases[] = {{2, 0, run_state::next_lot_wait},
                          {3, 1, run_state::next_lot_wait},
                          {3, 0, run_state::hold_next_packet}};
    program[0][0] = 2;
    program[0][1] = 50;
    program_line = 0;
    count_adjustment_percentage = 10;
    for (const Case& c : cases) {
        mode = run_state::next_lot_wait;
        count = c.count;
        new_end_valve_state = c.slide;
        char_entered = 'x';
        next_lot_wait(COM.get());
        EXPECT_EQ(mode, c.state) << c.count << " " << c.slide;
        EXPECT_EQ(seed_limit, 55) << "the adjustment is taken on each pass";
    }
}

// The over-limit choice: re-count, re-count at new speeds, or leave for the paused-run menu
// with the program to start again; other keys leave the warning standing.
TEST_F(BatchRunTest, OverLimitChoiceTakesItsThreeKeys) {
    struct Case {
        char key;
        int state;
        char adjust;
        int screen;
        pass_end end;
    };
    const Case cases[] = {
        {'1', run_state::empty_end_valve, 'n', screen::batch_run, pass_end::next_pass},
        {'2', run_state::empty_end_valve, 'y', screen::batch_run, pass_end::next_pass},
        {'3', run_state::start, 'n', screen::counting_paused, pass_end::leave},
        {'9', run_state::over_limit_choice, 'n', screen::batch_run, pass_end::next_pass},
    };
    for (const Case& c : cases) {
        mode = run_state::over_limit_choice;
        adjust_count_speeds = 'n';
        next_screen = screen::batch_run;
        suppress_count = 'y';
        char_entered = c.key;
        EXPECT_EQ(over_limit_choice(COM.get()), c.end) << c.key;
        EXPECT_EQ(mode, c.state) << c.key;
        EXPECT_EQ(adjust_count_speeds, c.adjust) << c.key;
        EXPECT_EQ(next_screen, c.screen) << c.key;
        EXPECT_EQ(suppress_count, c.key == '3' ? 'n' : 'y') << c.key;
    }
}

// Once the over-full packet is cleaned out, new speeds wanted send the run through both speed
// screens, and the low one hands back to the run for the re-count.
TEST_F(BatchRunTest, CleanedOverFullPacketGoesThroughTheSpeedScreensWhenAsked) {
    for (const char adjust : {'y', 'n'}) {
        mode = run_state::clean_over_full_packet;
        adjust_count_speeds = adjust;
        next_screen = screen::batch_run;
        force_from = force_to = force_life = 0;
        end_valve_state = 'O';
        new_end_valve_state = 0;
        const pass_end end = clean_over_full_packet(COM.get());
        EXPECT_EQ(mode, run_state::recount);
        EXPECT_EQ(end_valve_state, 'E');
        EXPECT_EQ(adjust_count_speeds, 'n');
        if (adjust == 'y') {
            EXPECT_EQ(end, pass_end::leave);
            EXPECT_EQ(next_screen, screen::high_feed_speed);
            EXPECT_EQ(force_from, screen::low_feed_speed);
            EXPECT_EQ(force_to, screen::batch_run);
            EXPECT_EQ(force_life, 4);
        } else {
            EXPECT_EQ(end, pass_end::next_pass);
            EXPECT_EQ(next_screen, screen::batch_run);
            EXPECT_EQ(force_from, 0);
        }
    }
}

// A manual packet is complete at its own limit: the feed stops and the valve closes on it.
TEST_F(BatchRunTest, ManualPacketStopsAtItsOwnLimit) {
    manual_count_limit = 20;
    seed_limit = 50;
    mode = run_state::manual_low_feed;
    fdr.motor_start();
    vlv.open();
    count = 19;
    manual_low_feed(COM.get());
    EXPECT_EQ(mode, run_state::manual_low_feed);
    EXPECT_TRUE(machine->card.motor_on());
    count = 20;
    manual_low_feed(COM.get());
    EXPECT_EQ(mode, run_state::sample_lift);
    EXPECT_FALSE(machine->card.motor_on());
    EXPECT_TRUE(machine->card.close_coil());
    EXPECT_EQ(suppress_count, 'y');
    EXPECT_EQ(row(1), "Sample readyClean out seeds !");
}

// After a manual packet the paused-run menu's escape goes back to the run with the feed
// standing: nothing is counted until the operator pauses again and resumes with '1'.
TEST_F(BatchRunTest, EscapeFromThePauseAfterAManualPacketLeavesTheMotorStopped) {
    program[0][0] = 3;
    program[0][1] = 50;
    step_load();
    machine->seeds.load(1000);
    mode = run_state::clean_lower;
    count = 20;
    suppress_count = 'y';
    EXPECT_EQ(clean_lower(COM.get()), pass_end::leave);
    EXPECT_EQ(mode, run_state::hold_next_packet);
    EXPECT_EQ(next_screen, screen::counting_paused);
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(machine->card.motor_on());
    press("e");
    s27();
    EXPECT_EQ(next_screen, screen::batch_run);
    EXPECT_FALSE(machine->card.motor_on());
    // Sampled every 100 ms: a motor started at any moment of the run shows.
    bool ran = false;
    for (int at = 1; at <= 40; ++at)
        machine->clock.after(at * 100 * sim::ms, [&] { ran = ran || machine->card.motor_on(); });
    run_until_key(4100 * sim::ms);
    EXPECT_FALSE(ran);
    EXPECT_EQ(machine->seeds.seeds_sensed(), 0);
    EXPECT_EQ(mode, run_state::start) << "left on the escape";
}

}  // namespace
