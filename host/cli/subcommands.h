// seedhost's subcommands on the command line. Each adds its own options to the program's
// parser and, as its callback, runs the command and leaves its exit code in `result`.
#pragma once

#include <CLI/CLI.hpp>

namespace host {

void add_run_command(CLI::App& app, int& result);
void add_line_commands(CLI::App& app, int& result);  // send, query, clear, watch
void add_report_command(CLI::App& app, int& result);
void add_ledger_commands(CLI::App& app, int& result);  // runs, lots, packets
void add_export_commands(CLI::App& app, int& result);  // export, labels
void add_log_command(CLI::App& app, int& result);
void add_tsw_command(CLI::App& app, int& result);               // tsw
void add_weight_commands(CLI::App& app, int& result);           // estimate
void add_brapi_command(CLI::App& app, int& result);             // brapi push
void add_ledger_transfer_commands(CLI::App& app, int& result);  // ledger sync, ledger copy

}  // namespace host
