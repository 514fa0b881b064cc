// The end of a seed lot: the last packet taken out, then the rest of the lot fed at the fixed
// clean-out speed into a dump container until no seed has been counted for about four
// seconds. The seeds dumped go into the report line of the clean-out menu.
#include "console/keypad.h"
#include "console/scr4x40.h"
#include "core/state.h"
#include "counting/batch_run.h"
#include "counting/endcalc.h"
#include "counting/lot_report.h"
#include "devices/ctcard.h"
#include "platform/platform.h"

namespace {

// The dump feed stops after this many ticks if no container has been placed.
constexpr long container_patience_ticks = 180;
constexpr unsigned lift_settle_ms = 200;

void start_dump_check() {
    time_for_next_count_check = next_count_check(dos::clock_ticks());
    last_count = count;
}

// The slide cycle of the dump: lowered after the last packet, then lifted by the container.
void watch_for_container() {
    if (slide_cycle_done()) {
        end_valve_state = 'R';
        dump_display(1);
    }
}

bool container_placed() {
    return end_valve_state == 'R' && new_end_valve_state == 1;
}

void start_dumping() {
    vlv.open();
    end_valve_state = 'D';
    dump_display(2);
    mode = run_state::dumping;
    start_dump_check();
}

// The escape key ends the wait for the lift (and so the wait for the lowering too); it does
// not leave the screen.
void wait_for_last_packet_out() {
    do {
        new_end_valve_state = ev.get_state();
        char_entered = kp.get_char();
        if (char_entered == 'e') break;
        vlv.run();
    } while (new_end_valve_state != 1);
    if (new_end_valve_state == 1) dos::delay_ms(lift_settle_ms);
    show_run_screen();
    end_valve_state = 'O';
    do {
        new_end_valve_state = ev.get_state();
        if (char_entered == 'e') break;
        vlv.run();
    } while (new_end_valve_state != 0);
}

// The state that begins the program's clean-out procedure; 0 for an unknown procedure.
int clean_out_state() {
    switch (clean_out_procedure) {
        case '1':
            return run_state::clean_out_menu;
        case '2':
            return run_state::valve_stroke_clean;
        case '3':
            return run_state::manual_clean;
        default:
            return 0;
    }
}

}  // namespace

// The dump is over after an interval of 72.8 ticks without a seed counted. The sum is taken in
// double, so that after days of running (a float holds whole ticks only up to 2^24, and tenths
// only far below that) the interval still comes out 72 ticks.
long next_count_check(long now) {
    constexpr double dump_check_ticks = 72.8;
    return static_cast<long>(static_cast<double>(now) + dump_check_ticks);
}

void end_of_lot() {
    fdr.motor_stop();
    wait_for_last_packet_out();
    vlv.open();
    iBatchNo = program_line;
    clean_out_feed();
    fdr.motor_start();
    dump_into_valve_start_time = dos::clock_ticks();
    program_line = 0;
    step_load();
    mode = run_state::dump_feed;
    packet_count = 1;
}

pass_end dump_feed(cSerial_Comm*) {
    if (dos::clock_ticks() - dump_into_valve_start_time > container_patience_ticks) {
        fdr.motor_stop();
        mode = run_state::dump_feed_stopped;
    }
    watch_for_container();
    if (container_placed()) start_dumping();
    return pass_end::next_pass;
}

pass_end dump_feed_stopped(cSerial_Comm*) {
    watch_for_container();
    if (container_placed()) {
        fdr.motor_start();
        start_dumping();
    }
    return pass_end::next_pass;
}

// The valve opens at once, but the lot is not over until the dump container has lifted the
// slide: seeds that lie in the end valve meanwhile would otherwise wait there for the next
// lot's first packet (the lot being short of seeds, the dump can go quiet before a slow
// operator has brought the container).
pass_end dump_asked(cSerial_Comm*) {
    start_dump_check();
    mode = run_state::dumping;
    end_valve_state = 'R';
    vlv.open();
    return pass_end::next_pass;
}

// The end valve was not read in the menus: a reading left from a lowering before the pause
// is no container.
bool container_placed_after_pause() {
    return new_end_valve_state == 1 && !ev.lift_held_over();
}

// A clean-out procedure other than '1', '2' or '3' keeps the run here, checking on.
pass_end dumping(cSerial_Comm*) {
    if (end_valve_state == 'R') {
        if (container_placed_after_pause()) {
            end_valve_state = 'D';
            dump_display(2);
            start_dump_check();
        }
        return pass_end::next_pass;
    }
    if (dos::clock_ticks() < time_for_next_count_check) return pass_end::next_pass;
    if (count == last_count) {
        end_valve_state = 'E';
        packets_collected = 0;
        count_adjustment_percentage = 0;
        if (const int next = clean_out_state(); next != 0) mode = next;
    }
    start_dump_check();
    return pass_end::next_pass;
}
