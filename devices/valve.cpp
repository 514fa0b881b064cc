#include "core/state.h"
#include "devices/ctcard.h"
#include "platform/platform.h"

namespace {
constexpr float pulse_seconds = 0.75f;
constexpr float ticks_per_second = 18.2f;

float now_seconds() {
    return static_cast<float>(dos::clock_ticks()) / ticks_per_second;
}

void set_coils(int coil_bits) {
    port_c_control_word = (port_c_control_word & ~(open_coil_bit | close_coil_bit)) | coil_bits;
    write_port_c();
}
}  // namespace

// The valve's position is not sensed: driving it closed for a full second is the only way to
// know where it is.
void valve::init() {
    solenoid_time = pulse_seconds;
    state = 'c';
    set_coils(close_coil_bit);
    dos::sleep_s(1);
    set_coils(0);
}

void valve::open() {
    cycle_end = now_seconds() + solenoid_time;
    state = 'p';
    set_coils(open_coil_bit);
}

void valve::close() {
    cycle_end = now_seconds() + solenoid_time;
    state = 'l';
    set_coils(close_coil_bit);
}

void valve::run() {
    if (state == 'p' && cycle_end < now_seconds()) {
        state = 'o';
        set_coils(0);
    }
    if (state == 'l' && cycle_end < now_seconds()) {
        state = 'c';
        set_coils(0);
    }
}

char valve::get_state() {
    return state;
}
