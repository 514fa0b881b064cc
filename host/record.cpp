/*
 * Formats packet records as CSV rows and JSON lines, and writes them to the outputs chosen in
 * RecordWriter::open. That call comes first and sets up the streams; write then sends each record
 * to those that are set, flushing after every row. iso_time gives both formats their time text,
 * and parse_iso_time turns such text back into a time point.
 */
#include "host/record.h"

#include <cstdio>
#include <ctime>
#include <iostream>
#include <nlohmann/json.hpp>

#include "host/csv.h"

namespace host {

// csv_row lists its fields in this same order; a change to one needs the same change in the other,
// or the header no longer fits the rows.
const std::vector<std::string> record_columns = {"time",  "lot",    "batch", "packet",
                                                 "seeds", "target", "event"};

std::string iso_time(WallClock::time_point time) {
    const std::time_t seconds = WallClock::to_time_t(time);
    std::tm local{};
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
    // %n is not counted in sscanf's result, hence 6. It stores where the zone begins, 19 for a
    // time written with all its digits.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &fields.tm_year, &fields.tm_mon,
                    &fields.tm_mday, &fields.tm_hour, &fields.tm_min, &fields.tm_sec,
                    &consumed) != 6)
        return std::nullopt;
    fields.tm_year -= 1900;
    fields.tm_mon -= 1;
    long offset = 0;
    const std::string zone = text.substr(static_cast<std::size_t>(consumed));
    int hours = 0, minutes = 0;
    char sign = 0;
    if (zone == "Z") {
        offset = 0;
    } else if (std::sscanf(zone.c_str(), "%c%2d:%2d", &sign, &hours, &minutes) == 3 &&
               (sign == '+' || sign == '-') && zone.size() == 6) {
        // The size test refuses anything after the minutes, as well as short forms such as +1:00.
        offset = (sign == '-' ? -1 : 1) * (hours * 3600L + minutes * 60L);
    } else {
        return std::nullopt;
    }
    // timegm reads the fields as UTC, so the offset is taken off: 19:04:05+01:00 gives 3600 and
    // becomes 18:04:05 UTC.
    const std::time_t utc = timegm(&fields) - offset;
    return WallClock::from_time_t(utc);
}

std::string csv_row(const PacketRecord& r) {
    return csv::join({iso_time(r.time), r.lot, std::to_string(r.batch), std::to_string(r.packet),
                      std::to_string(r.seeds), std::to_string(r.target), r.event});
}

std::string json_line(const PacketRecord& r) {
    // ordered_json keeps the keys as listed here; the plain json type would sort them by name.
    nlohmann::ordered_json row = {
        {"time", iso_time(r.time)}, {"lot", r.lot},       {"batch", r.batch}, {"packet", r.packet},
        {"seeds", r.seeds},         {"target", r.target}, {"event", r.event}};
    return row.dump();
}

std::string RecordWriter::open(const std::string& csv_path, const std::string& json_path) {
    if (!csv_path.empty()) {
        csv_ = std::make_unique<std::ofstream>(csv_path, std::ios::binary | std::ios::trunc);
        if (!*csv_) return "cannot write " + csv_path;
        if (!(*csv_ << csv::join(record_columns) << "\n" << std::flush))
            return "cannot write " + csv_path;
    }
    if (json_path == "-") {
        json_ = &std::cout;
    } else if (!json_path.empty()) {
        json_file_ = std::make_unique<std::ofstream>(json_path, std::ios::binary | std::ios::trunc);
        if (!*json_file_) return "cannot write " + json_path;
        // json_ only borrows its stream, from json_file_ here or std::cout above, and must not be
        // deleted.
        json_ = json_file_.get();
    }
    return "";
}

bool RecordWriter::write(const PacketRecord& record) {
    bool written = true;
    if (csv_) written = static_cast<bool>(*csv_ << csv_row(record) << "\n" << std::flush);
    if (json_)
        written = static_cast<bool>(*json_ << json_line(record) << "\n" << std::flush) && written;
    return written;
}

}  // namespace host
