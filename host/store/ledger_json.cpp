/*
 * Turns the ledger's runs and lots into JSON objects whose keys keep the order written here. A
 * lot's object joins the lot, its tally and its weight, and a caller can find that weight by lot
 * id in the map that lot_weights_by_id builds. Depending on the field, a value that is not there
 * shows as an empty string, null or a missing key.
 */
#include "host/store/ledger_json.h"

namespace host {

nlohmann::ordered_json run_json(const LedgerRun& run) {
    nlohmann::ordered_json row = {{"run", run.id},
                                  {"kind", run.kind},
                                  {"started", iso_time(run.started)},
                                  {"ended", run.ended ? iso_time(*run.ended) : ""},
                                  {"outcome", run.outcome},
                                  {"line", run.line},
                                  {"version", run.version},
                                  {"plan", run.plan_file},
                                  {"plan_sha256", run.plan_sha256},
                                  {"operator", run.operator_name},
                                  {"machine", run.machine},
                                  {"pc", run.host}};
    // The key stays when there is no value: null here, where a missing end is "".
    row["resumes"] = run.resumes ? nlohmann::ordered_json(*run.resumes) : nullptr;
    return row;
}

nlohmann::ordered_json lot_json(const LedgerLot& lot, const LotTally& tally,
                                const std::optional<LotWeight>& weight) {
    nlohmann::ordered_json row = {{"id", lot.id},
                                  {"run", lot.run},
                                  {"lot", lot.lot},
                                  {"position", lot.position},
                                  {"state", lot.state},
                                  {"packets", tally.packets},
                                  {"seeds", tally.seeds},
                                  {"cut_packets", tally.cut_packets},
                                  {"cut_seeds", tally.cut_seeds},
                                  {"seed_type", lot.seed_type}};
    // Unlike the weight's keys, this one is left out when the lot has no value for it.
    if (lot.dumped) row["dumped"] = *lot.dumped;
    row["tsw_g"] = weight ? nlohmann::ordered_json(weight->tsw_g) : nullptr;
    row["seeds_per_gram"] = weight ? nlohmann::ordered_json(weight->seeds_per_gram) : nullptr;
    // The fixed keys win: an extra column named "state" is skipped, so it cannot hide the lot's
    // own state.
    for (const auto& [name, value] : lot.extra)
        if (!row.contains(name)) row[name] = value;
    return row;
}

}  // namespace host

namespace host {

std::map<std::string, LotWeight> lot_weights_by_id(const Ledger& ledger) {
    std::map<std::string, LotWeight> by_id;
    // A later weight of the same lot replaces an earlier one, so the order of lot_weights()
    // decides. The key is copied before the move takes the weight's strings.
    for (LotWeight& weight : ledger.lot_weights()) by_id[weight.lot] = std::move(weight);
    return by_id;
}

}  // namespace host
