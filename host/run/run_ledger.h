// The run in the ledger: begun once the machine answers (the run, the lots of its plan and the
// packet ids it is to give, all at once or none), each packet committed as it is recorded,
// each lot's state and the run's end written as the run ends. When the ledger is a server that
// cannot be reached, the run goes on: its packets are kept in a spool on this PC and delivered,
// in order and each once, as soon as the server answers again; a run that ends before that
// leaves the spool for `seedhost ledger sync`. Without a ledger (--no-ledger) it does nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/run/plan.h"
#include "host/store/ledger.h"
#include "host/store/ledger_spool.h"

namespace host {

class RunLedger {
  public:
    using Clock = std::chrono::steady_clock;

    RunLedger(Ledger* ledger, LedgerRun run) : ledger_(ledger), run_(std::move(run)) {}
    // Empty on success. `ids`: the packet ids of the plan, claimed for the run; `ours`: the
    // runs it continues, whose ids it may give again.
    std::string begin(const Plan& plan, const std::vector<std::string>& ids = {},
                      const std::vector<std::int64_t>& ours = {});
    // Empty when the packet is in the ledger or, while the ledger cannot be reached, in the
    // spool; else why it is lost.
    std::string add(const PacketRecord& record);
    // The ledger's row of the packet added last (0 without a ledger, or while it waits in the
    // spool: its weight is then not kept).
    std::int64_t last_packet() const { return last_packet_; }
    // The seeds dumped for `lot` once its packets were done.
    std::string dumped(const std::string& lot, long seeds);
    std::string add_weight(std::int64_t packet, const PacketWeight& weight);
    // Empty, or why the ledger was not told (a run's end kept in the spool is no failure: the
    // news says where it waits).
    std::string end(const std::string& outcome, const Plan& plan,
                    const std::vector<PacketRecord>& kept);
    std::int64_t id() const { return run_.id; }
    const Ledger* ledger() const { return ledger_; }
    const LedgerRun& entry() const { return run_; }

    // How often a run whose ledger went away tries it again (a second).
    void set_retry_every(std::chrono::milliseconds every) { retry_every_ = every; }

    // The packets waiting in the spool, and its file (empty while none was needed).
    std::size_t spooled() const { return spooled_; }
    std::string spool_path() const { return spool_ ? spool_->path() : ""; }
    // What changed since it was last asked ("the ledger ... cannot be reached: ..."), for the
    // run's notes; empty when nothing did.
    std::string news();

  private:
    void open_spool();
    // Empty, or why the packet is lost.
    std::string spool(const SpooledPacket& packet);
    // Delivers the spool when it is time to try (or `now`); true when nothing waits.
    bool try_delivery(bool now = false);

    Ledger* ledger_;
    LedgerRun run_;
    std::map<std::string, std::int64_t> lots_;
    std::unique_ptr<RunHold> hold_;
    std::int64_t seq_ = 0;
    std::int64_t last_packet_ = 0;
    std::unique_ptr<LedgerSpool> spool_;
    std::size_t spooled_ = 0;
    bool refused_ = false;
    Clock::time_point last_try_{};
    std::chrono::milliseconds retry_every_{1000};
    std::vector<std::string> news_;
};

// This PC's host name, for the runs it enters.
std::string this_host();

}  // namespace host
