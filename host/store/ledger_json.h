// One JSON shape for each kind of the ledger's records, the same wherever it leaves seedhost:
// `seedhost runs --json` and `lots --json`, the page's API and its history. (A packet's shape
// is its record's, `json_object` in record.h.)
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host/store/ledger.h"

namespace host {

nlohmann::ordered_json run_json(const LedgerRun& run);
// The lot's thousand-seed weight and seeds per gram (its lot id's latest, from seedhost tsw)
// are null where it has none.
nlohmann::ordered_json lot_json(const LedgerLot& lot, const LotTally& tally,
                                const std::optional<LotWeight>& weight = std::nullopt);
// The thousand-seed weights of the ledger's lots, by lot id, to look a lot's up.
std::map<std::string, LotWeight> lot_weights_by_id(const Ledger& ledger);

}  // namespace host
