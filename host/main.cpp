// seedhost: the PC side of the seed counter's serial link.
#include <CLI/CLI.hpp>
#include <cmath>
#include <csignal>
#include <iostream>

#include "host/commands.h"
#include "host/ledger.h"
#include "host/ledger_cli.h"
#include "host/serve.h"
#include "host/version.h"

namespace {

using namespace host;

const char* const exit_codes =
    "exit codes: 0 done; 1 the machine reported a problem or the run was stopped; 2 bad use;\n"
    "3 no connection (the line cannot be opened, or nothing answered within its time-out)";

// Rounds to the nearest millisecond instead of cutting off: 0.0126 s becomes 13 ms, not 12.
std::chrono::milliseconds milliseconds_of(double seconds) {
    return std::chrono::milliseconds(std::llround(seconds * 1000));
}

// --line, --timeout and --trace, for every command that talks to the machine.
struct LineFlags {
    std::string line;
    double timeout_s = 5;
    bool trace = false;

    // The options keep references to the members of this object and fill them during the parse, so
    // the object must stay in place until app.parse() has returned. The range check refuses a
    // time-out below 0.1 s, so options() gives at least 100 ms.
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

// --append and --force for a command that writes a record file.
struct FileFlags {
    bool append = false;
    bool force = false;

    void add_to(CLI::App& command) {
        auto* append_flag = command.add_flag(
            "--append", append, "go on in an existing record file (its columns must match)");
        auto* force_flag = command.add_flag("--force", force, "overwrite an existing record file");
        // With both flags on the command line the parse fails, so mode() never has to choose
        // between them.
        append_flag->excludes(force_flag);
    }
    // Holds the parsed choice only after app.parse(); with neither flag the result is
    // FileMode::create.
    FileMode mode() const {
        return append ? FileMode::append : force ? FileMode::force : FileMode::create;
    }
};

// --ledger, for every command that reads or writes the ledger.
void add_ledger_option(CLI::App& command, std::string& ledger) {
    // The default path stands in the help text only. Without the option the string keeps the value
    // it had, so whoever receives it has to apply the default.
    command.add_option("--ledger", ledger,
                       "the ledger database (default " + Ledger::default_path() + ")");
}

}  // namespace

// Works in three stages: declare every subcommand with the variables its options fill, parse once,
// then test the subcommands one after another and call the function of the one given. The
// variables are locals of main because the parser writes to them through references, so they must
// be declared before the parse and outlive it. What needs converting, such as seconds to
// milliseconds or a flag to a file mode, is converted after the parse, just before the call.
int main(int argc, char** argv) {
    // A file grown past its size limit is a failed write seedhost says and ends the run on,
    // not a signal that kills it with a row half written.
    std::signal(SIGXFSZ, SIG_IGN);
    CLI::App app{
        "seedhost: the PC side of the seed counter. Runs batch lists in remote mode with "
        "a record of every packet tied to its seed lot, asks the machine for its count "
        "in independent mode, and reports recorded runs."};
    app.footer(exit_codes);
    app.set_version_flag("--version", std::string("seedhost ") + seedhost_version);
    // Exactly one subcommand is needed. The dispatch at the end relies on this: once the others
    // are ruled out, it runs report without testing for it.
    app.require_subcommand(1);

    LineFlags run_line;
    RunOptions run;
    // Read as seconds so that fractions are allowed; it reaches run.idle_limit as milliseconds
    // after the parse.
    double idle_s = 600;
    auto* run_cmd = app.add_subcommand(
        "run",
        "count a batch list in remote mode: handshake, parameters, Start, a live view, "
        "the record of every packet, a summary, Disconnect (Ctrl-C: Stop, Disconnect)");
    run_line.add_to(*run_cmd);
    auto* plan_option = run_cmd->add_option(
        "--plan", run.plan_file,
        "CSV plan with the header lot,packets,seeds, optionally each lot's seed_type, speed, "
        "gaps and sensitivity, and columns of its own; one row a batch, a lot's rows together");
    auto* batches_option = run_cmd->add_option("--batches", run.batches,
                                               "batches as PACKETSxSEEDS,..., as in 10x50,5x100");
    // A plan file and a batch list given together are refused by the parser, so run never holds
    // both from one command line.
    plan_option->excludes(batches_option);
    run_cmd->add_option("--lot", run.lot, "the seed lot of --batches");
    run_cmd->add_option("--seed-type", run.seed_type, "seed type, up to 19 characters");
    run_cmd->add_option("--gaps", run.gaps, "gate gaps H,V (up to 2 characters each)");
    run_cmd->add_option("--sensitivity", run.sensitivity, "sensitivity (up to 2 characters)");
    run_cmd->add_option("--speed", run.speed, "feed speed, 1 (slowest) to 200 (fastest)")
        ->default_val(40)
        ->check(CLI::Range(1, 200));
    LedgerCli<LineFlags>::add_run_options(*run_cmd, run);
    run_cmd->add_option("--out", run.csv_out, "write the packet record as CSV to this file");
    run_cmd->add_option("--json", run.json_out,
                        "write the packet record as JSON lines to this file (- for stdout)");
    FileFlags run_files;
    run_files.add_to(*run_cmd);
    add_ledger_option(*run_cmd, run.ledger);
    run_cmd->add_flag("--no-ledger", run.no_ledger, "keep no record of the run in the ledger");
    run_cmd->add_option("--operator", run.operator_name, "who runs the machine, for the ledger");
    run_cmd->add_option("--machine", run.machine, "which machine this is, for the ledger");
    run_cmd
        ->add_option("--between-lots", run.between_lots,
                     "between lots: ask (wait for Enter, or the next lot's id typed or scanned) "
                     "or go (on at once); default ask on a terminal, else go")
        ->check(CLI::IsMember({"ask", "go"}));
    // Kept as text, not as a number, so that --resume alone can be told from --resume with a run:
    // the option accepts zero or one value, its count() shows that it was given, and an empty
    // string shows that no run was named.
    std::string resume_id;
    auto* resume_option =
        run_cmd
            ->add_option("--resume", resume_id,
                         "continue a run of the ledger that did not complete (default: the "
                         "last): full packets are kept, the rest is counted")
            ->expected(0, 1);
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
    // The flag says what to leave out, while send_command() is told whether to make the handshake,
    // hence the negation at the call.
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
    // Zero means no limit, and the check refuses negative numbers, so the sign needs no further
    // thought after the parse.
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
    FileFlags watch_files;
    watch_files.add_to(*watch_cmd);

    std::string run_csv, html_out;
    // The report borrows the options type of the listings for its ledger and run. It has an object
    // of its own, so the two sets of options do not share values.
    ListOptions report_from;
    std::int64_t report_run = 0;
    auto* report_cmd = app.add_subcommand(
        "report", "summarize a recorded run per lot, from its CSV or the ledger; --html draws it");
    report_cmd->add_option("run", run_csv, "the CSV written by seedhost run --out");
    auto* report_run_option =
        report_cmd->add_option("--run", report_run, "the run of the ledger (seedhost runs)");
    add_ledger_option(*report_cmd, report_from.ledger);
    report_cmd->add_option("--html", html_out,
                           "write a self-contained page with its charts to this file");

    // The three listings fill this one object and the variables after it. They cannot disturb each
    // other, as only one subcommand is accepted per call.
    ListOptions list;
    std::int64_t list_run = 0;
    std::string list_lot;
    auto* runs_cmd = app.add_subcommand("runs", "list the runs in the ledger");
    auto* lots_cmd = app.add_subcommand("lots", "list the lots of the ledger's runs, run or not");
    auto* packets_cmd = app.add_subcommand("packets", "list the packets in the ledger");
    // One --run option each for lots and packets, stored by the loop below. A further listing with
    // a --run option needs a larger array here, and a slot left null would be dereferenced after
    // the parse.
    CLI::Option* run_filters[2] = {};
    CLI::Option* lot_filter = nullptr;
    int filter = 0;
    for (auto* listing : {runs_cmd, lots_cmd, packets_cmd}) {
        add_ledger_option(*listing, list.ledger);
        auto* csv_flag = listing->add_flag("--csv", list.csv, "as CSV");
        listing->add_flag("--json", list.json, "as JSON lines")->excludes(csv_flag);
        // A list of runs takes no --run filter, so runs_cmd adds nothing to run_filters and the
        // index moves on only for the other two.
        if (listing == runs_cmd) continue;
        run_filters[filter++] = listing->add_option("--run", list_run, "only this run");
    }
    lot_filter = packets_cmd->add_option("--lot", list_lot, "only this lot");

    // Declared before the parse and asked afterwards: add_to() has to come before app.parse(), and
    // run() after it.
    LedgerCli<LineFlags> ledger_cli;
    ledger_cli.add_to(app);

    ServeOptions serve;
    // Held apart from serve because the option is in seconds and serve.timeout is set in
    // milliseconds once the parse is done.
    double serve_timeout_s = 5;
    auto* serve_cmd = app.add_subcommand(
        "serve",
        "the lab's page in a browser: every machine live, plans uploaded and started, the "
        "commands, and the ledger's history with each lot's report");
    serve_cmd->add_option("--line", serve.lines, "a machine's serial line; once per machine")
        ->required();
    serve_cmd->add_option("--machine", serve.machines,
                          "the name of each --line's machine, in the same order");
    // Here --listen is an address and port, whereas for send it is a number of seconds. Each
    // subcommand has its own options, so the names do not clash.
    serve_cmd
        ->add_option("--listen", serve.listen,
                     "ADDR:PORT of the page; beyond the loopback every request needs the "
                     "token printed at start")
        ->default_val("127.0.0.1:8741");
    add_ledger_option(*serve_cmd, serve.ledger);
    serve_cmd->add_option("--timeout", serve_timeout_s, "seconds to wait for each answer")
        ->default_val(5)
        ->check(CLI::Range(0.1, 3600.0));

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // Requests for help or the version also arrive as a ParseError. exit() prints the fitting
        // text and returns 0 for those; any other code of the parser becomes bad_use, so that
        // callers see only the exit codes listed in the footer.
        const int code = app.exit(error);
        return code == 0 ? exit_code::done : exit_code::bad_use;
    }

