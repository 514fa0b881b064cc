/*
 * Simulates a card with a three-port PPI and three timers, addressed by register offset. Writes
 * land in the port latches or in counter 0 of a timer; those that can alter port C or the feed
 * timer end by calling on_outputs_changed. The output getters work from the same latches and feed
 * timer, so a listener that calls them sees the new state.
 */
#include "sim/counter_card.h"

namespace sim {

namespace {
// PPI control word: bit 7 set is a mode-set word, clear a bit set/reset of port C.
constexpr std::uint8_t mode_set_flag = 0x80;
constexpr std::uint8_t port_c_low_input = 0x01;
constexpr std::uint8_t port_b_input = 0x02;
constexpr std::uint8_t bit_set_flag = 0x01;
constexpr int bit_select_shift = 1;
constexpr std::uint8_t bit_select_mask = 0x07;
constexpr std::uint8_t nothing_connected = 0xFF;
}  // namespace

std::uint8_t CounterCard::read(int offset) {
    switch (offset) {
        case ppi_port_a:
            return nothing_connected;
        case ppi_port_b:
            return port_b_latch_;
        case ppi_port_c: {
            // Output lines read back their latch; of the inputs only bits 4 and 5 are wired.
            std::uint8_t inputs =
                (slide_sensor_ ? slide_sensor_bit : 0) | (remote_select_ ? remote_select_bit : 0);
            return static_cast<std::uint8_t>((port_c_latch_ & output_bits) | inputs);
        }
        default:
            break;
    }
    if (TimerCounter* timer = timer_at(offset)) return timer->read();
    return nothing_connected;
}

// Reading a port or an unwired register changes nothing in the card, so the answer depends on a
// timer only at the three count registers.
bool CounterCard::read_is_quiet(int offset) const {
    switch (offset) {
        case feed_timer:
            return feed_timer_.read_is_quiet();
        case seed_timer:
            return seed_timer_.read_is_quiet();
        case fixed_timer:
            return fixed_timer_.read_is_quiet();
        default:
            return true;  // the PPI's ports and the registers that are not wired
    }
}

void CounterCard::write(int offset, std::uint8_t value) {
    // Logged before the offset is decoded, so writes to unwired registers are recorded too, under
    // their full address.
    if (recording) write_log.emplace_back(base + offset, value);
    bool outputs_may_change = false;
    switch (offset) {
        case ppi_port_a:
            break;  // an input
        case ppi_port_b:
            port_b_latch_ = value;
            break;
        case ppi_port_c:
            port_c_latch_ = value;
            update_gate();
            outputs_may_change = true;
            break;
        case ppi_control:
            write_ppi_control(value);
            outputs_may_change = true;
            break;
        case feed_timer:
            feed_timer_.write(value);
            outputs_may_change = true;
            break;
        case feed_timer + timer_control:
            write_timer_control(feed_timer_, value);
            outputs_may_change = true;
            break;
        case seed_timer + timer_control:
            write_timer_control(seed_timer_, value);
            break;
        case fixed_timer + timer_control:
            write_timer_control(fixed_timer_, value);
            break;
        default:
            // Of the wired timers only the seed and fixed count registers get this far; a write to
            // any other offset is dropped.
            if (TimerCounter* timer = timer_at(offset)) timer->write(value);
            break;
    }
    // Comes last, when latches, gate and timer are up to date. It is also called when the value
    // written equals the old one.
    if (outputs_may_change && on_outputs_changed) on_outputs_changed();
}

std::uint8_t CounterCard::port_c_outputs() const {
    // With the low half of port C set as input the answer is 0 for all lines, though the latch
    // keeps its value.
    if (ppi_mode_ & port_c_low_input) return 0;
    return port_c_latch_ & output_bits;
}

std::uint8_t CounterCard::port_b_outputs() const {
    return (ppi_mode_ & port_b_input) ? 0 : port_b_latch_;
}

int CounterCard::feed_count() const {
    // Outside the counting state the answer is 0, which feed_speed turns into speed 0 instead of
    // dividing by it.
    if (feed_timer_.state() != TimerCounter::State::counting) return 0;
    return static_cast<int>(feed_timer_.initial_count());
}

double CounterCard::feed_speed() const {
    int count = feed_count();
    // Speed is inverse to the count: twice the count gives half the speed.
    return count > 0 ? feed_count_per_speed / count : 0.0;
}

void CounterCard::write_ppi_control(std::uint8_t value) {
    if (value & mode_set_flag) {
        // A mode-set word clears every output latch.
        ppi_mode_ = value;
        port_b_latch_ = 0;
        port_c_latch_ = 0;
    } else {
        auto bit = static_cast<std::uint8_t>(1u << ((value >> bit_select_shift) & bit_select_mask));
        if (value & bit_set_flag)
            port_c_latch_ |= bit;
        else
            port_c_latch_ &= static_cast<std::uint8_t>(~bit);
    }
    // Either kind of word can change port C, so the gate is updated after both.
    update_gate();
}

// Only counter 0 of each timer is wired; words for counters 1 and 2 and the read-back command
// change nothing the card uses.
void CounterCard::write_timer_control(TimerCounter& timer, std::uint8_t value) {
    if (TimerCounter::selected_counter(value) == 0) timer.control(value);
}

TimerCounter* CounterCard::timer_at(int offset) {
    switch (offset) {
        case feed_timer:
            return &feed_timer_;
        case seed_timer:
            return &seed_timer_;
        case fixed_timer:
            return &fixed_timer_;
        default:
            return nullptr;  // count registers 1 and 2 are not wired
    }
}

}  // namespace sim
