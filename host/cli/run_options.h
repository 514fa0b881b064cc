// What the command line gives: the line to talk to the machine, and a run's settings as its
// flags give them (the run engine is given its own settings, made from these).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "host/run/engine_settings.h"
#include "host/run/exit_code.h"
#include "host/store/record_file.h"

namespace host {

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
    // The balance's line (empty: none) and which packets are weighed on it.
    std::string balance_line;
    WeighSettings weigh;
};

}  // namespace host
