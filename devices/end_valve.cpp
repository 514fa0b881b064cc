#include "devices/ctcard.h"
#include "platform/platform.h"

namespace {
constexpr int slide_sensor_shift = 4;
constexpr int remote_select_shift = 5;
// A new sensor level counts once it has held for more than this many ticks.
constexpr long debounce_ticks = 3;
// After the slide comes down the end valve is still reported open this many ticks.
constexpr long hold_ticks = 9;

int slide_sensor() {
    return (dos::inportb(ppi_port_c) & slide_sensor_bit) >> slide_sensor_shift;
}
}  // namespace

void end_valve::init() {
    raw_state = slide_sensor();
    last_raw_state = stable_state = raw_state;
    time_state_changed = dos::clock_ticks();
}

int end_valve::get_state() {
    raw_state = slide_sensor();
    if (raw_state != last_raw_state)
        time_state_changed = dos::clock_ticks();
    else if (dos::clock_ticks() > time_state_changed + debounce_ticks)
        stable_state = raw_state;
    last_raw_state = raw_state;
    if (last_stable_state == 1 && stable_state == 0)
        delay_end_time = dos::clock_ticks() + hold_ticks;
    last_stable_state = stable_state;
    last_reading = stable_state == 1 || dos::clock_ticks() < delay_end_time ? 1 : 0;
    return last_reading;
}

int end_valve::get_cportstate() {
    return (dos::inportb(ppi_port_c) & remote_select_bit) >> remote_select_shift;
}
