// What to count: batches of so many packets of so many seeds, each tied to the seed lot it
// comes from. From a plan file (CSV with the columns lot, packets, seeds and optionally
// seed_type, speed, gaps and sensitivity for each lot, found by name in the header; one row a
// batch, a lot's rows one after the other) or from the command line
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

#include "host/wire/protocol.h"

namespace host {

// What a lot may set for itself (the columns seed_type, speed, gaps, sensitivity); empty or 0:
// the run's own (its options).
struct LotSettings {
    std::string seed_type;
    int speed = 0;
    std::string gaps;  // H,V (or H/V)
    std::string sensitivity;
    bool operator==(const LotSettings&) const = default;
};

struct PlannedBatch {
    std::string lot;
    Batch batch;
    // The plan's own columns (germplasm, destination, ...) of this row, in the plan's order.
    std::vector<std::pair<std::string, std::string>> extra;
    LotSettings settings;
    // The plan's packet_id column: the ids of this batch's packets, in order (by ';' or spaces).
    std::string packet_ids = {};
};

// A lot: its rows, which follow one another in the plan, go to the machine in one parameter
// frame.
struct PlannedLot {
    std::string lot;
    LotSettings settings;
    std::size_t first_batch = 0;  // index into Plan::batches
    std::size_t batches = 0;
};

struct Plan {
    std::vector<PlannedBatch> batches;
    std::string seed_type;                   // the first lot's, where given
    std::vector<std::string> extra_columns;  // the names of the plan's own columns
    std::vector<PlannedLot> lots;            // in the plan's order
    // The lot's rows alone, as a plan of their own.
    Plan lot_plan(std::size_t lot) const;
};

// Most packets a plan (one run) may hold: at the machine's rate, some 160 hours of counting.
constexpr long max_plan_packets = 100'000;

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
