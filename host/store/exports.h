// The ledger's packets for other systems: a lab inventory that speaks BrAPI (the new seed lots
// and the transactions from their source lots, as the bodies of POST /seedlots and POST
// /seedlots/transactions), CSV or JSON lines. Each writes to a stream, so that the command line
// and a download serve the same bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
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

// What a BrAPI export knows beyond the packets: each run's operator, and the DbIds a server
// gave the packets already posted to it.
struct BrapiContext {
    std::map<std::int64_t, std::string> operators;  // by run
    std::map<std::int64_t, BrapiPush> pushed;       // by LedgerPacket::id
};
// The operators of the packets' runs, from the ledger.
BrapiContext brapi_context(const Ledger& ledger, const std::vector<LedgerPacket>& packets);
// The operators of every run, for packets not read yet (an export streamed from the ledger).
BrapiContext brapi_context(const Ledger& ledger);

// The source lot's DbId on the lab's server, from the plan's seedLotDbId column; empty without.
std::string source_lot_db_id(const PacketRecord& record);
// One packet as the body of POST /seedlots takes it (the plan's columns for storage, location,
// program and germplasm in their own fields), and the transaction from its source lot into it
// (the DbIds where they are known: the source lot's from the plan, the packet's from the
// server it was posted to).
nlohmann::ordered_json brapi_seed_lot(const LedgerPacket& packet, const BrapiContext& context);
nlohmann::ordered_json brapi_transaction(const LedgerPacket& packet, const BrapiContext& context);

// {"seedlots": [seed lot, ...], "transactions": [transaction, ...]}: each array the body of
// its request, the seed lots first (the transactions name them).
std::string brapi_export(const std::vector<LedgerPacket>& packets,
                         const BrapiContext& context = {});
void write_export(std::ostream& out, ExportFormat format, const std::vector<LedgerPacket>& packets,
                  const BrapiContext& context = {});

// Packets handed over one at a time: calling it goes through all of them once more, in the
// same order (an export that needs two passes, for its header or its two arrays, calls it
// twice). It holds none of them itself.
using PacketSource = std::function<void(const std::function<void(const LedgerPacket&)>& use)>;
// The same bytes as write_export, with one packet in memory at a time.
void write_export(std::ostream& out, ExportFormat format, const PacketSource& packets,
                  const BrapiContext& context = {});

// "2026-12-25" (local midnight) or a full time as 2026-12-25T08:00:00+01:00.
std::optional<WallClock::time_point> parse_since(const std::string& text);

}  // namespace host
