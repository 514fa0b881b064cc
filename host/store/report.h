// The report of a recorded run: read back the CSV that `seedhost run --out` wrote, summarize
// it per lot, and draw it as a self-contained web page (inline SVG, nothing fetched).
#pragma once

#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "host/store/record.h"

namespace host {

struct RunFile {
    std::vector<PacketRecord> records;
    std::string error;                  // empty when the file could be read
    std::vector<std::string> warnings;  // what was passed over (a damaged last row)
};

// Columns are found by name; `name` is used in messages.
RunFile read_run_csv(std::istream& in, std::string_view name);
// The page: per-lot table, seeds per packet against the target, packets over time.
// Lots of the plan that never ran are listed with nothing counted.
std::string html_report(const std::vector<PacketRecord>& records, std::string_view title,
                        const std::vector<std::string>& lots_not_run = {});

}  // namespace host
