// Screen 26, the batch run: the polling loop, the run keys, the run screen and the step load,
// and the states that start and resume the program. The loop stays in control until a state
// or a key names the next screen; `mode` then keeps where the run stood, for its return.
#include <algorithm>
#include <iterator>

#include "console/keypad.h"
#include "console/scr4x40.h"
#include "core/screen_table.h"
#include "core/state.h"
#include "counting/batch_run.h"
#include "counting/endcalc.h"
#include "counting/feed_speed.h"
#include "devices/ctcard.h"
#include "platform/platform.h"

namespace {

// States below this one count packets, and the run keys work in them.
constexpr int first_state_without_run_keys = 70;
using program_column::packages;
using program_column::seeds;

// The step's limits (the count adjustment may have changed), the feed at high speed, and on
// to the packet cycle.
void count_step() {
    step_load();
    high_feed();
    fdr.motor_start();
    show_run_screen();
    mode = run_state::hold_next_packet;
    char_entered = 'x';
}

pass_end start_program(cSerial_Comm*) {
    program_line = 0;
    count = 0;
    ctr.clear();
    count_step();
    end_valve_state = 'E';
    vlv.open();
    return pass_end::next_pass;
}

// Back from the paused-run menu: the count, the packet and the end valve as they were.
pass_end resume_program(cSerial_Comm*) {
    count_step();
    return pass_end::next_pass;
}

struct state_entry {
    int mode;
    pass_end (*work)(cSerial_Comm*);
};

constexpr state_entry states[] = {
    {run_state::start, start_program},
    {run_state::hold_next_packet, hold_next_packet},
    {run_state::high_feed, high_feed_state},
    {run_state::feed_stopped, feed_stopped_state},
    {run_state::low_feed, low_feed_state},
    {run_state::over_limit_warning, over_limit_warning},
    {run_state::over_limit_choice, over_limit_choice},
    {run_state::empty_end_valve, empty_end_valve},
    {run_state::clean_over_full_packet, clean_over_full_packet},
    {run_state::recount, recount},
    {run_state::dump_feed, dump_feed},
    {run_state::dump_feed_stopped, dump_feed_stopped},
    {run_state::dump_asked, dump_asked},
    {run_state::dumping, dumping},
    {run_state::clean_out_menu, clean_out_menu},
    {run_state::next_lot_wait, next_lot_wait},
    {run_state::valve_stroke_clean, valve_stroke_clean},
    {run_state::manual_clean, manual_clean},
    {run_state::manual_cleaning, manual_cleaning},
    {run_state::manual_packet_start, manual_packet_start},
    {run_state::manual_high_feed, manual_high_feed},
    {run_state::manual_low_feed, manual_low_feed},
    {run_state::sample_lift, sample_lift},
    {run_state::sample_lower, sample_lower},
    {run_state::clean_lift, clean_lift},
    {run_state::clean_lower, clean_lower},
    {run_state::resume, resume_program},
};

// A state outside the table is reported, and the program starts again from its first step.
pass_end unknown_state(cSerial_Comm*) {
    d.clear();
    d.print("error. mode = ");
    d.print(mode);
    kp.wait_char();
    mode = run_state::start;
    return pass_end::next_pass;
}

pass_end work_of_state(cSerial_Comm* COM) {
    auto found = std::find_if(std::begin(states), std::end(states),
                              [](const state_entry& e) { return e.mode == mode; });
    return found == std::end(states) ? unknown_state(COM) : found->work(COM);
}

// The keys of the counting states; false when the key leaves the screen.
bool run_key() {
    switch (char_entered) {
        case '1':
            change_run_speeds(faster_step);
            return true;
        case '2':
            change_run_speeds(slower_step);
            return true;
        case '3':
            next_screen = screen::counting_paused;
            char_entered = 'x';
            fdr.motor_stop();
            mode = run_state::resume;
            return false;
        default:
            return true;
    }
}

void leave_on_escape() {
    next_screen = screen::low_feed_speed;
    char_entered = 'x';
    fdr.motor_stop();
    mode = run_state::start;
    suppress_count = 'n';
}

// The inputs every pass reads, in this order, before any state acts.
void poll_inputs() {
    vlv.run();
    count = ctr.read();
    update_count();
    new_end_valve_state = ev.get_state();
    char_entered = kp.get_char();
}

}  // namespace

