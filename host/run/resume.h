// A run continued where an earlier one stopped (`seedhost run --resume`, Resume on the page):
// which runs may be, and the packets that it, and every run it continued, kept full.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/store/ledger.h"

namespace host {

// Empty when `run` may be continued, else why not (not a plan's run, complete, or being
// counted now by the seedhost that holds it).
std::string why_not_resumable(const LedgerRun& run);
// The full packets of `run` and of the runs it continued, oldest first: what a run that
// resumes it does not count again.
std::vector<PacketRecord> packets_kept_full(const Ledger& ledger, std::int64_t run);

}  // namespace host
