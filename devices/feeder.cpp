#include "core/int16.h"
#include "core/state.h"
#include "devices/ctcard.h"
#include "platform/platform.h"

namespace {
// Timer control words: counter 0, low byte then high byte, square wave, binary.
constexpr std::uint8_t square_wave_word = 0x36;
// Port A input, port C upper half input, port B output, port C lower half output; mode 0.
constexpr std::uint8_t ppi_mode_word = 0x98;
constexpr std::uint8_t port_b_idle = 0xFF;
constexpr int fixed_timer_period = 1000;
}  // namespace

feeder::feeder() {
    dos::outportb(fixed_timer_control, square_wave_word);
    dos::outportb(feed_timer_control, square_wave_word);
    dos::outportb(fixed_timer_count, fixed_timer_period & 0xFF);
    dos::outportb(fixed_timer_count, fixed_timer_period >> 8);
    dos::outportb(ppi_control, ppi_mode_word);
    dos::outportb(ppi_port_b, port_b_idle);
    state = 0;
}

// The feed timer counts 16 per unit of period, so its count is 3200 / speed.
void feeder::speed_set(float feed_period) {
    float increased_period = feed_period * 2.0f;
    int count_set = to_int16(truncate_to_long(increased_period * 8.0f));
    int msb = count_set / 256;
    int lsb = count_set - msb * 256;
    dos::outportb(feed_timer_count, static_cast<std::uint8_t>(lsb));
    dos::outportb(feed_timer_count, static_cast<std::uint8_t>(msb));
}

void feeder::motor_start() {
    port_c_control_word |= motor_bit;
    write_port_c();
    state = 1;
}

void feeder::motor_stop() {
    port_c_control_word &= ~motor_bit;
    write_port_c();
    state = 0;
}

int feeder::feeder_running() {
    return state;
}
