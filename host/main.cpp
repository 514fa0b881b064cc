// seedhost: the PC side of the seed counter's serial link.
#include <CLI/CLI.hpp>
#include <cmath>
#include <iostream>

#include "host/commands.h"
#include "host/serve.h"

namespace {

using namespace host;

const char* const exit_codes =
    "exit codes: 0 done; 1 the machine reported a problem or the run was stopped; 2 bad use;\n"
    "3 no connection (the line cannot be opened, or nothing answered within its time-out)";

std::chrono::milliseconds milliseconds_of(double seconds) {
    return std::chrono::milliseconds(std::llround(seconds * 1000));
}

// --line, --timeout and --trace, for every command that talks to the machine.
struct LineFlags {
    std::string line;
    double timeout_s = 5;
    bool trace = false;

    void add_to(CLI::App& command) {
        command
            .add_option("--line", line,
                        "the serial line: a pseudo-terminal (opened 8N1), a tty (9600 7O1), or "
                        "tcp:HOST:PORT")
            ->required();
        command.add_option("--timeout", timeout_s, "seconds to wait for each answer")
            ->default_val(5)
            ->check(CLI::Range(0.1, 3600.0));
        command.add_flag("--trace", trace, "show every byte each way on stderr");
    }
    LineOptions options() const { return {line, milliseconds_of(timeout_s), trace}; }
};

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "seedhost: the PC side of the seed counter. Runs batch lists in remote mode with "
        "a record of every packet tied to its seed lot, asks the machine for its count "
        "in independent mode, and reports recorded runs."};
    app.footer(exit_codes);
    app.require_subcommand(1);

    LineFlags run_line;
    RunOptions run;
    double idle_s = 600;
    auto* run_cmd = app.add_subcommand(
        "run",
        "count a batch list in remote mode: handshake, parameters, Start, a live view, "
        "the record of every packet, a summary, Disconnect (Ctrl-C: Stop, Disconnect)");
    run_line.add_to(*run_cmd);
    auto* plan_option = run_cmd->add_option(
        "--plan", run.plan_file,
        "CSV plan with the header lot,packets,seeds (and optionally seed_type); one row a batch");
    auto* batches_option = run_cmd->add_option("--batches", run.batches,
                                               "batches as PACKETSxSEEDS,..., as in 10x50,5x100");
    plan_option->excludes(batches_option);
    run_cmd->add_option("--lot", run.lot, "the seed lot of --batches");
    run_cmd->add_option("--seed-type", run.seed_type, "seed type, up to 19 characters");
    run_cmd->add_option("--gaps", run.gaps, "gate gaps H,V (up to 2 characters each)");
    run_cmd->add_option("--sensitivity", run.sensitivity, "sensitivity (up to 2 characters)");
    run_cmd->add_option("--speed", run.speed, "feed speed, 1 (slowest) to 200 (fastest)")
        ->default_val(40)
        ->check(CLI::Range(1, 200));
    run_cmd->add_option("--out", run.csv_out, "write the packet record as CSV to this file");
    run_cmd->add_option("--json", run.json_out,
                        "write the packet record as JSON lines to this file (- for stdout)");
    run_cmd
        ->add_option("--idle-timeout", idle_s,
                     "seconds without a message before the run is given up")
        ->default_val(600)
        ->check(CLI::Range(1.0, 86400.0));

    LineFlags send_line;
    std::string command;
    bool no_handshake = false;
    // A machine just connected prepares its valves for two seconds before it takes a command.
    double listen_s = 3;
    auto* send_cmd = app.add_subcommand(
        "send",
        "send one command: Start, Stop, Zero, Dump, Reset, Recycle, Disconnect or "
        "M<speed>; shows what the machine answers");
    send_line.add_to(*send_cmd);
    send_cmd->add_option("command", command, "the command, as in Stop or M40")->required();
    send_cmd->add_flag("--no-handshake", no_handshake,
                       "the machine is connected already (its earlier PC made the handshake)");
    send_cmd->add_option("--listen", listen_s, "seconds to show what the machine sends after it")
        ->default_val(3)
        ->check(CLI::Range(0.0, 3600.0));

    LineFlags query_line;
    bool query_json = false;
    auto* query_cmd = app.add_subcommand(
        "query",
        "ask for the count in independent mode (totalize screen, or the clean-out menu "
        "of a batch run) and print the report line");
    query_line.add_to(*query_cmd);
    query_cmd->add_flag("--json", query_json, "print the answer as JSON");

    LineFlags clear_line;
    auto* clear_cmd = app.add_subcommand(
        "clear", "zero the count of the totalize screen, and check that it was zeroed");
    clear_line.add_to(*clear_cmd);

    LineFlags watch_line;
    double interval_s = 2;
    long polls = 0;
    std::string watch_out;
    auto* watch_cmd = app.add_subcommand(
        "watch",
        "ask for the count at an interval and log it as CSV (time,steps,count) until "
        "Ctrl-C");
    watch_line.add_to(*watch_cmd);
    watch_cmd->add_option("--interval", interval_s, "seconds between queries")
        ->default_val(2)
        ->check(CLI::Range(0.1, 86400.0));
    watch_cmd->add_option("--count", polls, "stop after this many queries (0: until Ctrl-C)")
        ->default_val(0)
        ->check(CLI::NonNegativeNumber);
    watch_cmd->add_option("--out", watch_out, "also write the CSV to this file");

    std::string run_csv, html_out;
    auto* report_cmd =
        app.add_subcommand("report", "summarize a recorded run per lot; --html draws it");
    report_cmd->add_option("run", run_csv, "the CSV written by seedhost run --out")
        ->required()
        ->check(CLI::ExistingFile);
    report_cmd->add_option("--html", html_out,
                           "write a self-contained page with its charts to this file");

    ServeOptions serve;
    double serve_timeout_s = 5;
    auto* serve_cmd = app.add_subcommand(
        "serve",
        "the lab's page in a browser: every machine live, plans uploaded and started, the "
        "commands, and the ledger's history with each lot's report");
    serve_cmd->add_option("--line", serve.lines, "a machine's serial line; once per machine")
        ->required();
    serve_cmd->add_option("--machine", serve.machines,
                          "the name of each --line's machine, in the same order");
    serve_cmd
        ->add_option("--listen", serve.listen,
                     "ADDR:PORT of the page; beyond the loopback every request needs the "
                     "token printed at start")
        ->default_val("127.0.0.1:8741");
    serve_cmd->add_option("--ledger", serve.ledger, "the ledger's file");
    serve_cmd->add_option("--timeout", serve_timeout_s, "seconds to wait for each answer")
        ->default_val(5)
        ->check(CLI::Range(0.1, 3600.0));

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int code = app.exit(error);
        return code == 0 ? exit_code::done : exit_code::bad_use;
    }

    if (*run_cmd) {
        run.idle_limit = milliseconds_of(idle_s);
        return run_command(run_line.options(), run);
    }
    if (*serve_cmd) {
        serve.timeout = milliseconds_of(serve_timeout_s);
        return serve_command(serve);
    }
    if (*send_cmd)
        return send_command(send_line.options(), command, !no_handshake, milliseconds_of(listen_s));
    if (*query_cmd) return query_command(query_line.options(), query_json);
    if (*clear_cmd) return clear_command(clear_line.options());
    if (*watch_cmd)
        return watch_command(watch_line.options(), milliseconds_of(interval_s), polls, watch_out);
    return report_command(run_csv, html_out);
}
