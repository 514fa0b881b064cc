// The person at the machine, for unattended runs: watches the display and the end valve and
// works the slide as a person would. It takes a packet out (lifts the slide, holds it, lowers
// it) a reaction time after the valve has closed on a full end valve (or after it is set to
// work with one waiting) or after a message asks for the slide, and places a container under the
// slide when the display asks for one and takes it away once the display no longer does. It acts on
// what the machine shows, not on the program's state, so it serves whatever screen puts up such a
// message. Asked to weigh, it puts each packet it takes out on the balance's pan, waits until the
// reading is stable and a little more (for the PC to read it), and takes it off before it does
// anything else.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "sim/balance.h"
#include "sim/clock.h"
#include "sim/display.h"
#include "sim/seed_path.h"

namespace sim {

class Operator {
  public:
    struct Settings {
        double reaction_time = 1.5;  // seconds from seeing what to do to doing it
        double hold_time = 0.5;      // seconds the slide is held up to take a packet out
        // Each packet taken out goes on the balance's pan (1) or not (0); the dump container's
        // seeds too, weighed as the lot's remainder.
        double weigh = 0;
        // Seconds the packet stays on the pan once the balance shows it stable.
        double weigh_time = 1.5;
    };
    using SettingInfo = SeedPath::SettingInfo;
    static constexpr std::array<SettingInfo, 4> setting_list{{
        {"reaction_time", "seconds the simulated operator takes to react (default 1.5)", 0, 3600,
         false},
        {"hold_time", "seconds the operator holds the slide up for a packet (default 0.5)", 0, 3600,
         false},
        {"weigh", "1: the operator puts each packet taken out on the balance (default 0)", 0, 2,
         true},
        {"weigh_time", "seconds a packet stays on the pan once it reads stable (default 1.5)", 0,
         3600, false},
    }};
    static const SettingInfo* setting(std::string_view name);

    enum class Task {
        off,                 // not at the machine
        watching,            // nothing to do
        taking_packet,       // about to lift the slide, or holding it up for a packet
        placing_container,   // about to put the container under the slide
        holding_container,   // the container holds the slide up
        removing_container,  // about to take the container away
        weighing,            // a packet on the balance's pan
    };

    Operator(Clock& clock, const Display& display, SeedPath& seeds, Balance& balance);
    Operator(const Operator&) = delete;
    Operator& operator=(const Operator&) = delete;

    Settings settings;
    // `set reaction_time 2`: false for an unknown name or a value out of range.
    bool set(std::string_view name, double value);
    std::optional<double> get(std::string_view name) const;

    // At work or not. Switched off, the operator leaves the slide where it is.
    void set_active(bool active);
    bool active() const { return active_; }
    Task task() const;
    // What the operator is doing, in a few words, for a front panel.
    std::string_view doing() const;

    // What the operator watches; the machine calls these.
    void display_changed();
    void valve_moved(bool open);

    // After a power cut: the same person with the same settings; a slide left up is held as
    // a container.
    void carry_over(const Operator& before);

  private:
    enum class Need { nothing, container, packet };
    Need asked_for() const;
    std::string shown() const;
    void look();
    void plan(Task task, Nanos delay);
    void act();
    void take_packet();
    void lower_slide();
    // Puts what was just taken out on the pan, takes it off once weighed; then looks again.
    void weigh_taken();
    void off_the_pan();
    void done_weighing();
    Nanos seconds(double s) const;

    Clock& clock_;
    const Display& display_;
    SeedPath& seeds_;
    Balance& balance_;
    bool active_ = false;
    bool holding_container_ = false;
    Task planned_ = Task::watching;
    Clock::EventId pending_;
    // The display as it was when the operator last took a packet out for a message: the same
    // message still shown asks for nothing new.
    std::string served_;
};

}  // namespace sim
