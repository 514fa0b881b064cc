// seedhost run: the plan checked, the files and the ledger made ready, then the run engine on
// the line with the terminal following it: the live view while the machine counts, between
// lots the question to the operator, the summary. --resume continues a run of the ledger that
// did not complete.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "host/cli/commands.h"
#include "host/cli/connection.h"
#include "host/cli/flags.h"
#include "host/cli/help_format.h"
#include "host/cli/run_settings.h"
#include "host/cli/subcommands.h"
#include "host/run/live_view.h"
#include "host/run/packet_tagger.h"
#include "host/run/plan.h"
#include "host/run/resume.h"
#include "host/run/run_engine.h"
#include "host/run/sha256.h"
#include "host/run/version.h"
#include "host/store/labels.h"
#include "host/store/ledger.h"
#include "host/store/run_history.h"
#include "host/store/shown_text.h"
#include "host/store/summary.h"
#include "host/wire/balance_link.h"

namespace host {

namespace {

// `bytes` gets the plan file's content, for its checksum.
PlanResult load_plan(const RunOptions& options, std::string& bytes) {
    // Exactly one source of batches is accepted. With --batches `bytes` is left untouched, and
    // run_command then uses an empty checksum.
    if (!options.plan_file.empty() && !options.batches.empty())
        return {{}, "give --plan or --batches, not both"};
    if (options.plan_file.empty() && options.batches.empty())
        return {{}, "give the batches: --plan FILE or --batches 10x50,5x100"};
    if (!options.batches.empty()) return parse_batches(options.batches, options.lot);
    // Opened as binary so that the checksum covers the file's bytes as they are, line ends
    // included.
    std::ifstream in(options.plan_file, std::ios::binary);
    if (!in) return {{}, "cannot read the plan " + options.plan_file};
    std::ostringstream content;
    content << in.rdbuf();
    // The file is read once, and the checksum and the parser both work from this copy; a second
    // read could see a plan edited in between.
    bytes = content.str();
    std::istringstream plan(bytes);
    return read_plan(plan, options.plan_file);
}

// What the terminal shows of a run, and the operator's answer between lots. The live view and
// the notes are on stderr; the summary, what a user may keep, on `out`.
class TerminalObserver : public RunObserver {
  public:
    // Ctrl-C, which interrupts `link`, also ends the wait for the operator's answer.
    TerminalObserver(std::ostream& out, Link& link, RunHooks* hooks)
        : out_(out), view_(std::cerr, isatty(2)), link_(link), hooks_(hooks) {}

    // A null `weight` means that the packet was not weighed, and `reason` then says why. The
    // hooks, if there are any, hear of both cases after the note is shown.
    void weighed(const PacketRecord& record, const PacketWeight* weight,
                 const std::string& reason) override {
        char grams[64];
        if (weight) {
            std::snprintf(grams, sizeof grams, "%.3f g", weight->grams);
            view_.note("packet " + record.packet_id + ": " + grams);
        } else {
            view_.note("packet " + record.packet_id + " not weighed: " + reason);
        }
        if (hooks_) hooks_->weighed(record, weight, reason);
    }
    // Only hooks can ask for more packets; without them the answer is 0.
    int more_packets(const RunStep& step, const std::vector<PacketRecord>& kept) override {
        return hooks_ ? hooks_->more_packets(step, kept) : 0;
    }

    void note(const std::string& text) override { view_.note(text); }
    void problem(const std::string& text) override { std::cerr << "seedhost: " << text << "\n"; }
    void started() override {}
    void lot_started(const RunStep& step, const Plan& plan) override {
        // Plan batches are indexed from 0 but shown from 1: a step made of plan batches 0 and 2 is
        // shown as batches 1 and 3 of the whole plan. This matters when a resume skips batches, as
        // the numbers then have gaps.
        std::vector<std::size_t> numbers;
        for (std::size_t batch : step.plan_batch) numbers.push_back(batch + 1);
        view_.number_batches(std::move(numbers), plan.batches.size(), step.packets_before);
    }
    void ledger_away(std::size_t spooled, const std::string&) override {
        view_.set_spooled(spooled);
    }
    void progress(const RunTracker& lot, WallClock::time_point now) override {
        view_.update(lot, now);
    }
    void packet(const PacketRecord& record, std::size_t lot_batch, const RunTracker& lot,
                WallClock::time_point now) override {
        view_.packet_recorded(record, lot_batch, lot, now);
    }

