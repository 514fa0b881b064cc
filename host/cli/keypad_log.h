// seedhost log: the PC listens while the operator runs stored programs from the keypad. At the
// clean-out menu between two seed lots the machine answers the query with the lot just
// finished (its steps and the seeds dumped); each new answer is a lot of the keypad run in the
// ledger. Only the query goes to the machine, so the run is never disturbed, and a query the
// machine does not answer (it is counting, or on another screen) is simply asked again.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "host/cli/commands.h"
#include "host/store/ledger.h"
#include "host/wire/protocol.h"

namespace host {

struct LogOptions {
    std::string ledger;                        // empty: Ledger::location()
    std::chrono::milliseconds interval{2000};  // between queries
    int lots = 0;                              // stop after this many lots (0: until Ctrl-C)
    std::string operator_name;
};

// What the ledger keeps of one keypad lot.
LedgerLot keypad_lot(std::int64_t run, int position, const ReportLine& report,
                     WallClock::time_point answered);

int log_command(const LineOptions& line, const LogOptions& options);

}  // namespace host
