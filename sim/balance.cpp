/*
 * Turns bytes from the PC into command lines and sends each answer back through the clock. No
 * settling state is stepped along: the gross reading is worked out on demand from the load, where
 * the reading stood at the last change and the time since. Zero and tare are subtracted from it
 * afterwards. A stable weight asked for too early becomes a clock event that checks again.
 */
#include "sim/balance.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace sim {

namespace {

double at_resolution(double grams) {
    return std::round(grams / Balance::resolution_g) * Balance::resolution_g;
}

}  // namespace

// Leaves changed_at_ alone, so the reading counts as settled only on a balance not loaded yet,
// whose change time starts one settle time before zero.
void Balance::carry_over(const Balance& before) {
    on_pan_ = moving_from_ = before.on_pan_;
    zero_ = before.zero_;
    tare_ = before.tare_;
    fault_ = before.fault_;
    capacity_g = before.capacity_g;
}

namespace {
constexpr std::pair<const char*, Balance::Fault> fault_names[] = {
    {"none", Balance::Fault::none},
    {"never_settles", Balance::Fault::never_settles},
    {"garbage", Balance::Fault::garbage},
    {"unplugged", Balance::Fault::unplugged},
};
}  // namespace

bool Balance::fault_named(std::string_view name, Fault& fault) {
    for (const auto& [known, value] : fault_names)
        if (name == known) {
            fault = value;
            return true;
        }
    return false;
}

const char* Balance::fault_name(Fault fault) {
    for (const auto& [known, value] : fault_names)
        if (fault == value) return known;
    return "";
}

void Balance::load(double grams) {
    // Must come before the two lines below, which replace what it is worked out from. If 100 g
    // went on an empty pan half a second ago, the new move starts near 50 g.
    moving_from_ = gross_reading();
    on_pan_ = grams;
    changed_at_ = clock_.now();
}

double Balance::gross_reading() const {
    const Nanos since = clock_.now() - changed_at_;
    if (fault_ != Fault::never_settles && since >= settle_time) return on_pan_;
    // On its way the reading closes in on the load and wobbles a little around it, the same
    // way every run (a fixed pattern in time, no random source).
    const double share = std::min(1.0, double(since) / double(settle_time));
    const double wobble = 0.004 * std::sin(double(since) / double(37 * ms));
    return moving_from_ + (on_pan_ - moving_from_) * share + wobble;
}

bool Balance::stable() const {
    return fault_ != Fault::never_settles && clock_.now() - changed_at_ >= settle_time;
}

double Balance::reading() const {
    return at_resolution(gross_reading() - zero_ - tare_);
}

void Balance::receive(char byte) {
    if (fault_ == Fault::unplugged) return;
    if (byte == '\n') {
        std::string text = pending_;
        pending_.clear();
        if (!text.empty() && text.back() == '\r') text.pop_back();
        command(text);
    } else if (pending_.size() < 64) {
        // Bytes past 64 are dropped, and the line still runs, cut short, at its newline.
        pending_ += byte;
    }
}

std::string Balance::weight_reply(const char* command, bool stable_now) const {
    const double gross = gross_reading() - zero_;
    // The range is checked before tare: with 100 g tared, another 150 g makes 250 g and is over a
    // 220 g capacity. The lower limit is then -11 g.
    if (gross > capacity_g) return std::string(command) + " +";
    if (gross < -capacity_g * 0.05) return std::string(command) + " -";
    char line[48];
    std::snprintf(line, sizeof line, "%s %c %10.3f g", command, stable_now ? 'S' : 'D', reading());
    return line;
}

void Balance::command(const std::string& text) {
    // The command is not carried out, so Z, T and @ change nothing here.
    if (fault_ == Fault::garbage) return reply("\x7f?S#" + text + "~~");
    if (text == "S") {
        if (stable()) return reply(weight_reply("S", true));
        return answer_when_stable(clock_.now());
    }
    if (text == "SI") return reply(weight_reply("S", stable()));
    if (text == "Z") {
        if (!stable()) return reply("Z I");
        zero_ = gross_reading();
        // The old tare was measured from the old zero.
        tare_ = 0;
        return reply("Z A");
    }
    if (text == "T") {
        if (!stable()) return reply("T I");
        tare_ = gross_reading() - zero_;
        char line[48];
        std::snprintf(line, sizeof line, "T S %10.3f g", at_resolution(tare_));
        return reply(line);
    }
    if (text == "@") {
        zero_ = tare_ = 0;
        return reply("I4 A \"" + serial_ + "\"");
    }
    if (text == "I4") return reply("I4 A \"" + serial_ + "\"");
    reply("ES");
}

void Balance::answer_when_stable(Nanos asked) {
    const Nanos settles = changed_at_ + settle_time;
    if (fault_ == Fault::never_settles || settles - asked > stable_wait) {
        clock_.after(stable_wait, [this] { reply("S I"); });
        return;
    }
    // A load changed meanwhile starts the wait again.
    clock_.at(settles, [this, asked] {
        if (stable()) return reply(weight_reply("S", true));
        // Passing on the first asking time keeps repeated load changes from extending the wait
        // without end.
        answer_when_stable(asked);
    });
}

void Balance::reply(std::string line) {
    line += "\r\n";
    clock_.after(reply_delay, [this, line] {
        // The fault is checked at sending, so unplugging within the delay also loses this reply.
        if (on_reply && fault_ != Fault::unplugged) on_reply(line);
    });
}

}  // namespace sim
