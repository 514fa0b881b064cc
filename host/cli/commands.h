// The subcommands of seedhost. Each returns the program's exit code.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "host/cli/run_options.h"

namespace host {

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
