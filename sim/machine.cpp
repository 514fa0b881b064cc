/*
 * Joins the devices into one machine and accounts for the virtual time the program uses. A port
 * access finds its device by window and charges its cost through spend, which runs due events,
 * delivers the interrupt and lets the driver look. Afterwards the access is reported either as
 * quiet, which feeds the idle skip, or as a change, which makes it forget the loop seen so far.
 */
#include "sim/machine.h"

#include <algorithm>

namespace sim {

namespace {

// The clock tick: 1 193 180 Hz divided by 65 536.
constexpr unsigned tick_hz_numerator = 1193180;
constexpr unsigned tick_divisor = 65536;
// Longest one skip may move when nothing else bounds it, so that time stays far from overflow.
constexpr Nanos longest_skip = 3600 * sec;

// Service in the top 8 bits, argument in the next 24, result in the low 32; the masks keep a
// negative value out of its neighbours' bits. A port_read of 0x21 giving 0xFF becomes
// 0x00000021000000FF.
std::uint64_t signature(Machine::Service service, int argument, long result) {
    return static_cast<std::uint64_t>(service) << 56 |
           (static_cast<std::uint64_t>(argument) & 0xFFFFFF) << 32 |
           (static_cast<std::uint64_t>(result) & 0xFFFFFFFF);
}

}  // namespace

Machine::Machine(std::filesystem::path data_folder)
    : drive(std::move(data_folder)), next_tick_at_(tick_start(1)) {
    // These callbacks hold this, so the machine must stay at its address for as long as it lives.
    card.on_outputs_changed = [this] { seeds.follow_outputs(); };
    seeds.on_valve_moved = [this](bool open) { events.valve_moved.notify(open); };
    seeds.on_packet_taken = [this](long packet) { events.packet_taken.notify(packet); };
    uart.on_transmit = [this](std::uint8_t byte) { events.byte_to_pc.notify(byte); };
    display.on_change = [this] { events.display_changed.notify(); };
    console.on_write = [this](std::string_view text) { events.console_written.notify(text); };
    balance.on_reply = [this](const std::string& line) { events.balance_reply.notify(line); };
    // Added here, the operator hears of a change before any listener a front end adds later.
    events.display_changed.add([this] { person.display_changed(); });
    events.valve_moved.add([this](bool open) { person.valve_moved(open); });
}

bool Machine::set(std::string_view name, double value) {
    if (Operator::setting(name)) return person.set(name, value);
    if (const auto* info = SeedPath::SettingInfo::find(setting_list, name)) {
        if (!info->accepts(value)) return false;
        // The list has a single entry, so a match can only be the capacity; a second setting would
        // need a branch by name.
        balance.capacity_g = value;
        return true;
    }
    return seeds.set(name, value);
}

const SeedPath::SettingInfo* Machine::setting(std::string_view name) {
    if (const auto* info = Operator::setting(name)) return info;
    if (const auto* info = SeedPath::SettingInfo::find(setting_list, name)) return info;
    return SeedPath::setting(name);
}

void Machine::carry_over(const Machine& before) {
    card.set_remote_select(before.card.remote_select());
    seeds.carry_over(before.seeds);
    balance.carry_over(before.balance);
    // Must follow the seeds: the operator, when set active, looks at once at the slide and the
    // valve.
    person.carry_over(before.person);
    time_of_day_at_power_on = before.time_of_day_hundredths();
    // The time taken over already includes the old offset, which would otherwise count twice.
    time_of_day_offset_ = 0;
}

// When no window matches, offset is left over from the last one tried and means nothing.
PortDevice* Machine::device_at(int port, int& offset) const {
    for (const PortWindow& window : ports_) {
        offset = port - window.base;
        if (offset >= 0 && offset < window.size) return window.device;
    }
    return nullptr;
}

std::uint8_t Machine::in(int port, std::uintptr_t site) {
    spend_before_read(costs.port);
    int offset = 0;
    PortDevice* device = device_at(port, offset);
    if (!device) {
        note_quiet(Service::port_read, port, 0xFF, site);
        return 0xFF;  // nothing on the bus there
    }
    // Asked before the read, because reading may itself change the device's state.
    const bool quiet = device->read_is_quiet(offset);
    const std::uint8_t value = device->read(offset);
    if (quiet)
        note_quiet(Service::port_read, port, value, site);
    else
        note_change();
    return value;
}

void Machine::out(int port, std::uint8_t value) {
    int offset = 0;
    if (PortDevice* device = device_at(port, offset)) device->write(offset, value);
    // The write has already landed, so it is counted before time passes and a look during spend
    // can see it.
    mark_changed();
    spend(costs.port);
    note_change();
}

std::int64_t Machine::time_of_day_hundredths() const {
    constexpr std::int64_t day = 24LL * 3600 * 100;
    std::int64_t t = time_of_day_at_power_on + time_of_day_offset_ + clock.now() / (10 * ms);
    // A negative t keeps its sign under %, hence the second step: -100 becomes 8639900, one second
    // before midnight.
    return ((t % day) + day) % day;
}

void Machine::set_time_of_day_hundredths(std::int64_t hundredths) {
    time_of_day_offset_ += hundredths - time_of_day_hundredths();
}

// The first nanosecond t with t * 1193180 / (65536 s) >= n; 128-bit so that hours of
// nanoseconds cannot overflow. Computed once a tick, not at every read.
Nanos Machine::tick_start(long n) {
    using wide = unsigned __int128;
    // Multiplied out from n rather than added tick by tick, so rounding never builds up. The
    // division rounds up: tick 1 falls at 54 925 494 ns.
    const wide scaled = static_cast<wide>(n) * tick_divisor * static_cast<wide>(sec);
    return static_cast<Nanos>((scaled + tick_hz_numerator - 1) / tick_hz_numerator);
}

void Machine::pass_ticks() const {
    while (clock.now() >= next_tick_at_) next_tick_at_ = tick_start(++ticks_ + 1);
}

// The end is fixed at the start, so time a handler spends during a slice counts towards it. A cost
// of 2.5 ms goes as 1, 1 and 0.5 ms.
void Machine::spend_in_slices(Nanos cost, Nanos event_mark) {
    const Nanos end = clock.now() + cost;
    do spend_step(std::min(end, clock.now() + ms), event_mark);
    while (clock.now() < end);
}

void Machine::look() {
    // Recorded before the call, so that changes the checkpoint itself makes still count as new.
    looked_at_ = changes();
    if (checkpoint) checkpoint();
}

void Machine::note_quiet(Service service, int argument, long result, std::uintptr_t site,
                         Nanos same_until) {
    if (!idle_skip) return;
    if (idle_.note_quiet(signature(service, argument, result), site, clock.now(), same_until))
        skip_idle_periods();
}

// Whole periods of the loop are skipped as long as every call in them would end before the
// first moment anything could differ: an event falling due, the driver's checkpoint, a read of
// the time giving another value.
void Machine::skip_idle_periods() {
    IdleSkip::Period period;
    if (!idle_.period(period)) return;
    const Nanos now = clock.now();
    Nanos horizon = std::min({now + longest_skip, clock.next_due(), period.same_until});
    if (checkpoint) horizon = std::min(horizon, checkpoint_at);
    if (horizon <= now) return;
    // The -1 keeps the landing point strictly before the horizon: with 30 ns to go and a period of
    // 10, two periods are skipped, not three.
    const Nanos periods = (horizon - 1 - now) / period.length;
    if (periods <= 0) return;
    clock.advance_to(now + periods * period.length);
    idle_skipped_ += periods * period.length;
    // The detector's own times have to move along with the clock.
    idle_.skipped(periods * period.length);
}

void Machine::take_interrupt() {
    if (!pic.deliverable(uart_irq)) return;
    note_change();
    // The level in service and the cleared flag both keep the handler from being interrupted by
    // its own line when its port calls spend time. The level stays blocked until an
    // end-of-interrupt command reaches the controller.
    pic.acknowledge(uart_irq);
    interrupt_flag = false;
    if (Handler handler = vectors_[uart_vector])
        handler();
    else
        pic.write(0, 0x20);  // the firmware's own handler only acknowledges
    interrupt_flag = true;   // the return from interrupt restores the flag
}

}  // namespace sim