void s26(cSerial_Comm* COM) {
    for (;;) {
        poll_inputs();
        if (char_entered == 'e') {
            leave_on_escape();
            return;
        }
        if (mode < first_state_without_run_keys && !run_key()) return;
        if (work_of_state(COM) == pass_end::leave) return;
    }
}

void s26_display(long shown_seed_limit, int shown_packet_limit, int shown_packet_count, int code) {
    last_count_on_display = -1;
    d.clear();
    d.print("count:          limit: ");
    d.print(shown_seed_limit);
    d.rc(1, 35);
    d.print("%ADJ");
    d.rc(2, 1);
    d.print("package: ");
    d.print(shown_packet_count);
    d.rc(2, 35);
    d.print(count_adjustment_percentage);
    d.rc(2, 17);
    d.print("limit: ");
    d.print(shown_packet_limit);
    d.rc(3, 1);
    d.print(code == 1 ? "                Prog. step:            "
                      : "Sample ready.   Prog. step:            ");
    d.rc(4, 1);
    d.print("1-Faster. 2-Slower. 3-More options");
    d.rc(3, 32);
    d.print(program_line + 1);
}

// Both speeds change together; the timer follows the speed the feed runs at now.
void change_run_speeds(double step) {
    feed_speed = stepped_speed(feed_speed, step);
    low_feed_speed = stepped_speed(low_feed_speed, step);
    if (step > 1.0f) {
        feed_speed = std::min(feed_speed, fastest);
        low_feed_speed = std::min(low_feed_speed, fastest);
    } else {
        feed_speed = std::max(feed_speed, slowest);
        low_feed_speed = std::max(low_feed_speed, slowest);
    }
    if (mode == run_state::low_feed)
        low_feed();
    else
        high_feed();
    program_settings_changed_flag = 'Y';
    char_entered = 'x';
}

void show_run_screen(int code) {
    s26_display(seed_limit, packet_limit, packet_count, code);
}

void update_count() {
    if (suppress_count == 'y') return;
    if (count == last_count_on_display) return;
    if (last_count_on_display > count) {
        d.rc(1, 8);
        d.print("      ");
    }
    d.rc(1, 8);
    d.print(count);
    last_count_on_display = static_cast<int>(count);
}

void dump_display(char code) {
    d.clear();
    d.rc(2, 1);
    if (code == 1) {
        d.print("Place container for dumping.  It must");
        d.rc(3, 1);
        d.print("lift slide.");
    } else {
        d.print("Dumping.  Please wait.");
    }
}

// The adjustment is computed as the controller's floating-point unit does it: each of the
// division, the addition and the multiplication rounded to 64 significant bits, then cut to a
// whole number. 100 seeds at 5 % thus give 104, not 105, and a packet is never larger than
// the exact percentage allows.
int adjusted_seed_limit(int line) {
    const long double raise = count_adjustment_percentage / 100.0L;
    const long double factor = raise + 1;
    const long double limit = program[line][seeds] * factor;
    return static_cast<int>(limit);
}

// The table has 30 lines; a program that fills them all ends after the last, as if a line of
// no packets followed.
void step_load() {
    if (program_line >= program_lines) {
        packet_limit = 0;
        seed_limit = 0;
    } else {
        packet_limit = program[program_line][packages];
        seed_limit = adjusted_seed_limit(program_line);
    }
    manual_count_limit = seed_limit;
}

void high_feed() {
    fdr.speed_set(period_scale / feed_speed);
}

void low_feed() {
    fdr.speed_set(period_scale / low_feed_speed);
}

void clean_out_feed() {
    fdr.speed_set(clean_out_period);
}

// A negative delay (a damaged crops file) waits nothing rather than the better part of a
// minute that its unsigned reading would give.
void valve_delay() {
    const int delay = valve_delays[current_crop_number];
    if (delay > 0) dos::delay_ms(static_cast<unsigned>(delay));
}

int current_gate() {
    return gate_settings[current_crop_number];
}

void open_valve_fully() {
    vlv.open();
    while (vlv.get_state() != 'o') vlv.run();
}

bool slide_cycle_done() {
    if (end_valve_state == 'C' && new_end_valve_state == 1) end_valve_state = 'O';
    return end_valve_state == 'O' && new_end_valve_state == 0;
}
