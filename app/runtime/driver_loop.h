// The one loop that drives a session: the machine runs a turn as its pacing allows, then the
// serial line is serviced and what the PC sent goes to the UART; the console trace and the
// byte counts of the line follow every machine the session powers on. The front panel, the
// scenario runner, the tests and the benchmarks all drive the machine through it.
#pragma once

#include <poll.h>
#include <signal.h>

#include <cstddef>
#include <functional>
#include <vector>

#include "app/runtime/console_trace.h"
#include "app/runtime/pacing.h"
#include "app/runtime/session.h"

namespace app {

class SerialEndpoint;

class DriverLoop {
  public:
    // `line` may be null (no serial line). Session, pacing and line must outlive the loop.
    DriverLoop(Session& session, Pacing& pacing, SerialEndpoint* line = nullptr);
    // Powers the session off: the machine's listeners point into the loop.
    ~DriverLoop();
    DriverLoop(const DriverLoop&) = delete;
    DriverLoop& operator=(const DriverLoop&) = delete;

    // How long after the last byte to or from the PC the loop still looks every millisecond.
    static constexpr sim::Nanos line_busy_span = 200 * sim::ms;
    static constexpr sim::Nanos line_busy_slice = 1 * sim::ms;

    // One turn: the machine runs to the end of the pacing's turn or until `stop` holds
    // (tested after a service call once the machine has changed), then the line is serviced. True
    // when `stop` held.
    bool turn(const std::function<bool()>& stop = {});
    // Turns until `stop` holds or `span` of virtual time has passed; true when `stop` held.
    bool run_for(sim::Nanos span, const std::function<bool()>& stop = {});
    // Notices a PC coming and going and hands what it sent to the UART, at the machine's
    // present time.
    void service_line();
    // Waits for the next turn, woken early by the line or by one of `also` (ppoll's mask);
    // returns `also` with what the wait found on each. A byte on its way to or from the PC
    // wakes the loop when it is due, not a slice later; while the PC talks, the loop looks
    // every millisecond for the program's answer.
    std::vector<pollfd> wait(std::vector<pollfd> also = {}, const sigset_t* mask = nullptr);
    // The pacing from the next turn on (a run may reach a screen in fast time, then go on in
    // realtime).
    void set_pacing(Pacing& pacing) { pacing_ = &pacing; }

    // The balance's own line (null: none): what its PC sends goes to the balance as it comes,
    // its replies go out on it. The line must outlive the loop.
    void set_balance_line(SerialEndpoint* line) { balance_line_ = line; }
    SerialEndpoint* balance_line() { return balance_line_; }

    Session& session() { return session_; }
    SerialEndpoint* line() { return line_; }
    const ConsoleTrace& trace() const { return trace_; }
    ConsoleTrace& trace() { return trace_; }
    std::size_t bytes_to_pc() const { return bytes_to_pc_; }
    std::size_t bytes_from_pc() const { return bytes_from_pc_; }

  private:
    void wire(sim::Machine& machine);
    void service_balance_line();
    bool run_to(sim::Nanos end, const std::function<bool()>& stop);

    Session& session_;
    sim::Nanos wake_for_line() const;

    Pacing* pacing_;
    sim::Nanos last_line_activity_ = -1;
    SerialEndpoint* line_;
    SerialEndpoint* balance_line_ = nullptr;
    ConsoleTrace trace_;
    std::size_t bytes_to_pc_ = 0;
    std::size_t bytes_from_pc_ = 0;
};

}  // namespace app
