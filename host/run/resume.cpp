#include "host/run/resume.h"

#include <algorithm>
#include <optional>

namespace host {

std::string why_not_resumable(const LedgerRun& run) {
    if (run.kind != "plan") return "run " + std::to_string(run.id) + " is not a plan's run";
    if (run.outcome == run_outcome::complete)
        return "run " + std::to_string(run.id) + " is complete: nothing to resume";
    // The ledger says running only while the run's own seedhost holds it.
    if (run.outcome == run_outcome::running)
        return "run " + std::to_string(run.id) + " is being counted now by another seedhost";
    return "";
}

std::vector<PacketRecord> packets_kept_full(const Ledger& ledger, std::int64_t run) {
    std::vector<PacketRecord> chain;
    for (std::optional<std::int64_t> id = run; id;) {
        PacketFilter filter;
        filter.run = *id;
        for (const LedgerPacket& packet : ledger.packets(filter))
            if (packet.record.event == "full") chain.push_back(packet.record);
        const auto found = ledger.run(*id);
        id = found ? found->resumes : std::nullopt;
    }
    std::sort(chain.begin(), chain.end(),
              [](const PacketRecord& a, const PacketRecord& b) { return a.time < b.time; });
    return chain;
}

}  // namespace host
