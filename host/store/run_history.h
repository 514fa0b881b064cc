// What a run of the ledger stands for beyond its own packet rows: a resumed run is one part of
// a plan counted over a chain of runs, and a keypad run keeps its lots' steps, not a row per
// packet.
#pragma once

#include <vector>

#include "host/store/ledger.h"

namespace host {

// `run` and the runs it continues, newest first (a chain the ledger got wrong, one that loops
// or names a run it does not hold, ends where it goes wrong).
std::vector<LedgerRun> run_chain(const Ledger& ledger, const LedgerRun& run);

// The packets a keypad lot's steps name: each step's packet count of packets, full with the
// step's seeds, at the time the machine reported the lot. None for a lot of a plan.
std::vector<PacketRecord> keypad_packets(const LedgerLot& lot);

// Every packet of `run`'s plan: its own and those of the runs it continues, oldest first; for a
// keypad run, the packets its lots' steps name.
std::vector<PacketRecord> whole_run_packets(const Ledger& ledger, const LedgerRun& run);

}  // namespace host
