// One JSON shape for each kind of the ledger's records, the same wherever it leaves seedhost:
// `seedhost runs --json` and `lots --json`, the page's API and its history. (A packet's shape
// is its record's, `json_object` in record.h.)
#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "host/store/ledger.h"

namespace host {

nlohmann::ordered_json run_json(const LedgerRun& run);
nlohmann::ordered_json lot_json(const LedgerLot& lot, const LotTally& tally);

}  // namespace host
