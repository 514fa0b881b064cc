// The subcommands of seedhost. Each returns the program's exit code.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "host/record_file.h"

namespace host {

namespace exit_code {
constexpr int done = 0;
constexpr int problem = 1;  // the machine reported a problem, or the run was stopped
constexpr int bad_use = 2;
constexpr int no_connection = 3;  // no line, or nothing answered within its time-out
}  // namespace exit_code

// What every command that talks to the machine is given.
struct LineOptions {
    std::string line;
    std::chrono::milliseconds timeout{5000};
    bool trace = false;  // every byte each way on stderr
};

struct RunOptions {
    std::string plan_file;
    std::string batches;  // 10x50,5x100
    std::string lot;      // the lot of --batches
    std::string seed_type;
    std::string gaps;  // H,V
    std::string sensitivity;
    int speed = 40;
    std::string csv_out;
    std::string json_out;
    FileMode file_mode = FileMode::create;  // --append, --force
    std::chrono::milliseconds idle_limit{std::chrono::minutes(10)};
    std::string ledger;  // empty: the default place
    bool no_ledger = false;
    std::string operator_name;
    std::string machine;
    // Between lots: "ask" the operator (Enter on the terminal) or "go" on at once; empty: ask
    // on a terminal, else go.
    std::string between_lots;
    bool resume = false;
    std::optional<std::int64_t> resume_run;  // empty: the last run that did not complete
    std::string packet_id_template = "{lot}-{batch}-{packet:03}";
    std::string labels_to;  // tcp:HOST:PORT of a label printer: each packet's label as recorded
    double label_width_mm = 50, label_height_mm = 25;
    int label_dots_per_mm = 8;
};

// Which of the ledger's records a listing shows, and how.
struct ListOptions {
    std::string ledger;
    std::optional<std::int64_t> run;
    std::optional<std::string> lot;
    bool csv = false;
    bool json = false;
};

int run_command(const LineOptions& line, const RunOptions& options);
int send_command(const LineOptions& line, const std::string& command, bool handshake,
                 std::chrono::milliseconds listen);
int query_command(const LineOptions& line, bool json);
int clear_command(const LineOptions& line);
int watch_command(const LineOptions& line, std::chrono::milliseconds interval, long polls,
                  const std::string& csv_out, FileMode mode);
// From a CSV record, or with `run` from the ledger.
int report_command(const std::string& run_csv, const std::string& html_out,
                   const ListOptions& from_ledger);
int runs_command(const ListOptions& options);
int lots_command(const ListOptions& options);
int packets_command(const ListOptions& options);

}  // namespace host
