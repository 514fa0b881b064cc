// The seed path behind the counter card, the physical truth behind the program's count:
// hopper -> turntable (while the motor runs) -> flight -> counting sensor -> fall -> valve ->
// end-valve container -> taken out through the slide. Every seed is always in exactly one
// place, so the ledger adds up at every moment.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <span>
#include <string_view>
#include <vector>

#include "sim/clock.h"
#include "sim/counter_card.h"

namespace sim {

class SeedPath {
  public:
    struct Settings {
        double seed_rate = 0.5;     // seeds per second per unit of turntable speed
        double jitter = 0.0;        // spread of each seed's spacing, as a fraction of it (0-1)
        double flight_time = 0.30;  // seconds from the turntable to the counting sensor
        // Seconds from the sensor to the valve: the time the controller's own waits give the
        // last counted seeds (remote mode's 120 ms; a crop's valve delay after the ~62 ms the
        // batch run takes to clear the count and show "Sample ready.").
        double fall_time = 0.12;
        double random_seed = 1;  // seed of the jitter's random numbers
    };
    // A setting a scenario may change, with the values it takes: from `lowest` up to but not
    // including `below`, whole numbers only when `whole`.
    struct SettingInfo {
        std::string_view name;
        std::string_view meaning;
        double lowest;
        double below;
        bool whole;
        bool accepts(double value) const {
            return value >= lowest && value < below && (!whole || value == std::floor(value));
        }
        // The setting of that name in `list`, or null.
        static const SettingInfo* find(std::span<const SettingInfo> list, std::string_view name);
    };
    static constexpr std::array<SettingInfo, 5> setting_list{{
        {"seed_rate", "seeds per second per unit of turntable speed (default 0.5)", 0, 1e6, false},
        {"jitter", "spread of the seed spacing, fraction 0 to 1 (default 0)", 0, 1, false},
        {"flight_time", "seconds from turntable to counting sensor (default 0.30)", 0, 3600, false},
        {"fall_time", "seconds from counting sensor to valve (default 0.12)", 0, 3600, false},
        {"random_seed", "seed of the jitter's random numbers (default 1)", 0, 4294967296.0, true},
    }};
    static const SettingInfo* setting(std::string_view name);

    SeedPath(Clock& clock, CounterCard& card);
    SeedPath(const SeedPath&) = delete;
    SeedPath& operator=(const SeedPath&) = delete;

    // Read freely; change through set() so that a running turntable follows.
    Settings settings;
    // The scenario command `set NAME VALUE`: false for an unknown name or a value out of range.
    bool set(std::string_view name, double value);
    std::optional<double> get(std::string_view name) const;

    // A power cut stops the electronics, not the seeds: a new machine takes over the seeds
    // where they lie, the slide and the valve where they stand, the packets taken so far and
    // the settings. Seeds that were in flight have fallen into the valve.
    void carry_over(const SeedPath& before);

    // Pours seeds into the hopper.
    void load(long seeds);
    void slide_up();
    void slide_down();

    // The ledger: poured() == hopper() + in_flight() + held_in_valve() + in_end_valve() +
    // taken_out() at every moment.
    long poured() const { return poured_; }
    long hopper() const { return hopper_; }
    long in_flight() const { return in_flight_; }  // left the turntable, not yet at the valve
    long held_in_valve() const { return held_in_valve_; }
    long in_end_valve() const { return in_end_valve_; }
    long taken_out() const { return taken_out_; }
    bool ledger_balanced() const;

    bool valve_open() const { return valve_open_; }  // physical position
    bool slide_lifted() const { return slide_lifted_; }
    bool turntable_turning() const { return interval_ > 0; }
    long seeds_sensed() const { return seeds_sensed_; }
    // Seed counts of the packets taken out, oldest first; a packet is complete once the slide
    // is lowered again. All of them, unless keep_packets() bounds the list to the latest.
    const std::vector<long>& packets() const { return packets_; }
    // Every packet taken out since power-on, kept or not.
    long packets_taken() const { return packets_dropped_ + static_cast<long>(packets_.size()); }
    // Keeps at least the latest `most` packets and forgets older ones, so that a machine that
    // runs for weeks (the front panel) holds a bounded list; tests keep them all.
    void keep_packets(std::size_t most);
    // Seeds taken out since the slide was lifted, while it is still up.
    long packet_in_progress() const { return packet_in_progress_; }

    // The card's outputs (motor, coils, feed count) may have changed: the valve and the
    // turntable follow them.
    void follow_outputs();
    // Called with the seeds of each packet once the slide is lowered on it.
    std::function<void(long)> on_packet_taken;
    // Called when the valve has moved, with its new position (true: open).
    std::function<void(bool)> on_valve_moved;

  private:
    void move_valve();
    void follow_turntable();
    void schedule_departure(Nanos delay);
    void depart();
    void sense();
    void reach_valve();
    void into_end_valve(long seeds);
    Nanos nominal_interval() const;
    Nanos spaced(Nanos interval);
    void reseed();

    Clock& clock_;
    CounterCard& card_;
    std::mt19937_64 random_;

    long poured_ = 0;
    long hopper_ = 0;
    long in_flight_ = 0;
    long held_in_valve_ = 0;
    long in_end_valve_ = 0;
    long taken_out_ = 0;
    long seeds_sensed_ = 0;
    long packet_in_progress_ = 0;
    std::vector<long> packets_;
    long packets_dropped_ = 0;
    std::size_t packets_kept_most_ = 0;  // 0: all
    bool valve_open_ = false;
    bool slide_lifted_ = false;

    // The turntable: the spacing of seeds at its present speed (0 while it stands), the one
    // pending departure, and where it stopped within a spacing when it last stood still.
    Nanos interval_ = 0;
    Clock::EventId departure_;
    Nanos stopped_left_ = 0;
    Nanos stopped_of_ = 0;
};

}  // namespace sim
