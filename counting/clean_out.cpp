// Clean-out between seed lots: the three procedures (minimal automatic, a valve stroke, manual
// cleaning) and the menu they all end in, which waits with the feed running for the next seed
// lot and restarts the program on its third seed. From the menu the report line of the lot
// just finished goes to the PC, on key '6' or on the PC's query.
#include <cstdio>
#include <string>

#include "console/keypad.h"
#include "console/scr4x40.h"
#include "core/screen_table.h"
#include "core/state.h"
#include "counting/batch_run.h"
#include "counting/endcalc.h"
#include "counting/feed_speed.h"
#include "counting/lot_report.h"
#include "counting/short_message.h"
#include "devices/ctcard.h"
#include "platform/platform.h"
#include "remote/s_comm.h"

namespace {

// Seeds of the next lot that restart the program.
constexpr long restart_seeds = 3;
using program_column::packages;
using program_column::seeds;

void close_valve_fully() {
    vlv.close();
    while (vlv.get_state() != 'c') vlv.run();
}

void leave_for_paused_menu() {
    next_screen = screen::counting_paused;
    mode = run_state::start;
    fdr.motor_stop();
    char_entered = 'x';
}

bool menu_key(cSerial_Comm* COM) {
    switch (char_entered) {
        case '1':
            mode = run_state::manual_clean;
            suppress_count = 'n';
            char_entered = 'x';
            return true;
        case '2':
            leave_for_paused_menu();
            suppress_count = 'n';
            Interrup_disable();
            return false;
        case '3':
            change_run_speeds(faster_step);
            return true;
        case '4':
            change_run_speeds(slower_step);
            return true;
        case '5':
            // The feed runs on while the percentage is entered.
            next_screen = screen::count_percentage;
            mode = run_state::clean_out_menu;
            suppress_count = 'n';
            char_entered = 'x';
            Interrup_disable();
            return false;
        case '6':
            send_lot_report(COM);
            return true;
        default:
            return true;
    }
}

void toggle_valve() {
    d.rc(3, 3);
    if (vlv.get_state() == 'o') {
        d.print("Open ");
        vlv.close();
    } else {
        d.print("Close");
        vlv.open();
    }
    char_entered = 'x';
}

void toggle_feed() {
    d.rc(3, 18);
    if (fdr.feeder_running()) {
        d.print("Start");
        fdr.motor_stop();
    } else {
        d.print("Stop ");
        fdr.motor_start();
    }
    char_entered = 'x';
}

}  // namespace

void send_lot_report(cSerial_Comm* COM) {
    std::string line = std::to_string(iBatchNo);
    for (int step = 0; step < iBatchNo && step < program_lines; ++step) {
        line += ',' + std::to_string(program[step][packages]);
        line += ',' + std::to_string(program[step][seeds]);
    }
    line += ',' + std::to_string(last_count) + "\n\r";
    COM->Send_Str1(line.c_str(), static_cast<int>(line.size()) + 1);
    char length_line[40];
    std::snprintf(length_line, sizeof length_line, "No of Character %d\n",
                  static_cast<int>(line.size()));
    dos::console_write(length_line);
    dos::console_write(line.c_str());
}

void answer_lot_query(cSerial_Comm* COM) {
    char text[short_message_length + 1];
    if (take_short_message(text, sizeof text) && is_short_message(text, "cqy"))
        send_lot_report(COM);
}

pass_end clean_out_menu(cSerial_Comm*) {
    Interrup_enable();
    high_feed();
    ctr.clear();
    d.clear_topline();
    suppress_count = 'y';
    d.rc(2, 1);
    d.print("1-More cleaning. 2-Quit or change    ");
    d.rc(3, 1);
    d.print("settings. 3-Faster. 4-Slower.");
    d.rc(4, 1);
    d.print("5-Adjust count on next lot. 6-Output");
    mode = run_state::next_lot_wait;
    d.set_topflag(1);
    return pass_end::next_pass;
}

// The seeds already counted belong to the first packet of the new lot. The program restarts
// only once the end valve reads empty: a dump container just taken away is still reported for
// a moment, and the run would take its lowering for the first packet being taken out and open
// the valve onto that packet the moment it is complete.
pass_end next_lot_wait(cSerial_Comm* COM) {
    answer_lot_query(COM);
    seed_limit = adjusted_seed_limit(program_line);
    manual_count_limit = seed_limit;
    if (count >= restart_seeds && new_end_valve_state == 0) {
        mode = run_state::hold_next_packet;
        suppress_count = 'n';
        show_run_screen();
    }
    return menu_key(COM) ? pass_end::next_pass : pass_end::leave;
}

// One full stroke of the valve shakes out what is left in it.
pass_end valve_stroke_clean(cSerial_Comm*) {
    d.clear();
    ctr.clear();
    d.print("count:");
    d.rc(2, 1);
    d.print("Cleaning.  Please wait");
    close_valve_fully();
    open_valve_fully();
    high_feed();
    ctr.clear();
    d.clear();
    suppress_count = 'y';
    d.print("count:");
    d.print("Load seed lot to re-start program.");
    d.rc(2, 1);
    d.print("1 - more cleaning  2 - quit or");
    d.rc(3, 1);
    d.print("change settings 6 - Output");
    mode = run_state::next_lot_wait;
    return pass_end::next_pass;
}

pass_end manual_clean(cSerial_Comm* COM) {
    answer_lot_query(COM);
    d.clear();
    d.print("count:");
    d.rc(2, 1);
    d.print("Clean out for next seed lot.");
    d.rc(3, 1);
    d.print("1:Close valve  2:Stop  feed");
    d.rc(4, 1);
    d.print("3:Quit  Enter:Done cleaning");
    clean_out_feed();
    fdr.motor_start();
    vlv.open();
    last_count_on_display = -1;
    mode = run_state::manual_cleaning;
    return pass_end::next_pass;
}

pass_end manual_cleaning(cSerial_Comm*) {
    switch (char_entered) {
        case '1':
            toggle_valve();
            break;
        case '2':
            toggle_feed();
            break;
        case '3':
            leave_for_paused_menu();
            Interrup_disable();
            return pass_end::leave;
        case 'n':
            mode = run_state::clean_out_menu;
            char_entered = 'x';
            vlv.open();
            Interrup_disable();
            break;
        default:
            break;
    }
    return pass_end::next_pass;
}
