// What to count: batches of so many packets of so many seeds, each tied to the seed lot it
// comes from. From a plan file (CSV with the columns lot, packets, seeds and optionally
// seed_type, found by name in the header; one row a batch) or from the command line
// (10x50,5x100). Any other column of the plan is the plan's own and goes into every record of
// its rows. Commas, semicolons or tabs may separate the fields (as spreadsheets save them); a
// row of empty fields is passed over like a blank line. Everything is checked here, before a byte
// goes to the machine.
#pragma once

#include <istream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/protocol.h"

namespace host {

struct PlannedBatch {
    std::string lot;
    Batch batch;
    // The plan's own columns (germplasm, destination, ...) of this row, in the plan's order.
    std::vector<std::pair<std::string, std::string>> extra;
    // The plan's packet_id column: the ids of this batch's packets, in order (by ';' or spaces).
    std::string packet_ids = {};
};

struct Plan {
    std::vector<PlannedBatch> batches;
    std::string seed_type;                   // one for the whole run: the frame carries one
    std::vector<std::string> extra_columns;  // the names of the plan's own columns
};

struct PlanResult {
    Plan plan;
    std::string error;  // empty when the plan is good
};

// `name` is used in messages ("plan.csv row 4: ...", rows counted as a spreadsheet counts
// them, the header being row 1).
PlanResult read_plan(std::istream& in, std::string_view name);
// "10x50,5x100", all batches of one lot.
PlanResult parse_batches(std::string_view text, std::string_view lot);

}  // namespace host
