#include "host/store/exports.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <nlohmann/json.hpp>
#include <sstream>

#include "host/store/csv.h"
#include "host/store/json_text.h"
#include "host/store/labels.h"

namespace host {

namespace {

using Json = nlohmann::ordered_json;

// Who names the runs and packets of the external references.
constexpr const char* run_source = "seedhost/runs";
constexpr const char* packet_source = "seedhost/packets";

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A plan column's name as it is matched: any case, without _ - or blanks.
std::string folded(const std::string& column) {
    std::string name;
    for (const char c : lower(column))
        if (c != '_' && c != '-' && c != ' ') name += c;
    return name;
}

// The plan's columns that have a field of their own in a seed lot, by their folded names.
const std::map<std::string, std::string>& seed_lot_columns() {
    static const std::map<std::string, std::string> fields = {
        {"storagelocation", "storageLocation"},
        {"locationdbid", "locationDbId"},
        {"locationname", "locationName"},
        {"location", "locationName"},
        {"programdbid", "programDbId"},
        {"programname", "programName"},
        {"program", "programName"},
        {"sourcecollection", "sourceCollection"},
    };
    return fields;
}

bool is_germplasm_id_column(const std::string& column) {
    const std::string name = folded(column);
    return name == "germplasmdbid" || name == "germplasmid";
}
bool is_source_lot_column(const std::string& column) {
    const std::string name = folded(column);
    return name == "seedlotdbid" || name == "sourceseedlotdbid";
}
bool is_germplasm_name_column(const std::string& column) {
    const std::string name = folded(column);
    return name == "germplasm" || name == "germplasmname";
}
// A column that goes into a field of its own, not into additionalInfo.
bool is_mapped_column(const std::string& column) {
    return seed_lot_columns().contains(folded(column)) || is_germplasm_id_column(column) ||
           is_source_lot_column(column) || is_germplasm_name_column(column);
}

Json references(const LedgerPacket& packet) {
    return Json::array(
        {{{"referenceId", packet.record.packet_id}, {"referenceSource", packet_source}},
         {{"referenceId", std::to_string(packet.run)}, {"referenceSource", run_source}}});
}

// The plan's germplasm columns as BrAPI's content of a pure lot; null without them.
Json content_mixture(const PacketRecord& record) {
    Json entry = Json::object();
    if (const std::string name = germplasm_of(record); !name.empty()) entry["germplasmName"] = name;
    for (const auto& [column, value] : record.extra)
        if (is_germplasm_id_column(column) && !value.empty()) entry["germplasmDbId"] = value;
    if (entry.empty()) return nullptr;
    entry["mixturePercentage"] = 100;
    return Json::array({entry});
}

// A seed lot's amount is one quantity in one unit: it stays the count, and the packet's weight
// goes beside it as additionalInfo takes it (strings only), with the balance that read it.
void add_weight_info(const LedgerPacket& packet, Json& info) {
    if (!packet.weight) return;
    info["weightGrams"] = grams_text(packet.weight->grams);
    if (!packet.weight->balance_serial.empty())
        info["balanceSerial"] = packet.weight->balance_serial;
}

std::string operator_of(const LedgerPacket& packet, const BrapiContext& context) {
    const auto found = context.operators.find(packet.run);
    return found == context.operators.end() ? "" : found->second;
}

}  // namespace

std::string source_lot_db_id(const PacketRecord& record) {
    for (const auto& [column, value] : record.extra)
        if (is_source_lot_column(column) && !value.empty()) return value;
    return "";
}

BrapiContext brapi_context(const Ledger& ledger) {
    BrapiContext context;
    for (const LedgerRun& run : ledger.runs()) context.operators[run.id] = run.operator_name;
    return context;
}

BrapiContext brapi_context(const Ledger& ledger, const std::vector<LedgerPacket>& packets) {
    BrapiContext context;
    for (const LedgerPacket& packet : packets)
        if (!context.operators.contains(packet.run))
            if (const auto run = ledger.run(packet.run))
                context.operators[packet.run] = run->operator_name;
    return context;
}

Json brapi_seed_lot(const LedgerPacket& packet, const BrapiContext& context) {
    const PacketRecord& r = packet.record;
    Json info = {{"sourceSeedLot", r.lot},
                 {"run", std::to_string(packet.run)},
                 {"batch", std::to_string(r.batch)},
                 {"packet", std::to_string(r.packet)},
                 {"target", std::to_string(r.target)},
                 {"event", r.event}};
    if (const std::string source = source_lot_db_id(r); !source.empty())
        info["sourceSeedLotDbId"] = source;
    if (const std::string by = operator_of(packet, context); !by.empty()) info["operator"] = by;
    add_weight_info(packet, info);
    Json lot = {
        {"seedLotName", r.packet_id},
        {"seedLotDescription", "packet " + std::to_string(r.packet) + " of batch " +
                                   std::to_string(r.batch) + " from seed lot " + r.lot +
                                   ", counted in seedhost run " + std::to_string(packet.run)},
        {"amount", r.seeds},
        {"units", "seeds"},
        {"createdDate", iso_time(r.time)},
        {"lastUpdated", iso_time(r.time)}};
    for (const auto& [column, value] : r.extra) {
        const auto field = seed_lot_columns().find(folded(column));
        if (field != seed_lot_columns().end() && !value.empty()) lot[field->second] = value;
    }
    if (Json mixture = content_mixture(r); !mixture.is_null()) lot["contentMixture"] = mixture;
    for (const auto& [column, value] : r.extra)
        if (!is_mapped_column(column) && !info.contains(column)) info[column] = value;
    lot["externalReferences"] = references(packet);
    lot["additionalInfo"] = info;
    return lot;
}

Json brapi_transaction(const LedgerPacket& packet, const BrapiContext& context) {
    const PacketRecord& r = packet.record;
    const std::string by = operator_of(packet, context);
    Json transaction = Json::object();
    // A DbId is the server's: one not known yet is left out, never made up from a name.
    if (const std::string source = source_lot_db_id(r); !source.empty())
        transaction["fromSeedLotDbId"] = source;
    if (const auto pushed = context.pushed.find(packet.id);
        pushed != context.pushed.end() && !pushed->second.seed_lot_db_id.empty())
        transaction["toSeedLotDbId"] = pushed->second.seed_lot_db_id;
    transaction["amount"] = r.seeds;
    transaction["units"] = "seeds";
    transaction["transactionTimestamp"] = iso_time(r.time);
    transaction["transactionDescription"] =
        std::to_string(r.seeds) + " seeds (target " + std::to_string(r.target) + ") counted from " +
        r.lot + " into packet " + r.packet_id + (by.empty() ? "" : " by " + by);
    transaction["externalReferences"] = references(packet);
    Json info = {{"sourceSeedLot", r.lot},
                 {"run", std::to_string(packet.run)},
                 {"batch", std::to_string(r.batch)},
                 {"packet", std::to_string(r.packet)},
                 {"event", r.event}};
    if (!by.empty()) info["operator"] = by;
    add_weight_info(packet, info);
    transaction["additionalInfo"] = info;
    return transaction;
}

namespace {

constexpr const char* grams_column = "grams";

// One packet as a flat object: the ledger's fields, then the plan's own columns, then its
// weight.
Json flat_row(const LedgerPacket& packet) {
    const PacketRecord& r = packet.record;
    Json row = {{"run", packet.run}, {"time", iso_time(r.time)}, {"lot", r.lot},
                {"batch", r.batch},  {"packet", r.packet},       {"packet_id", r.packet_id},
                {"seeds", r.seeds},  {"target", r.target},       {"event", r.event}};
    for (const auto& [column, value] : r.extra)
        if (!row.contains(column)) row[column] = value;
    // The balance's reading as it gave it, last (in the CSV too, after every plan's columns);
    // null, an empty CSV field, for a packet not weighed.
    row[grams_column] = packet.weight ? Json(packet.weight->grams) : nullptr;
    return row;
}

// The plan's columns of any packet become columns of the whole file (empty where a packet's
// plan had none), so that every row has the header's fields: a first pass finds them.
void write_csv(std::ostream& out, const PacketSource& packets) {
    std::vector<std::string> header;
    Json columns = Json::object();
    packets([&](const LedgerPacket& packet) {
        const Json row = flat_row(packet);
        for (auto field = row.begin(); field != row.end(); ++field)
            if (field.key() != grams_column && !columns.contains(field.key())) {
                columns[field.key()] = true;
                header.push_back(field.key());
            }
    });
    if (header.empty())
        header = {"run", "time", "lot", "batch", "packet", "packet_id", "seeds", "target", "event"};
    header.push_back(grams_column);
    out << csv::join(header) << "\n";
    packets([&](const LedgerPacket& packet) {
        const Json row = flat_row(packet);
        std::vector<std::string> fields;
        for (const std::string& column : header) {
            const auto value = row.find(column);
            fields.push_back(value == row.end() || value->is_null() ? ""
                             : value->is_string()       ? csv_text(value->get<std::string>())
                             : value->is_number_float() ? grams_text(value->get<double>())
                                                        : value->dump());
        }
        out << csv::join(fields) << "\n";
    });
}

// One element of an array at the second level of a document indented by 2, as the whole
// document's dump would write it.
void write_element(std::ostream& out, const Json& element, bool& first) {
    out << (first ? "\n" : ",\n") << "    ";
    first = false;
    const std::string text = json_text(element, 2);
    for (char c : text) {
        out << c;
        if (c == '\n') out << "    ";
    }
}

// {"seedlots": [...], "transactions": [...]} as one document indented by 2, each array in a
// pass of its own. A byte that is not UTF-8 (a plan saved in another code page) is replaced,
// not refused.
void write_brapi(std::ostream& out, const PacketSource& packets, const BrapiContext& context) {
    out << "{\n  \"seedlots\": [";
    bool first = true;
    packets([&](const LedgerPacket& packet) {
        if (is_counted_packet(packet.record))
            write_element(out, brapi_seed_lot(packet, context), first);
    });
    out << (first ? "]" : "\n  ]") << ",\n  \"transactions\": [";
    first = true;
    packets([&](const LedgerPacket& packet) {
        if (is_counted_packet(packet.record))
            write_element(out, brapi_transaction(packet, context), first);
    });
    out << (first ? "]" : "\n  ]") << "\n}\n";
}

PacketSource from_vector(const std::vector<LedgerPacket>& packets) {
    return [&packets](const std::function<void(const LedgerPacket&)>& use) {
        for (const LedgerPacket& packet : packets) use(packet);
    };
}

}  // namespace

std::optional<ExportFormat> parse_export_format(const std::string& name) {
    if (name == "brapi") return ExportFormat::brapi;
    if (name == "csv") return ExportFormat::csv;
    if (name == "jsonl") return ExportFormat::jsonl;
    return std::nullopt;
}

bool is_counted_packet(const PacketRecord& record) {
    return !record.packet_id.empty() &&
           (record.event == "full" || (record.event == "stopped" && record.seeds > 0));
}

std::string brapi_export(const std::vector<LedgerPacket>& packets, const BrapiContext& context) {
    std::ostringstream out;
    write_brapi(out, from_vector(packets), context);
    return out.str();
}

void write_export(std::ostream& out, ExportFormat format, const std::vector<LedgerPacket>& packets,
                  const BrapiContext& context) {
    write_export(out, format, from_vector(packets), context);
}

void write_export(std::ostream& out, ExportFormat format, const PacketSource& packets,
                  const BrapiContext& context) {
    switch (format) {
        case ExportFormat::brapi:
            write_brapi(out, packets, context);
            break;
        case ExportFormat::csv:
            write_csv(out, packets);
            break;
        case ExportFormat::jsonl:
            packets(
                [&](const LedgerPacket& packet) { out << json_text(flat_row(packet)) << "\n"; });
            break;
    }
}

std::optional<WallClock::time_point> parse_since(const std::string& text) {
    if (auto time = parse_iso_time(text)) return time;
    std::tm day{};
    int used = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &day.tm_year, &day.tm_mon, &day.tm_mday,
                    &used) != 3 ||
        used != static_cast<int>(text.size()) || day.tm_mon < 1 || day.tm_mon > 12 ||
        day.tm_mday < 1 || day.tm_mday > 31)
        return std::nullopt;
    day.tm_year -= 1900;
    day.tm_mon -= 1;
    day.tm_isdst = -1;
    const std::time_t local = std::mktime(&day);
    if (local == -1) return std::nullopt;
    return WallClock::from_time_t(local);
}

}  // namespace host
