// A manual packet: one extra packet of any size counted during a paused run, with the same two
// speeds as a program packet, the sample taken out and the end valve cleaned, then back to the
// paused-run menu with the program as it was.
#include "console/keypad.h"
#include "console/page.h"
#include "console/scr4x40.h"
#include "core/screen_table.h"
#include "core/state.h"
#include "counting/batch_run.h"
#include "counting/endcalc.h"
#include "devices/ctcard.h"

namespace {

// The end valve as these states read it themselves, on top of the reading of every pass.
bool slide_reads(int level) {
    return ev.get_state() == level;
}

void wait_for_slide(int level) {
    while (ev.get_state() != level) {
    }
}

void ask_to_clean_out(const char* row1) {
    draw_page(row1, "Lift the container slide...");
}

}  // namespace

// The container under the slide takes what the valve held; the valve is then left open.
void empty_valve_into_container() {
    draw_page("Place container to empty valve.", "It must lift slider.");
    wait_for_slide(1);
    d.clear();
    open_valve_fully();
    draw_page("Valve clean.  Release slider.");
    wait_for_slide(0);
    end_valve_state = 'E';
}

void s33() {
    draw_page("Enter number of seeds in packet.");
    d.rc(2, 1);
    manual_count_limit = kp.int_enter(static_cast<int>(manual_count_limit), &d);
    if (escape_flag == 'E') {
        next_screen = screen::counting_paused;
        return;
    }
    empty_valve_into_container();
    next_screen = screen::batch_run;
    mode = run_state::manual_packet_start;
}

pass_end manual_packet_start(cSerial_Comm*) {
    draw_page("Count:", nullptr, "Counting manual packet.  Please wait");
    high_feed();
    fdr.motor_start();
    mode = run_state::manual_high_feed;
    return pass_end::next_pass;
}

pass_end manual_high_feed(cSerial_Comm*) {
    if (slowed_near(manual_count_limit)) mode = run_state::manual_low_feed;
    return pass_end::next_pass;
}

pass_end manual_low_feed(cSerial_Comm*) {
    follow_at_low_feed(manual_count_limit);
    if (count < manual_count_limit) return pass_end::next_pass;
    fdr.motor_stop();
    valve_delay();
    vlv.close();
    ask_to_clean_out("Sample readyClean out seeds !");
    suppress_count = 'y';
    mode = run_state::sample_lift;
    return pass_end::next_pass;
}

pass_end sample_lift(cSerial_Comm*) {
    if (slide_reads(1)) mode = run_state::sample_lower;
    return pass_end::next_pass;
}

// What was counted after the limit drops into the emptied end valve, to be cleaned out.
pass_end sample_lower(cSerial_Comm*) {
    if (!slide_reads(0)) return pass_end::next_pass;
    vlv.open();
    ask_to_clean_out("Clean out seeds !");
    mode = run_state::clean_lift;
    return pass_end::next_pass;
}

pass_end clean_lift(cSerial_Comm*) {
    if (slide_reads(1)) mode = run_state::clean_lower;
    return pass_end::next_pass;
}

// The program's packet is counted again from zero on resuming; the motor stays stopped.
pass_end clean_lower(cSerial_Comm*) {
    if (!slide_reads(0)) return pass_end::next_pass;
    end_valve_state = 'E';
    ctr.clear();
    suppress_count = 'n';
    count = 0;
    high_feed();
    mode = run_state::hold_next_packet;
    next_screen = screen::counting_paused;
    return pass_end::leave;
}
