// seedhost report: the per-lot summary of a recorded run, and the page with its charts, from a
// CSV record or from the ledger.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>

#include "host/cli/commands.h"
#include "host/cli/connection.h"
#include "host/cli/flags.h"
#include "host/cli/subcommands.h"
#include "host/store/ledger.h"
#include "host/store/report.h"
#include "host/store/run_history.h"
#include "host/store/shown_text.h"
#include "host/store/summary.h"

namespace host {

namespace {

// An `html_out` of "-" means stdout, anything else is a file name. An existing file of that name
// is replaced without a question, so report_command has to settle overwriting before it gets here.
int write_page(const std::string& html_out, const std::string& page) {
    if (html_out == "-") {
        std::cout << page << std::flush;
        return std::cout ? exit_code::done : fail(exit_code::problem, "cannot write the page");
    }
    // Written beside and renamed, so that a browser never shows half a page.
    const std::string partial = html_out + ".partial";
    {
        // The inner block ends the stream's life, and so closes the file, before the rename below.
        std::ofstream file(partial, std::ios::binary | std::ios::trunc);
        file << page;
        // A stream keeps its error state, so this one test after the flush covers a failed open, a
        // failed write and a failed flush. Left to the destructor, a full disk would go unnoticed
        // and a cut page would be renamed into place.
        if (!file.flush()) return fail(exit_code::problem, "cannot write " + html_out);
    }
    std::error_code error;
    // With the error_code a failed rename comes back as a value and not as an exception, and is
    // reported like the other failures.
    std::filesystem::rename(partial, html_out, error);
    if (error) return fail(exit_code::problem, "cannot write " + html_out + ": " + error.message());
    std::cerr << "wrote " << html_out << "\n";
    return exit_code::done;
}

// Shared by both sources of a report. `records` may be empty; `lots_not_run` and `weights` are
// filled only for a run of the ledger, as a CSV gives neither.
void print_summary(const std::string& name, const std::vector<PacketRecord>& records,
                   const std::vector<std::string>& lots_not_run, bool page_on_stdout,
                   const ReportWeights& weights = {}) {
    // The page on stdout is the data: the summary then goes beside it, on stderr.
    std::ostream& out = page_on_stdout ? std::cerr : std::cout;
    // Lots are grouped by their raw ids here and made printable only afterwards, so the display
    // form cannot affect which packets are counted together.
    auto lots = summarize(records, lots_not_run);
    if (records.empty()) {
        out << name << ": no packets recorded\n";
    } else {
        // The time span is that of the first and last record as they stand, not a search for the
        // earliest and latest; front and back need the empty case handled above.
        out << name << ": " << records.size() << " packets from " << iso_time(records.front().time)
            << " to " << iso_time(records.back().time) << "\n";
    }
    // A lot id is the file's: never let its control characters reach the terminal raw.
    for (LotSummary& lot : lots) lot.lot = shown_text(lot.lot, 64);
    if (!lots.empty()) out << summary_text(lots);
    if (!lots_not_run.empty())
        out << lots_not_run.size()
            << (lots_not_run.size() == 1 ? " lot of the plan never ran\n"
                                         : " lots of the plan never ran\n");
    out << weight_summary_text(records, weights);
}

// ", resuming runs 2, 1" for a run that continues others; else nothing.
std::string continued_runs(const Ledger& ledger, const LedgerRun& run) {
    // The chain begins with the run itself, so a size below 2 means that it continues nothing, and
    // the loop starts at 1 to leave the run out. A chain of 3, 2, 1 gives ", resuming runs 2, 1";
    // a chain of 2, 1 gives ", resuming run 1".
    const auto chain = run_chain(ledger, run);
    if (chain.size() < 2) return "";
    std::string ids;
    for (std::size_t i = 1; i < chain.size(); ++i)
        ids += (i > 1 ? ", " : "") + std::to_string(chain[i].id);
    return (chain.size() == 2 ? ", resuming run " : ", resuming runs ") + ids;
}

// A run that a later one continued is only a part of its plan: the user hears which run's
// report covers the whole plan (the last of the runs that continue it).
void say_resumed_later(const Ledger& ledger, const LedgerRun& run) {
    const auto runs = ledger.runs();
    std::int64_t last = run.id;
    // Follows the resumes links forward, from a run to the one that continued it. With run 2
    // resuming 1 and run 3 resuming 2, a report on run 1 ends with `last` at 3. `seen` ends the
    // walk if the links ever form a circle.
    for (std::set<std::int64_t> seen = {run.id};;) {
        auto later = std::find_if(runs.begin(), runs.end(),
                                  [&](const LedgerRun& r) { return r.resumes == last; });
        if (later == runs.end() || !seen.insert(later->id).second) break;
        last = later->id;
    }
    if (last != run.id)
        std::cerr << "seedhost: run " << run.id << " was resumed: seedhost report --run " << last
                  << " covers the whole plan\n";
}

// Needs options.run to be set, as report_command checks. The summary is printed before the page is
// written, so it is there even when the page fails.
int report_from_ledger(const ListOptions& options, const std::string& html_out) {
    try {
        Ledger ledger(Ledger::location(options.ledger), LedgerAccess::read);
        const auto run = ledger.run(*options.run);
        if (!run)
            return fail(exit_code::bad_use, "report: the ledger " + ledger.path() + " has no run " +
                                                std::to_string(*options.run));
        // A resumed run is reported with the runs it continues: the whole plan, as counted.
        const std::vector<PacketRecord> records = whole_run_packets(ledger, *run);
        // The lots with at least one packet in the report; whichever lot of the run is not among
        // them is listed below as never run.
        std::set<std::string> counted;
        for (const PacketRecord& record : records) counted.insert(record.lot);
        // The weights of the packets reported, in their order, and each lot's thousand-seed
        // weight.
        ReportWeights weights;
        {
            // Weights are keyed by lot and packet id together, since the same packet id may occur
            // in two lots.
            std::map<std::pair<std::string, std::string>, double> grams;  // lot, packet id
            std::vector<std::int64_t> chain = {run->id};
            for (auto earlier = run->resumes; earlier;) {
                chain.push_back(*earlier);
                const auto before = ledger.run(*earlier);
                earlier = before ? before->resumes : std::nullopt;
                // Bounds the walk if the resumes links form a circle: it stops once the chain
                // holds 1001 runs.
                if (chain.size() > 1000) break;
            }
            for (std::int64_t id : chain) {
                PacketFilter filter;
                filter.run = id;
                for (const LedgerPacket& packet : ledger.packets(filter))
                    if (packet.weight)
                        grams[{packet.record.lot, packet.record.packet_id}] = packet.weight->grams;
            }
            // Exactly one entry is added for each record, an empty one for a packet without a
            // weight, so that weights.grams[i] belongs to records[i]. Skipping the empty ones
            // would shift the later weights onto the wrong packets.
            for (const PacketRecord& record : records) {
                const auto found = grams.find({record.lot, record.packet_id});
                weights.grams.push_back(found == grams.end() ? std::nullopt
                                                             : std::optional(found->second));
            }
        }
        // A lot without a weight on record adds nothing; of several, the first that lot_weights
        // returns is taken.
        for (const LedgerLot& lot : ledger.lots(run->id))
            if (auto tsw = ledger.lot_weights(lot.lot); !tsw.empty())
                weights.lots.push_back(std::move(tsw.front()));
        std::vector<std::string> not_run;
        for (const LedgerLot& lot : ledger.lots(run->id))
            if (!counted.count(lot.lot)) not_run.push_back(lot.lot);
        const std::string id = "run " + std::to_string(run->id);
        const std::string continued = continued_runs(ledger, *run);
        say_resumed_later(ledger, *run);
        print_summary(id + " (" + run->outcome + ")" + continued, records, not_run, html_out == "-",
                      weights);
        if (html_out.empty()) return exit_code::done;
        return write_page(
            html_out, html_report(records, "Seed counting " + id + continued, not_run, weights));
    } catch (const LedgerMissing& missing) {
        // A ledger that is not there counts as a mistake in the command; other ledger errors are
        // reported as a problem.
        return fail(exit_code::bad_use, missing.what());
    } catch (const LedgerError& error) {
        return fail(exit_code::problem, error.what());
    }
}

}  // namespace

int report_command(const std::string& run_csv, const std::string& html_out,
                   const ListOptions& from_ledger, bool force) {
    // A page is written only where no file is, unless forced: the name may be a record kept.
    std::error_code missing;
    // symlink_status looks at the link itself, so a link whose target is gone also counts as an
    // existing file. This test comes before any input is read.
    if (!force && !html_out.empty() && html_out != "-" &&
        std::filesystem::exists(std::filesystem::symlink_status(html_out, missing)))
        return fail(exit_code::bad_use,
                    html_out + " already exists: give another name, or --force to overwrite it");
    if (from_ledger.run) {
        if (!run_csv.empty())
            return fail(exit_code::bad_use, "report: give a file or --run, not both");
        return report_from_ledger(from_ledger, html_out);
    }
    if (run_csv.empty())
        return fail(exit_code::bad_use, "report: give the CSV of a run, or --run ID");
    std::error_code error;
    if (!std::filesystem::exists(run_csv, error))
        return fail(exit_code::bad_use, "report: " + shown_text(run_csv) + " does not exist");
    std::ifstream in(run_csv, std::ios::binary);
    if (!in) return fail(exit_code::bad_use, "report: cannot read " + shown_text(run_csv));
    // An error in the record ends the command, while warnings are printed and the report goes on
    // with the records that were read.
    RunFile run = read_run_csv(in, run_csv);
    if (!run.error.empty()) return fail(exit_code::bad_use, shown_text(run.error, 200));
    for (const std::string& warning : run.warnings)
        std::cerr << "seedhost: warning: " << shown_text(warning, 200) << "\n";
    print_summary(run_csv, run.records, {}, html_out == "-");
    if (html_out.empty()) return exit_code::done;
    return write_page(
        html_out, html_report(run.records, "Seed counting run " +
                                               std::filesystem::path(run_csv).filename().string()));
}

// The options are bound to fields of `flags` and filled when the command line is parsed, after
// this function has returned. The callback's copy of the shared pointer keeps them alive until
// then; `result` is held by reference and must outlive the parse too.
void add_report_command(CLI::App& app, int& result) {
    struct Flags {
        std::string run_csv, html_out;
        ListOptions from_ledger;
        std::int64_t run = 0;
        bool force = false;
        CLI::Option* run_option = nullptr;
    };
    auto flags = std::make_shared<Flags>();
    auto* report_cmd = app.add_subcommand(
        "report", "summarize a recorded run per lot, from its CSV or the ledger; --html draws it");
    report_cmd->add_option("run", flags->run_csv, "the CSV written by seedhost run --out");
    flags->run_option =
        report_cmd->add_option("--run", flags->run, "the run of the ledger (seedhost runs)");
    add_ledger_option(*report_cmd, flags->from_ledger.ledger);
    report_cmd->add_option("--html", flags->html_out,
                           "write a page with its charts to this file (- for stdout)");
    report_cmd->add_flag("--force", flags->force, "overwrite the --html file if it exists");
    report_cmd->callback([flags, &result] {
        // The count tells a given --run from the field's initial 0, so that without the option
        // from_ledger.run stays unset and the CSV is used.
        if (flags->run_option->count()) flags->from_ledger.run = flags->run;
        result = report_command(flags->run_csv, flags->html_out, flags->from_ledger, flags->force);
    });
}

}  // namespace host
