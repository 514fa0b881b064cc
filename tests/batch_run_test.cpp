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

}  // namespace
