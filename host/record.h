// The record of a run: one row per packet, tied to its seed lot, written as CSV and as JSON
// lines and flushed row by row, so that a crash or a pulled cable loses nothing recorded.
#pragma once

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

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

// The columns of the CSV file, in order.
extern const std::vector<std::string> record_columns;

// 2026-12-22T19:04:05+01:00: local time with its offset, to the second.
std::string iso_time(WallClock::time_point time);
// Back from that form (any offset, or Z); nothing when it is not one.
std::optional<WallClock::time_point> parse_iso_time(const std::string& text);

std::string csv_row(const PacketRecord& record);
std::string json_line(const PacketRecord& record);

// Where the records of a run go: a CSV file, a JSON-lines file, both or neither.
class RecordWriter {
  public:
    // Empty on success, else why a file cannot be written; "-" for the JSON means stdout.
    std::string open(const std::string& csv_path, const std::string& json_path);
    // False when a file could not take the row.
    bool write(const PacketRecord& record);

  private:
    std::unique_ptr<std::ofstream> csv_;
    std::unique_ptr<std::ofstream> json_file_;
    std::ostream* json_ = nullptr;
};

}  // namespace host
