// seedhost run: the plan checked, the handshake, one parameter frame that starts the run, the
// live view while the machine counts, the record written packet by packet, the summary, and
// Disconnect. Ctrl-C sends Stop, then Disconnect, and keeps what was recorded.
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "host/commands.h"
#include "host/connection.h"
#include "host/ledger.h"
#include "host/live_view.h"
#include "host/packet_tagger.h"
#include "host/plan.h"
#include "host/run_tracker.h"
#include "host/sha256.h"
#include "host/summary.h"
#include "host/version.h"

namespace host {

namespace {

using std::chrono::milliseconds;

// The machine takes one message at a time: give it this long to take one before the next.
constexpr milliseconds between_messages{400};
// A run that has counted nothing this long after Start is worth a word to the user.
constexpr std::chrono::seconds quiet_start{30};

// `bytes` gets the plan file's content, for its checksum.
PlanResult load_plan(const RunOptions& options, std::string& bytes) {
    if (!options.plan_file.empty() && !options.batches.empty())
        return {{}, "give --plan or --batches, not both"};
    if (options.plan_file.empty() && options.batches.empty())
        return {{}, "give the batches: --plan FILE or --batches 10x50,5x100"};
    if (!options.batches.empty()) return parse_batches(options.batches, options.lot);
    std::ifstream in(options.plan_file, std::ios::binary);
    if (!in) return {{}, "cannot read the plan " + options.plan_file};
    std::ostringstream content;
    content << in.rdbuf();
    bytes = content.str();
    std::istringstream plan(bytes);
    return read_plan(plan, options.plan_file);
}

// The run in the ledger: begun once the machine answers, each packet committed as it is
// recorded, each lot's state and the run's end written as it ends.
class RunLedger {
  public:
    RunLedger(Ledger* ledger, LedgerRun run) : ledger_(ledger), run_(std::move(run)) {}

    // Empty on success.
    std::string begin(const Plan& plan) {
        if (!ledger_) return "";
        try {
            run_.started = WallClock::now();
            run_.id = ledger_->begin_run(run_);
            int position = 0;
            for (const PlannedBatch& planned : plan.batches) {
                if (lots_.count(planned.lot)) continue;
                LedgerLot lot;
                lot.run = run_.id;
                lot.position = ++position;
                lot.lot = planned.lot;
                lot.seed_type = plan.seed_type;
                lot.extra = planned.extra;
                lots_[planned.lot] = ledger_->add_lot(lot);
            }
        } catch (const LedgerError& error) {
            return error.what();
        }
        return "";
    }

    std::string add(const PacketRecord& record) {
        if (!ledger_) return "";
        try {
            ledger_->add_packet(run_.id, lots_[record.lot], record);
        } catch (const LedgerError& error) {
            return error.what();
        }
        return "";
    }

    // Each lot done, stopped or never begun, from what was recorded against the plan.
    void end(const std::string& outcome, const Plan& plan, const std::vector<PacketRecord>& kept) {
        if (!ledger_ || run_.id == 0) return;
        std::map<std::string, long> planned, full, any;
        for (const PlannedBatch& batch : plan.batches) planned[batch.lot] += batch.batch.packets;
        for (const PacketRecord& record : kept) {
            ++any[record.lot];
            if (record.event == "full") ++full[record.lot];
        }
        try {
            for (const auto& [lot, id] : lots_)
                ledger_->set_lot_state(id, full[lot] >= planned[lot] ? lot_state::done
                                           : any[lot] > 0            ? lot_state::stopped
                                                                     : lot_state::pending);
            ledger_->end_run(run_.id, outcome, WallClock::now());
        } catch (const LedgerError& error) {
            std::cerr << "seedhost: " << error.what() << "\n";
        }
    }

    std::int64_t id() const { return run_.id; }

  private:
    Ledger* ledger_;
    LedgerRun run_;
    std::map<std::string, std::int64_t> lots_;
};

// Parameters for the frame, or the reason they cannot be sent.
std::string make_parameters(const RunOptions& options, const Plan& plan, Parameters& p) {
    p.seed_type = plan.seed_type;
    if (!options.seed_type.empty()) {
        if (!plan.seed_type.empty() && plan.seed_type != options.seed_type)
            return "--seed-type " + options.seed_type + " differs from the plan's seed type " +
                   plan.seed_type;
        p.seed_type = options.seed_type;
    }
    for (const PlannedBatch& planned : plan.batches) p.batches.push_back(planned.batch);
    if (!options.gaps.empty()) {
        const std::size_t comma = options.gaps.find(',');
        if (comma == std::string::npos) return "--gaps takes H,V (horizontal, vertical), as 3,4";
        p.gap_horizontal = options.gaps.substr(0, comma);
        p.gap_vertical = options.gaps.substr(comma + 1);
    }
    p.sensitivity = options.sensitivity;
    p.speed = options.speed;
    // The frame's own command starts the run, so that no second message can arrive before the
    // machine has taken the first.
    p.command = "Start";
    return check_parameters(p);
}

const char* ended_by_text(const std::string& word) {
    if (word == "Dump") return "the machine dumped the lot (key 3 or a Dump command)";
    if (word == "Reset") return "the operator reset the run (key 8)";
    return "the operator left remote mode (key E)";
}

class Run {
  public:
    Run(Link& link, const LineOptions& line, const RunOptions& options, Plan plan,
        RecordWriter& records, RunLedger& ledger, PacketTagger& tagger)
        : link_(link),
          line_(line),
          options_(options),
          tracker_(std::move(plan)),
          records_(records),
          ledger_(ledger),
          tagger_(tagger),
          // With the records on stdout, what a person reads goes to stderr.
          out_(options.json_out == "-" ? std::cerr : std::cout),
          view_(out_, isatty(options.json_out == "-" ? 2 : 1)) {}

