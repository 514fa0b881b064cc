// The whole simulated machine: clock, devices on their ports, interrupt delivery and the cost
// in virtual time of every service the controller calls. It knows nothing of the program that
// runs on it; the platform layer calls in, and a driver (scenario runner, front panel) looks at
// it between calls through the checkpoint. Every device and every line between them is put
// together here, in the constructor; front ends listen to the machine's events.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "sim/balance.h"
#include "sim/clock.h"
#include "sim/console.h"
#include "sim/counter_card.h"
#include "sim/display.h"
#include "sim/drive.h"
#include "sim/idle_skip.h"
#include "sim/keypad_queue.h"
#include "sim/listeners.h"
#include "sim/operator.h"
#include "sim/pic.h"
#include "sim/seed_path.h"
#include "sim/uart.h"

namespace sim {

// Virtual time each service costs, modelled on a slow controller of its era.
struct Costs {
    Nanos port = 2 * us;
    Nanos bios = 400 * us;
    Nanos clock_read = 10 * us;
    Nanos file = 5 * ms;
    Nanos console = 100 * us;
};

class Machine {
  public:
    using Handler = void (*)();
    static constexpr int uart_vector = 0x0B;
    static constexpr int uart_irq = 3;

    explicit Machine(std::filesystem::path data_folder = {});
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    Clock clock;
    Costs costs;
    Display display;
    KeypadQueue keypad;
    DriveF drive;
    Console console;
    CounterCard card;
    SeedPath seeds{clock, card};
    Uart uart{clock};
    Pic pic;
    // The lab balance beside the machine, on a line of its own (events.balance_reply).
    Balance balance{clock};
    // The simulated operator, off until told to work. It watches the display and the valve
    // through the events below.
    Operator person{clock, display, seeds, balance};

    // The machine's own settings (the balance's), beside those of the seed path and the
    // operator.
    static constexpr std::array<SeedPath::SettingInfo, 1> setting_list{{
        {"balance_capacity", "grams the balance weighs at most (default 220)", 0.001, 1e6, false},
    }};

    // `set NAME VALUE` for the seed path and the operator: false for an unknown name or a
    // value out of range.
    bool set(std::string_view name, double value);
    // The setting of either by that name, or null.
    static const SeedPath::SettingInfo* setting(std::string_view name);

    // What happens on the machine, for whoever watches it.
    struct Events {
        // Each byte, in order, as it arrives at the PC end of the serial line.
        Listeners<std::uint8_t> byte_to_pc;
        // What the display shows has changed.
        Listeners<> display_changed;
        // The program wrote this to its console.
        Listeners<std::string_view> console_written;
        // The valve has moved (true: now open).
        Listeners<bool> valve_moved;
        // A packet was taken out of the end valve with this many seeds.
        Listeners<long> packet_taken;
        // Each reply line of the balance (CR LF included), as it leaves for its line.
        Listeners<std::string_view> balance_reply;
    } events;

    // A power cut stops the electronics, not the world around them: takes over from the
    // machine before it the remote-select switch, the seeds where they lie (with the slide,
    // the valve and the packets taken so far) and the time of day.
    void carry_over(const Machine& before);

    // Port bus.
    // `site`: where in the program the read was made (0 for a driver or a test).
    std::uint8_t in(int port, std::uintptr_t site = 0);
    void out(int port, std::uint8_t value);

    // Interrupt vectors and the processor's interrupt flag.
    Handler vector(int number) const { return vectors_[number & 0xFF]; }
    void set_vector(int number, Handler handler) { vectors_[number & 0xFF] = handler; }
    bool interrupt_flag = true;

    // Time of day: hundredths of a second since midnight at power-on, moved by settime.
    std::int64_t time_of_day_at_power_on = 8LL * 3600 * 100;
    std::int64_t time_of_day_hundredths() const;
    void set_time_of_day_hundredths(std::int64_t hundredths);

    // Clock ticks since power-on, counted as the clock passes each tick.
    long clock_ticks() const {
        if (clock.now() >= next_tick_at_) pass_ticks();
        return ticks_;
    }

