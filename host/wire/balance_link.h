// A conversation with a lab balance over a line of its own (the same kinds of line as the
// machine's: a serial device, a pty, tcp:HOST:PORT): a command a line, its reply read with a
// time-out. A weight is only ever taken from a stable reply; every other answer, or none,
// comes back as the reason no weight was read.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "host/wire/balance_reply.h"
#include "host/wire/line.h"

namespace host {

class BalanceLink {
  public:
    using Clock = std::chrono::steady_clock;
    // The time the waits are measured in and the pause between two asks while the balance
    // settles: the wall clock unless a test gives its own.
    struct Timing {
        std::function<Clock::time_point()> now = [] { return Clock::now(); };
        std::function<void(std::chrono::milliseconds)> pause = [](std::chrono::milliseconds span) {
            std::this_thread::sleep_for(span);
        };
    };

    explicit BalanceLink(std::unique_ptr<Line> line);
    BalanceLink(std::unique_ptr<Line> line, Timing timing)
        : line_(std::move(line)), timing_(std::move(timing)) {}

    // A stable weight in grams, or nothing with the reason in `error`. The balance is asked
    // with S, which it answers once its reading has settled; it is asked again while it says
    // busy, until `limit` has passed.
    std::optional<double> stable_grams(std::chrono::milliseconds limit, std::string& error);
    // Zero the empty pan, tare what is on it: empty, or why not.
    std::string zero(std::chrono::milliseconds limit);
    std::string tare(std::chrono::milliseconds limit);
    // The balance's serial number (I4), or empty with the reason in `error`.
    std::string serial(std::chrono::milliseconds limit, std::string& error);

    // The reply to one command: nothing (with the reason in `error`) when no whole line came
    // back within `limit` or the line is gone.
    std::optional<BalanceReply> ask(const std::string& command, std::chrono::milliseconds limit,
                                    std::string& error);

    const Line& line() const { return *line_; }

  private:
    int remaining_ms(Clock::time_point until) const;

    std::unique_ptr<Line> line_;
    Timing timing_;
    std::string pending_;  // bytes of a reply line not yet ended
};

}  // namespace host
