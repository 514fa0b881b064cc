// The program screens where a scenario cannot reach today or cannot show the fault: a save
// with no slot left, the questions before the start menu by flag and key, speeds typed past
// 16 bits, the high speed's bounds, an escape on the step grid, the whole numbers a save keeps of
// speeds changed during a run, and the counter card left at zero by the clean-out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/dispatcher.h"
#include "core/screen_table.h"
#include "core/state.h"
#include "counting/batch_run.h"
#include "devices/ctcard.h"
#include "support/fixture.h"
#include "support/program_table.h"

namespace {

void set_wheat() {
    std::memcpy(crop_names[0], "WHEAT", 5);
    current_crop_number = 0;
}

// Every slot holds a program of crop 0 with one step of `slot + 1` packages.
void fill_table() {
    for (int slot = 0; slot < program_slots; ++slot) {
        program_crops[slot] = 0;
        program_store[0][0][slot] = slot + 1;
        program_store[0][1][slot] = 10;
    }
}

class ProgramScreensTest : public MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        set_wheat();
        program[0][0] = 5;
        program[0][1] = 6;
        saved_flag = 'N';
    }
};

// With no slot free nothing is stored and no slot is touched; the operator is told once and
// the program stays in hand on the program-ready screen. The keys pressed are exactly those
// the screens wait for, so a message shown twice would wait past the time limit.
TEST_F(ProgramScreensTest, SaveWithNoSlotLeftStoresNothing) {
    struct full_case {
        const char* name;
        int slot_held;
        const char* keys;
    };
    const full_case cases[] = {
        {"no slot taken at the start menu", -1, "nn"},
        {"record new at the overwrite question", 3, "n2n"},
    };
    for (const full_case& c : cases) {
        SCOPED_TRACE(c.name);
        fill_table();
        const std::vector<int> before = program_table_values();
        current_program_number = c.slot_held;
        press(c.keys);
        s40();
        EXPECT_EQ(next_screen, screen::program_ready);
        EXPECT_EQ(row(1), "Too many programs. Press any key.");
        EXPECT_EQ(program_table_values(), before);
        EXPECT_EQ(current_program_number, -1);
        EXPECT_EQ(saved_flag, 'N');
        EXPECT_EQ(stored_file("programs"), "");
    }
}

// Speeds changed during a run can have fractions: the slot keeps them cut toward zero.
TEST_F(ProgramScreensTest, SaveKeepsWholeSpeedsAndRecordsTheSlot) {
    current_program_number = 4;
    feed_speed = 60.5f;
    low_feed_speed = 20.9f;
    clean_out_procedure = '3';
    wait(screen::batch_run, 5);
    press("n");
    s40();
    EXPECT_EQ(next_screen, screen::deferred);
    EXPECT_EQ(program_crops[4], 0);
    EXPECT_EQ(program_store[0][0][4], 5);
    EXPECT_EQ(program_store[0][1][4], 6);
    EXPECT_EQ(program_feed_speed[4], 60);
    EXPECT_EQ(program_low_feed_speed[4], 20);
    EXPECT_EQ(program_clean_out_procedure[4], '3');
    EXPECT_EQ(last_program, 4);
    EXPECT_EQ(saved_flag, 'Y');
    EXPECT_NE(stored_file("programs").find("\r\n0 5 6 0 0 "), std::string::npos);
    EXPECT_NE(stored_file("programs").find("  60 20 3\r\n"), std::string::npos);
}

struct leave_case {
    void (*screen_function)();
    char saved;
    char changed;
    const char* keys;
    int next;
    bool start_menu_put_aside;
};

// Screens 29 and 30: what the flags and each key lead to. Esc goes to the paused-run menu
// whichever screen came before.
TEST_F(ProgramScreensTest, QuestionsBeforeTheStartMenu) {
    const leave_case cases[] = {
        {s29, 'Y', 'N', "", screen::start_menu, false},
        {s29, 'Y', 'Y', "", screen::resave_settings, false},
        {s29, 'N', 'N', "1", screen::save_identifier, true},
        {s29, 'N', 'Y', "2", screen::start_menu, false},
        {s29, 'N', 'N', "e", screen::counting_paused, false},
        {s29, 'N', 'N', "9", screen::save_before_leaving, false},
        {s30, 'Y', 'Y', "1", screen::save_identifier, true},
        {s30, 'Y', 'Y', "2", screen::start_menu, false},
        {s30, 'Y', 'Y', "e", screen::counting_paused, false},
        {s30, 'Y', 'Y', "n", screen::resave_settings, false},
    };
    for (const leave_case& c : cases) {
        SCOPED_TRACE(std::string(c.screen_function == s29 ? "s29" : "s30") + " saved " + c.saved +
                     " changed " + c.changed + " keys " + c.keys);
        saved_flag = c.saved;
        program_settings_changed_flag = c.changed;
        wait_array[0] = screen::start_menu;
        wait_lifetimes[0] = 0;
        press(c.keys);
        c.screen_function();
        EXPECT_EQ(next_screen, c.next);
        EXPECT_EQ(wait_lifetimes[0], c.start_menu_put_aside ? 4 : 0);
        EXPECT_EQ(wait_array[0], screen::start_menu);
    }
}

