// The seed path behind the counter card, the physical truth behind the program's count:
// hopper -> turntable (while the motor runs) -> flight -> counting sensor -> fall -> valve ->
// end-valve container -> taken out through the slide, into a packet or the dump container.
// Every seed is always in exactly one place, and every place knows the lots of the seeds it
// holds (in the order they lie), so the ledger adds up at every moment, lot by lot.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/clock.h"
#include "sim/counter_card.h"
#include "sim/lot_runs.h"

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

    // Pours seeds into the hopper: of the lot named next, or of a lot of their own ("pour 3"
    // for the third pour) while none is named.
    void load(long seeds);
    // Pours seeds of `lot` (a lot of their own when empty), whatever lot is named next.
    void load(long seeds, std::string_view lot);
    // The lot that pours without a lot of their own go to from now on, as the PC or the
    // operator names it; "" for a lot of its own each pour again.
    void name_next_lot(std::string lot) { next_lot_ = std::move(lot); }
    const std::string& next_lot() const { return next_lot_; }
    // The seed type (an index into seed_types) of the lots poured for the first time from now
    // on; a lot keeps the type it was first poured as. WHEAT until told.
    void name_next_seed_type(int type) { next_seed_type_ = type; }
    int next_seed_type() const { return next_seed_type_; }
    int lot_seed_type(int lot) const { return lot_types_.at(static_cast<std::size_t>(lot)); }

    // What lifts the slide: a packet's bag, taken away with the seeds as a packet, or the dump
    // container, whose seeds are dumped, not packeted.
    enum class Under { packet, dump_container };
    void slide_up(Under under = Under::packet);
    void slide_down();

    // The ledger: poured() == hopper() + in_flight() + held_in_valve() + in_end_valve() +
    // taken_out() at every moment, and so for each lot.
    long poured() const { return poured_; }
    long hopper() const { return hopper_.total(); }
    long in_flight() const {
        return in_flight_.total();
    }  // left the turntable, not yet at the valve
    long held_in_valve() const { return held_in_valve_.total(); }
    long in_end_valve() const { return in_end_valve_.total(); }
    // Into packets and the dump container, the one under the slide now included.
    long taken_out() const { return taken_out_; }
    bool ledger_balanced() const;

    // The places by lot, front (next to leave) first.
    const LotRuns& hopper_lots() const { return hopper_; }
    const LotRuns& in_flight_lots() const { return in_flight_; }
    const LotRuns& held_in_valve_lots() const { return held_in_valve_; }
    const LotRuns& in_end_valve_lots() const { return in_end_valve_; }
    // Under the slide while it is up.
    const LotRuns& in_progress_lots() const { return in_progress_; }

    // Lots by name, numbered in the order they were first poured.
    using LotCounts = std::vector<std::pair<std::string, long>>;
    const std::string& lot_name(int lot) const {
        return lot_names_.at(static_cast<std::size_t>(lot));
    }
    int lot_number(std::string_view name) const;  // -1 for a lot never poured
    std::size_t lots() const { return lot_names_.size(); }
    LotCounts named(const std::vector<LotRuns::Run>& runs) const;

    bool valve_open() const { return valve_open_; }  // physical position
    bool slide_lifted() const { return slide_lifted_; }
    bool dump_container_under() const { return slide_lifted_ && under_ == Under::dump_container; }
    bool turntable_turning() const { return interval_ > 0; }
    long seeds_sensed() const { return seeds_sensed_; }
    // Seed counts of what was taken out through the slide, oldest first: the packets and
    // the dump container each time it came away with seeds (dump_container() tells which). An
    // entry is complete once the slide is lowered again. All of them, unless keep_packets()
    // bounds the list to the latest.
    const std::vector<long>& packets() const { return packets_; }
    // Whether packets()[index] was the dump container, not a packet.
    bool dump_container(std::size_t index) const {
        return taken_out_lots_.at(index).dump_container;
    }
    // The lots of packets()[index] and their seeds, in the order their first seeds came.
    LotCounts packet_lots(std::size_t index) const { return named(taken_out_lots_.at(index).lots); }
    // The mass in grams of packets()[index]: the sum of its seeds' masses (see seed_masses.h).
    double packet_grams(std::size_t index) const { return taken_out_lots_.at(index).grams; }
    bool packet_mixed(std::size_t index) const {
        return !dump_container(index) && taken_out_lots_.at(index).lots.size() > 1;
    }
    // Everything taken out since power-on, kept or not; packets of more than one lot.
    long packets_taken() const { return packets_dropped_ + static_cast<long>(packets_.size()); }
    long mixed_packets() const { return mixed_packets_; }
    // Keeps at least the latest `most` packets and forgets older ones, so that a machine that
    // runs for weeks (the front panel) holds a bounded list; tests keep them all.
    void keep_packets(std::size_t most);
    // Seeds taken out since the slide was lifted, while it is still up.
    long packet_in_progress() const { return in_progress_.total(); }

    // The dump container: seeds emptied from it so far, in all and by lot; how many times it
    // came away with seeds, and with how many the last time.
    long dumped() const { return dumped_; }
    long dumped(std::string_view lot) const;
    LotCounts dumped_lots() const;
    long dumps() const { return dumps_; }
    long last_dump() const { return last_dump_; }

    // The card's outputs (motor, coils, feed count) may have changed: the valve and the
    // turntable follow them.
    void follow_outputs();
    // Called with the seeds of each packet (or dump container) once the slide is lowered on it.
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
    void into_end_valve(LotRuns& seeds);
    int lot_for(std::string_view name);
    Nanos nominal_interval() const;
    Nanos spaced(Nanos interval);
    void reseed();

    Clock& clock_;
    CounterCard& card_;
    std::mt19937_64 random_;

    long poured_ = 0;
    LotRuns hopper_;
    LotRuns in_flight_;
    LotRuns held_in_valve_;
    LotRuns in_end_valve_;
    LotRuns in_progress_;
    long taken_out_ = 0;
    long seeds_sensed_ = 0;
    std::vector<long> packets_;
    struct TakenOut {
        std::vector<LotRuns::Run> lots;
        bool dump_container = false;
        double grams = 0;
    };
    double taken_grams(const LotRuns& seeds, std::int64_t first_serial) const;
    std::vector<TakenOut> taken_out_lots_;  // beside packets_
    long packets_dropped_ = 0;
    long mixed_packets_ = 0;
    std::size_t packets_kept_most_ = 0;  // 0: all
    Under under_ = Under::packet;

    std::vector<std::string> lot_names_;
    std::vector<long> poured_by_lot_;
    std::vector<long> taken_out_by_lot_;
    std::vector<long> dumped_by_lot_;
    std::string next_lot_;
    std::vector<int> lot_types_;  // beside lot_names_
    int next_seed_type_ = 0;
    long pours_ = 0;
    long dumped_ = 0;
    long dumps_ = 0;
    long last_dump_ = 0;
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