    int go(const Parameters& parameters) {
        if (auto wait = link_.handshake(line_.timeout); wait != Link::Wait::message)
            return wait_failed(link_, wait, link_.handshake_timed_out(line_.timeout));
        // Only now that the machine answered are the files made and the run entered.
        for (const std::string& error : {records_.open(), ledger_.begin(tracker_.plan())})
            if (!error.empty()) {
                link_.send(command_frame("Disconnect"));
                return fail(exit_code::problem, error);
            }
        view_.note("connected on " + link_.line().name() + "; " +
                   std::to_string(parameters.batches.size()) +
                   (parameters.batches.size() == 1 ? " batch, speed " : " batches, speed ") +
                   std::to_string(parameters.speed));
        if (!link_.send(parameter_frame(parameters))) return line_lost();
        last_heard_ = started_ = Link::Clock::now();
        for (;;) {
            Message message;
            switch (link_.next(milliseconds(200), message)) {
                case Link::Wait::message:
                    last_heard_ = Link::Clock::now();
                    take(message);
                    if (write_failed_) return record_lost();
                    if (tracker_.complete()) return finish();
                    if (!tracker_.ended_by().empty()) return machine_ended();
                    break;
                case Link::Wait::timed_out:
                    if (Link::Clock::now() - last_heard_ > options_.idle_limit) return idle();
                    if (!counted_ && !hinted_ && Link::Clock::now() - started_ > quiet_start) {
                        hinted_ = true;
                        view_.note("nothing counted " + std::to_string(quiet_start.count()) +
                                   " s after Start: are seeds loaded, and is the machine "
                                   "counting? (a parameter frame it refuses is said only on its "
                                   "console)");
                    }
                    view_.update(tracker_, WallClock::now());
                    break;
                case Link::Wait::lost:
                    return line_lost();
                case Link::Wait::interrupted:
                    return stopped_by_user();
            }
        }
    }

  private:
    void take(const Message& message) {
        const auto now = WallClock::now();
        if (std::holds_alternative<CountFrame>(message)) counted_ = true;
        std::vector<PacketRecord> done;
        const long ignored = tracker_.ignored_counts();
        tracker_.take(message, now, done);
        if (ignored == 0 && tracker_.ignored_counts() > 0)
            view_.note(
                "warning: the machine reported a count for a packet the plan does not "
                "have; such counts are left out");
        keep(done, now);
        if (const auto* status = std::get_if<StatusFrame>(&message)) {
            if (status->word == "Stop") view_.note("the operator stopped the feed");
            if (status->word == "Start") view_.note("the operator started the feed");
        }
        view_.update(tracker_, now);
    }

    void keep(const std::vector<PacketRecord>& done, WallClock::time_point now) {
        for (PacketRecord record : done) {
            if (auto note = tagger_.tag(record); !note.empty()) view_.note(note);
            std::string error = ledger_.add(record);
            if (!records_.write(record) && error.empty())
                error = "cannot write the record (disk full?)";
            if (!error.empty() && !write_failed_) {
                write_failed_ = true;
                std::cerr << "seedhost: " << error << "\n";
            }
            kept_.push_back(record);
            view_.packet_recorded(record, tracker_, now);
        }
    }

    void cut_short(const std::string& event) {
        std::vector<PacketRecord> done;
        const auto now = WallClock::now();
        tracker_.cut_short(event, now, done);
        keep(done, now);
    }

    // Waits up to `limit` for the machine's own Disconnect, taking what comes before it.
    bool disconnect() {
        if (!link_.send(command_frame("Disconnect"))) return false;
        const auto until = Link::Clock::now() + line_.timeout;
        for (;;) {
            Message message;
            if (link_.next_by(until, message) != Link::Wait::message) return false;
            if (message == Message{StatusFrame{"Disconnect"}}) return true;
            take(message);
        }
    }

    void summary() {
        view_.finish();
        if (kept_.empty()) {
            out_ << "no packets recorded\n";
            return;
        }
        out_ << summary_text(summarize(kept_)) << std::flush;
    }

    void end(const char* outcome) {
        ledger_.end(outcome, tracker_.plan(), kept_);
        if (ledger_.id() != 0) view_.note("run " + std::to_string(ledger_.id()) + " in the ledger");
    }

