// The conversation with the machine over a line: the bytes out, the messages in, each wait
// with its time-out, and the handshake. Ctrl-C (a flag set by the signal handler) ends any wait
// at once.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/wire/line.h"
#include "host/wire/protocol.h"

namespace host {

class Link {
  public:
    using Clock = std::chrono::steady_clock;

    explicit Link(std::unique_ptr<Line> line) : line_(std::move(line)) {}

    const Line& line() const { return *line_; }
    // Every byte each way, as text with control characters by name (for --trace).
    std::function<void(const std::string& direction, const std::string& bytes)> trace;

    bool send(std::string_view bytes);
    // The ETX that ends whatever partial frame an earlier PC may have left open on the line,
    // so that it cannot swallow the first message of this one.
    bool send_line_clear() { return send(std::string(1, ctl::etx)); }

    enum class Wait { message, timed_out, lost, interrupted };
    // The next message, waiting at most `limit`.
    Wait next(std::chrono::milliseconds limit, Message& message) {
        return next_by(Clock::now() + limit, message);
    }
    // The next message, waiting until `until` at the latest (a time past asks only what is
    // already queued).
    Wait next_by(Clock::time_point until, Message& message);
    // Reads and parses for `span` (or until interrupted or lost); what arrives is queued.
    Wait listen(std::chrono::milliseconds span);
    bool has_message() const { return !queued_.empty(); }

    // ENQ, the machine's ACK within `limit`, our ACK, the machine's settling time, then the
    // ETX that clears the line: Wait::message once connected.
    Wait handshake(std::chrono::milliseconds limit);
    // What to say when the handshake timed out: the line, the time-out and what to check.
    std::string handshake_timed_out(std::chrono::milliseconds limit) const;

    std::size_t dropped() const { return parser_.dropped(); }

    // Ends the next wait (Wait::interrupted), for this link alone: a program that follows
    // several machines stops one of them. Safe from a signal handler and from another thread.
    void interrupt() { interrupt_asked_ = true; }
    // True once after interrupt(), and the interruption is taken: for a front end that waits
    // on something other than the line (the operator's answer between lots).
    bool take_interrupt() { return interrupt_asked_.exchange(false); }

  private:
    Wait fill(Clock::time_point until);

    std::unique_ptr<Line> line_;
    bool heard_a_run_ = false;  // count or status frames while waiting for the ACK
    MessageParser parser_;
    std::deque<Message> queued_;
    std::atomic<bool> interrupt_asked_{false};
    static_assert(std::atomic<bool>::is_always_lock_free,
                  "interrupt() is called by signal handlers");
};

// "5 s", "500 ms", "1.5 s"
std::string seconds_text(std::chrono::milliseconds span);

}  // namespace host