    // Blocks until the operator answers. True means go on with `next`; false means Ctrl-C or the
    // end of input. A wrong lot id is not an end: the operator is told and asked again, as often
    // as it takes.
    bool next_lot(const PlannedLot& done, const PlannedLot& next) override {
        const std::string next_lot = shown_text(next.lot);
        // Two lines, so that neither wraps on an 80-column terminal.
        view_.note("lot " + shown_text(done.lot) +
                   " dumped. Take the dump container away, pour lot " + next_lot + ",");
        view_.note("then press Enter (or type or scan its lot id); Ctrl-C stops");
        for (;;) {
            std::string typed;
            if (!read_answer(typed)) return false;
            // The typed text is compared with the raw lot id, not with the printable form shown in
            // the notes. An empty line, which is plain Enter, is accepted as well.
            if (typed.empty() || typed == next.lot) return true;
            view_.note("that is lot " + shown_text(typed) + ", not " + next_lot + ": pour lot " +
                       next_lot + " and press Enter");
        }
    }

    void summary(const std::vector<PacketRecord>& kept,
                 const std::vector<std::string>& lots_not_run) override {
        // The live view is finished before anything of the summary is written, as both may go to
        // the same terminal.
        view_.finish();
        auto lots = summarize(kept, lots_not_run);
        for (LotSummary& lot : lots) lot.lot = shown_text(lot.lot, 64);
        // With nothing kept and no lot left over, this line is the whole summary. With nothing
        // kept but lots that never ran, the table follows it, and the line of names below is left
        // out because it would name the same lots again.
        if (kept.empty()) out_ << "no packets recorded\n";
        if (!kept.empty() || !lots_not_run.empty()) out_ << summary_text(lots);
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
    bool read_answer(std::string& line) {
        // Reads with poll and read, not std::cin, because a blocking read would not notice Ctrl-C
        // taken by the link. The wait is cut into pieces of 200 ms, so an interrupt is seen within
        // about that time even when nobody types. `line` is appended to and has to be empty on
        // entry.
        for (;;) {
            if (link_.take_interrupt()) return false;
            pollfd input{0, POLLIN, 0};
            // A timeout and a poll broken off by a signal both lead back to the interrupt check.
            if (::poll(&input, 1, 200) <= 0) continue;
            char c;
            // One byte at a time, so that nothing after the newline is consumed; it stays in the
            // input for the next question.
            const ssize_t got = ::read(0, &c, 1);
            // Input that ends before a newline gives no answer, even if some characters have
            // arrived.
            if (got <= 0) return false;
            if (c == '\n') break;
            // Carriage returns are dropped, so a line ending in CR LF compares equal to the bare
            // lot id.
            if (c != '\r') line += c;
        }
        // Blanks and tabs around the answer are cut: " L7 " has first 1 and last 2, and substr(1,
        // 2) leaves "L7". A line of blanks alone becomes empty and so counts as Enter.
        const auto first = line.find_first_not_of(" \t");
        const auto last = line.find_last_not_of(" \t");
        line = first == std::string::npos ? "" : line.substr(first, last - first + 1);
        return true;
    }

    std::ostream& out_;
    LiveView view_;
    Link& link_;
    RunHooks* hooks_;
};

// The run to continue and what it, and those it continued, kept full. Empty, or why not.
std::string find_resumed(const Ledger& ledger, RunOptions& options, LedgerRun& resumed,
                         std::vector<PacketRecord>& full) {
    // --resume with a number asks for that run, without one for the last unfinished run.
    const auto found =
        options.resume_run ? ledger.run(*options.resume_run) : ledger.last_unfinished_run();
    if (!found)
        return options.resume_run ? "the ledger " + ledger.path() + " has no run " +
                                        std::to_string(*options.resume_run)
                                  : "the ledger " + ledger.path() + " has no run to resume";
    resumed = *found;
    if (auto why = why_not_resumable(resumed); !why.empty()) return why;
    // Only a resume that names no plan takes over the earlier run's plan file and saved settings.
    // Given --plan or --batches, the settings stay those of the command line. Since `options` is
    // changed here, this has to come before load_plan and engine_settings.
    if (options.plan_file.empty() && options.batches.empty()) {
        options.plan_file = resumed.plan_file;
        take_settings(resumed.parameters, options);
    }
    // Who ran it and on which machine stay the run's, unless the resume says otherwise.
    if (options.operator_name.empty()) options.operator_name = resumed.operator_name;
    if (options.machine.empty()) options.machine = resumed.machine;
    // The packets that need no second count; plan_steps uses them to work out what is left to do.
    full = packets_kept_full(ledger, resumed.id);
    return "";
}

// What the engine is given of the command line.
EngineSettings engine_settings(const LineOptions& line, const RunOptions& options) {
    // Not all settings are made here: run_command adds the question between lots and the balance
    // later, once it knows about the terminal and has opened the balance's line.
    EngineSettings settings;
    settings.seed_type = options.seed_type;
    settings.gaps = options.gaps;
    settings.sensitivity = options.sensitivity;
    settings.speed = options.speed;
    settings.packet_id_template = options.packet_id_template;
    settings.labels_to = options.labels_to;
    settings.label.width_mm = options.label_width_mm;
    settings.label.height_mm = options.label_height_mm;
    settings.label.dots_per_mm = options.label_dots_per_mm;
    settings.timeout = line.timeout;
    settings.idle_limit = options.idle_limit;
    return settings;
}

// A run whose every packet is in the ledger (its seedhost died after the last one, say) is
// closed as complete: nothing is sent, the machine is not needed.
int close_complete(Ledger& ledger, const LedgerRun& run) {
    try {
        // The lots are marked done before the run is ended, so an error on the way leaves end_run
        // uncalled and the run is not recorded as complete.
        for (const LedgerLot& lot : ledger.lots(run.id))
            ledger.set_lot_state(lot.id, lot_state::done);
        ledger.end_run(run.id, run_outcome::complete, WallClock::now());
    } catch (const LedgerError& error) {
        return fail(exit_code::problem, error.what());
    }
    std::cerr << "run " << run.id << ": every packet of its plan is in the ledger already; "
              << "closed as complete\n";
    return exit_code::done;
}

// A run that failed (its seedhost killed, its line lost) may have missed the Full of the packet
// after the last one it kept: the machine may have filled it, and the operator taken it out,
// with no record. The resume counts that packet again; the user hears of the one that may
// stand without a record.
void name_packet_maybe_missed(const LedgerRun& resumed, const Plan& plan,
                              const std::vector<PacketRecord>& earlier, std::ostream& out) {
    // Only a run recorded as failed gets the warning, and only if it kept a packet to reckon from.
    if (resumed.outcome != run_outcome::failed || earlier.empty()) return;
    const PacketRecord& last = earlier.back();
    // Batch numbers in records begin at 1, the plan's index at 0. A batch number of 0 would wrap
    // to a huge index, which the range check below turns away.
    const auto batch = static_cast<std::size_t>(last.batch - 1);
    // No packet follows the last one of a batch. In a batch of 50, a last record of packet 12
    // warns about packet 13, while a last record of packet 50 says nothing.
    if (batch >= plan.batches.size() || last.packet >= plan.batches[batch].batch.packets) return;
    // Broken into lines that fit an 80-column terminal.
    out << wrapped_text("warning: run " + std::to_string(resumed.id) +
                            " ended without closing after lot " + shown_text(last.lot) + " batch " +
                            std::to_string(last.batch) + " packet " + std::to_string(last.packet) +
                            "; the machine may have filled packet " +
                            std::to_string(last.packet + 1) +
                            " already: if one was taken out, it has no record (count it again)",
                        0, 0)
        << "\n";
}

}  // namespace

// The order of the steps matters: the ledger is opened first, a resume then fills in missing
// options, and the plan, steps, output files and packet ids are checked from those. The balance's
// line and the machine's link are opened last, so that a refusal for bad use happens with the
// machine untouched. `hooks` may be null.
int run_command(const LineOptions& line, const RunOptions& given, RunHooks* hooks) {
    // A copy, because find_resumed writes the earlier run's plan, settings, operator and machine
    // into it.
    RunOptions options = given;
    // Everything is checked before a byte goes out.
    std::unique_ptr<Ledger> ledger;
    // Refused first, since the resume below dereferences `ledger`, which stays null with
    // --no-ledger.
    if (options.resume && options.no_ledger)
        return fail(exit_code::bad_use, "--resume continues a run of the ledger: drop --no-ledger");
    if (!options.no_ledger) {
        try {
            ledger = std::make_unique<Ledger>(Ledger::location(options.ledger));
            // Damage anywhere in it is found now, not after the handshake: a run that cannot
            // keep its packets never starts the machine.
            ledger->check();
        } catch (const LedgerError& error) {
            return fail(exit_code::bad_use,
                        std::string(error.what()) + " (--no-ledger runs without one)");
        }
    }
    // Without --resume these two stay empty, and plan_steps and the engine get no earlier packets.
    LedgerRun resumed;
    std::vector<PacketRecord> earlier;
    if (options.resume) {
        try {
            if (auto error = find_resumed(*ledger, options, resumed, earlier); !error.empty())
                return fail(exit_code::bad_use, "--resume: " + error);
        } catch (const LedgerError& error) {
            return fail(exit_code::bad_use, error.what());
        }
    }
    std::string plan_bytes;
    PlanResult plan = load_plan(options, plan_bytes);
    if (!plan.error.empty()) return fail(exit_code::bad_use, plan.error);
    // Batches from the command line have no file to sum, so their checksum is the empty string.
    const std::string plan_sha256 = options.plan_file.empty() ? "" : sha256_hex(plan_bytes);
    // Earlier packets are matched to the plan by batch and packet number, so they mean something
    // only against the same plan. A changed byte in the file refuses the resume, and so does
    // giving --batches for a run that began with a plan file.
    if (options.resume && resumed.plan_sha256 != plan_sha256)
        return fail(exit_code::bad_use, "--resume: the plan " + shown_text(options.plan_file) +
                                            " is not the one run " + std::to_string(resumed.id) +
                                            " began with (its sha256 differs)");
    EngineSettings settings = engine_settings(line, options);
    std::vector<RunStep> steps;
    if (auto error = plan_steps(plan.plan, settings, earlier, steps); !error.empty())
        return fail(exit_code::bad_use, error);
    // On a resume, no step left means that the earlier run kept every packet; there is nothing to
    // count, and the link is never opened.
    if (steps.empty()) return close_complete(*ledger, resumed);
    // Whether stdin is a terminal decides, unless --between-lots does. An explicit "ask" without a
    // terminal is refused when there are two or more steps, as nobody could answer; with a single
    // step there is no question to ask, and it passes. "go" turns the question off even on a
    // terminal.
    bool ask = isatty(0);
    if (options.between_lots == "ask" && !ask && steps.size() > 1)
        return fail(exit_code::bad_use,
                    "--between-lots ask reads Enter on a terminal: give --between-lots go");
    if (options.between_lots == "go") ask = false;
    settings.ask_between_lots = ask;
    RecordWriter records(options.csv_out, options.json_out, options.file_mode,
                         plan.plan.extra_columns);
    // Finds an output that cannot be used before the run begins, not at the first packet.
    if (auto error = records.check(); !error.empty()) return fail(exit_code::bad_use, error);

    LedgerRun entry;
    entry.line = line.line;
    entry.version = seedhost_version;
    entry.plan_file = options.plan_file;
    entry.plan_sha256 = plan_sha256;
    // The settings are stored with the run because a later --resume without a plan reads them back
    // through take_settings.
    entry.parameters = settings_json(options);
    entry.operator_name = options.operator_name;
    entry.machine = options.machine;
    // This link to the earlier run is what reports follow to put the parts of a plan together; for
    // a fresh run it stays unset.
    if (options.resume) entry.resumes = resumed.id;
    // Ids that would repeat refuse the run before the line is opened (the engine checks again).
    if (auto error = PacketTagger().assign_ids(settings, plan.plan, ledger.get(), entry.resumes);
        !error.empty())
        return fail(exit_code::bad_use, error);
    // The pointer is null with --no-ledger, and the run is then counted without a ledger record.
    RunLedger run_ledger(ledger.get(), entry);
    // With the records on stdout, the summary goes beside the notes, on stderr.
    const bool records_on_stdout = options.json_out == "-";
    if (options.resume) {
        std::cerr << "resuming run " << resumed.id << ": " << earlier.size()
                  << " packets kept full\n";
        name_packet_maybe_missed(resumed, plan.plan, earlier, std::cerr);
    }
    // Weighing needs a balance, so a --weigh mode without a balance line is refused before any
    // line is opened.
    if (options.weigh.mode != WeighSettings::Mode::none && options.balance_line.empty())
        return fail(exit_code::bad_use, "--weigh weighs on a balance: give --balance LINE");
    // Owns the balance while `settings` carries only a plain pointer to it. Declared out here, and
    // not in the block below, so that it lives until the engine is done.
    std::unique_ptr<BalanceLink> balance;
    if (!options.balance_line.empty()) {
        std::string error;
        auto balance_line = Line::open(options.balance_line, error);
        if (!balance_line) return fail(exit_code::no_connection, "the balance's line: " + error);
        balance = std::make_unique<BalanceLink>(std::move(balance_line));
        settings.balance = balance.get();
        settings.weigh = options.weigh;
        // A balance given without a --weigh mode means that each packet is weighed.
        if (settings.weigh.mode == WeighSettings::Mode::none)
            settings.weigh.mode = WeighSettings::Mode::each;
    }
    auto link = open_link(line);
    if (!link) return exit_code::no_connection;
    // The observer refers to the link so that Ctrl-C also ends the wait between lots; it is
    // declared after the link and therefore destroyed before it.
    TerminalObserver observer(records_on_stdout ? std::cerr : std::cout, *link, hooks);
    // Settings, plan, steps and earlier packets are moved into the engine and must not be read
    // after this line. Whatever needs them, such as the warning about a missed packet, has to come
    // before it.
    RunEngine engine(*link, std::move(settings), std::move(plan.plan), std::move(steps), records,
                     run_ledger, observer, std::move(earlier));
    const RunResult result = engine.go();
    // The result is reported in either case; with hooks, the exit code is theirs and this one is
    // dropped.
    const int code = report(result);
    return hooks ? hooks->finished(result, run_ledger) : code;
}

namespace {

// The plan and its batches, and each lot's settings where the plan gives none.
void add_plan_options(CLI::App& run_cmd, RunOptions& run) {
    // The options here are bound to fields of `run`, which has to live until the command line has
    // been parsed; add_run_command keeps it in a shared RunFlags.
    auto* plan_option = run_cmd.add_option(
        "--plan", run.plan_file,
        "CSV plan with the header lot,packets,seeds, optionally each lot's seed_type, speed, "
        "gaps and sensitivity, and columns of its own; one row a batch, a lot's rows together");
    auto* batches_option = run_cmd.add_option("--batches", run.batches,
                                              "batches as PACKETSxSEEDS,..., as in 10x50,5x100");
    // Stops the pair while the command line is parsed. load_plan tests it again for callers that
    // come to run_command with options of their own.
    plan_option->excludes(batches_option);
    run_cmd.add_option("--lot", run.lot, "the seed lot of --batches");
    run_cmd.add_option("--seed-type", run.seed_type, "seed type, up to 19 characters");
    run_cmd.add_option("--gaps", run.gaps, "gate gaps H,V (up to 2 characters each)");
    run_cmd.add_option("--sensitivity", run.sensitivity, "sensitivity (up to 2 characters)");
    run_cmd.add_option("--speed", run.speed, "feed speed, 1 (slowest) to 200 (fastest)")
        ->default_val(40)
        ->check(CLI::Range(1, 200));
}

// Packet ids and labels.
void add_packet_options(CLI::App& run_cmd, RunOptions& run) {
    // The default is the template that RunOptions already holds, so the help shows the one really
    // in use.
    run_cmd
        .add_option("--packet-id", run.packet_id_template,
                    "each packet's id: a template of {lot} {batch} {packet} {date}, a number "
                    "with a width as {packet:03} (a plan's packet_id column lists them "
                    "instead)")
        ->default_val(run.packet_id_template);
    run_cmd.add_option("--labels-to", run.labels_to,
                       "print each packet's label as it is recorded: a label printer's "
                       "tcp:HOST:9100");
    run_cmd.add_option_function<std::string>(
        "--label-size",
        [&run](const std::string& text) {
            // Parsed into a local layout first, so a size that does not parse leaves both
            // dimensions of `run` as they were. The ValidationError makes it a command line error,
            // like a failed check of another option.
            LabelLayout layout;
            if (auto error = parse_label_size(text, layout); !error.empty())
                throw CLI::ValidationError("--label-size", error);
            run.label_width_mm = layout.width_mm;
            run.label_height_mm = layout.height_mm;
        },
        "label size in mm, WIDTHxHEIGHT (default 50x25)");
    run_cmd
        .add_option("--label-dpmm", run.label_dots_per_mm,
                    "the label printer's dots per mm: 8 (203 dpi) or 12 (300 dpi)")
        ->default_val(8);
}

// Everything the parser fills for one run command. The fields are bound by address, so the object
// must not be moved or copied between adding the options and the callback.
struct RunFlags {
    LineFlags line;
    RunOptions run;
    FileFlags files;
    // Kept as text because --resume may stand without a number: an empty string then means the
    // last unfinished run.
    std::string resume_id;
    CLI::Option* resume = nullptr;
    double idle_s = 600;
};

// Turns the parsed flags into RunOptions and starts the run without hooks. It relies on
// flags.resume having been set by add_run_command.
int run_with(RunFlags& flags) {
    RunOptions& run = flags.run;
    run.idle_limit = milliseconds_of(flags.idle_s);
    run.file_mode = flags.files.mode();
    // Whether --resume was given is read from the option's count, because the text is empty both
    // when it is absent and when it has no number.
    if (flags.resume->count()) {
        run.resume = true;
        if (!flags.resume_id.empty()) {
            try {
                // stoll throws on text that does not begin with a number and on one too large for
                // the type; both end as bad use, before the ledger is opened.
                run.resume_run = std::stoll(flags.resume_id);
            } catch (const std::exception&) {
                std::cerr << "seedhost: --resume takes a run's number (seedhost runs)\n";
                return exit_code::bad_use;
            }
        }
    }
    return run_command(flags.line.options(), run);
}

}  // namespace

void add_run_command(CLI::App& app, int& result) {
    // Shared with the callback, which runs after this function has returned. `run` refers into the
    // same object, so the options bound through it stay valid just as long.
    auto flags = std::make_shared<RunFlags>();
    RunOptions& run = flags->run;
    auto* run_cmd = app.add_subcommand(
        "run",
        "count a batch list in remote mode: handshake, parameters, Start, a live view, "
        "the record of every packet, a summary, Disconnect (Ctrl-C: Stop, Disconnect)");
    flags->line.add_to(*run_cmd);
    add_plan_options(*run_cmd, run);
    add_packet_options(*run_cmd, run);
    run_cmd->add_option("--out", run.csv_out, "write the packet record as CSV to this file");
    run_cmd->add_option("--json", run.json_out,
                        "write the packet record as JSON lines to this file (- for stdout)");
    flags->files.add_to(*run_cmd);
    add_ledger_option(*run_cmd, run.ledger);
    run_cmd->add_flag("--no-ledger", run.no_ledger, "keep no record of the run in the ledger");
    run_cmd->add_option("--operator", run.operator_name, "who runs the machine, for the ledger");
    run_cmd->add_option("--machine", run.machine, "which machine this is, for the ledger");
    run_cmd
        ->add_option("--between-lots", run.between_lots,
                     "between lots: ask (wait for Enter, or the next lot's id typed or scanned) "
                     "or go (on at once); default ask on a terminal, else go")
        ->check(CLI::IsMember({"ask", "go"}));
    // Taking 0 or 1 values is what allows a bare --resume. "--resume 12" continues run 12;
    // "--resume" alone leaves the choice to the ledger.
    flags->resume = run_cmd
                        ->add_option("--resume", flags->resume_id,
                                     "continue a run of the ledger that did not complete "
                                     "(default: the last): full packets are kept, the rest is "
                                     "counted")
                        ->expected(0, 1);
    add_balance_options(*run_cmd, run, true);
    // Given in seconds, fractions allowed, from one second to one day (86400 s); run_with converts
    // it to the milliseconds that the engine uses.
    run_cmd
        ->add_option("--idle-timeout", flags->idle_s,
                     "seconds without a message before the run is given up")
        ->default_val(600)
        ->check(CLI::Range(1.0, 86400.0));
    run_cmd->callback([flags, &result] { result = run_with(*flags); });
}

}  // namespace host
