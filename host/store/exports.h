// The ledger's packets for other systems: a lab inventory that speaks BrAPI (the new seed lots
// and the transactions from their source lots, as the bodies of POST /seedlots and POST
// /seedlots/transactions), CSV or JSON lines. Each writes to a stream, so that the command line
// and a download serve the same bytes.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host/store/ledger.h"

namespace host {

enum class ExportFormat { brapi, csv, jsonl };
std::optional<ExportFormat> parse_export_format(const std::string& name);

// The packets that became packets of seeds: recorded full, or cut short with seeds in them.
bool is_counted_packet(const PacketRecord& record);

// {"seedlots": [seed lot, ...], "transactions": [transaction, ...]}: each array the body of
// its request, the seed lots first (the transactions name them).
std::string brapi_export(const std::vector<LedgerPacket>& packets);
void write_export(std::ostream& out, ExportFormat format, const std::vector<LedgerPacket>& packets);

// Packets handed over one at a time: calling it goes through all of them once more, in the
// same order (an export that needs two passes, for its header or its two arrays, calls it
// twice). It holds none of them itself.
using PacketSource = std::function<void(const std::function<void(const LedgerPacket&)>& use)>;
// The same bytes as write_export, with one packet in memory at a time.
void write_export(std::ostream& out, ExportFormat format, const PacketSource& packets);

// "2026-12-25" (local midnight) or a full time as 2026-12-25T08:00:00+01:00.
std::optional<WallClock::time_point> parse_since(const std::string& text);

}  // namespace host
