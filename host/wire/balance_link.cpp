/*
 * Puts one command at a time to a balance and turns the answer into a value or a reason for the
 * operator. Weighing, zeroing, taring and reading the serial number all go through ask, which
 * writes the command, gathers bytes in pending_ up to a line end and has that line parsed. Only
 * the weight reading asks again; the others judge a single reply.
 */
#include "host/wire/balance_link.h"

#include <algorithm>
#include <cstdio>

#include "host/wire/protocol.h"

namespace host {

using std::chrono::milliseconds;
namespace {

// A balance's reply line is short; anything longer without a line end is not one.
constexpr std::size_t longest_reply = 128;

}  // namespace

BalanceLink::BalanceLink(std::unique_ptr<Line> line) : line_(std::move(line)) {}

// Never negative, because poll takes a negative wait as no limit at all. Part of a millisecond is
// cut off, so 0.9 ms left counts as 0.
int BalanceLink::remaining_ms(Clock::time_point until) const {
    const auto left = std::chrono::duration_cast<milliseconds>(until - timing_.now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

std::optional<BalanceReply> BalanceLink::ask(const std::string& command, milliseconds limit,
                                             std::string& error) {
    // What a reply to an earlier command left half read is not this command's reply.
    pending_.clear();
    if (!line_->write(command + "\r\n")) {
        error = "the balance's line " + line_->name() + " is gone (" + line_->failure() + ")";
        return std::nullopt;
    }
    const auto until = timing_.now() + limit;
    while (true) {
        // Looked for before the length check, so a line that has ended is parsed whatever its
        // length. If one read brings two lines, the first is returned and the next ask drops the
        // second.
        if (const auto end = pending_.find('\n'); end != std::string::npos) {
            const std::string reply = pending_.substr(0, end + 1);
            pending_.erase(0, end + 1);
            return parse_balance_reply(reply);
        }
        if (pending_.size() > longest_reply) {
            error = "the balance sent " + printable(pending_.substr(0, 40)) +
                    "... with no line end: not a balance's reply";
            pending_.clear();
            return std::nullopt;
        }
        // Read at least once, however little time is left: a reply already waiting counts.
        const bool last_look = remaining_ms(until) == 0;
        pending_ += line_->read(remaining_ms(until));
        if (line_->lost()) {
            error = "the balance's line " + line_->name() + " is gone (" + line_->failure() + ")";
            return std::nullopt;
        }
        // last_look was set before the read, so a line end that came with the last bytes still
        // goes round once more and is parsed.
        if (last_look && pending_.find('\n') == std::string::npos) break;
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", limit.count() / 1000.0);
    error = "the balance on " + line_->name() + " did not answer " + command + " within " +
            seconds + " s (is it plugged in and on?)";
    return std::nullopt;
}

std::optional<double> BalanceLink::stable_grams(milliseconds limit, std::string& error) {
    using Kind = BalanceReply::Kind;
    const auto until = timing_.now() + limit;
    bool settling = false;
    while (true) {
        const auto reply = ask("S", milliseconds(std::max(1, remaining_ms(until))), error);
        if (reply && reply->stable_weight()) return reply->grams;
        if (reply && reply->kind == Kind::garbage) {
            error = "the balance answered something that is not a weight";
            return std::nullopt;
        }
        if (reply && reply->kind != Kind::busy && reply->kind != Kind::weight) {
            error = describe(*reply);
            return std::nullopt;
        }
        // Without a reply to the first ask, the reason from ask stands. After a busy or moving
        // answer, a time-out means the reading never settled, and only a lost line keeps its own
        // reason.
        if (!reply && (!settling || line_->lost())) return std::nullopt;
        // Busy, or a weight still moving: the reading has not settled yet.
        settling = true;
        if (!reply || remaining_ms(until) == 0) {
            error = "the balance did not settle within " +
                    std::to_string(std::max<long>(1, limit.count() / 1000)) +
                    " s (a draught, or the pan touched?)";
            return std::nullopt;
        }
        // Cut to the time left: with 50 ms to go it pauses for 50 ms, and ask then still gets 1 ms
        // for a last try.
        timing_.pause(milliseconds(std::min(200, remaining_ms(until))));
    }
}

std::string BalanceLink::zero(milliseconds limit) {
    std::string error;
    const auto reply = ask("Z", limit, error);
    if (!reply) return error;
    return reply->kind == BalanceReply::Kind::done ? "" : "zero: " + describe(*reply);
}

// Success is a stable weight reply such as "T S 2.345 g", not the plain "Z A" that zero expects;
// "T D 2.345 g" comes back as "tare: a weight still moving".
std::string BalanceLink::tare(milliseconds limit) {
    std::string error;
    const auto reply = ask("T", limit, error);
    if (!reply) return error;
    return reply->kind == BalanceReply::Kind::weight && reply->stable ? ""
                                                                      : "tare: " + describe(*reply);
}

std::string BalanceLink::serial(milliseconds limit, std::string& error) {
    const auto reply = ask("I4", limit, error);
    if (!reply) return "";
    if (reply->kind != BalanceReply::Kind::serial) {
        error = "serial number: " + describe(*reply);
        return "";
    }
    return reply->serial;
}

}  // namespace host
