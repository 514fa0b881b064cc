// seedhost run: the plan checked, the files and the ledger made ready, then the run engine on
// the line with the terminal following it: the live view while the machine counts, between
// lots the question to the operator, the summary. --resume continues a run of the ledger that
// did not complete.
#include <poll.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include "host/commands.h"
#include "host/connection.h"
#include "host/ledger.h"
#include "host/live_view.h"
#include "host/packet_tagger.h"
#include "host/plan.h"
#include "host/run_engine.h"
#include "host/run_settings.h"
#include "host/sha256.h"
#include "host/shown_text.h"
#include "host/summary.h"
#include "host/version.h"

namespace host {

namespace {

// `bytes` gets the plan file's content, for its checksum.
PlanResult load_plan(const RunOptions& options, std::string& bytes) {
    // Exactly one source of batches must be given; these two tests turn away both and neither, so
    // the code below can decide by looking at one of them.
    if (!options.plan_file.empty() && !options.batches.empty())
        return {{}, "give --plan or --batches, not both"};
    if (options.plan_file.empty() && options.batches.empty())
        return {{}, "give the batches: --plan FILE or --batches 10x50,5x100"};
    // `bytes` stays empty on this path, as there is no file to take a checksum of.
    if (!options.batches.empty()) return parse_batches(options.batches, options.lot);
    std::ifstream in(options.plan_file, std::ios::binary);
    if (!in) return {{}, "cannot read the plan " + options.plan_file};
    std::ostringstream content;
    content << in.rdbuf();
    bytes = content.str();
    // The plan is parsed from the bytes already read, not from the file again, so the checksum
    // covers exactly what was parsed even if the file changes meanwhile.
    std::istringstream plan(bytes);
    return read_plan(plan, options.plan_file);
}

// What the terminal shows of a run, and the operator's answer between lots.
class TerminalObserver : public RunObserver {
  public:
    // `terminal` concerns the live view alone and `ask` the question between lots alone: output
    // may go to a file while the answers still come from a keyboard.
    TerminalObserver(std::ostream& out, bool terminal, bool ask)
        : out_(out), view_(out, terminal), ask_(ask) {}

    void note(const std::string& text) override { view_.note(text); }
    void lot_started(const RunStep& step, const Plan& plan) override {
        std::vector<std::size_t> numbers;
        // plan_batch counts from 0 and people count from 1: a step with plan batches 1 and 2 is
        // shown as batches 2 and 3.
        for (std::size_t batch : step.plan_batch) numbers.push_back(batch + 1);
        view_.number_batches(std::move(numbers), plan.batches.size(), step.packets_before);
    }
    void progress(const RunTracker& lot, WallClock::time_point now) override {
        view_.update(lot, now);
    }
    void packet(const PacketRecord& record, std::size_t lot_batch, const RunTracker& lot,
                WallClock::time_point now) override {
        view_.packet_recorded(record, lot_batch, lot, now);
    }

    // True lets the engine send the next lot's frame; false makes it disconnect and end the run as
    // stopped.
    bool next_lot(const PlannedLot& done, const PlannedLot& next) override {
        const std::string next_lot = shown_text(next.lot);
        if (!ask_) {
            view_.note("lot " + shown_text(done.lot) + " done; lot " + next_lot + " follows");
            return true;
        }
        // Two lines, so that neither wraps on an 80-column terminal.
        view_.note("lot " + shown_text(done.lot) + " done. Clean out the machine, pour lot " +
                   next_lot + ",");
        view_.note("then press Enter (or type or scan its lot id); Ctrl-C stops");
        for (;;) {
            // A fresh string for each try, because read_answer appends to what it is given.
            std::string typed;
            if (!read_answer(typed)) return false;
            // Compared with the raw lot id, not the text made for showing. If B7 is next, a bare
            // Enter or B7 goes on, while B6 is named as wrong and the question stands.
            if (typed.empty() || typed == next.lot) return true;
            view_.note("that is lot " + shown_text(typed) + ", not " + next_lot + ": pour lot " +
                       next_lot + " and press Enter");
        }
    }

