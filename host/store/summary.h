// The end-of-lot summary: per seed lot, the packets filled, the seeds in them, how close they
// came to the target and how fast they came; packets cut short counted apart.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/store/record.h"

namespace host {

struct LotSummary {
    std::string lot;
    int packets = 0;  // recorded full
    long seeds = 0;   // in those packets
    long target_seeds = 0;
    long fewest = 0, most = 0;  // seeds in one full packet
    int off_target = 0;         // full packets whose count differs from the target
    int cut_short = 0;          // packets ended by a dump, reset, recycle or stop
    long seeds_cut_short = 0;
    WallClock::time_point first, last;            // first and last record of the lot
    WallClock::time_point first_full, last_full;  // first and last full packet, when any
    // Full packets per hour between the lot's first and last full packet; none with fewer
    // than two.
    std::optional<double> packets_per_hour;
};

// Lots in the order they first appear, then the lots of the plan that have no record, with
// nothing counted.
std::vector<LotSummary> summarize(const std::vector<PacketRecord>& records,
                                  const std::vector<std::string>& lots_not_run = {});
// The whole run as one more row.
LotSummary all_lots(const std::vector<LotSummary>& lots);
// A table for the terminal, with a line for the whole run when there is more than one lot.
std::string summary_text(const std::vector<LotSummary>& lots);

}  // namespace host
