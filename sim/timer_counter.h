// One counter of an 8254 interval timer: control word, count written and read through the
// byte access the control word selects, one call of pulse() per clock pulse, and the gate.
// It counts the pulses it is given and knows nothing of time.
#pragma once

#include <cstdint>

namespace sim {

class TimerCounter {
  public:
    // Read/write field of the control word (bits 4-5).
    enum class Access : std::uint8_t { latch = 0, low_byte = 1, high_byte = 2, low_then_high = 3 };
    // Counting modes (bits 1-3; 6 and 7 are aliases of 2 and 3).
    enum class Mode : std::uint8_t {
        interrupt_on_terminal_count = 0,
        one_shot = 1,
        rate_generator = 2,
        square_wave = 3,
        software_strobe = 4,
        hardware_strobe = 5,
    };
    enum class State : std::uint8_t { waiting_for_count, counting };

    // The largest count: a written 0 stands for it.
    static constexpr std::uint32_t full_count = 0x10000;

    // Field of a control word naming the counter it is for (bits 6-7); 3 is the read-back
    // command.
    static int selected_counter(std::uint8_t control_word) { return control_word >> 6; }

    // A control word addressed to this counter.
    void control(std::uint8_t word);
    // A byte written to the count register.
    void write(std::uint8_t byte);
    // A byte read from the count register: the latched count if one was latched, else the
    // running count.
    std::uint8_t read();
    // A read changes nothing: no latched count to release, no byte order to step.
    bool read_is_quiet() const { return !latched_ && access_ != Access::low_then_high; }
    // One pulse on the counter's clock input.
    void pulse();
    void set_gate(bool level);

    Mode mode() const { return mode_; }
    Access access() const { return access_; }
    State state() const { return state_; }
    bool gate() const { return gate_; }
    // The count last written, 1 to 65536 (a written 0 is 65536); 0 before any.
    std::uint32_t initial_count() const { return initial_; }
    // The running count, 1 to 65536.
    std::uint32_t running_count() const { return running_; }

  private:
    void load();
    std::uint8_t byte_of(std::uint32_t value, bool high) const;

    Mode mode_ = Mode::interrupt_on_terminal_count;
    Access access_ = Access::low_byte;
    State state_ = State::waiting_for_count;
    bool gate_ = true;
    std::uint32_t initial_ = 0;
    std::uint32_t running_ = full_count;
    std::uint8_t pending_low_ = 0;
    bool write_high_next_ = false;
    bool read_high_next_ = false;
    bool latched_ = false;
    std::uint32_t latch_ = 0;
};

}  // namespace sim
