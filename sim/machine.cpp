#include "sim/machine.h"

namespace sim {

namespace {
constexpr int pic_base = 0x20;
}  // namespace

Machine::Machine(std::filesystem::path data_folder) : drive(std::move(data_folder)) {
    uart.on_transmit = [this](std::uint8_t byte) {
        if (on_host_receive) on_host_receive(byte);
    };
}

std::uint8_t Machine::in(int port) {
    spend(costs.port);
    if (port >= CounterCard::base && port < CounterCard::base + CounterCard::size)
        return card.read(port - CounterCard::base);
    if (port >= Uart::base && port < Uart::base + Uart::size) return uart.read(port - Uart::base);
    if (port == pic_base || port == pic_base + 1) return pic.read(port - pic_base);
    return 0xFF;  // nothing on the bus there
}

void Machine::out(int port, std::uint8_t value) {
    if (port >= CounterCard::base && port < CounterCard::base + CounterCard::size)
        card.write(port - CounterCard::base, value);
    else if (port >= Uart::base && port < Uart::base + Uart::size)
        uart.write(port - Uart::base, value);
    else if (port == pic_base || port == pic_base + 1)
        pic.write(port - pic_base, value);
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
