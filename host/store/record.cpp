/*
 * Turns packet records into CSV rows and JSON objects, and times and texts into forms that can be
 * read back. RecordWriter sends each record through csv_row and json_line to whichever of its two
 * files was asked for; it is made first, then checked, opened and written to. The column order is
 * fixed in several places that must agree: record_columns, csv_row and json_object. A plan's extra
 * columns follow the fixed ones.
 */
#include "host/store/record.h"

#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "host/store/csv.h"
#include "host/store/json_text.h"

namespace host {

// The CSV header comes from this list and the values from csv_row, which does not look at it: a
// column added or moved here must be changed there too.
const std::vector<std::string> record_columns = {"time",  "lot",    "batch", "packet",
                                                 "seeds", "target", "event", "packet_id"};

std::string iso_time(WallClock::time_point time) {
    const std::time_t seconds = WallClock::to_time_t(time);
    std::tm local{};
    // localtime_r fills the caller's struct, where localtime would share one buffer between
    // threads.
    localtime_r(&seconds, &local);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    std::string iso = text;
    iso.insert(iso.size() - 2, ":");  // +0100 -> +01:00
    return iso;
}

std::optional<WallClock::time_point> parse_iso_time(const std::string& text) {
    std::tm fields{};
    int consumed = 0;
    // %n stores how many characters were read and is not counted in the result, so six fields are
    // a full match. The zone begins at that position.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &fields.tm_year, &fields.tm_mon,
                    &fields.tm_mday, &fields.tm_hour, &fields.tm_min, &fields.tm_sec,
                    &consumed) != 6)
        return std::nullopt;
    // tm counts years from 1900 and months from 0, so 2026-12 is stored as 126 and 11.
    fields.tm_year -= 1900;
    fields.tm_mon -= 1;
    long offset = 0;
    const std::string zone = text.substr(static_cast<std::size_t>(consumed));
    int hours = 0, minutes = 0;
    char sign = 0;
    if (zone == "Z") {
        // The size check refuses what sscanf lets pass, such as "+1:00" or text after the minutes.
        offset = 0;
    } else if (std::sscanf(zone.c_str(), "%c%2d:%2d", &sign, &hours, &minutes) == 3 &&
               (sign == '+' || sign == '-') && zone.size() == 6) {
        offset = (sign == '-' ? -1 : 1) * (hours * 3600L + minutes * 60L);
    } else {
        return std::nullopt;
    }
    // timegm takes the fields as UTC whatever the PC's zone is, and the offset is then taken off:
    // 19:04:05+01:00 less 3600 s is 18:04:05 UTC. For -05:30 the offset is -19800, so the
    // subtraction adds it.
    const std::time_t utc = timegm(&fields) - offset;
    return WallClock::from_time_t(utc);
}

std::vector<std::string> csv_columns(const std::vector<std::string>& extra_columns) {
    std::vector<std::string> columns = record_columns;
    columns.insert(columns.end(), extra_columns.begin(), extra_columns.end());
    return columns;
}

namespace {

// A text a spreadsheet would take for a formula, behind any ' already in front of it (so that
// a text that begins with ' and then a formula character comes back as it was).
bool looks_like_formula(const std::string& text) {
    // A spreadsheet skips line breaks before the formula it sees.
    const std::size_t first = text.find_first_not_of("'\r\n");
    // An empty text, or one of only quotes and line breaks, has no such character and is no
    // formula. A negative number such as "-5" counts as one.
    return first != std::string::npos &&
           (text[first] == '=' || text[first] == '+' || text[first] == '-' || text[first] == '@');
}

}  // namespace

// "=A1" is written as "'=A1", and a text that was already "'=A1" as "''=A1". Taking one quote off
// restores either.
std::string csv_text(const std::string& text) {
    return looks_like_formula(text) ? "'" + text : text;
}

std::string read_csv_text(const std::string& field) {
    // Both tests are needed: "'abc" was written as it is, without an added quote, so its own quote
    // must stay.
    return field.starts_with('\'') && looks_like_formula(field) ? field.substr(1) : field;
}

