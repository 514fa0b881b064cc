// The record of a run: one row per packet, tied to its seed lot, written as CSV and as JSON
// lines and flushed row by row, so that a crash or a pulled cable loses nothing recorded.
#pragma once

#include <chrono>
#include <fstream>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "host/store/record_file.h"

namespace host {

using WallClock = std::chrono::system_clock;

struct PacketRecord {
    WallClock::time_point time;
    std::string lot;
    int batch = 0;   // from 1, in the order of the plan
    int packet = 0;  // from 1, its place in the batch
    long seeds = 0;  // as the machine counted them
    long target = 0;
    std::string event;      // full, dump, reset, recycle, stopped
    std::string packet_id;  // the packet's identity on its label and in the lab's system
    // The plan's own columns for this packet's lot (germplasm, destination, ...), in the
    // plan's order.
    std::vector<std::pair<std::string, std::string>> extra;
    bool operator==(const PacketRecord&) const = default;
};

// A packet's weight as the balance gave it. Only a weight read stable is ever recorded; the flag
// says so in the ledger itself, for whoever reads it without seedhost.
struct PacketWeight {
    double grams = 0;
    bool stable = true;
    std::string balance_serial;  // I4 of the balance that weighed it
    WallClock::time_point time;
};

// The columns of the CSV file, in order.
extern const std::vector<std::string> record_columns;

// 2026-12-22T19:04:05+01:00: local time with its offset, to the second.
std::string iso_time(WallClock::time_point time);
// Back from that form (any offset, or Z); nothing when it is not one.
std::optional<WallClock::time_point> parse_iso_time(const std::string& text);

// The columns of a record with the plan's own after the fixed ones.
std::vector<std::string> csv_columns(const std::vector<std::string>& extra_columns);
// The fixed fields, then the values of the plan's own columns in the record's order. A text
// that a spreadsheet would take for a formula (=, +, - or @ first) is written behind a ',
// which read_csv_text takes off again.
std::string csv_row(const PacketRecord& record);
// The record as a JSON object: its columns in order, then the plan's own.
nlohmann::ordered_json json_object(const PacketRecord& record);
// A packet of the ledger: its weight after the record's own columns (grams, stable and the
// balance's serial, null when it was not weighed), then the plan's own.
nlohmann::ordered_json json_object(const PacketRecord& record,
                                   const std::optional<PacketWeight>& weight);
// Grams as a balance shows them, to the milligram: "12.345".
std::string grams_text(double grams);
std::string json_line(const PacketRecord& record);
std::string csv_text(const std::string& text);
std::string read_csv_text(const std::string& field);

// Where the records of a run go: a CSV file, a JSON-lines file, both or neither.
class RecordWriter {
  public:
    // Nothing is touched yet; "-" for the JSON means stdout.
    RecordWriter(const std::string& csv_path, const std::string& json_path, FileMode mode,
                 const std::vector<std::string>& extra_columns);
    // Before the line is opened: why a file cannot be used as asked, or empty.
    std::string check() const;
    // Once the machine answered: makes the files; empty on success.
    std::string open();
    // False when a file could not take the row (none of it is then in that file).
    bool write(const PacketRecord& record);

  private:
    std::optional<RecordFile> csv_, json_;
};

}  // namespace host
