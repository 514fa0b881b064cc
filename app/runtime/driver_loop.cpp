#include "app/runtime/driver_loop.h"

#include <algorithm>

#include "app/runtime/serial_endpoint.h"

namespace app {

namespace {

constexpr std::size_t bytes_on_wire = 16;

}  // namespace

DriverLoop::DriverLoop(Session& session, Pacing& pacing, SerialEndpoint* line)
    : session_(session), pacing_(&pacing), line_(line) {
    session_.new_machine.add([this](sim::Machine& machine) { wire(machine); });
    if (session_.powered()) wire(session_.machine());
}

DriverLoop::~DriverLoop() {
    session_.power_off();
}

void DriverLoop::wire(sim::Machine& machine) {
    machine.events.console_written.add([this](std::string_view text) { trace_.append(text); });
    machine.events.byte_to_pc.add([this](std::uint8_t byte) {
        ++bytes_to_pc_;
        last_line_activity_ = session_.now();
        if (line_) line_->send(byte);
    });
    machine.events.balance_reply.add([this](std::string_view reply) {
        if (!balance_line_) return;
        for (char byte : reply) balance_line_->send(static_cast<std::uint8_t>(byte));
    });
}

bool DriverLoop::run_to(sim::Nanos end, const std::function<bool()>& stop) {
    if (!session_.powered()) return false;
    do {
        const sim::Nanos chunk_end = std::min(end, session_.now() + pacing_->chunk());
        if (session_.run_until(chunk_end, stop)) return true;
    } while (session_.now() < end && pacing_->keep_running());
    return false;
}

bool DriverLoop::turn(const std::function<bool()>& stop) {
    // The program runs at least to its next service call once it is let go, so a turn with no
    // time due lets it not go at all: realtime never runs ahead of the wall clock.
    const sim::Nanos end = pacing_->turn_end(session_.now());
    const bool held = end > session_.now() && run_to(end, stop);
    service_line();
    return held;
}

bool DriverLoop::run_for(sim::Nanos span, const std::function<bool()>& stop) {
    const sim::Nanos deadline = session_.now() + span;
    for (;;) {
        const sim::Nanos end = std::min(deadline, pacing_->turn_end(session_.now()));
        const bool held = run_to(end, stop);
        service_line();
        if (held) return true;
        if (!session_.powered() || session_.now() >= deadline) return false;
    }
}

// A balance reads its line as fast as it comes: a command is a few bytes.
void DriverLoop::service_balance_line() {
    if (!balance_line_ || !session_.powered()) return;
    balance_line_->service();
    for (char byte : balance_line_->take_received()) session_.machine().balance.receive(byte);
}

void DriverLoop::service_line() {
    service_balance_line();
    if (!line_ || !session_.powered()) return;
    line_->service();
    // The line carries one character after another: a few are on the wire at a time, the rest
    // wait in the endpoint's bounded backlog, which holds the PC back.
    sim::Uart& uart = session_.machine().uart;
    const std::size_t on_wire = uart.line_backlog();
    std::size_t room = on_wire < bytes_on_wire ? bytes_on_wire - on_wire : 0;
    while (room > 0) {
        // One PC's bytes at a time: the line drops its carrier between two PCs.
        if (line_->take_new_pc()) uart.carrier_cycled();
        const std::string bytes = line_->take_received(room);
        if (bytes.empty()) break;
        for (char byte : bytes) uart.receive(static_cast<std::uint8_t>(byte));
        room -= bytes.size();
        bytes_from_pc_ += bytes.size();
        last_line_activity_ = session_.now();
    }
}

sim::Nanos DriverLoop::wake_for_line() const {
    if (!line_ || !session_.powered()) return -1;
    const sim::Nanos now = session_.now();
    const sim::Nanos machine_start = now - session_.machine().clock.now();
    sim::Nanos wake = session_.machine().uart.next_line_event();
    if (wake >= 0) wake += machine_start;
    if (last_line_activity_ >= 0 && now - last_line_activity_ < line_busy_span) {
        const sim::Nanos look = now + line_busy_slice;
        if (wake < 0 || look < wake) wake = look;
    }
    return wake;
}

std::vector<pollfd> DriverLoop::wait(std::vector<pollfd> also, const sigset_t* mask) {
    const std::size_t asked = also.size();
    for (SerialEndpoint* endpoint : {line_, balance_line_})
        if (endpoint && endpoint->poll_fd() >= 0)
            also.push_back({endpoint->poll_fd(), endpoint->poll_events(), 0});
    pacing_->wait(session_.now(), wake_for_line(), also, mask);
    also.resize(asked);
    return also;
}

}  // namespace app
