/*
 * Rebuilds the packets of a run from the ledger. A keypad run has its packets made up from the
 * step counts in each lot's details; for other kinds, the recorded packets of the run and of the
 * runs it resumes are joined and sorted by time.
 */
#include "host/store/run_history.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

namespace host {

namespace {

// More packets in one step than the machine's keypad takes is not a count it reported.
constexpr long most_packets_a_step = 99999;

}  // namespace

std::vector<LedgerRun> run_chain(const Ledger& ledger, const LedgerRun& run) {
    std::vector<LedgerRun> chain = {run};
    std::set<std::int64_t> seen = {run.id};
    // Goes from the given run back to the earliest. An id already seen ends the walk, so runs that
    // resume each other cannot loop for ever.
    while (chain.back().resumes && seen.insert(*chain.back().resumes).second) {
        auto earlier = ledger.run(*chain.back().resumes);
        if (!earlier) break;
        chain.push_back(std::move(*earlier));
    }
    return chain;
}

std::vector<PacketRecord> keypad_packets(const LedgerLot& lot) {
    std::vector<PacketRecord> packets;
    // With exceptions turned off, text that is not JSON gives a value that is no object, and so no
    // packets.
    const auto details = nlohmann::json::parse(lot.details, nullptr, false);
    if (!details.is_object() || !details.contains("steps") || !details["steps"].is_array())
        return packets;
    PacketRecord packet;
    packet.lot = lot.lot;
    packet.event = "full";
    if (details.contains("reported") && details["reported"].is_string())
        if (auto time = parse_iso_time(details["reported"].get<std::string>())) packet.time = *time;
    int batch = 0;
    for (const auto& step : details["steps"]) {
        // Counted before the checks, so a skipped step keeps its number: if the second of three is
        // unusable, the batches are 1 and 3.
        ++batch;
        if (!step.is_object() || !step.contains("packets") || !step.contains("seeds") ||
            !step["packets"].is_number_integer() || !step["seeds"].is_number_integer())
            continue;
        const long count = step["packets"].get<long>();
        if (count < 0 || count > most_packets_a_step) continue;
        packet.batch = batch;
        // One figure serves as both count and target, so these packets are never off target.
        packet.seeds = packet.target = step["seeds"].get<long>();
        for (long n = 1; n <= count; ++n) {
            packet.packet = static_cast<int>(n);
            packets.push_back(packet);
        }
    }
    return packets;
}

std::vector<PacketRecord> whole_run_packets(const Ledger& ledger, const LedgerRun& run) {
    std::vector<PacketRecord> packets;
    if (run.kind == "keypad") {
        for (const LedgerLot& lot : ledger.lots(run.id))
            for (PacketRecord& packet : keypad_packets(lot)) packets.push_back(std::move(packet));
        return packets;
    }
    for (const LedgerRun& part : run_chain(ledger, run)) {
        PacketFilter filter;
        filter.run = part.id;
        for (const LedgerPacket& packet : ledger.packets(filter)) packets.push_back(packet.record);
    }
    // The chain comes newest run first, so sorting is needed; packets with equal times keep their
    // order.
    std::stable_sort(packets.begin(), packets.end(),
                     [](const PacketRecord& a, const PacketRecord& b) { return a.time < b.time; });
    return packets;
}

}  // namespace host
