/*
 * Moves seeds along the path by clock events: a departure from the turntable schedules the seed's
 * pass at the sensor, which schedules its arrival at the valve. The places hold runs of seeds by
 * lot, not single seeds, so an event moves whichever seed is at the front. Changes of motor and
 * coils take effect through follow_outputs(). Seeds count as taken out as soon as they pass the
 * lifted slide, and slide_down() then books them as a packet or a dump. Code that moves seeds has
 * to keep the totals and the counts by lot in step, or ledger_balanced() fails.
 */
#include "sim/seed_path.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "sim/seed_masses.h"

namespace sim {

namespace {
Nanos seconds_to_nanos(double seconds) {
    return std::llround(seconds * static_cast<double>(sec));
}

// Position within a spacing kept across a change of speed: what was left of the old spacing
// becomes the same share of the new one.
Nanos rescale(Nanos left, Nanos new_interval, Nanos old_interval) {
    using wide = __int128;
    // The product needs 128 bits: two spacings of 10 s multiply to 1e20, beyond a 64-bit integer.
    // With 300 ms left of 1 s and a new spacing of 500 ms, 150 ms remain.
    return static_cast<Nanos>(static_cast<wide>(left) * new_interval / old_interval);
}
}  // namespace

SeedPath::SeedPath(Clock& clock, CounterCard& card) : clock_(clock), card_(card) {
    reseed();
}

// The result points into the caller's list, so it is valid only as long as that list's storage.
const SeedPath::SettingInfo* SeedPath::SettingInfo::find(std::span<const SettingInfo> list,
                                                         std::string_view name) {
    for (const SettingInfo& info : list)
        if (info.name == name) return &info;
    return nullptr;
}

const SeedPath::SettingInfo* SeedPath::setting(std::string_view name) {
    return SettingInfo::find(setting_list, name);
}

bool SeedPath::set(std::string_view name, double value) {
    const SettingInfo* info = setting(name);
    // A NaN fails the range comparisons and is refused here too.
    if (!info || !info->accepts(value)) return false;
    if (name == "seed_rate") {
        settings.seed_rate = value;
        // The pending departure was timed at the old rate and has to be rescaled. The two travel
        // times need no such step, as they are read when a seed departs or is sensed.
        follow_turntable();
    } else if (name == "jitter") {
        settings.jitter = value;
    } else if (name == "flight_time") {
        settings.flight_time = value;
    } else if (name == "fall_time") {
        settings.fall_time = value;
    } else if (name == "random_seed") {
        settings.random_seed = value;
        reseed();
    }
    return true;
}

std::optional<double> SeedPath::get(std::string_view name) const {
    if (name == "seed_rate") return settings.seed_rate;
    if (name == "jitter") return settings.jitter;
    if (name == "flight_time") return settings.flight_time;
    if (name == "fall_time") return settings.fall_time;
    if (name == "random_seed") return settings.random_seed;
    return std::nullopt;
}

void SeedPath::carry_over(const SeedPath& before) {
    settings = before.settings;
    // Comes after the settings are copied, since it reads random_seed; the jitter sequence starts
    // again from its beginning.
    reseed();
    poured_ = before.poured_;
    hopper_ = before.hopper_;
    valve_open_ = before.valve_open_;
    held_in_valve_ = before.held_in_valve_;
    in_end_valve_ = before.in_end_valve_;
    in_progress_ = before.in_progress_;
    taken_out_ = before.taken_out_;
    seeds_sensed_ = before.seeds_sensed_;
    packets_ = before.packets_;
    taken_out_lots_ = before.taken_out_lots_;
    packets_dropped_ = before.packets_dropped_;
    mixed_packets_ = before.mixed_packets_;
    packets_kept_most_ = before.packets_kept_most_;
    under_ = before.under_;
    lot_names_ = before.lot_names_;
    poured_by_lot_ = before.poured_by_lot_;
    taken_out_by_lot_ = before.taken_out_by_lot_;
    dumped_by_lot_ = before.dumped_by_lot_;
    next_lot_ = before.next_lot_;
    lot_types_ = before.lot_types_;
    next_seed_type_ = before.next_seed_type_;
    pours_ = before.pours_;
    dumped_ = before.dumped_;
    dumps_ = before.dumps_;
    last_dump_ = before.last_dump_;
    slide_lifted_ = before.slide_lifted_;
    card_.set_slide_sensor(slide_lifted_);
    in_flight_.clear();
    // The old machine's events do not come along, so these seeds would never arrive by themselves.
    // They are placed at once, after the slide, valve and counts are copied, because
    // into_end_valve() depends on those. Seeds that had not reached the sensor are not added to
    // seeds_sensed_.
    LotRuns fallen = before.in_flight_;
    if (valve_open_)
        into_end_valve(fallen);
    else
        fallen.move_all(held_in_valve_);
}

void SeedPath::load(long seeds) {
    load(seeds, next_lot_);
}

void SeedPath::load(long seeds, std::string_view lot) {
    if (seeds <= 0) return;
    ++pours_;
    // Named pours use up a number too: after two pours into named lots, the first unnamed one is
    // "pour 3".
    const int number = lot_for(lot.empty() ? "pour " + std::to_string(pours_) : std::string(lot));
    poured_ += seeds;
    poured_by_lot_[static_cast<std::size_t>(number)] += seeds;
    hopper_.add(number, seeds);
    // A turntable already turning with an empty hopper has no departure pending; this starts one.
    follow_turntable();
}

// Lot numbers index lot_names_, lot_types_ and poured_by_lot_ alike, so the three grow together. A
// known lot returns early and keeps its first seed type.
int SeedPath::lot_for(std::string_view name) {
    if (int known = lot_number(name); known >= 0) return known;
    lot_names_.emplace_back(name);
    lot_types_.push_back(next_seed_type_);
    poured_by_lot_.push_back(0);
    return static_cast<int>(lot_names_.size() - 1);
}

int SeedPath::lot_number(std::string_view name) const {
    for (std::size_t i = 0; i < lot_names_.size(); ++i)
        if (lot_names_[i] == name) return static_cast<int>(i);
    return -1;
}

SeedPath::LotCounts SeedPath::named(const std::vector<LotRuns::Run>& runs) const {
    LotCounts counts;
    for (const LotRuns::Run& run : runs) counts.emplace_back(lot_name(run.lot), run.seeds);
    return counts;
}

void SeedPath::slide_up(Under under) {
    if (slide_lifted_) return;
    // Set before into_end_valve() runs, which then passes the waiting seeds on to in_progress_ and
    // counts them as taken out.
    slide_lifted_ = true;
    under_ = under;
    card_.set_slide_sensor(true);
    LotRuns seeds;
    in_end_valve_.move_all(seeds);
    into_end_valve(seeds);
}

void SeedPath::slide_down() {
    if (!slide_lifted_) return;
    slide_lifted_ = false;
    card_.set_slide_sensor(false);
    const long seeds = in_progress_.total();
    // Lifting and lowering the slide without any seed passing leaves no entry and makes no call to
    // on_packet_taken.
    if (seeds == 0) return;
    // taken_out_ already includes these seeds, so the first serial number is the total less this
    // batch: with 250 taken out and 50 in progress, they are numbers 200 to 249.
    TakenOut taken{in_progress_.by_lot(), under_ == Under::dump_container,
                   taken_grams(in_progress_, taken_out_ - seeds)};
    in_progress_.clear();
    if (taken.dump_container) {
        for (const LotRuns::Run& run : taken.lots) {
            const auto lot = static_cast<std::size_t>(run.lot);
            // This list grows only when a lot is dumped, so it can be shorter than lot_names_;
            // dumped() checks for that.
            if (dumped_by_lot_.size() <= lot) dumped_by_lot_.resize(lot + 1, 0);
            dumped_by_lot_[lot] += run.seeds;
        }
        dumped_ += seeds;
        ++dumps_;
        last_dump_ = seeds;
    } else if (taken.lots.size() > 1) {
        ++mixed_packets_;
    }
    packets_.push_back(seeds);
    taken_out_lots_.push_back(std::move(taken));
    // The oldest go in one step once the list is twice its bound, so each packet costs O(1).
    if (packets_kept_most_ > 0 && packets_.size() >= 2 * packets_kept_most_)
        keep_packets(packets_kept_most_);
    // Called last, so that the callback finds the new entry and all counts up to date.
    if (on_packet_taken) on_packet_taken(seeds);
}

// Seeds keep their order from the pour to the packet, so what is taken out is a run of serial
// numbers; each lot's stretch of it weighs as seeds of that lot's type.
double SeedPath::taken_grams(const LotRuns& seeds, std::int64_t first_serial) const {
    // The setting that seeds the jitter also picks the masses. Changing it affects entries booked
    // later; those already booked keep their stored grams.
    const auto salt = static_cast<std::uint64_t>(settings.random_seed);
    double grams = 0;
    for (const LotRuns::Run& run : seeds.runs()) {
        grams += seeds_mass_g(first_serial, run.seeds, lot_seed_type(run.lot), salt);
        first_serial += run.seeds;
    }
    return grams;
}

// Trims at once to `most`, whereas slide_down() waits for twice that: with a bound of 1000 the
// list grows to 2000 before it is cut. Trimming shifts the indices of packets(), and both lists
// must lose the same entries.
void SeedPath::keep_packets(std::size_t most) {
    packets_kept_most_ = most;
    if (most == 0 || packets_.size() <= most) return;
    const auto dropped = static_cast<std::ptrdiff_t>(packets_.size() - most);
    packets_.erase(packets_.begin(), packets_.begin() + dropped);
    taken_out_lots_.erase(taken_out_lots_.begin(), taken_out_lots_.begin() + dropped);
    packets_dropped_ += static_cast<long>(dropped);
}

long SeedPath::dumped(std::string_view lot) const {
    const int number = lot_number(lot);
    if (number < 0 || static_cast<std::size_t>(number) >= dumped_by_lot_.size()) return 0;
    return dumped_by_lot_[static_cast<std::size_t>(number)];
}

SeedPath::LotCounts SeedPath::dumped_lots() const {
    LotCounts counts;
    for (std::size_t lot = 0; lot < dumped_by_lot_.size(); ++lot)
        if (dumped_by_lot_[lot] > 0) counts.emplace_back(lot_names_[lot], dumped_by_lot_[lot]);
    return counts;
}

// In all and lot by lot: what was poured of a lot is in the places of the path, or taken out.
bool SeedPath::ledger_balanced() const {
    // in_progress_ is left out because its seeds are already in taken_out_; adding it would count
    // them twice.
    if (poured_ != hopper() + in_flight() + held_in_valve() + in_end_valve() + taken_out_)
        return false;
    std::vector<long> present;
    for (const LotRuns* place : {&hopper_, &in_flight_, &held_in_valve_, &in_end_valve_})
        place->add_to(present);
    // The lists by lot differ in length, and comparing vectors of unequal size gives false, so the
    // shorter are padded with zeros.
    present.resize(std::max(present.size(), poured_by_lot_.size()), 0);
    present.resize(std::max(present.size(), taken_out_by_lot_.size()), 0);
    for (std::size_t lot = 0; lot < taken_out_by_lot_.size(); ++lot)
        present[lot] += taken_out_by_lot_[lot];
    std::vector<long> poured = poured_by_lot_;
    poured.resize(present.size(), 0);
    return poured == present;
}

void SeedPath::follow_outputs() {
    move_valve();
    follow_turntable();
}

// The valve moves as soon as one coil pulls; with both coils on, or none, it stays put.
void SeedPath::move_valve() {
    bool opening = card_.open_coil() && !card_.close_coil();
    bool closing = card_.close_coil() && !card_.open_coil();
    if (closing && valve_open_) {
        valve_open_ = false;
        if (on_valve_moved) on_valve_moved(false);
    }
    if (!opening || valve_open_) return;
    valve_open_ = true;
    // The callback runs before the held seeds fall, so it still sees them in held_in_valve().
    if (on_valve_moved) on_valve_moved(true);
    LotRuns seeds;
    held_in_valve_.move_all(seeds);
    into_end_valve(seeds);
}

// Keeps the one pending departure in step with the motor, the feed count and the hopper.
void SeedPath::follow_turntable() {
    Nanos interval = nominal_interval();
    // At an unchanged speed a pending departure is left alone; rescheduling it on every call would
    // keep putting the seed off.
    if (interval == interval_) {
        if (interval > 0 && !hopper_.empty() && !clock_.pending(departure_))
            schedule_departure(spaced(interval));
        return;
    }
    if (clock_.pending(departure_)) {
        // Kept while the turntable stands, so that stopping and starting neither loses nor gains
        // part of a spacing. A change of speed without a stop takes the same way.
        stopped_left_ = departure_.when - clock_.now();
        stopped_of_ = interval_;
        clock_.cancel(departure_);
    }
    interval_ = interval;
    if (interval == 0 || hopper_.empty()) return;
    if (stopped_of_ > 0)
        schedule_departure(rescale(stopped_left_, interval, stopped_of_));
    else
        schedule_departure(spaced(interval));
    stopped_left_ = stopped_of_ = 0;
}

void SeedPath::schedule_departure(Nanos delay) {
    // The event is remembered so that follow_turntable() can cancel it. The sensor and valve
    // events are not, so seeds already off the turntable travel on when the motor stops.
    departure_ = clock_.after(delay, [this] { depart(); });
}

void SeedPath::depart() {
    // The hopper holds a seed here, as departures are scheduled only while it is not empty.
    hopper_.move_front(1, in_flight_);
    clock_.after(seconds_to_nanos(settings.flight_time), [this] { sense(); });
    if (!hopper_.empty()) schedule_departure(spaced(interval_));
}

void SeedPath::sense() {
    ++seeds_sensed_;
    card_.seed_pulse();
    // The seed stays in in_flight_ past the sensor, until reach_valve() moves it on.
    clock_.after(seconds_to_nanos(settings.fall_time), [this] { reach_valve(); });
}

void SeedPath::reach_valve() {
    if (!valve_open_) {
        in_flight_.move_front(1, held_in_valve_);
    } else if (!slide_lifted_) {
        in_flight_.move_front(1, in_end_valve_);
    } else {
        // Straight through, as into_end_valve() would take it, without a list for one seed.
        const auto lot = static_cast<std::size_t>(in_flight_.front_lot());
        if (taken_out_by_lot_.size() <= lot) taken_out_by_lot_.resize(lot + 1, 0);
        ++taken_out_by_lot_[lot];
        ++taken_out_;
        in_flight_.move_front(1, in_progress_);
    }
}

// Into the container, or straight through it while the slide is up.
void SeedPath::into_end_valve(LotRuns& seeds) {
    if (!slide_lifted_) {
        seeds.move_all(in_end_valve_);
        return;
    }
    // Both counts are taken from `seeds` before move_all() empties it.
    taken_out_ += seeds.total();
    seeds.add_to(taken_out_by_lot_);
    seeds.move_all(in_progress_);
}

// Spacing of the seeds at the present speed, 0 while the turntable stands.
Nanos SeedPath::nominal_interval() const {
    double seeds_per_second = settings.seed_rate * card_.feed_speed();
    if (!card_.motor_on() || seeds_per_second <= 0) return 0;
    // At rate 0.5 and feed speed 40, 20 seeds a second leave 50 ms apart. The floor of 1 ns keeps
    // a very fast turntable from rounding to 0, which means standing.
    return std::max<Nanos>(1, seconds_to_nanos(1.0 / seeds_per_second));
}

// One seed's spacing with the jitter applied; the random numbers are drawn only with jitter
// on, so the seed sequence of a run without it never depends on them.
Nanos SeedPath::spaced(Nanos interval) {
    if (settings.jitter <= 0) return interval;
    constexpr double two_to_53 = 9007199254740992.0;
    // The shift leaves 53 bits, which a double holds exactly, so `unit` stays below 1.
    double unit = static_cast<double>(random_() >> 11) / two_to_53;  // [0, 1)
    // Jitter 0.2 on a spacing of 50 ms gives 40 to 60 ms, with the average unchanged.
    double factor = 1.0 + settings.jitter * (2.0 * unit - 1.0);
    return std::max<Nanos>(1, std::llround(static_cast<double>(interval) * factor));
}

void SeedPath::reseed() {
    random_.seed(static_cast<std::uint64_t>(settings.random_seed));
}

}  // namespace sim
