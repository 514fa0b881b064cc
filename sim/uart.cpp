#include "sim/uart.h"

#include <algorithm>

namespace sim {

namespace {
// The receive trigger levels of FIFO control bits 6-7.
constexpr std::size_t trigger_levels[4] = {1, 4, 8, 14};
}  // namespace

Uart::~Uart() {
    clock_.cancel(timeout_event_);
    clock_.cancel(shift_event_);
    clock_.cancel(arrival_event_);
}

Nanos Uart::character_time() const {
    // Counted in half bits, for the one and a half stop bits of a 5-bit word.
    const int framed = 1 + data_bits() + ((lcr_ & lcr_parity) ? 1 : 0);
    int half_bits = 2 * framed;
    if (!(lcr_ & lcr_two_stop_bits))
        half_bits += 2;
    else
        half_bits += data_bits() == 5 ? 3 : 4;
    return static_cast<Nanos>(half_bits) * divisor() * 16 * sec / (2 * clock_hz);
}

Nanos Uart::next_line_event() const {
    Nanos next = -1;
    if (shifting_) next = shift_event_.when;
    if (!line_.empty() && (next < 0 || arrival_event_.when < next)) next = arrival_event_.when;
    return next;
}

std::size_t Uart::trigger_level() const {
    return fifo_enabled_ ? trigger_levels[trigger_bits_ & 3] : 1;
}

std::uint8_t Uart::read(int offset) {
    const bool latch = lcr_ & lcr_divisor_latch;
    switch (offset) {
        case data:
            return latch ? static_cast<std::uint8_t>(divisor_ & 0xFF) : read_data();
        case interrupt_enable:
            return latch ? static_cast<std::uint8_t>(divisor_ >> 8) : ier_;
        case interrupt_id:
            return read_interrupt_id();
        case line_control:
            return lcr_;
        case modem_control:
            return mcr_;
        case line_status:
            return read_line_status();
        case modem_status:
            return read_modem_status();  // no loopback: the model has no use for it
        case scratch:
            return scratch_;
        default:
            return 0xFF;
    }
}

bool Uart::read_is_quiet(int offset) const {
    const bool latch = lcr_ & lcr_divisor_latch;
    switch (offset) {
        case data:
            return latch;  // the receive buffer is taken from, the character time-out restarts
        case interrupt_id:
            return !transmitter_empty_pending_;
        case line_status:
            return !overrun_;
        case modem_status:
            return rx_.empty() || !rx_.front().after_carrier_cycle;
        default:
            return true;
    }
}

void Uart::write(int offset, std::uint8_t value) {
    const bool latch = lcr_ & lcr_divisor_latch;
    switch (offset) {
        case data:
            if (latch)
                divisor_ = static_cast<std::uint16_t>((divisor_ & 0xFF00) | value);
            else
                write_data(value);
            break;
        case interrupt_enable:
            if (latch)
                divisor_ = static_cast<std::uint16_t>((divisor_ & 0x00FF) | value << 8);
            else
                write_interrupt_enable(value);
            break;
        case interrupt_id:
            write_fifo_control(value);
            break;
        case line_control:
            lcr_ = value;
            break;
        case modem_control:
            write_modem_control(value);
            break;
        case scratch:
            scratch_ = value;
            break;
        default:
            break;  // line and modem status are read only
    }
    update_irq();
}

void Uart::receive(std::uint8_t byte) {
    line_.push_back({byte, carrier_cycled_});
    carrier_cycled_ = false;
    if (!clock_.pending(arrival_event_)) schedule_arrival(line_free_at_);
}

std::uint8_t Uart::read_data() {
    // An empty buffer gives the last byte again, as the chip's holding latch does.
    if (!rx_.empty()) {
        last_received_ = rx_.front().byte;
        rx_.pop_front();
    }
    timeout_pending_ = false;
    restart_timeout();
    update_irq();
    return last_received_;
}

std::uint8_t Uart::read_modem_status() {
    std::uint8_t status = msr_lines_up;
    if (!rx_.empty() && rx_.front().after_carrier_cycle) {
        status |= msr_carrier_changed;
        rx_.front().after_carrier_cycle = false;
    }
    return status;
}

std::uint8_t Uart::pending_interrupt() const {
    if ((ier_ & ier_line_status) && overrun_) return iir_line_status;
    if ((ier_ & ier_received_data) && !rx_.empty() && rx_.size() >= trigger_level())
        return iir_received_data;
    if ((ier_ & ier_received_data) && timeout_pending_) return iir_character_timeout;
    if ((ier_ & ier_transmitter_empty) && transmitter_empty_pending_) return iir_transmitter_empty;
    return iir_none;
}

std::uint8_t Uart::read_interrupt_id() {
    const std::uint8_t id = pending_interrupt();
    // Reading the identification is what acknowledges a transmitter-empty interrupt.
    if (id == iir_transmitter_empty) {
        transmitter_empty_pending_ = false;
        update_irq();
    }
    return static_cast<std::uint8_t>(id | (fifo_enabled_ ? iir_fifos_on : 0));
}

std::uint8_t Uart::read_line_status() {
    std::uint8_t status = 0;
    if (!rx_.empty()) status |= lsr_data_ready;
    if (overrun_) status |= lsr_overrun;
    // Both transmitter bits stay low until the byte has left the line, not only the holding
    // register: a program that polls either one then sends one byte per character time.
    if (transmitter_idle()) status |= lsr_holding_empty | lsr_transmitter_empty;
    overrun_ = false;
    update_irq();
    return status;
}

void Uart::write_data(std::uint8_t value) {
    if (tx_.size() < capacity())
        tx_.push_back(value);
    else if (!fifo_enabled_)
        tx_.back() = value;  // the holding register is overwritten
    // A full transmit FIFO loses the byte.
    transmitter_empty_pending_ = false;
    start_shift();
}

void Uart::write_interrupt_enable(std::uint8_t value) {
    const bool was_on = ier_ & ier_transmitter_empty;
    ier_ = value & ier_writable;
    if (!was_on && (ier_ & ier_transmitter_empty) && transmitter_idle())
        transmitter_empty_pending_ = true;
}

void Uart::write_fifo_control(std::uint8_t value) {
    const bool enable = value & fcr_enable;
    if (enable != fifo_enabled_) {
        // Switching the FIFOs on or off empties them.
        clear_receive();
        tx_.clear();
        fifo_enabled_ = enable;
    }
    if (!enable) return;  // the other bits take effect only together with the enable bit
    if (value & fcr_clear_receive) clear_receive();
    if (value & fcr_clear_transmit) tx_.clear();  // a byte on the line still goes out
    trigger_bits_ = static_cast<std::uint8_t>(value >> fcr_trigger_shift);
    if (transmitter_idle() && (ier_ & ier_transmitter_empty)) transmitter_empty_pending_ = true;
}

void Uart::start_shift() {
    if (shifting_ || tx_.empty()) return;
    shifting_byte_ = tx_.front();
    tx_.pop_front();
    shifting_ = true;
    shift_event_ = clock_.after(character_time(), [this] { finish_shift(); });
}

void Uart::finish_shift() {
    shifting_ = false;
    const std::uint8_t byte = shifting_byte_ & data_mask();
    start_shift();
    if (transmitter_idle()) transmitter_empty_pending_ = true;
    update_irq();
    if (on_transmit) on_transmit(byte);
}

void Uart::schedule_arrival(Nanos line_free) {
    const Nanos start = std::max(clock_.now(), line_free);
    arrival_event_ = clock_.at(start + character_time(), [this] { arrive(); });
}

void Uart::arrive() {
    // The line carries only the data bits of the word.
    LineByte byte = line_.front();
    byte.byte &= data_mask();
    byte.after_carrier_cycle = byte.after_carrier_cycle || carrier_mark_lost_;
    line_.pop_front();
    line_free_at_ = clock_.now();
    carrier_mark_lost_ = false;
    if (rx_.size() < capacity()) {
        rx_.push_back(byte);
    } else {
        overrun_ = true;
        // Without FIFO the new byte replaces the unread one; a full FIFO keeps its own.
        if (!fifo_enabled_)
            rx_.back() = {byte.byte, byte.after_carrier_cycle || rx_.back().after_carrier_cycle};
        else
            carrier_mark_lost_ = byte.after_carrier_cycle;
    }
    restart_timeout();
    if (!line_.empty()) schedule_arrival(line_free_at_);
    update_irq();
}

void Uart::restart_timeout() {
    clock_.cancel(timeout_event_);
    if (!fifo_enabled_ || rx_.empty()) return;
    timeout_event_ = clock_.after(timeout_characters * character_time(), [this] {
        timeout_pending_ = true;
        update_irq();
    });
}

void Uart::clear_receive() {
    rx_.clear();
    timeout_pending_ = false;
    clock_.cancel(timeout_event_);
}

void Uart::update_irq() {
    irq_ = pending_interrupt() != iir_none && (mcr_ & mcr_out2);
}

}  // namespace sim
