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

bool is_germplasm_id_column(const std::string& column) {
    const std::string name = lower(column);
    return name == "germplasmdbid" || name == "germplasm_db_id" || name == "germplasm_id";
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

Json seed_lot(const LedgerPacket& packet) {
    const PacketRecord& r = packet.record;
    Json info = {{"sourceSeedLot", r.lot},
                 {"run", std::to_string(packet.run)},
                 {"batch", std::to_string(r.batch)},
                 {"packet", std::to_string(r.packet)},
                 {"target", std::to_string(r.target)},
                 {"event", r.event}};
    for (const auto& [column, value] : r.extra)
        if (!info.contains(column)) info[column] = value;
    Json lot = {
        {"seedLotName", r.packet_id},
        {"seedLotDescription", "packet " + std::to_string(r.packet) + " of batch " +
                                   std::to_string(r.batch) + " from seed lot " + r.lot +
                                   ", counted in seedhost run " + std::to_string(packet.run)},
        {"amount", r.seeds},
        {"units", "seeds"},
        {"createdDate", iso_time(r.time)},
        {"lastUpdated", iso_time(r.time)}};
    if (Json mixture = content_mixture(r); !mixture.is_null()) lot["contentMixture"] = mixture;
    lot["externalReferences"] = references(packet);
    lot["additionalInfo"] = info;
    return lot;
}

Json transaction(const LedgerPacket& packet) {
    const PacketRecord& r = packet.record;
    return {{"fromSeedLotDbId", r.lot},
            {"toSeedLotDbId", r.packet_id},
            {"amount", r.seeds},
            {"units", "seeds"},
            {"transactionTimestamp", iso_time(r.time)},
            {"transactionDescription", std::to_string(r.seeds) + " seeds (target " +
                                           std::to_string(r.target) + ") counted from " + r.lot +
                                           " into packet " + r.packet_id},
            {"externalReferences", references(packet)},
            {"additionalInfo",
             {{"run", std::to_string(packet.run)},
              {"batch", std::to_string(r.batch)},
              {"packet", std::to_string(r.packet)},
              {"event", r.event}}}};
}

// One packet as a flat object: the ledger's fields, then the plan's own columns.
Json flat_row(const LedgerPacket& packet) {
    const PacketRecord& r = packet.record;
    Json row = {{"run", packet.run}, {"time", iso_time(r.time)}, {"lot", r.lot},
                {"batch", r.batch},  {"packet", r.packet},       {"packet_id", r.packet_id},
                {"seeds", r.seeds},  {"target", r.target},       {"event", r.event}};
    for (const auto& [column, value] : r.extra)
        if (!row.contains(column)) row[column] = value;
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
            if (!columns.contains(field.key())) {
                columns[field.key()] = true;
                header.push_back(field.key());
            }
    });
    if (header.empty())
        header = {"run", "time", "lot", "batch", "packet", "packet_id", "seeds", "target", "event"};
    out << csv::join(header) << "\n";
    packets([&](const LedgerPacket& packet) {
        const Json row = flat_row(packet);
        std::vector<std::string> fields;
        for (const std::string& column : header) {
            const auto value = row.find(column);
            fields.push_back(value == row.end()   ? ""
                             : value->is_string() ? csv_text(value->get<std::string>())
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

// {"seedlots": [...], "transactions": [...]} written as brapi_export writes it, each array in
// a pass of its own.
void write_brapi(std::ostream& out, const PacketSource& packets) {
    out << "{\n  \"seedlots\": [";
    bool first = true;
    packets([&](const LedgerPacket& packet) {
        if (is_counted_packet(packet.record)) write_element(out, seed_lot(packet), first);
    });
    out << (first ? "]" : "\n  ]") << ",\n  \"transactions\": [";
    first = true;
    packets([&](const LedgerPacket& packet) {
        if (is_counted_packet(packet.record)) write_element(out, transaction(packet), first);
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

std::string brapi_export(const std::vector<LedgerPacket>& packets) {
    std::ostringstream out;
    write_brapi(out, from_vector(packets));
    return out.str();
}

void write_export(std::ostream& out, ExportFormat format,
                  const std::vector<LedgerPacket>& packets) {
    write_export(out, format, from_vector(packets));
}

void write_export(std::ostream& out, ExportFormat format, const PacketSource& packets) {
    switch (format) {
        case ExportFormat::brapi:
            write_brapi(out, packets);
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
