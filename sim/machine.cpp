#include "sim/machine.h"

namespace sim {

Machine::Machine(std::filesystem::path data_folder) : drive(std::move(data_folder)) {
    card.on_outputs_changed = [this] { seeds.follow_outputs(); };
    seeds.on_valve_moved = [this](bool open) { events.valve_moved.notify(open); };
    seeds.on_packet_taken = [this](long packet) { events.packet_taken.notify(packet); };
    uart.on_transmit = [this](std::uint8_t byte) { events.byte_to_pc.notify(byte); };
    display.on_change = [this] { events.display_changed.notify(); };
    console.on_write = [this](std::string_view text) { events.console_written.notify(text); };
    events.display_changed.add([this] { person.display_changed(); });
    events.valve_moved.add([this](bool open) { person.valve_moved(open); });
}

bool Machine::set(std::string_view name, double value) {
    if (Operator::setting(name)) return person.set(name, value);
    return seeds.set(name, value);
}

const SeedPath::SettingInfo* Machine::setting(std::string_view name) {
    if (const auto* info = Operator::setting(name)) return info;
    return SeedPath::setting(name);
}

void Machine::carry_over(const Machine& before) {
    card.set_remote_select(before.card.remote_select());
    seeds.carry_over(before.seeds);
    person.carry_over(before.person);
    time_of_day_at_power_on = before.time_of_day_hundredths();
    time_of_day_offset_ = 0;
}

PortDevice* Machine::device_at(int port, int& offset) const {
    for (const PortWindow& window : ports_) {
        offset = port - window.base;
        if (offset >= 0 && offset < window.size) return window.device;
    }
    return nullptr;
}

std::uint8_t Machine::in(int port) {
    spend(costs.port);
    int offset = 0;
    if (PortDevice* device = device_at(port, offset)) return device->read(offset);
    return 0xFF;  // nothing on the bus there
}

void Machine::out(int port, std::uint8_t value) {
    int offset = 0;
    if (PortDevice* device = device_at(port, offset)) device->write(offset, value);
    spend(costs.port);
}

std::int64_t Machine::time_of_day_hundredths() const {
    constexpr std::int64_t day = 24LL * 3600 * 100;
    std::int64_t t = time_of_day_at_power_on + time_of_day_offset_ + clock.now() / (10 * ms);
    return ((t % day) + day) % day;
}

void Machine::set_time_of_day_hundredths(std::int64_t hundredths) {
    time_of_day_offset_ += hundredths - time_of_day_hundredths();
}

long Machine::clock_ticks() const {
    // 1 193 180 Hz divided by 65 536 per tick; 128-bit so hours of nanoseconds cannot overflow.
    using wide = unsigned __int128;
    return static_cast<long>(static_cast<wide>(clock.now()) * 1193180u /
                             (static_cast<wide>(65536u) * static_cast<wide>(sec)));
}

void Machine::spend(Nanos cost) {
    const Nanos end = clock.now() + cost;
    do {
        Nanos step_end = std::min(end, clock.now() + ms);
        clock.advance_to(step_end);
        deliver_interrupt();
        if (checkpoint) checkpoint();
    } while (clock.now() < end);
}

void Machine::deliver_interrupt() {
    if (!interrupt_flag || !uart.irq_line() || !pic.deliverable(uart_irq)) return;
    pic.acknowledge(uart_irq);
    interrupt_flag = false;
    if (Handler handler = vectors_[uart_vector])
        handler();
    else
        pic.write(0, 0x20);  // the firmware's own handler only acknowledges
    interrupt_flag = true;   // the return from interrupt restores the flag
}

}  // namespace sim
