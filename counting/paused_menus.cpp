// The menus of a paused batch run: the paused-run menu (27), the seed-lot question (34), the
// other options (82) and the count percentage (81). Each draws once, takes one key or number
// and sets `mode` so that the run screen takes up the right state when it is entered again.
#include "console/keypad.h"
#include "console/page.h"
#include "console/scr4x40.h"
#include "core/dispatcher.h"
#include "core/screen_table.h"
#include "core/state.h"
#include "counting/batch_run.h"
#include "counting/endcalc.h"
#include "devices/ctcard.h"
#include "platform/platform.h"

namespace {

using program_column::packages;
using program_column::seeds;
// Screens before the return from the valve delay screen lapses.
constexpr int valve_delay_life = 3;

void clear_count() {
    count = 0;
    ctr.clear();
    last_count_on_display = -1;
}

// The rest of the lot goes into a dump container, then the clean-out follows.
void dump_seed_lot() {
    show_run_screen();
    clean_out_feed();
    fdr.motor_start();
    dump_display(1);
    dump_into_valve_start_time = dos::clock_ticks();
    program_line = 0;
    packet_limit = program[0][packages];
    seed_limit = program[0][seeds];
    mode = run_state::dump_asked;
    next_screen = screen::batch_run;
}

// The program starts again at step 1 (state 10) with the valve emptied.
void restart_without_dump() {
    empty_valve_into_container();
    next_screen = screen::batch_run;
    high_feed();
    fdr.motor_start();
}

}  // namespace

void s27() {
    draw_page("Counting paused. 1-Resume.", "2-Count packet manually.", "3-Re-start seed lot.",
              "4-Startup screen. 5-Other.");
    selection = kp.wait_char();
    switch (selection) {
        case '1':
            fdr.motor_start();
            next_screen = screen::batch_run;
            break;
        case 'e':
            next_screen = screen::batch_run;
            break;
        case '2':
            clear_count();
            next_screen = screen::manual_packet;
            mode = run_state::manual_packet_start;
            break;
        case '3':
            clear_count();
            packet_count = 1;
            packets_collected = 0;
            next_screen = screen::seed_lot_question;
            mode = run_state::start;
            break;
        case '4':
            next_screen = screen::save_before_leaving;
            program_line = 0;
            break;
        case '5':
            next_screen = screen::run_options;
            break;
        default:
            next_screen = screen::counting_paused;
            break;
    }
}

void s34() {
    draw_page("Do you want to dump out this seed lot?", "1-Yes", "2-No");
    selection = kp.wait_char();
    switch (selection) {
        case '1':
            dump_seed_lot();
            break;
        case '2':
            restart_without_dump();
            break;
        case 'e':
            next_screen = screen::batch_run;
            fdr.motor_start();
            break;
        default:
            next_screen = screen::seed_lot_question;
            break;
    }
}

void s82() {
    draw_page("1-Return to counting.", "2-Adjust count.", "3-Adjust valve delay for this crop");
    selection = kp.wait_char();
    switch (selection) {
        case '1':
            next_screen = screen::batch_run;
            break;
        case '2':
            next_screen = screen::count_percentage;
            break;
        case '3':
            next_screen = screen::crop_valve_delay;
            force(screen::crop_valve_delay, screen::run_options, valve_delay_life);
            break;
        case 'e':
            next_screen = screen::counting_paused;
            break;
        default:
            next_screen = screen::run_options;
            break;
    }
}

// An escaped entry gives back the offered percentage, unchanged.
void s81() {
    draw_page("Enter percentage to increase the count.");
    d.rc(2, 1);
    count_adjustment_percentage = kp.int_enter(count_adjustment_percentage, &d);
    next_screen = screen::batch_run;
    d.set_topflag(0);
}
