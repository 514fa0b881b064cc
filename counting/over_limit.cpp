// The over-limit warning: the feed stood while the operator was slow to empty the end valve,
// and seeds still on their way pushed the packet held in the valve over its limit. The
// over-full packet is released and cleaned out, the speeds may be lowered, and the same packet
// is counted again from zero.
#include "console/keypad.h"
#include "console/page.h"
#include "console/scr4x40.h"
#include "core/dispatcher.h"
#include "core/screen_table.h"
#include "core/state.h"
#include "counting/batch_run.h"
#include "counting/endcalc.h"
#include "devices/ctcard.h"

namespace {

// Passes through the speed screens before the forced return to the run lapses.
constexpr int speed_screens_life = 4;

void ask_to_move_out(const char* row1) {
    draw_page(row1, "Lift up the container slide...");
    mode = run_state::empty_end_valve;
    char_entered = 'x';
}

}  // namespace

pass_end over_limit_warning(cSerial_Comm*) {
    suppress_count = 'y';
    draw_page("Warning - Count went over limit.", "Turntable speed may be too high.",
              "1-Re-count last packet. 2-Change ", "speeds before re-count. 3-Exit.");
    mode = run_state::over_limit_choice;
    return pass_end::next_pass;
}

// The slide is not watched here: a packet taken out before the choice is not seen.
pass_end over_limit_choice(cSerial_Comm*) {
    switch (char_entered) {
        case '1':
            ask_to_move_out("Move out seeds in the container ");
            break;
        case '2':
            ask_to_move_out("Move out seed in the container ");
            adjust_count_speeds = 'y';
            break;
        case '3':
            mode = run_state::start;
            next_screen = screen::counting_paused;
            suppress_count = 'n';
            return pass_end::leave;
        default:
            break;
    }
    return pass_end::next_pass;
}

pass_end empty_end_valve(cSerial_Comm*) {
    if (!slide_cycle_done()) return pass_end::next_pass;
    release_held_packet("3");
    mode = run_state::clean_over_full_packet;
    draw_page("Seeds in the end valve is not good.", "It should be cleaned out.",
              "Lift up the container slide...");
    // A fresh opening pulse after the page is drawn.
    vlv.open();
    return pass_end::next_pass;
}

// With new speeds wanted, the speed screens come first; the low speed screen hands back to
// the run, which takes up the re-count.
pass_end clean_over_full_packet(cSerial_Comm*) {
    if (!slide_cycle_done()) return pass_end::next_pass;
    end_valve_state = 'E';
    mode = run_state::recount;
    if (adjust_count_speeds != 'y') return pass_end::next_pass;
    next_screen = screen::high_feed_speed;
    force(screen::low_feed_speed, screen::batch_run, speed_screens_life);
    adjust_count_speeds = 'n';
    return pass_end::leave;
}

pass_end recount(cSerial_Comm*) {
    draw_page("Last packet will be re-counted.", "Press any key.");
    kp.wait_char();
    high_feed();
    fdr.motor_start();
    ctr.clear();
    count = 0;
    suppress_count = 'n';
    show_run_screen();
    mode = run_state::hold_next_packet;
    return pass_end::next_pass;
}