// Screen 72 marks the settings changed as soon as it is shown, so Esc back to the low speed
// leaves the flag set and the procedure in force; only '1' to '3' choose one.
TEST_F(ProgramScreensTest, CleanOutMethodMarksTheSettingsChangedWhateverTheKey) {
    struct method_case {
        char key;
        char procedure;
        int next;
    };
    const method_case cases[] = {
        {'1', '1', screen::program_ready},    {'2', '2', screen::program_ready},
        {'3', '3', screen::program_ready},    {'e', '2', screen::low_feed_speed},
        {'4', '2', screen::clean_out_method},
    };
    for (const method_case& c : cases) {
        SCOPED_TRACE(std::string("key ") + c.key);
        clean_out_procedure = '2';
        program_settings_changed_flag = 'N';
        press(std::string(1, c.key));
        s72();
        EXPECT_EQ(next_screen, c.next);
        EXPECT_EQ(clean_out_procedure, c.procedure);
        EXPECT_EQ(program_settings_changed_flag, 'Y');
    }
}

// A program taken into use starts its run at the first step, whatever state an earlier run was
// left in when the operator went back to the startup screen (here a manual packet whose entry
// was escaped).
TEST_F(ProgramScreensTest, AProgramTakenIntoUseStartsItsRunAtTheFirstStep) {
    struct use_case {
        const char* what;
        void (*screen_function)();
    };
    const use_case cases[] = {{"last program", s13}, {"stored program", s50}, {"new program", s14}};
    fill_table();
    for (const use_case& c : cases) {
        SCOPED_TRACE(c.what);
        mode = run_state::manual_packet_start;
        current_program_number = 0;
        press("1");
        c.screen_function();
        EXPECT_EQ(mode, run_state::start);
    }
}

// A number typed past 32767 comes back negative from number entry: it is refused like 0.
TEST_F(ProgramScreensTest, SpeedsTypedPastSixteenBitsAreRefused) {
    feed_speed = 90.0f;
    press("40000n");
    s23();
    EXPECT_EQ(next_screen, screen::high_feed_speed);
    EXPECT_EQ(feed_speed, 50.0f);

    feed_speed = 90.0f;
    press("40000n");
    s24();
    EXPECT_EQ(next_screen, screen::low_feed_speed);
    EXPECT_EQ(low_feed_speed, 30.0f);
}

// The high speed takes 1 to 200; a speed outside them is refused and 50 is offered again.
TEST_F(ProgramScreensTest, HighSpeedTakesOneToTwoHundred) {
    struct speed_case {
        const char* keys;
        int next;
        float speed;
    };
    const speed_case cases[] = {
        {"1n", screen::low_feed_speed, 1.0f},
        {"200n", screen::low_feed_speed, 200.0f},
        {"0n", screen::high_feed_speed, 50.0f},
        {"201n", screen::high_feed_speed, 50.0f},
    };
    for (const speed_case& c : cases) {
        SCOPED_TRACE(c.keys);
        feed_speed = 90.0f;
        press(c.keys);
        s23();
        EXPECT_EQ(next_screen, c.next);
        EXPECT_EQ(feed_speed, c.speed);
    }
}

// An escape on the grid steps back one field and is then forgotten: Enter on the field stepped
// back to moves on again instead of taking the escape a second time.
TEST_F(ProgramScreensTest, GridEscapeStepsBackOnceOnly) {
    program[0][0] = 0;
    program[0][1] = 0;
    press("5nen7*");
    s16();
    EXPECT_EQ(next_screen, screen::high_feed_speed);
    EXPECT_EQ(program[0][0], 5);
    EXPECT_EQ(program[0][1], 7);
}

// Done cleaning leaves the valve closed, the motor stopped and the counter card at zero, so
// that the seeds swept out are not counted into the next run.
TEST_F(ProgramScreensTest, DoneCleaningLeavesTheCounterAtZero) {
    fdr.motor_stop();
    ctr.clear();
    for (int i = 0; i < 3; ++i) machine->card.seed_pulse();
    ctr.read();
    ASSERT_EQ(ctr.read(), 3);
    count = 3;
    fdr.motor_start();
    press("3");
    s17();
    EXPECT_EQ(next_screen, screen::after_clean_out);
    EXPECT_EQ(vlv.get_state(), 'c');
    EXPECT_EQ(fdr.feeder_running(), 0);
    EXPECT_EQ(count, 0);
    ctr.read();
    EXPECT_EQ(ctr.read(), 0);
}

}  // namespace
