// The packet cycle of the batch run: each packet counted to its limit at high feed, then low
// feed, released through the valve once complete, and the next packet held in the closed valve
// until the operator has emptied the end valve.
#include <string>

#include "console/keypad.h"
#include "console/scr4x40.h"
#include "core/state.h"
#include "counting/batch_run.h"
#include "counting/endcalc.h"
#include "devices/ctcard.h"
#include "platform/platform.h"

namespace {

// Ticks ahead of the predicted end at which the feed stops (packet held in the valve) or
// slows (packet falling into the end valve), and the look-ahead that keeps the calculator
// learning at the low speed.
constexpr float stop_ahead_ticks = 40.0f;
constexpr float slow_ahead_ticks = 18.0f;
constexpr float low_feed_ticks = 30.0f;

char near_limit(long limit, float ahead, float speed) {
    return ttec.approach_limit(limit, ahead, speed, count, current_gate());
}

void trace_packet_released(const char* which) {
    const std::string line =
        std::string("\n") + which + " packets collected = " + std::to_string(packets_collected);
    dos::console_write(line.c_str());
}

}  // namespace

bool slowed_near(long limit) {
    if (near_limit(limit, slow_ahead_ticks, feed_speed) != 'y') return false;
    low_feed();
    return true;
}

void follow_at_low_feed(long limit) {
    near_limit(limit, low_feed_ticks, low_feed_speed);
}

// The emptied end valve takes the seeds the valve has held.
void release_held_packet(const char* which) {
    vlv.open();
    ++packets_collected;
    trace_packet_released(which);
    end_valve_state = 'C';
}

namespace {

// The step's last packet moves the run to the next line; past the last line the program ends
// (no packets, packet number 0).
void next_packet() {
    ++packet_count;
    if (packet_count <= packet_limit) return;
    packet_count = 1;
    ++program_line;
    step_load();
    if (packet_limit == 0) packet_count = 0;
}

}  // namespace

pass_end hold_next_packet(cSerial_Comm*) {
    if (end_valve_state == 'E') {
        show_run_screen();
        // A lowering held over from before the start (a container taken away just before a
        // menu) is the slide down: taken for a lifted slide, it would complete a slide cycle
        // at the first packet's end and open the valve onto that packet.
        const bool lifted = new_end_valve_state == 1 && !ev.lift_held_over();
        end_valve_state = lifted ? 'O' : 'C';
        mode = run_state::high_feed;
        return pass_end::next_pass;
    }
    if (slide_cycle_done()) {
        release_held_packet("1");
        show_run_screen();
        mode = run_state::high_feed;
    }
    if (near_limit(seed_limit, stop_ahead_ticks, feed_speed) == 'y') {
        fdr.motor_stop();
        mode = run_state::feed_stopped;
    }
    return pass_end::next_pass;
}

pass_end high_feed_state(cSerial_Comm*) {
    if (slowed_near(seed_limit)) mode = run_state::low_feed;
    return pass_end::next_pass;
}

// The operator was slow: the held packet may have gone over its limit while the feed stood.
// Emptying the end valve in time still saves it.
pass_end feed_stopped_state(cSerial_Comm*) {
    if (count > seed_limit) mode = run_state::over_limit_warning;
    if (slide_cycle_done()) {
        release_held_packet("2");
        fdr.motor_start();
        show_run_screen();
        mode = run_state::high_feed;
    }
    return pass_end::next_pass;
}

// The counter is cleared the moment the limit is counted: seeds counted during the valve
// delay are still falling into the open valve and belong to the next packet.
pass_end low_feed_state(cSerial_Comm*) {
    follow_at_low_feed(seed_limit);
    if (count < seed_limit) return pass_end::next_pass;
    ctr.clear();
    count = 0;
    next_packet();
    update_count();
    show_run_screen(2);
    valve_delay();
    vlv.close();
    if (packet_limit == 0) {
        end_of_lot();
        return pass_end::next_pass;
    }
    high_feed();
    mode = run_state::hold_next_packet;
    return pass_end::next_pass;
}
