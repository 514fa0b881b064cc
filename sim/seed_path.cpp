#include "sim/seed_path.h"

#include <cmath>
#include <utility>

namespace sim {

namespace {
Nanos seconds_to_nanos(double seconds) {
    return std::llround(seconds * static_cast<double>(sec));
}

// Position within a spacing kept across a change of speed: what was left of the old spacing
// becomes the same share of the new one.
Nanos rescale(Nanos left, Nanos new_interval, Nanos old_interval) {
    using wide = __int128;
    return static_cast<Nanos>(static_cast<wide>(left) * new_interval / old_interval);
}
}  // namespace

SeedPath::SeedPath(Clock& clock, CounterCard& card) : clock_(clock), card_(card) {
    reseed();
}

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
    if (!info || !info->accepts(value)) return false;
    if (name == "seed_rate") {
        settings.seed_rate = value;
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
    reseed();
    poured_ = before.poured_;
    hopper_ = before.hopper_;
    valve_open_ = before.valve_open_;
    held_in_valve_ = before.held_in_valve_;
    in_end_valve_ = before.in_end_valve_;
    taken_out_ = before.taken_out_;
    seeds_sensed_ = before.seeds_sensed_;
    packets_ = before.packets_;
    packets_dropped_ = before.packets_dropped_;
    packets_kept_most_ = before.packets_kept_most_;
    packet_in_progress_ = before.packet_in_progress_;
    slide_lifted_ = before.slide_lifted_;
    card_.set_slide_sensor(slide_lifted_);
    in_flight_ = 0;
    if (valve_open_)
        into_end_valve(before.in_flight_);
    else
        held_in_valve_ += before.in_flight_;
}

void SeedPath::load(long seeds) {
    if (seeds <= 0) return;
    poured_ += seeds;
    hopper_ += seeds;
    follow_turntable();
}

void SeedPath::slide_up() {
    if (slide_lifted_) return;
    slide_lifted_ = true;
    card_.set_slide_sensor(true);
    long seeds = in_end_valve_;
    in_end_valve_ = 0;
    into_end_valve(seeds);
}

void SeedPath::slide_down() {
    if (!slide_lifted_) return;
    slide_lifted_ = false;
    card_.set_slide_sensor(false);
    const long packet = std::exchange(packet_in_progress_, 0);
    if (packet == 0) return;
    packets_.push_back(packet);
    // The oldest go in one step once the list is twice its bound, so each packet costs O(1).
    if (packets_kept_most_ > 0 && packets_.size() >= 2 * packets_kept_most_)
        keep_packets(packets_kept_most_);
    if (on_packet_taken) on_packet_taken(packet);
}

void SeedPath::keep_packets(std::size_t most) {
    packets_kept_most_ = most;
    if (most == 0 || packets_.size() <= most) return;
    const std::size_t dropped = packets_.size() - most;
    packets_.erase(packets_.begin(), packets_.begin() + static_cast<std::ptrdiff_t>(dropped));
    packets_dropped_ += static_cast<long>(dropped);
}

bool SeedPath::ledger_balanced() const {
    return poured_ == hopper_ + in_flight_ + held_in_valve_ + in_end_valve_ + taken_out_;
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
    if (on_valve_moved) on_valve_moved(true);
    long seeds = held_in_valve_;
    held_in_valve_ = 0;
    into_end_valve(seeds);
}

// Keeps the one pending departure in step with the motor, the feed count and the hopper.
void SeedPath::follow_turntable() {
    Nanos interval = nominal_interval();
    if (interval == interval_) {
        if (interval > 0 && hopper_ > 0 && !clock_.pending(departure_))
            schedule_departure(spaced(interval));
        return;
    }
    if (clock_.pending(departure_)) {
        stopped_left_ = departure_.when - clock_.now();
        stopped_of_ = interval_;
        clock_.cancel(departure_);
    }
    interval_ = interval;
    if (interval == 0 || hopper_ == 0) return;
    if (stopped_of_ > 0)
        schedule_departure(rescale(stopped_left_, interval, stopped_of_));
    else
        schedule_departure(spaced(interval));
    stopped_left_ = stopped_of_ = 0;
}

void SeedPath::schedule_departure(Nanos delay) {
    departure_ = clock_.after(delay, [this] { depart(); });
}

void SeedPath::depart() {
    --hopper_;
    ++in_flight_;
    clock_.after(seconds_to_nanos(settings.flight_time), [this] { sense(); });
    if (hopper_ > 0) schedule_departure(spaced(interval_));
}

void SeedPath::sense() {
    ++seeds_sensed_;
    card_.seed_pulse();
    clock_.after(seconds_to_nanos(settings.fall_time), [this] { reach_valve(); });
}

void SeedPath::reach_valve() {
    --in_flight_;
    if (valve_open_)
        into_end_valve(1);
    else
        ++held_in_valve_;
}

// Into the container, or straight through it while the slide is up.
void SeedPath::into_end_valve(long seeds) {
    if (!slide_lifted_) {
        in_end_valve_ += seeds;
        return;
    }
    taken_out_ += seeds;
    packet_in_progress_ += seeds;
}

// Spacing of the seeds at the present speed, 0 while the turntable stands.
Nanos SeedPath::nominal_interval() const {
    double seeds_per_second = settings.seed_rate * card_.feed_speed();
    if (!card_.motor_on() || seeds_per_second <= 0) return 0;
    return std::max<Nanos>(1, seconds_to_nanos(1.0 / seeds_per_second));
}

// One seed's spacing with the jitter applied; the random numbers are drawn only with jitter
// on, so the seed sequence of a run without it never depends on them.
Nanos SeedPath::spaced(Nanos interval) {
    if (settings.jitter <= 0) return interval;
    constexpr double two_to_53 = 9007199254740992.0;
    double unit = static_cast<double>(random_() >> 11) / two_to_53;  // [0, 1)
    double factor = 1.0 + settings.jitter * (2.0 * unit - 1.0);
    return std::max<Nanos>(1, std::llround(static_cast<double>(interval) * factor));
}

void SeedPath::reseed() {
    random_.seed(static_cast<std::uint64_t>(settings.random_seed));
}

}  // namespace sim