    void summary(const std::vector<PacketRecord>& kept,
                 const std::vector<std::string>& lots_not_run) override {
        // The live view is closed before the table goes to the same stream.
        view_.finish();
        auto lots = summarize(kept, lots_not_run);
        for (LotSummary& lot : lots) lot.lot = shown_text(lot.lot, 64);
        if (kept.empty()) out_ << "no packets recorded\n";
        if (!kept.empty() || !lots_not_run.empty()) out_ << summary_text(lots);
        // The names are added only when something was counted; with no packets at all, the line
        // above and the table have to do.
        if (!lots_not_run.empty() && !kept.empty()) {
            std::string names;
            for (const std::string& lot : lots_not_run)
                names += (names.empty() ? "" : ", ") + shown_text(lot);
            out_ << "never run: " << shown_text(names, 200) << "\n";
        }
        out_ << std::flush;
    }

  private:
    // A line from the terminal; false on Ctrl-C or the end of input.
    static bool read_answer(std::string& line) {
        for (;;) {
            // Looked at on every turn, at least each 200 ms while no key comes, so Ctrl-C ends the
            // wait without an Enter.
            if (interrupted) return false;
            pollfd input{0, POLLIN, 0};
            // Zero is a time-out and a negative result may be a signal that broke the wait; both
            // lead back to the test of `interrupted`.
            if (::poll(&input, 1, 200) <= 0) continue;
            char c;
            // Reads the descriptor byte by byte and not through std::cin, whose buffer could hold
            // input that poll would not report.
            const ssize_t got = ::read(0, &c, 1);
            // At the end of input a line begun without its newline is given up too, and the caller
            // stops the run.
            if (got <= 0) return false;
            if (c == '\n') break;
            if (c != '\r') line += c;
        }
        const auto first = line.find_first_not_of(" \t");
        const auto last = line.find_last_not_of(" \t");
        // Blanks around the answer are cut: in "  B7 " first is 2 and last is 3, which leaves
        // "B7". A line of blanks alone becomes empty and so counts as a bare Enter.
        line = first == std::string::npos ? "" : line.substr(first, last - first + 1);
        return true;
    }

