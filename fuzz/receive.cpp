// The receive path of the serial line on any bytes: through the simulated UART into the
// interrupt handler's buffer, and out again by take_message and take_long_message into a
// destination of any size. The buffer's indexes stay in bounds, a copy never passes the end
// of its destination (the address sanitizer watches a buffer of exactly that size) and ends in
// a NUL within it.
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/state.h"
#include "harness.h"
#include "platform/platform.h"
#include "remote/s_comm.h"

namespace {

void check_buffer() {
    fuzz::require(iBuffin >= 0 && iBuffin <= receive_buffer_size, "iBuffin within cStr");
    fuzz::require(iFlag == 0 || iFlag == 1, "iFlag is 0 or 1");
    fuzz::require(iStrFlag == 0 || iStrFlag == 1, "iStrFlag is 0 or 1");
}

void take(int size, bool long_only) {
    auto dest = std::make_unique<char[]>(static_cast<std::size_t>(size));
    std::memset(dest.get(), 'Z', static_cast<std::size_t>(size));
    const int taken =
        long_only ? take_long_message(dest.get(), size) : take_message(dest.get(), size);
    if (taken)
        fuzz::require(std::memchr(dest.get(), 0, static_cast<std::size_t>(size)),
                      "a NUL within the destination");
    check_buffer();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sim::Machine& machine = fuzz::fresh_machine("seedcounter-fuzz-receive");
    if (size < 2) return 0;
    // The first byte chooses the destination's size (1 to 128) and the taking function.
    const int destination = data[0] % 128 + 1;
    const bool long_only = data[0] & 0x80;
    power_on();
    cSerial_Comm com(com2_base, com2_baud);
    com.Initial();
    Interrup_disable();
    dos::setvect(com2_vector, PORTcom2);
    Interrup_enable();
    for (std::size_t i = 1; i < size; ++i) machine.uart.receive(data[i]);
    // A consumer looks for a message every millisecond or so, as the screens do.
    while (machine.uart.line_backlog() > 0 || machine.uart.received_waiting() > 0) {
        machine.spend(sim::ms);
        check_buffer();
        if (iStrFlag) take(destination, long_only);
    }
    machine.spend(10 * sim::ms);  // the character time-out of a last short message
    take(destination, long_only);
    Interrup_disable();
    return 0;
}
