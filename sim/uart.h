// The UART (8250 with 16-byte FIFOs, as the 16550) at 0x2F8-0x2FF. The divisor latch and the
// line control give the character time; bytes leave and arrive one character time each, in
// virtual time, through the Clock's events. The line (the PC end) calls receive(), and gets
// what the program sends through on_transmit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>

#include "sim/clock.h"
#include "sim/port_device.h"

namespace sim {

class Uart final : public PortDevice {
  public:
    static constexpr int base = 0x2F8;
    static constexpr int size = 8;

    // Register offsets from the base.
    enum Offset : int {
        data = 0,              // receive buffer / transmit holding; divisor low with the latch
        interrupt_enable = 1,  // divisor high with the latch
        interrupt_id = 2,      // read: interrupt identification; write: FIFO control
        line_control = 3,
        modem_control = 4,
        line_status = 5,
        modem_status = 6,
        scratch = 7,
    };
    // Interrupt enable bits.
    static constexpr std::uint8_t ier_received_data = 0x01;
    static constexpr std::uint8_t ier_transmitter_empty = 0x02;
    static constexpr std::uint8_t ier_line_status = 0x04;
    static constexpr std::uint8_t ier_writable = 0x0F;
    // Interrupt identification values (bit 0 set: nothing pending; bits 6-7: FIFOs on).
    static constexpr std::uint8_t iir_none = 0x01;
    static constexpr std::uint8_t iir_line_status = 0x06;
    static constexpr std::uint8_t iir_received_data = 0x04;
    static constexpr std::uint8_t iir_character_timeout = 0x0C;
    static constexpr std::uint8_t iir_transmitter_empty = 0x02;
    static constexpr std::uint8_t iir_fifos_on = 0xC0;
    // FIFO control bits.
    static constexpr std::uint8_t fcr_enable = 0x01;
    static constexpr std::uint8_t fcr_clear_receive = 0x02;
    static constexpr std::uint8_t fcr_clear_transmit = 0x04;
    static constexpr int fcr_trigger_shift = 6;
    // Line control bits.
    static constexpr std::uint8_t lcr_word_length = 0x03;  // data bits - 5
    static constexpr std::uint8_t lcr_two_stop_bits = 0x04;
    static constexpr std::uint8_t lcr_parity = 0x08;
    static constexpr std::uint8_t lcr_divisor_latch = 0x80;
    // Modem control bits.
    static constexpr std::uint8_t mcr_out2 = 0x08;
    static constexpr std::uint8_t mcr_writable = 0x1F;
    // Line status bits.
    static constexpr std::uint8_t lsr_data_ready = 0x01;
    static constexpr std::uint8_t lsr_overrun = 0x02;
    static constexpr std::uint8_t lsr_holding_empty = 0x20;
    static constexpr std::uint8_t lsr_transmitter_empty = 0x40;
    // Modem status as the line holds it: carrier, data set ready and clear to send all on.
    static constexpr std::uint8_t msr_lines_up = 0xB0;
    // The carrier has dropped and come back since the status was last read.
    static constexpr std::uint8_t msr_carrier_changed = 0x08;

    static constexpr std::size_t fifo_size = 16;
    static constexpr long clock_hz = 1843200;
    static constexpr int timeout_characters = 4;

    explicit Uart(Clock& clock) : clock_(clock) {}
    ~Uart();
    Uart(const Uart&) = delete;
    Uart& operator=(const Uart&) = delete;

    std::uint8_t read(int offset) override;
    void write(int offset, std::uint8_t value) override;
    bool read_is_quiet(int offset) const override;

    // The interrupt line as the interrupt controller sees it (OUT2 included).
    bool irq_line() const { return irq_; }
    // A byte from the line (the PC). It arrives one character time after the line is free.
    void receive(std::uint8_t byte);
    // The PC end closed the line and another PC opened it: the carrier dropped and came back.
    // The modem status says so (msr_carrier_changed) from the moment the next byte received is
    // the next to be read, so that the program sees the change in order with the bytes around
    // it, however close they come.
    void carrier_cycled() { carrier_cycled_ = true; }
    // Called with each byte when it has left the transmitter.
    std::function<void(std::uint8_t)> on_transmit;

    // The line's setting, for the front panel and tests.
    Nanos character_time() const;
    int divisor() const { return divisor_ == 0 ? 0x10000 : divisor_; }
    int data_bits() const { return 5 + (lcr_ & lcr_word_length); }
    std::uint8_t line_control_value() const { return lcr_; }
    std::uint8_t modem_control_value() const { return mcr_; }
    bool fifos_enabled() const { return fifo_enabled_; }
    std::size_t trigger_level() const;
    // Bytes the PC has sent that are still on their way.
    std::size_t line_backlog() const { return line_.size(); }
    std::size_t received_waiting() const { return rx_.size(); }
    // When the next byte leaves for the PC or arrives from it, or -1 with none on the way.
    Nanos next_line_event() const;

  private:
    struct LineByte {
        std::uint8_t byte;
        bool after_carrier_cycle;
    };

    std::uint8_t read_data();
    std::uint8_t read_modem_status();
    std::uint8_t read_interrupt_id();
    std::uint8_t read_line_status();
    void write_data(std::uint8_t value);
    void write_interrupt_enable(std::uint8_t value);
    void write_fifo_control(std::uint8_t value);
    void write_modem_control(std::uint8_t value) { mcr_ = value & mcr_writable; }

    std::size_t capacity() const { return fifo_enabled_ ? fifo_size : 1; }
    std::uint8_t data_mask() const { return static_cast<std::uint8_t>((1u << data_bits()) - 1); }
    bool transmitter_idle() const { return tx_.empty() && !shifting_; }
    std::uint8_t pending_interrupt() const;
    void start_shift();
    void finish_shift();
    void schedule_arrival(Nanos line_free);
    void arrive();
    void restart_timeout();
    void clear_receive();
    // Recomputes the interrupt line from the state; called after every change.
    void update_irq();

    Clock& clock_;
    std::uint16_t divisor_ = 12;  // the firmware leaves 9600 baud
    std::uint8_t lcr_ = 0x03;     // 8 data bits, no parity, 1 stop bit
    std::uint8_t ier_ = 0;
    std::uint8_t mcr_ = 0;
    std::uint8_t scratch_ = 0;
    std::uint8_t trigger_bits_ = 0;
    bool fifo_enabled_ = false;

    std::deque<LineByte> rx_;
    // A carrier cycle whose byte was lost in an overrun goes with the next byte kept.
    bool carrier_mark_lost_ = false;
    std::uint8_t last_received_ = 0;
    bool overrun_ = false;
    bool timeout_pending_ = false;
    Clock::EventId timeout_event_;

    std::deque<std::uint8_t> tx_;
    bool shifting_ = false;
    std::uint8_t shifting_byte_ = 0;
    bool transmitter_empty_pending_ = false;
    Clock::EventId shift_event_;

    std::deque<LineByte> line_;
    bool carrier_cycled_ = false;
    Nanos line_free_at_ = 0;
    Clock::EventId arrival_event_;

    bool irq_ = false;
};

}  // namespace sim
