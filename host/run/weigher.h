// Packets weighed as they are taken out, during a run: the machine says when a packet leaves the
// end valve (its first "Empty" after the packet was full), the operator puts it on the balance's
// pan, and the weigher watches the pan (SI) until a load lies on it, then takes the stable
// weight (S) as that packet's. A pan that must be cleared first, a balance that does not settle,
// is over its range, answers garbage or nothing: the packet gets no weight and the reason is
// said; the run goes on. It never waits long between two looks, so the machine's messages keep
// being read.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "host/run/engine_settings.h"
#include "host/store/ledger.h"
#include "host/store/record.h"
#include "host/wire/balance_link.h"
#include "host/wire/protocol.h"

namespace host {

class Weigher {
  public:
    // Less than this on the pan is an empty pan (the reading wanders a few milligrams).
    static constexpr double empty_pan_g = 0.010;
    // How long one look at the pan may wait for the balance's answer.
    static constexpr std::chrono::milliseconds look_limit{1000};

    Weigher(BalanceLink& balance, const WeighSettings& settings, std::string balance_serial,
            BalanceLink::Timing timing = {});

    // Whether this packet is to be weighed, as the settings pick them (each, every Nth full).
    bool wanted(const PacketRecord& record);
    // A full packet recorded (`ledger_id` its row, 0 without a ledger): it is next to come out.
    void recorded(const PacketRecord& record, std::int64_t ledger_id);
    // Each message of the machine: a packet leaves at the first Empty after another message.
    void heard(const Message& message);

    struct Weighed {
        PacketRecord record;
        std::int64_t ledger_id = 0;
        std::optional<PacketWeight> weight;  // none: not weighed, `reason` says why
        std::string reason;
    };
    // One look at the pan, when a packet is out and not yet weighed; a weighing done (or given
    // up) comes back.
    std::optional<Weighed> look();
    // A packet is out awaiting its weight, or full awaiting its taking out.
    bool waiting() const { return out_waiting() || !in_end_valve_.empty(); }
    // Something to look at the pan for: a packet out, or the last one still to come off.
    bool out_waiting() const { return out_ || !lost_.empty() || pan_must_clear_; }
    // Gives up on every packet still waiting, with the reason.
    std::vector<Weighed> give_up(const std::string& reason);
    const std::string& balance_serial() const { return serial_; }

  private:
    struct Waiting {
        PacketRecord record;
        std::int64_t ledger_id = 0;
        BalanceLink::Clock::time_point since{};
    };
    Weighed failed(Waiting waiting, std::string reason);

    BalanceLink& balance_;
    WeighSettings settings_;
    std::string serial_;
    BalanceLink::Timing timing_;
    long full_seen_ = 0;
    std::deque<Waiting> in_end_valve_;
    std::optional<Waiting> out_;
    std::deque<Waiting> lost_;  // taken out and never on the pan, to be said
    bool in_empty_run_ = false;
    // What was weighed last must leave the pan before another load is taken for the next.
    bool pan_must_clear_ = false;
};

}  // namespace host