    // A record that cannot be kept ends the run: the machine is stopped and let go.
    int record_lost() {
        link_.send(command_frame("Stop"));
        link_.listen(between_messages);
        disconnect();
        summary();
        end(run_outcome::failed);
        return fail(exit_code::problem,
                    "the run was stopped because a packet's record could not be written");
    }

    int finish() {
        view_.note("run complete: every packet of the plan counted");
        summary();
        end(run_outcome::complete);
        if (!disconnect())
            std::cerr << "seedhost: the machine did not confirm Disconnect within "
                      << seconds_text(line_.timeout) << "\n";
        return exit_code::done;
    }

    int machine_ended() {
        const std::string word = tracker_.ended_by();
        view_.note(std::string("run ended: ") + ended_by_text(word));
        summary();
        end(run_outcome::stopped);
        // After a dump or reset the machine waits for Start again: let it go.
        if (word != "Disconnect") disconnect();
        return exit_code::problem;
    }

    int stopped_by_user() {
        interrupted = false;  // a second Ctrl-C ends the waits below at once
        view_.note("stopping: Stop, then Disconnect");
        link_.send(command_frame("Stop"));
        link_.listen(between_messages);
        while (link_.has_message()) {
            Message message;
            link_.next(milliseconds(0), message);
            take(message);
        }
        const bool confirmed = !interrupted && disconnect();
        cut_short("stopped");
        summary();
        end(run_outcome::stopped);
        if (!confirmed) std::cerr << "seedhost: the machine did not confirm Disconnect\n";
        return exit_code::problem;
    }

    int idle() {
        cut_short("stopped");
        summary();
        end(run_outcome::failed);
        link_.send(command_frame("Stop"));
        return fail(exit_code::no_connection,
                    "nothing from the machine for " + seconds_text(options_.idle_limit) + " on " +
                        link_.line().name() + ": run given up (--idle-timeout)");
    }

    int line_lost() {
        cut_short("stopped");
        summary();
        end(run_outcome::failed);
        return fail(exit_code::no_connection,
                    "lost the line " + link_.line().name() + ": " + link_.line().failure());
    }

    Link& link_;
    const LineOptions& line_;
    const RunOptions& options_;
    RunTracker tracker_;
    RecordWriter& records_;
    RunLedger& ledger_;
    PacketTagger& tagger_;
    std::ostream& out_;
    LiveView view_;
    std::vector<PacketRecord> kept_;
    Link::Clock::time_point last_heard_, started_;
    bool counted_ = false;
    bool write_failed_ = false;
    bool hinted_ = false;
};

std::string parameters_json(const Parameters& p, const RunOptions& options) {
    nlohmann::ordered_json batches = nlohmann::json::array();
    for (const Batch& batch : p.batches)
        batches.push_back({{"packets", batch.packets}, {"seeds", batch.seeds}});
    return nlohmann::ordered_json{{"seed_type", p.seed_type},
                                  {"gap_horizontal", p.gap_horizontal},
                                  {"gap_vertical", p.gap_vertical},
                                  {"sensitivity", p.sensitivity},
                                  {"speed", p.speed},
                                  {"batches", batches},
                                  {"csv", options.csv_out},
                                  {"json", options.json_out}}
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

int run_command(const LineOptions& line, const RunOptions& options) {
    // Everything is checked before a byte goes out.
    std::string plan_bytes;
    PlanResult plan = load_plan(options, plan_bytes);
    if (!plan.error.empty()) return fail(exit_code::bad_use, plan.error);
    Parameters parameters;
    if (auto error = make_parameters(options, plan.plan, parameters); !error.empty())
        return fail(exit_code::bad_use, error);
    RecordWriter records(options.csv_out, options.json_out, options.file_mode,
                         plan.plan.extra_columns);
    if (auto error = records.check(); !error.empty()) return fail(exit_code::bad_use, error);
    std::unique_ptr<Ledger> ledger;
    if (!options.no_ledger) {
        try {
            ledger = std::make_unique<Ledger>(options.ledger.empty() ? Ledger::default_path()
                                                                     : options.ledger);
        } catch (const LedgerError& error) {
            return fail(exit_code::bad_use,
                        std::string(error.what()) + " (--no-ledger runs without one)");
        }
    }
    LedgerRun entry;
    entry.line = line.line;
    entry.version = seedhost_version;
    entry.plan_file = options.plan_file;
    if (!options.plan_file.empty()) entry.plan_sha256 = sha256_hex(plan_bytes);
    entry.parameters = parameters_json(parameters, options);
    entry.operator_name = options.operator_name;
    entry.machine = options.machine;
    PacketTagger tagger;
    if (auto error = tagger.assign_ids(options, plan.plan, ledger.get()); !error.empty())
        return fail(exit_code::bad_use, error);
    if (auto error = tagger.check_printer(options); !error.empty())
        return fail(exit_code::no_connection, error);
    RunLedger run_ledger(ledger.get(), entry);
    auto link = open_link(line);
    if (!link) return exit_code::no_connection;
    Run run(*link, line, options, std::move(plan.plan), records, run_ledger, tagger);
    return run.go(parameters);
}

}  // namespace host
