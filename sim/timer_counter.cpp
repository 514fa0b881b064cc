#include "sim/timer_counter.h"

namespace sim {

namespace {
constexpr int access_shift = 4;
constexpr std::uint8_t access_mask = 0x03;
constexpr int mode_shift = 1;
constexpr std::uint8_t mode_mask = 0x07;
constexpr std::uint8_t mode_alias_bit = 0x04;  // modes 6 and 7 are 2 and 3

std::uint32_t from_register(std::uint32_t value) {
    return value == 0 ? TimerCounter::full_count : value;
}
}  // namespace

void TimerCounter::control(std::uint8_t word) {
    auto access = static_cast<Access>((word >> access_shift) & access_mask);
    if (access == Access::latch) {
        // The latch command freezes the running count for reading and changes nothing else.
        if (!latched_) {
            latch_ = running_;
            latched_ = true;
            read_high_next_ = false;
        }
        return;
    }
    std::uint8_t mode = (word >> mode_shift) & mode_mask;
    if (mode > static_cast<std::uint8_t>(Mode::hardware_strobe)) mode &= ~mode_alias_bit;
    mode_ = static_cast<Mode>(mode);
    access_ = access;
    state_ = State::waiting_for_count;
    write_high_next_ = false;
    read_high_next_ = false;
    latched_ = false;
}

void TimerCounter::write(std::uint8_t byte) {
    std::uint32_t value = 0;
    switch (access_) {
        case Access::low_byte:
            value = byte;
            break;
        case Access::high_byte:
            value = static_cast<std::uint32_t>(byte) << 8;
            break;
        case Access::low_then_high:
            if (!write_high_next_) {
                pending_low_ = byte;
                write_high_next_ = true;
                return;
            }
            write_high_next_ = false;
            value = static_cast<std::uint32_t>(byte) << 8 | pending_low_;
            break;
        case Access::latch:
            return;
    }
    initial_ = from_register(value);
    // In the periodic modes a count written while counting takes effect at the next reload.
    if (state_ == State::waiting_for_count) load();
}

std::uint8_t TimerCounter::read() {
    std::uint32_t value = latched_ ? latch_ : running_;
    bool high = false;
    switch (access_) {
        case Access::low_byte:
        case Access::latch:
            latched_ = false;
            break;
        case Access::high_byte:
            high = true;
            latched_ = false;
            break;
        case Access::low_then_high:
            high = read_high_next_;
            read_high_next_ = !read_high_next_;
            if (high) latched_ = false;
            break;
    }
    return byte_of(value, high);
}

void TimerCounter::pulse() {
    if (state_ != State::counting || !gate_) return;
    bool periodic = mode_ == Mode::rate_generator || mode_ == Mode::square_wave;
    if (periodic && running_ == 1)
        running_ = initial_;  // the rate generator reloads after reaching 1
    else
        running_ = running_ == 1 ? full_count : running_ - 1;
}

void TimerCounter::set_gate(bool level) {
    bool rising = level && !gate_;
    gate_ = level;
    bool periodic = mode_ == Mode::rate_generator || mode_ == Mode::square_wave;
    if (rising && periodic && state_ == State::counting) load();
}

// The chip takes a new count in on the clock pulse after the write or the gate's rising edge.
// Here the counter's only clock is the seed pulses, and the program counts the first seed
// after a clear, so the count is taken in at once.
void TimerCounter::load() {
    running_ = initial_;
    state_ = State::counting;
}

std::uint8_t TimerCounter::byte_of(std::uint32_t value, bool high) const {
    std::uint32_t register_value = value & 0xFFFF;  // 65536 reads as 0
    return static_cast<std::uint8_t>(high ? register_value >> 8 : register_value);
}

}  // namespace sim