std::string csv_row(const PacketRecord& r) {
    std::vector<std::string> fields = {iso_time(r.time),
                                       csv_text(r.lot),
                                       std::to_string(r.batch),
                                       std::to_string(r.packet),
                                       std::to_string(r.seeds),
                                       std::to_string(r.target),
                                       r.event,
                                       csv_text(r.packet_id)};
    // Only the values are written, without their names, so r.extra must have the order of the
    // extra columns given for the header.
    for (const auto& [name, value] : r.extra) fields.push_back(csv_text(value));
    return csv::join(fields);
}

nlohmann::ordered_json json_object(const PacketRecord& r) {
    nlohmann::ordered_json row = {{"time", iso_time(r.time)}, {"lot", r.lot},
                                  {"batch", r.batch},         {"packet", r.packet},
                                  {"seeds", r.seeds},         {"target", r.target},
                                  {"event", r.event},         {"packet_id", r.packet_id}};
    // An extra that has a fixed column's name replaces that value here; the overload with a weight
    // keeps the fixed one.
    for (const auto& [name, value] : r.extra) row[name] = value;
    return row;
}

nlohmann::ordered_json json_object(const PacketRecord& r,
                                   const std::optional<PacketWeight>& weight) {
    // Built from a copy without the extras, so that the weight's keys come right after the fixed
    // columns. The values are given by position and must follow the order of PacketRecord's
    // members.
    nlohmann::ordered_json row = json_object(PacketRecord{
        r.time, r.lot, r.batch, r.packet, r.seeds, r.target, r.event, r.packet_id, {}});
    row["grams"] = weight ? nlohmann::ordered_json(weight->grams) : nullptr;
    row["stable"] = weight ? nlohmann::ordered_json(weight->stable) : nullptr;
    row["balance_serial"] = weight ? nlohmann::ordered_json(weight->balance_serial) : nullptr;
    // Checked by name, so a plan column called "grams" cannot replace the weight, even a null one.
    for (const auto& [name, value] : r.extra)
        if (!row.contains(name)) row[name] = value;
    return row;
}

std::string grams_text(double grams) {
    // Four places (a tenth of a milligram, as an analytical balance reads), then the zeros
    // past the milligram dropped.
    char text[48];
    std::snprintf(text, sizeof text, "%.4f", grams);
    std::string shown = text;
    // At most one zero goes, so three places always remain: 12.345 gives "12.3450", then "12.345";
    // 12.3 gives "12.300"; 12.3456 keeps all four.
    if (shown.ends_with('0')) shown.pop_back();
    return shown;
}

std::string json_line(const PacketRecord& r) {
    // A byte that is not UTF-8 (a plan saved in another code page) is replaced, not refused.
    return json_text(json_object(r));
}

RecordWriter::RecordWriter(const std::string& csv_path, const std::string& json_path, FileMode mode,
                           const std::vector<std::string>& extra_columns) {
    // An empty path leaves that file unset, and the methods below skip it. The CSV gets its column
    // names as header, the JSON lines an empty one.
    if (!csv_path.empty()) csv_.emplace(csv_path, mode, csv::join(csv_columns(extra_columns)));
    if (!json_path.empty()) json_.emplace(json_path, mode, "");
}

std::string RecordWriter::check() const {
    for (const auto* file : {&csv_, &json_})
        if (*file)
            if (auto error = (*file)->check(); !error.empty()) return error;
    return "";
}

std::string RecordWriter::open() {
    // Stops at the first error, so the JSON file is not opened when the CSV file failed.
    for (auto* file : {&csv_, &json_})
        if (*file)
            if (auto error = (*file)->open(); !error.empty()) return error;
    return "";
}

bool RecordWriter::write(const PacketRecord& record) {
    bool written = true;
    if (csv_) written = csv_->write_row(csv_row(record));
    // write_row stands before "&& written" so that the JSON line is still tried when the CSV row
    // failed; the other way round it would be skipped. With neither file the result is true.
    if (json_) written = json_->write_row(json_line(record)) && written;
    return written;
}

}  // namespace host
