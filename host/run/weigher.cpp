#include "host/run/weigher.h"

#include <cstdio>

namespace host {

namespace {

std::string seconds_of(std::chrono::milliseconds span) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f s", static_cast<double>(span.count()) / 1000.0);
    return text;
}

}  // namespace

Weigher::Weigher(BalanceLink& balance, const WeighSettings& settings, std::string balance_serial,
                 BalanceLink::Timing timing)
    : balance_(balance),
      settings_(settings),
      serial_(std::move(balance_serial)),
      timing_(std::move(timing)) {}

bool Weigher::wanted(const PacketRecord& record) {
    if (record.event != "full") return false;
    if (settings_.mode == WeighSettings::Mode::each) return true;
    if (settings_.mode != WeighSettings::Mode::sample) return false;
    return ++full_seen_ % settings_.every == 1 % settings_.every;
}

void Weigher::recorded(const PacketRecord& record, std::int64_t ledger_id) {
    in_end_valve_.push_back({record, ledger_id, {}});
}

// The machine says Empty on every pass while the slide is up, between its count frames for the
// next packet (and on while the valve stays closed): one taking out is a run of them, ended only
// by another status frame.
void Weigher::heard(const Message& message) {
    if (std::holds_alternative<CountFrame>(message)) return;
    const auto* status = std::get_if<StatusFrame>(&message);
    const bool empty = status && status->word == "Empty";
    const auto now = timing_.now();
    if (empty && !in_empty_run_ && !in_end_valve_.empty()) {
        // A packet taken out before the last one was weighed leaves that one unweighed: it is
        // said at the next look, and the newer one is waited for.
        if (out_) lost_.push_back(std::move(*out_));
        out_ = std::move(in_end_valve_.front());
        in_end_valve_.pop_front();
        out_->since = now;
    }
    in_empty_run_ = empty;
}

Weigher::Weighed Weigher::failed(Waiting waiting, std::string reason) {
    return {std::move(waiting.record), waiting.ledger_id, std::nullopt, std::move(reason)};
}

std::optional<Weigher::Weighed> Weigher::look() {
    if (!lost_.empty()) {
        Waiting lost = std::move(lost_.front());
        lost_.pop_front();
        return failed(std::move(lost), "the next packet was taken out before it was on the pan");
    }
    std::string error;
    if (!out_) {
        // Watching for the packet weighed last to come off; what the balance says meanwhile
        // is said with the next packet's weighing.
        if (!pan_must_clear_) return std::nullopt;
        const auto reply = balance_.ask("SI", look_limit, error);
        if (!reply || (reply->kind == BalanceReply::Kind::weight && reply->grams < empty_pan_g))
            pan_must_clear_ = false;
        return std::nullopt;
    }
    const auto reply = balance_.ask("SI", look_limit, error);
    if (!reply) return failed(*std::exchange(out_, std::nullopt), error);
    using Kind = BalanceReply::Kind;
    if (reply->kind == Kind::garbage)
        return failed(*std::exchange(out_, std::nullopt),
                      "the balance answered something that is not a weight");
    if (reply->kind == Kind::over_range || reply->kind == Kind::under_range ||
        (reply->kind != Kind::weight && reply->kind != Kind::busy))
        return failed(*std::exchange(out_, std::nullopt), describe(*reply));
    const bool loaded = reply->kind == Kind::weight && reply->grams >= empty_pan_g;
    if (pan_must_clear_) {
        if (reply->kind == Kind::weight && !loaded) pan_must_clear_ = false;
    } else if (loaded) {
        const auto grams = balance_.stable_grams(settings_.settle_limit, error);
        if (!grams) return failed(*std::exchange(out_, std::nullopt), error);
        if (*grams < empty_pan_g)
            return failed(*std::exchange(out_, std::nullopt),
                          "the packet came off the pan before the balance had settled");
        pan_must_clear_ = true;
        Waiting done = *std::exchange(out_, std::nullopt);
        return Weighed{std::move(done.record), done.ledger_id,
                       PacketWeight{*grams, true, serial_, WallClock::now()}, ""};
    }
    if (timing_.now() - out_->since > settings_.load_limit)
        return failed(*std::exchange(out_, std::nullopt),
                      pan_must_clear_
                          ? "the pan was not cleared of the packet before within " +
                                seconds_of(settings_.load_limit)
                          : "nothing came on the pan within " + seconds_of(settings_.load_limit));
    return std::nullopt;
}

std::vector<Weigher::Weighed> Weigher::give_up(const std::string& reason) {
    std::vector<Weighed> given_up;
    for (Waiting& lost : lost_) given_up.push_back(failed(std::move(lost), reason));
    lost_.clear();
    if (out_) given_up.push_back(failed(*std::exchange(out_, std::nullopt), reason));
    for (Waiting& waiting : in_end_valve_) given_up.push_back(failed(std::move(waiting), reason));
    in_end_valve_.clear();
    return given_up;
}

}  // namespace host
