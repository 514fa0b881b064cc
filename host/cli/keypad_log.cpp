/*
 * Records lots that are run from the machine's keypad by asking for the last report at intervals.
 * log_command opens the ledger, then the line, then begins a run, and loops: it sends the query,
 * waits for an answer until the next query is due, and stores a report that differs from the last
 * one through keypad_lot. The run is ended as complete on Ctrl-C or when the wanted number of lots
 * is reached, and as failed when the line is lost or a lot cannot be stored.
 */
#include "host/cli/keypad_log.h"

#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>

#include "host/cli/connection.h"
#include "host/cli/flags.h"
#include "host/cli/subcommands.h"
#include "host/run/version.h"
#include "host/store/json_text.h"
#include "host/wire/link.h"

namespace host {

namespace {

using Json = nlohmann::ordered_json;

// Ends the keypad run in the ledger; false (with the message printed) when it cannot.
bool end(Ledger& ledger, std::int64_t run, const char* outcome) {
    try {
        ledger.end_run(run, outcome, WallClock::now());
        return true;
    } catch (const LedgerError& error) {
        fail(exit_code::problem, error.what());
        return false;
    }
}

}  // namespace

LedgerLot keypad_lot(std::int64_t run, int position, const ReportLine& report,
                     WallClock::time_point answered) {
    // Steps of 10 packets of 50 and 2 packets of 25 give 12 packets and 10 * 50 + 2 * 25 = 550
    // seeds. The dumped seeds are report.count and are not in that sum.
    long packets = 0, seeds = 0;
    Json steps = Json::array();
    for (const Batch& step : report.steps) {
        packets += step.packets;
        seeds += step.packets * step.seeds;
        steps.push_back({{"packets", step.packets}, {"seeds", step.seeds}});
    }
    LedgerLot lot;
    lot.run = run;
    lot.position = position;
    // The name is made from the run and the position, as run 7, lot 2 gives keypad-7-2, so lots of
    // different runs do not collide.
    lot.lot = "keypad-" + std::to_string(run) + "-" + std::to_string(position);
    lot.state = lot_state::done;
    lot.extra = {{"steps", steps_text(report)},
                 {"steps_packets", std::to_string(packets)},
                 {"steps_seeds", std::to_string(seeds)},
                 {"dumped", std::to_string(report.count)},
                 {"reported", iso_time(answered)}};
    lot.details = json_text(Json{{"steps", steps},
                                 {"steps_packets", packets},
                                 {"steps_seeds", seeds},
                                 {"dumped", report.count},
                                 {"reported", iso_time(answered)}});
    return lot;
}

int log_command(const LineOptions& line, const LogOptions& options) {
    // Optional so that the constructor can throw inside the try while the ledger lives on for the
    // whole function.
    std::optional<Ledger> ledger;
    try {
        ledger.emplace(Ledger::location(options.ledger));
    } catch (const LedgerError& error) {
        return fail(exit_code::problem, error.what());
    }
    auto link = open_link(line);
    if (!link) return exit_code::no_connection;
    link->send_line_clear();

    LedgerRun run;
    run.kind = "keypad";
    run.started = WallClock::now();
    run.line = line.line;
    run.version = seedhost_version;
    run.operator_name = options.operator_name;
    run.parameters = json_text(Json{{"interval_ms", options.interval.count()}});
    std::int64_t run_id = 0;
    try {
        // Begun after the line is open, so a line that cannot be opened leaves no run in the
        // ledger.
        run_id = ledger->begin_run(run);
    } catch (const LedgerError& error) {
        return fail(exit_code::problem, error.what());
    }
    std::cerr << "keypad run " << run_id << ": listening on " << line.line << " (Ctrl-C to end)\n"
              << std::flush;

    // The machine answers with the lot it finished last for as long as it waits at the
    // clean-out menu: only an answer that differs is a new lot.
    std::optional<ReportLine> last;
    int lots = 0;
    // Due at once, so the first query goes out without waiting an interval.
    auto next_query = Link::Clock::now();
    for (;;) {
        if (Link::Clock::now() >= next_query) {
            if (!link->send(std::string(query_message))) break;
            next_query = Link::Clock::now() + options.interval;
        }
        Message message;
        // The wait ends at the next query's time at the latest, so silence brings the loop round
        // to ask again. Messages that come sooner are handled without moving that time.
        const Link::Wait wait = link->next_by(next_query, message);
        if (wait == Link::Wait::interrupted)
            return end(*ledger, run_id, run_outcome::complete) ? exit_code::done
                                                               : exit_code::problem;
        if (wait == Link::Wait::lost) break;
        if (wait != Link::Wait::message) continue;  // unanswered: asked again
        // last is empty until the first report with steps, so that one is recorded without a
        // comparison.
        const auto* report = std::get_if<ReportLine>(&message);
        // The totalize screen answers too, with no steps: no lot of a program.
        if (!report || report->steps.empty() || (last && *last == *report)) continue;
        last = *report;
        const auto answered = WallClock::now();
        try {
            ledger->add_lot(keypad_lot(run_id, ++lots, *report, answered));
        } catch (const LedgerError& error) {
            // The exit code is problem whether or not the run could be ended, so end's answer is
            // not looked at.
            end(*ledger, run_id, run_outcome::failed);
            return fail(exit_code::problem, error.what());
        }
        std::cout << iso_time(answered) << " lot " << lots << ": " << steps_text(*report) << ", "
                  << report->count << " seeds dumped\n"
                  << std::flush;
        if (options.lots > 0 && lots >= options.lots)
            return end(*ledger, run_id, run_outcome::complete) ? exit_code::done
                                                               : exit_code::problem;
    }
    // Reached when a send fails or the wait finds the line lost; both are reported as a lost line.
    end(*ledger, run_id, run_outcome::failed);
    return wait_failed(*link, Link::Wait::lost, "");
}

void add_log_command(CLI::App& app, int& result) {
    struct Flags {
        LineFlags line;
        LogOptions log;
        double interval_s = 2;
    };
    auto flags = std::make_shared<Flags>();
    auto* log_cmd = app.add_subcommand(
        "log",
        "record the lots the operator runs from the keypad: asks for each lot's "
        "report at the clean-out menu and keeps it in the ledger (Ctrl-C to end)");
    flags->line.add_to(*log_cmd);
    log_cmd->add_option("--ledger", flags->log.ledger, ledger_option_text());
    log_cmd->add_option("--interval", flags->interval_s, "seconds between queries")
        ->default_val(2)
        ->check(CLI::Range(0.1, 3600.0));
    log_cmd->add_option("--lots", flags->log.lots, "end after this many lots (0: until Ctrl-C)")
        ->default_val(0)
        ->check(CLI::NonNegativeNumber);
    log_cmd->add_option("--operator", flags->log.operator_name, "who runs the machine");
    log_cmd->callback([flags, &result] {
        // Converted here because interval_s has its parsed value only once the callback runs.
        flags->log.interval = milliseconds_of(flags->interval_s);
        result = log_command(flags->line.options(), flags->log);
    });
}

}  // namespace host
