/*
 * Judges from a run's ledger entry whether it may be continued, and picks out the packets that
 * need no second count.
 */
#include "host/run/resume.h"

#include "host/store/run_history.h"

namespace host {

std::string why_not_resumable(const LedgerRun& run) {
    // Tested first, so a run of another kind gets this reason whatever its outcome.
    if (run.kind != "plan") return "run " + std::to_string(run.id) + " is not a plan's run";
    if (run.outcome == run_outcome::complete)
        return "run " + std::to_string(run.id) + " is complete: nothing to resume";
    // The ledger says running only while the run's own seedhost holds it.
    if (run.outcome == run_outcome::running)
        return "run " + std::to_string(run.id) + " is being counted now by another seedhost";
    return "";
}

std::vector<PacketRecord> packets_kept_full(const Ledger& ledger, std::int64_t run) {
    std::vector<PacketRecord> full;
    const auto resumed = ledger.run(run);
    if (!resumed) return full;
    // Packets with another event, such as "stopped" or "unreported", are left out and so counted
    // again: plan_steps takes 4 full packets off a batch of 10 and leaves 6.
    for (PacketRecord& packet : whole_run_packets(ledger, *resumed))
        if (packet.event == "full") full.push_back(std::move(packet));
    return full;
}

}  // namespace host