    // A value means that ledger_cli has dealt with the command and gives the exit code. An empty
    // result lets the tests below go on, and it must be asked before them because the last of them
    // takes whatever is left.
    if (auto code = ledger_cli.run()) return *code;
    if (*run_cmd) {
        run.idle_limit = milliseconds_of(idle_s);
        run.file_mode = run_files.mode();
        // count() is tested instead of the text, since --resume without a number is valid too. In
        // that case resume is set and resume_run is left untouched.
        if (resume_option->count()) {
            run.resume = true;
            if (!resume_id.empty()) {
                try {
                    // stoll throws both for text that does not begin with a number and for a
                    // number too large for the type; either way the user gets one message and the
                    // bad use code.
                    run.resume_run = std::stoll(resume_id);
                } catch (const std::exception&) {
                    std::cerr << "seedhost: --resume takes a run's number (seedhost runs)\n";
                    return exit_code::bad_use;
                }
            }
        }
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
        return watch_command(watch_line.options(), milliseconds_of(interval_s), polls, watch_out,
                             watch_files.mode());
    // Both options write to list_run, but only those of the subcommand given can have a count.
    // Without --run, list.run stays unset, so the initial 0 of list_run is never taken for a run's
    // number.
    for (auto* option : run_filters)
        if (option->count()) list.run = list_run;
    if (lot_filter->count()) list.lot = list_lot;
    if (*runs_cmd) return runs_command(list);
    if (*lots_cmd) return lots_command(list);
    if (*packets_cmd) return packets_command(list);
    if (report_run_option->count()) report_from.run = report_run;
    return report_command(run_csv, html_out, report_from);
}