    // Charges `cost` of virtual time: runs every event that falls due, delivers a pending
    // interrupt and calls the checkpoint. Long spans go in slices of at most one millisecond,
    // each ending at a checkpoint, so that a driver can look at the machine during a delay.
    void spend(Nanos cost) { spend(cost, -1); }
    // The same, for a call that reads the machine only once its time has passed: an event that
    // runs in it comes before what the call reads, so the call's own period may follow it.
    void spend_before_read(Nanos cost) { spend(cost, clock.now()); }

    // The driver's look at the machine, where it may stop the program: called after a service
    // call or slice that ends at or after checkpoint_at, and while checkpoint_on_change is on
    // after every one that follows a change (changes() has moved since the last look). What
    // it decides may depend on the machine and on that time, nothing else (the idle skip
    // relies on it).
    std::function<void()> checkpoint;
    Nanos checkpoint_at = 0;
    bool checkpoint_on_change = false;

    // The services, as the idle skip tells them apart.
    enum class Service : std::uint8_t {
        port_read,
        printer,
        clock_ticks,
        delay,
        time_of_day,
        vector_read,
        interrupt_flag,
    };
    // After a service call from `site` in the program that left the machine as it was: what it
    // was and what it gave, and until when the same call would give the same (for reads of the
    // time).
    void note_quiet(Service service, int argument, long result, std::uintptr_t site,
                    Nanos same_until = IdleSkip::never);
    // The moment a clock read first gives more than it gives now.
    Nanos next_tick() const {
        clock_ticks();
        return next_tick_at_;
    }
    // After a service call that changed the machine.
    void note_change() {
        ++changes_;
        idle_.forget();
    }
    // The program has changed the machine, in a call whose time is still to pass: counted at
    // once, so that a driver's look during that time sees it.
    void mark_changed() { ++changes_; }
    // Grows with every change of the machine (a write, a key taken, a byte shown, an event
    // run): what the machine shows a driver is the same while it stays the same.
    std::uint64_t changes() const { return changes_ + clock.events_run(); }
    // Skip the program's idle polling (off unless the driver turns it on); what the program
    // reads, writes, shows and sends is the same either way.
    bool idle_skip = false;
    // Virtual time the idle skip has moved past.
    Nanos idle_skipped() const { return idle_skipped_; }

  private:
    static Nanos tick_start(long ticks);

    struct PortWindow {
        int base;
        int size;
        PortDevice* device;
    };
    PortDevice* device_at(int port, int& offset) const;
    void pass_ticks() const;
    void deliver_interrupt() {
        if (interrupt_flag && uart.irq_line()) take_interrupt();
    }
    void take_interrupt();
    // `event_mark`: the moment an event that runs in this time counts from for the idle skip
    // (-1: the end of the step it ran in).
    void spend(Nanos cost, Nanos event_mark) {
        if (cost > ms) return spend_in_slices(cost, event_mark);
        spend_step(clock.now() + cost, event_mark);
    }
    void spend_in_slices(Nanos cost, Nanos event_mark);
    // One step of time to `step_end`, then the interrupt and the driver's look.
    void spend_step(Nanos step_end, Nanos event_mark) {
        if (step_end >= clock.next_due()) idle_.event_ran(event_mark < 0 ? step_end : event_mark);
        clock.advance_to(step_end);
        deliver_interrupt();
        if (clock.now() >= checkpoint_at || (checkpoint_on_change && changes() != looked_at_))
            look();
    }
    void look();
    void skip_idle_periods();

    const std::array<PortWindow, 3> ports_{{
        {CounterCard::base, CounterCard::size, &card},
        {Uart::base, Uart::size, &uart},
        {Pic::base, Pic::size, &pic},
    }};
    std::array<Handler, 256> vectors_{};
    std::int64_t time_of_day_offset_ = 0;

    // The tick count at the clock's present time and the moment of the next tick.
    mutable long ticks_ = 0;
    mutable Nanos next_tick_at_;

    IdleSkip idle_;
    Nanos idle_skipped_ = 0;
    std::uint64_t changes_ = 0;
    // changes() at the driver's last look.
    std::uint64_t looked_at_ = ~std::uint64_t{0};
};

}  // namespace sim
