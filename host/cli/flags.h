// The flags several commands share: the line to the machine, a record file's mode, the ledger.
#pragma once

#include <CLI/CLI.hpp>
#include <chrono>
#include <string>

#include "host/cli/run_options.h"
#include "host/store/record_file.h"

namespace host {

std::chrono::milliseconds milliseconds_of(double seconds);

// --line, --timeout and --trace, for every command that talks to the machine.
struct LineFlags {
    std::string line;
    double timeout_s = 5;
    bool trace = false;

    void add_to(CLI::App& command);
    LineOptions options() const { return {line, milliseconds_of(timeout_s), trace}; }
};

// --append and --force for a command that writes a record file.
struct FileFlags {
    bool append = false;
    bool force = false;

    void add_to(CLI::App& command);
    FileMode mode() const {
        return append ? FileMode::append : force ? FileMode::force : FileMode::create;
    }
};

// --balance LINE with how long a weighing may take, and with `weigh_option` --weigh
// each|sample:N|lot, into `run`.
void add_balance_options(CLI::App& command, RunOptions& run, bool weigh_option);
// "each", "sample:N" (N from 1), "lot": empty, or why not.
std::string parse_weigh(const std::string& text, WeighSettings& weigh);

// --ledger, for every command that reads or writes the ledger.
void add_ledger_option(CLI::App& command, std::string& ledger);

}  // namespace host
