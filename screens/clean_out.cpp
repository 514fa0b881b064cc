// Screens 17, 18 and 72: cleaning the machine out by hand, with the valve and the feed motor
// under key control, and choosing how the batch run cleans out between seed lots.
#include "console/keypad.h"
#include "console/page.h"
#include "console/scr4x40.h"
#include "core/screen_table.h"
#include "core/state.h"
#include "counting/feed_speed.h"
#include "devices/ctcard.h"

namespace {

// The batch run cleans out at the same feed period.
constexpr int label_column = 5;
constexpr int valve_row = 2;
constexpr int motor_row = 3;

void print_label(int row, const char* label) {
    d.rc(row, label_column);
    d.print(label);
}

// Anything but closed (open, or still moving) counts as open: the label then offers "Close".
bool valve_closed() {
    return vlv.get_state() == 'c';
}

// The screen waits until the valve has reached the end it was sent to.
void move_valve_to(char end_state) {
    if (end_state == 'c')
        vlv.close();
    else
        vlv.open();
    do {
        vlv.run();
    } while (vlv.get_state() != end_state);
}

void toggle_valve() {
    if (valve_closed()) {
        print_label(valve_row, "Close");
        move_valve_to('o');
    } else {
        print_label(valve_row, "Open ");
        move_valve_to('c');
    }
}

void toggle_motor() {
    if (fdr.feeder_running()) {
        print_label(motor_row, "Start");
        fdr.motor_stop();
    } else {
        print_label(motor_row, "Stop ");
        fdr.motor_start();
    }
}

// Cleaning ends with the valve closed, the motor stopped and the count at zero.
void finish_cleaning() {
    move_valve_to('c');
    fdr.motor_stop();
    ctr.clear();
    count = 0;
}

}  // namespace

// Each label names what its key will do.
void s17() {
    draw_page("CLEAN OUT", "1 - Open  valve", "2 - Start motor", "3 - Done cleaning");
    fdr.speed_set(clean_out_period);
    if (!valve_closed()) print_label(valve_row, "Close");
    if (fdr.feeder_running()) print_label(motor_row, "Stop ");
    selection = kp.wait_char();
    next_screen = screen::clean_out;
    switch (selection) {
        case '1':
            toggle_valve();
            break;
        case '2':
            toggle_motor();
            break;
        case '3':
        case 'e':
            finish_cleaning();
            next_screen = screen::after_clean_out;
            break;
        default:
            break;
    }
}

// Leads on to the save question; when the clean-out came from totalizing, the forced
// transition armed there takes the start menu instead.
void s18() {
    next_screen = screen::save_before_leaving;
}

void s72() {
    program_settings_changed_flag = 'Y';
    draw_page("Select a method for cleaning out", "machine between seed lots.",
              "1-Minimal automatic.  2-Thorough", "automatic.  3-Manual");
    selection = kp.wait_char();
    switch (selection) {
        case '1':
        case '2':
        case '3':
            clean_out_procedure = selection;
            next_screen = screen::program_ready;
            break;
        case 'e':
            next_screen = screen::low_feed_speed;
            break;
        default:
            next_screen = screen::clean_out_method;
            break;
    }
}
