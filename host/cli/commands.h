// The subcommands of seedhost. Each returns the program's exit code.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "host/cli/run_options.h"
#include "host/run/run_engine.h"

namespace host {

// Which of the ledger's records a listing shows, and how.
struct ListOptions {
    std::string ledger;
    std::optional<std::int64_t> run;
    std::optional<std::string> lot;
    bool csv = false;
    bool json = false;
};

// What a command built on a run adds to it (seedhost tsw): more packets of a lot, each packet's
// weight as it comes, the end.
class RunHooks {
  public:
    virtual ~RunHooks() = default;
    virtual int more_packets(const RunStep&, const std::vector<PacketRecord>&) { return 0; }
    virtual void weighed(const PacketRecord&, const PacketWeight*, const std::string&) {}
    // The run's exit code, or another.
    virtual int finished(const RunResult& result, RunLedger&) { return result.code; }
};

int run_command(const LineOptions& line, const RunOptions& options, RunHooks* hooks = nullptr);
// The thousand-seed weight of a lot (seedhost tsw).
struct TswOptions;
int estimate_command(const std::string& ledger, const std::string& lot, double grams);
int send_command(const LineOptions& line, const std::string& command, bool handshake,
                 std::chrono::milliseconds listen);
int query_command(const LineOptions& line, bool json);
int clear_command(const LineOptions& line);
int watch_command(const LineOptions& line, std::chrono::milliseconds interval, long polls,
                  const std::string& csv_out, FileMode mode);
// From a CSV record, or with `run` from the ledger.
int report_command(const std::string& run_csv, const std::string& html_out,
                   const ListOptions& from_ledger, bool force = false);
int runs_command(const ListOptions& options);
int lots_command(const ListOptions& options);
int packets_command(const ListOptions& options);

}  // namespace host
