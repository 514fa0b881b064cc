#include "core/state.h"
#include "devices/ctcard.h"
#include "platform/platform.h"

namespace {
// Counter 0, low byte only, rate generator, binary.
constexpr std::uint8_t rate_generator_word = 0x14;
constexpr std::uint8_t port_b_idle = 0xFF;
constexpr std::uint8_t port_b_clear_pulse = 0xFE;
// The program reads only the low byte, whose 0 stands for a full turn of 256 seeds.
constexpr int counts_per_turn = 256;
}  // namespace

counter::counter() {
    dos::outportb(seed_timer_control, rate_generator_word);
    port_c_control_word = reload_bit;
    clear();
}

void counter::clear() {
    dos::outportb(seed_timer_count, 0);
    dos::outportb(ppi_port_b, port_b_clear_pulse);
    dos::outportb(ppi_port_b, port_b_idle);
    port_c_control_word &= ~reload_bit;
    write_port_c();
    port_c_control_word |= reload_bit;
    write_port_c();
    raw_count = counts_per_turn;
    count = counts_per_turn;
    last_raw_count = 0;
    cycle_count = 0;
    old_count = 0;
}

// A byte read while the count changes could be anything, so a reading is used only once the
// next one agrees with it.
long counter::read() {
    raw_count = dos::inportb(seed_timer_count);
    if (raw_count == last_raw_count) {
        old_count = count;
        count = raw_count == 0 ? counts_per_turn : raw_count;
        if (count > old_count) cycle_count += 1;
    }
    last_raw_count = raw_count;
    return cycle_count * counts_per_turn + (counts_per_turn - count);
}