    std::ostream& out_;
    LiveView view_;
    bool ask_;
};

// The run to continue and what it, and those it continued, kept full. Empty, or why not.
std::string find_resumed(const Ledger& ledger, RunOptions& options, LedgerRun& resumed,
                         std::vector<PacketRecord>& full) {
    // Without a run number the ledger's last unfinished run is taken. Errors of the ledger itself
    // are thrown as LedgerError, and run_command catches them around this call.
    const auto found =
        options.resume_run ? ledger.run(*options.resume_run) : ledger.last_unfinished_run();
    if (!found)
        return options.resume_run ? "the ledger " + ledger.path() + " has no run " +
                                        std::to_string(*options.resume_run)
                                  : "the ledger " + ledger.path() + " has no run to resume";
    resumed = *found;
    if (resumed.kind != "plan") return "run " + std::to_string(resumed.id) + " is not a plan's run";
    if (resumed.outcome == run_outcome::complete)
        return "run " + std::to_string(resumed.id) + " is complete: nothing to resume";
    // Only when the command line names no batches does the old run supply plan file and settings.
    // This changes the caller's options, so it must happen before the plan is loaded.
    if (options.plan_file.empty() && options.batches.empty()) {
        options.plan_file = resumed.plan_file;
        take_settings(resumed.parameters, options);
    }
    std::vector<PacketRecord> chain;
    // Follows `resumes` back to the first run: if run 7 continued 5 and 5 continued 3, the packets
    // of all three are gathered. A run without a predecessor, or one not found, ends the walk.
    for (std::optional<std::int64_t> id = resumed.id; id;) {
        PacketFilter filter;
        filter.run = *id;
        for (const LedgerPacket& packet : ledger.packets(filter))
            if (packet.record.event == "full") chain.push_back(packet.record);
        const auto run = ledger.run(*id);
        id = run ? run->resumes : std::nullopt;
    }
    // The walk gathers the newest run first; sorting puts the packets back in the order they were
    // counted.
    std::sort(chain.begin(), chain.end(),
              [](const PacketRecord& a, const PacketRecord& b) { return a.time < b.time; });
    full = std::move(chain);
    return "";
}

}  // namespace

int run_command(const LineOptions& line, const RunOptions& given) {
    // A copy, because resuming fills in the plan and settings. The engine keeps a reference to it,
    // so it must live until go() returns.
    RunOptions options = given;
    // Everything is checked before a byte goes out.
    std::unique_ptr<Ledger> ledger;
    if (options.resume && options.no_ledger)
        return fail(exit_code::bad_use, "--resume continues a run of the ledger: drop --no-ledger");
    if (!options.no_ledger) {
        try {
            ledger = std::make_unique<Ledger>(options.ledger.empty() ? Ledger::default_path()
                                                                     : options.ledger);
        } catch (const LedgerError& error) {
            return fail(exit_code::bad_use,
                        std::string(error.what()) + " (--no-ledger runs without one)");
        }
    }
    LedgerRun resumed;
    std::vector<PacketRecord> earlier;
    if (options.resume) {
        try {
            // The ledger cannot be null here: --resume with --no-ledger was refused above, and a
            // ledger that fails to open has already ended the command.
            if (auto error = find_resumed(*ledger, options, resumed, earlier); !error.empty())
                return fail(exit_code::bad_use, "--resume: " + error);
        } catch (const LedgerError& error) {
            return fail(exit_code::bad_use, error.what());
        }
    }
    std::string plan_bytes;
    PlanResult plan = load_plan(options, plan_bytes);
    if (!plan.error.empty()) return fail(exit_code::bad_use, plan.error);
    const std::string plan_sha256 = options.plan_file.empty() ? "" : sha256_hex(plan_bytes);
    // The packets kept are matched to the plan by batch number alone, so a changed plan would
    // credit them to the wrong batches.
    if (options.resume && resumed.plan_sha256 != plan_sha256)
        return fail(exit_code::bad_use, "--resume: the plan " + shown_text(options.plan_file) +
                                            " is not the one run " + std::to_string(resumed.id) +
                                            " began with (its sha256 differs)");
    std::vector<RunStep> steps;
    if (auto error = plan_steps(plan.plan, options, earlier, steps); !error.empty())
        return fail(exit_code::bad_use, error);
    if (steps.empty()) return fail(exit_code::bad_use, "--resume: every packet is counted already");
    // With neither "ask" nor "go", a terminal on stdin decides. "ask" without a terminal is
    // refused only for more than one lot left, since a single lot brings no question.
    bool ask = isatty(0);
    if (options.between_lots == "ask" && !ask && steps.size() > 1)
        return fail(exit_code::bad_use,
                    "--between-lots ask reads Enter on a terminal: give --between-lots go");
    if (options.between_lots == "go") ask = false;
    RecordWriter records(options.csv_out, options.json_out, options.file_mode,
                         plan.plan.extra_columns);
    // Only a check at this point; the engine opens the files once the machine has answered.
    if (auto error = records.check(); !error.empty()) return fail(exit_code::bad_use, error);

    LedgerRun entry;
    entry.line = line.line;
    entry.version = seedhost_version;
    entry.plan_file = options.plan_file;
    entry.plan_sha256 = plan_sha256;
    entry.parameters = settings_json(options);
    entry.operator_name = options.operator_name;
    entry.machine = options.machine;
    if (options.resume) entry.resumes = resumed.id;
    // Ids that would repeat refuse the run before the line is opened (the engine checks again).
    if (auto error = PacketTagger().assign_ids(options, plan.plan, ledger.get(), entry.resumes);
        !error.empty())
        return fail(exit_code::bad_use, error);
    // Gets a null pointer under --no-ledger, which RunLedger takes as nothing to record. The
    // ledger object stays owned here and outlives the engine.
    RunLedger run_ledger(ledger.get(), entry);
    auto link = open_link(line);
    if (!link) return exit_code::no_connection;
    // With the records on stdout, what a person reads goes to stderr.
    const bool records_on_stdout = options.json_out == "-";
    // The stream and the descriptor tested must be the same one: stderr with 2, stdout with 1.
    TerminalObserver observer(records_on_stdout ? std::cerr : std::cout,
                              isatty(records_on_stdout ? 2 : 1), ask);
    // Has to come before the engine is built, because `earlier` is moved into it.
    if (options.resume)
        observer.note("resuming run " + std::to_string(resumed.id) + ": " +
                      std::to_string(earlier.size()) + " packets kept full");
    RunEngine engine(*link, line, options, std::move(plan.plan), std::move(steps), records,
                     run_ledger, observer, std::move(earlier));
    return engine.go();
}

}  // namespace host
