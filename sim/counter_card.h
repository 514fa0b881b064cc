// The counter card at 0x100-0x10F: a PPI (8255) and three interval timers (8254), of which
// only counter 0 of each is wired. The feed timer's count sets the turntable's speed, the
// seed-count timer counts the pulses of the seed sensor, the fixed-rate timer is only stored.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "sim/port_device.h"
#include "sim/timer_counter.h"

namespace sim {

class CounterCard final : public PortDevice {
  public:
    static constexpr int base = 0x100;
    static constexpr int size = 0x10;

    // Register offsets from the base.
    enum Offset : int {
        ppi_port_a = 0x0,
        ppi_port_b = 0x1,
        ppi_port_c = 0x2,
        ppi_control = 0x3,
        feed_timer = 0x4,
        seed_timer = 0x8,
        fixed_timer = 0xC,
    };
    // Each timer has three count registers and then its control register.
    static constexpr int timer_control = 3;

    // Port C lines.
    static constexpr std::uint8_t motor_bit = 0x01;
    static constexpr std::uint8_t reload_bit = 0x02;  // the seed-count timer's gate
    static constexpr std::uint8_t open_coil_bit = 0x04;
    static constexpr std::uint8_t close_coil_bit = 0x08;
    static constexpr std::uint8_t output_bits = 0x0F;
    static constexpr std::uint8_t slide_sensor_bit = 0x10;
    static constexpr std::uint8_t remote_select_bit = 0x20;

    // The feed timer's count is 3200 / speed.
    static constexpr double feed_count_per_speed = 3200.0;

    // Register access by offset from the base (0-15). The card keeps no time of its own: the
    // seed path times the pulses it is given.
    std::uint8_t read(int offset) override;
    void write(int offset, std::uint8_t value) override;
    bool read_is_quiet(int offset) const override;

    // Inputs from the machine around the card.
    void seed_pulse() { seed_timer_.pulse(); }
    void set_slide_sensor(bool lifted) { slide_sensor_ = lifted; }
    bool slide_sensor() const { return slide_sensor_; }
    void set_remote_select(bool level) { remote_select_ = level; }
    bool remote_select() const { return remote_select_; }

    // Outputs, as the machine sees them: a port line set as input is driven by nothing and
    // counts as low.
    std::uint8_t port_c_outputs() const;
    std::uint8_t port_b_outputs() const;
    bool motor_on() const { return port_c_outputs() & motor_bit; }
    bool reload_line() const { return port_c_outputs() & reload_bit; }
    bool open_coil() const { return port_c_outputs() & open_coil_bit; }
    bool close_coil() const { return port_c_outputs() & close_coil_bit; }
    // The feed timer's count, 0 while it has none.
    int feed_count() const;
    // Turntable speed the feed timer asks for (3200 / count), 0 while it has no count; the
    // turntable turns only while the motor is on as well.
    double feed_speed() const;
    std::uint8_t ppi_mode() const { return ppi_mode_; }

    const TimerCounter& feed_counter() const { return feed_timer_; }
    const TimerCounter& seed_counter() const { return seed_timer_; }
    const TimerCounter& fixed_counter() const { return fixed_timer_; }

    // Called after every write that may change the motor, the coils or the feed count.
    std::function<void()> on_outputs_changed;

    // Every write as (port, value) while recording.
    bool recording = false;
    std::vector<std::pair<int, std::uint8_t>> write_log;

  private:
    void write_ppi_control(std::uint8_t value);
    void write_timer_control(TimerCounter& timer, std::uint8_t value);
    TimerCounter* timer_at(int offset);
    void update_gate() { seed_timer_.set_gate(reload_line()); }

    // At reset every PPI port is an input.
    std::uint8_t ppi_mode_ = 0x9B;
    std::uint8_t port_b_latch_ = 0;
    std::uint8_t port_c_latch_ = 0;
    bool slide_sensor_ = false;
    bool remote_select_ = true;
    TimerCounter feed_timer_;
    TimerCounter seed_timer_;
    TimerCounter fixed_timer_;
};

}  // namespace sim
