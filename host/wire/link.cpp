#include "host/wire/link.h"

#include <cstdio>

namespace host {

namespace {

// Reads wake at least this often to see whether the link was interrupted.
constexpr int read_slice_ms = 100;
// The machine's half second for our ACK, with room for a slow line.
constexpr std::chrono::milliseconds settle_after_ack{1000};

}  // namespace

std::string seconds_text(std::chrono::milliseconds span) {
    const auto ms = span.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    if (ms < 1000) return std::to_string(ms) + " ms";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
    return text;
}

bool Link::send(std::string_view bytes) {
    if (trace) trace("->", printable(bytes));
    return line_->write(bytes);
}

Link::Wait Link::fill(Clock::time_point until) {
    for (;;) {
        if (!queued_.empty()) return Wait::message;
        if (take_interrupt()) return Wait::interrupted;
        if (line_->lost()) return Wait::lost;
        const auto now = Clock::now();
        if (now >= until) return Wait::timed_out;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
        const int wait_ms = static_cast<int>(std::min<long long>(left.count() + 1, read_slice_ms));
        const std::string bytes = line_->read(wait_ms);
        if (bytes.empty()) continue;
        if (trace) trace("<-", printable(bytes));
        for (Message& message : parser_.feed(bytes)) queued_.push_back(std::move(message));
    }
}

Link::Wait Link::next_by(Clock::time_point until, Message& message) {
    const Wait result = fill(until);
    if (result != Wait::message) return result;
    message = std::move(queued_.front());
    queued_.pop_front();
    return Wait::message;
}

Link::Wait Link::listen(std::chrono::milliseconds span) {
    const auto until = Clock::now() + span;
    const std::size_t had = queued_.size();
    for (;;) {
        if (take_interrupt()) return Wait::interrupted;
        if (line_->lost()) return Wait::lost;
        if (Clock::now() >= until) return queued_.size() > had ? Wait::message : Wait::timed_out;
        const std::string bytes = line_->read(read_slice_ms);
        if (bytes.empty()) continue;
        if (trace) trace("<-", printable(bytes));
        for (Message& message : parser_.feed(bytes)) queued_.push_back(std::move(message));
    }
}

Link::Wait Link::handshake(std::chrono::milliseconds limit) {
    if (!send(std::string(1, ctl::enq))) return Wait::lost;
    const auto until = Clock::now() + limit;
    for (;;) {
        Message message;
        const Wait wait = next_by(until, message);
        if (wait != Wait::message) return wait;
        // Anything else before the ACK is left over from an earlier connection, or the frames
        // of a remote run whose PC went away.
        if (std::holds_alternative<CountFrame>(message) ||
            std::holds_alternative<StatusFrame>(message))
            heard_a_run_ = true;
        if (!std::holds_alternative<Ack>(message)) continue;
        // Our ACK must be the first byte the machine reads after its own, within half a second.
        if (!send(std::string(1, ctl::ack))) return Wait::lost;
        // The machine reads that ACK half a second after its own, without its receive
        // interrupt: a frame sent meanwhile would overrun its receive FIFO, and any 'e' in it
        // would end the handshake as the E key does. It says nothing when it is connected, so
        // wait out its window.
        const Wait settled = listen(settle_after_ack);
        if (settled == Wait::interrupted || settled == Wait::lost) return settled;
        // Now that the machine reads the line with its receive interrupt, the ETX ends a frame
        // an earlier PC may have left open, before the first frame of this one.
        return send_line_clear() ? Wait::message : Wait::lost;
    }
}

std::string Link::handshake_timed_out(std::chrono::milliseconds limit) const {
    // On lines of their own after the line's name, so that none wraps at 80 columns.
    if (heard_a_run_)
        return "the machine is already in a remote run:\n"
               "its counts came, but no answer to ENQ: press E on the keypad, or run\n"
               "`seedhost send Disconnect --no-handshake --line " +
               line_->name() + "`";
    return "no answer to ENQ within " + seconds_text(limit) + " on " + line_->name() +
           ":\nis the machine in remote mode?";
}

}  // namespace host
