// The report of a recorded run: read back the CSV that `seedhost run --out` wrote, summarize
// it per lot, and draw it as a self-contained web page (inline SVG, nothing fetched).
#pragma once

#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/store/ledger.h"
#include "host/store/record.h"

namespace host {

struct RunFile {
    std::vector<PacketRecord> records;
    std::string error;                  // empty when the file could be read
    std::vector<std::string> warnings;  // what was passed over (a damaged last row)
};

// What the balance said of a run: each record's weight in grams (in the records' order; none
// where the packet was not weighed, and an empty list when nothing was), and the thousand-seed
// weights of its lots.
struct ReportWeights {
    std::vector<std::optional<double>> grams;
    std::vector<LotWeight> lots;
    bool empty() const;
};

// Per lot, the packets weighed and their mean seed, and the lot's thousand-seed weight, for
// the terminal; empty when nothing was weighed.
std::string weight_summary_text(const std::vector<PacketRecord>& records,
                                const ReportWeights& weights);

// Columns are found by name; `name` is used in messages.
RunFile read_run_csv(std::istream& in, std::string_view name);
// The page: per-lot table, seeds per packet against the target, packets over time, and where
// packets were weighed their weights (a table per lot and a chart of each packet's grams).
// Lots of the plan that never ran are listed with nothing counted.
std::string html_report(const std::vector<PacketRecord>& records, std::string_view title,
                        const std::vector<std::string>& lots_not_run = {},
                        const ReportWeights& weights = {});

}  // namespace host
