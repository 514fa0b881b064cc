#include "host/run/run_engine.h"

#include <set>

#include "host/run/packet_tagger.h"
#include "host/run/weigher.h"
#include "host/store/shown_text.h"

namespace host {

namespace {

using std::chrono::milliseconds;

// The machine takes one message at a time: give it this long to take one before the next.
constexpr milliseconds between_messages{400};
// A run that has counted nothing this long after Start is worth a word to the user.
constexpr std::chrono::seconds quiet_start{30};
// A run that hears nothing says so this often until its idle time-out.
constexpr std::chrono::seconds silence_note{60};

const char* ended_by_text(const std::string& word) {
    if (word == "Dump") return "the machine dumped the lot (key 3 or a Dump command)";
    if (word == "Reset") return "the operator reset the run (key 8)";
    return "the operator left remote mode (key E)";
}

// The gaps H,V (or H/V) into the frame's two fields; false when they are not two.
bool split_gaps(const std::string& gaps, Parameters& p) {
    const std::size_t at = gaps.find_first_of(",/");
    if (at == std::string::npos) return false;
    p.gap_horizontal = gaps.substr(0, at);
    p.gap_vertical = gaps.substr(at + 1);
    return true;
}

// The parameter frame of one lot, or why it cannot be sent.
std::string lot_parameters(const EngineSettings& settings, const PlannedLot& lot, const Plan& step,
                           Parameters& p) {
    const LotSettings& own = lot.settings;
    p.seed_type = own.seed_type.empty() ? settings.seed_type : own.seed_type;
    for (const PlannedBatch& planned : step.batches) p.batches.push_back(planned.batch);
    const std::string gaps = own.gaps.empty() ? settings.gaps : own.gaps;
    if (!gaps.empty() && !split_gaps(gaps, p))
        return "--gaps takes H,V (horizontal, vertical), as 3,4";
    p.sensitivity = own.sensitivity.empty() ? settings.sensitivity : own.sensitivity;
    p.speed = own.speed ? own.speed : settings.speed;
    // The frame's own command starts the lot, so that no second message can arrive before
    // the machine has taken the first.
    p.command = "Start";
    if (auto error = check_parameters(p); !error.empty()) return "lot " + lot.lot + ": " + error;
    return "";
}

}  // namespace

std::string plan_steps(const Plan& plan, const EngineSettings& settings,
                       const std::vector<PacketRecord>& full, std::vector<RunStep>& steps) {
    std::map<int, std::set<int>> done;  // batch number -> packet numbers full
    for (const PacketRecord& record : full)
        if (record.event == "full") done[record.batch].insert(record.packet);
    for (std::size_t index = 0; index < plan.lots.size(); ++index) {
        const Plan whole = plan.lot_plan(index);
        RunStep step;
        step.lot = index;
        step.plan = whole;
        step.plan.batches.clear();
        for (std::size_t b = 0; b < whole.batches.size(); ++b) {
            const std::size_t in_plan = plan.lots[index].first_batch + b;
            const int before = static_cast<int>(done[static_cast<int>(in_plan) + 1].size());
            PlannedBatch rest = whole.batches[b];
            rest.batch.packets -= before;
            if (rest.batch.packets <= 0) continue;
            step.plan.batches.push_back(rest);
            step.plan_batch.push_back(in_plan);
            step.packets_before.push_back(before);
        }
        if (step.plan.batches.empty()) continue;
        if (auto error = lot_parameters(settings, plan.lots[index], step.plan, step.parameters);
            !error.empty())
            return error;
        steps.push_back(std::move(step));
    }
    return "";
}

struct RunEngine::State {
    State(Link& link, EngineSettings settings, Plan plan, std::vector<RunStep> steps,
          RecordWriter& records, RunLedger& ledger, RunObserver& observer,
          std::vector<PacketRecord> kept)
        : link(link),
          settings(std::move(settings)),
          plan(std::move(plan)),
          steps(std::move(steps)),
          records(records),
          ledger(ledger),
          observer(observer),
          kept(std::move(kept)) {}

    Link& link;
    const EngineSettings settings;
    Plan plan;
    std::vector<RunStep> steps;
    RecordWriter& records;
    RunLedger& ledger;
    RunObserver& observer;
    std::vector<PacketRecord> kept;
    PacketTagger tagger;               // each packet's id and label
    std::unique_ptr<Weigher> weigher;  // while packets are weighed

    const RunStep* step = nullptr;
    std::unique_ptr<RunTracker> tracker;
    Link::Clock::time_point last_heard, started, last_silence_note;
    bool counted = false;
    bool write_failed = false;
    std::vector<std::unique_ptr<RunStep>> extra_rounds;  // steps the observer asked for
    std::map<std::pair<int, int>, double> weights;       // grams by (batch, packet)
    bool hinted = false;
    std::size_t spooled_shown = 0;

    // How the run ends, once it does; empty while the lot goes on.
    using Ended = std::optional<RunResult>;

    RunResult go() {
        // Refused before a byte goes out: ids that would repeat, a label printer not there.
        if (auto error = tagger.assign_ids(settings, plan, ledger.ledger(), ledger.entry().resumes);
            !error.empty())
            return {"", exit_code::bad_use, error};
        if (auto error = tagger.check_printer(settings); !error.empty())
            return {"", exit_code::no_connection, error};
        if (auto error = start_weighing(); !error.empty())
            return {"", exit_code::no_connection, error};
        if (auto wait = link.handshake(settings.timeout); wait != Link::Wait::message)
            return wait_failure(link, wait, link.handshake_timed_out(settings.timeout));
        // Only now that the machine answered are the files made and the run entered.
        for (const std::string& error :
             {records.open(), ledger.begin(plan, tagger.planned_ids(), tagger.continued_runs())})
            if (!error.empty()) {
                if (!let_go()) observer.problem(not_let_go());
                return {"", exit_code::problem, error};
            }
        observer.started();
        tagger.set_own_run(ledger.id());
        observer.note("connected on " + link.line().name() + "; " + lots_text(steps.size()) +
                      " to count");
        for (std::size_t i = 0; i < steps.size(); ++i) {
            if (i > 0)
                if (Ended ended = between_lots(steps[i - 1], steps[i])) return *ended;
            if (Ended ended = count_lot(steps[i])) return *ended;
            if (Ended ended = more_of_lot(steps[i])) return *ended;
            // Only once the lot has all its packets is the rest of it dumped.
            if (Ended ended = dump_rest(steps[i])) return *ended;
        }
        return finish();
    }

    // The balance answers before a byte goes to the machine: its serial number goes with every
    // weight.
    std::string start_weighing() {
        if (!settings.balance || settings.weigh.mode == WeighSettings::Mode::none) return "";
        std::string error;
        std::string serial = settings.balance->serial(Weigher::look_limit * 2, error);
        if (!error.empty()) return "the balance does not answer: " + error;
        weigher = std::make_unique<Weigher>(*settings.balance, settings.weigh, serial,
                                            BalanceLink::Timing{});
        return "";
    }

    void weighed(const Weigher::Weighed& done) {
        if (done.weight) {
            if (auto error = ledger.add_weight(done.ledger_id, *done.weight); !error.empty())
                observer.problem(error);
            weights[{done.record.batch, done.record.packet}] = done.weight->grams;
        }
        observer.weighed(done.record, done.weight ? &*done.weight : nullptr, done.reason);
    }

    void look_at_pan() {
        if (!weigher || !weigher->out_waiting()) return;
        if (auto done = weigher->look()) weighed(*done);
    }

    // The lot's last packets are still to come out and be weighed: the run waits for them (and
    // goes on taking the machine's messages), as long as the weigher waits for each.
    Ended finish_weighing() {
        if (!weigher) return std::nullopt;
        const auto until = Link::Clock::now() + settings.weigh.load_limit;
        while (weigher->waiting()) {
            if (!weigher->out_waiting() && Link::Clock::now() > until) break;
            Message message;
            switch (link.next(milliseconds(20), message)) {
                case Link::Wait::message:
                    last_heard = Link::Clock::now();
                    take(message);
                    break;
                case Link::Wait::timed_out:
                    break;
                case Link::Wait::lost:
                    return line_lost();
                case Link::Wait::interrupted:
                    return stopped_by_user();
            }
            look_at_pan();
        }
        for (const auto& given_up : weigher->give_up("it was not taken out within " +
                                                     seconds_text(settings.weigh.load_limit)))
            weighed(given_up);
        return std::nullopt;
    }

    static std::string lots_text(std::size_t lots) {
        return std::to_string(lots) + (lots == 1 ? " lot" : " lots");
    }

    // The lot's packets are done: the machine's Dump sends the rest of the lot, the seeds
    // counted after its last packet and those on their way into the dump container (the
    // machine waits for the last packet to be taken out first, and asks for the container),
    // zeroes the count and waits for the next lot's frame. What it dumped goes into the ledger:
    // the seeds counted after the list's end (they lie above the valve or in the end valve and
    // go with the dump) and the dump's own count.
    Ended dump_rest(const RunStep& lot) {
        const std::string& name = plan.lots[lot.lot].lot;
        link.listen(between_messages);
        long after_list = 0;
        while (link.has_message()) {
            Message message;
            link.next(milliseconds(0), message);
            if (const auto* count = std::get_if<CountFrame>(&message))
                after_list = static_cast<long>(count->count);
            if (message == Message{StatusFrame{"Disconnect"}}) return machine_left();
        }
        // Two lines, so that neither wraps on an 80-column terminal.
        observer.note("lot " + shown_text(name) +
                      ": take out its last packet; the machine then dumps the rest");
        observer.note("of the lot: place the dump container under the slide when it asks");
        if (!link.send(command_frame("Dump"))) return line_lost();
        long dump_count = 0;
        last_heard = last_silence_note = Link::Clock::now();
        for (;;) {
            Message message;
            switch (link.next(milliseconds(200), message)) {
                case Link::Wait::message:
                    last_heard = Link::Clock::now();
                    if (const auto* count = std::get_if<CountFrame>(&message))
                        dump_count = static_cast<long>(count->count);
                    if (message == Message{StatusFrame{"Disconnect"}}) return machine_left();
                    if (message == Message{StatusFrame{"Dump"}}) {
                        const long dumped = after_list + dump_count;
                        observer.note("lot " + shown_text(name) + ": " + std::to_string(dumped) +
                                      " seeds dumped");
                        if (auto error = ledger.dumped(name, dumped); !error.empty())
                            observer.problem(error);
                        return std::nullopt;
                    }
                    break;
                case Link::Wait::timed_out:
                    if (Ended ended = quiet()) return ended;
                    break;
                case Link::Wait::lost:
                    return line_lost();
                case Link::Wait::interrupted:
                    return stopped_by_user();
            }
        }
    }

    RunResult machine_left() {
        observer.note(std::string("run ended: ") + ended_by_text("Disconnect"));
        return end_with(run_outcome::stopped, exit_code::problem);
    }

    // The machine, dumped, waits for the next lot's frame while the operator takes the dump
    // container away and pours.
    Ended between_lots(const RunStep& done, const RunStep& next) {
        const bool go_on = next_lot(plan.lots[done.lot], plan.lots[next.lot]);
        // What the machine said meanwhile: the operator may have left remote mode.
        while (link.has_message()) {
            Message message;
            link.next(milliseconds(0), message);
            if (message == Message{StatusFrame{"Disconnect"}}) return machine_left();
        }
        if (!go_on) {
            observer.note("stopping before lot " + plan.lots[next.lot].lot + ": Disconnect");
            const bool confirmed = disconnect();
            RunResult ended = end_with(run_outcome::stopped, exit_code::problem);
            if (!confirmed) observer.problem("the machine did not confirm Disconnect");
            return ended;
        }
        return std::nullopt;
    }

    // More packets of the lot's last batch, as the observer asks (replicates that vary too
    // much), each round after a Reset, numbered on from the lot's last.
    Ended more_of_lot(const RunStep& done) {
        RunStep round = done;
        for (int more; (more = observer.more_packets(done, kept)) > 0;) {
            if (!link.send(command_frame("Reset"))) return line_lost();
            link.listen(between_messages);
            const std::size_t last = round.plan.batches.size() - 1;
            round.packets_before[last] += round.plan.batches[last].batch.packets;
            round.plan.batches = {round.plan.batches[last]};
            round.plan.batches[0].batch.packets = more;
            round.plan_batch = {round.plan_batch[last]};
            round.packets_before = {round.packets_before[last]};
            round.parameters.batches = {round.plan.batches[0].batch};
            extra_rounds.push_back(std::make_unique<RunStep>(round));
            observer.note("lot " + plan.lots[done.lot].lot + ": " + std::to_string(more) +
                          " more packets");
            if (Ended ended = count_lot(*extra_rounds.back())) return *ended;
            round = *extra_rounds.back();
        }
        return std::nullopt;
    }

    bool next_lot(const PlannedLot& done, const PlannedLot& next) {
        if (settings.ask_between_lots) return observer.next_lot(done, next);
        observer.note("lot " + shown_text(done.lot) + " done; lot " + shown_text(next.lot) +
                      " follows");
        return true;
    }

    Ended count_lot(const RunStep& lot) {
        step = &lot;
        tracker = std::make_unique<RunTracker>(lot.plan);
        counted = hinted = false;
        const Parameters& p = lot.parameters;
        observer.note("lot " + plan.lots[lot.lot].lot + ": " + std::to_string(p.batches.size()) +
                      (p.batches.size() == 1 ? " batch" : " batches") +
                      (p.seed_type.empty() ? "" : ", " + p.seed_type) + ", speed " +
                      std::to_string(p.speed));
        observer.lot_started(lot, plan);
        if (!link.send(parameter_frame(p))) return line_lost();
        last_heard = started = last_silence_note = Link::Clock::now();
        for (;;) {
            Message message;
            const bool weighing = weigher && weigher->out_waiting();
            switch (link.next(milliseconds(weighing ? 20 : 200), message)) {
                case Link::Wait::message:
                    last_heard = Link::Clock::now();
                    take(message);
                    if (write_failed) return record_lost();
                    if (tracker->complete()) return finish_weighing();
                    if (!tracker->ended_by().empty()) return machine_ended();
                    if (tracker->stranded()) return stranded();
                    break;
                case Link::Wait::timed_out:
                    if (Ended ended = quiet()) return ended;
                    break;
                case Link::Wait::lost:
                    return line_lost();
                case Link::Wait::interrupted:
                    return stopped_by_user();
            }
            look_at_pan();
        }
    }

    Ended quiet() {
        const auto now = Link::Clock::now();
        if (now - last_heard > settings.idle_limit) return idle();
        if (now - last_heard >= silence_note && now - last_silence_note >= silence_note) {
            last_silence_note = now;
            const auto silent = std::chrono::duration_cast<std::chrono::seconds>(now - last_heard);
            observer.note("nothing from the machine for " + std::to_string(silent.count() / 60) +
                          " min; the run is given up after " + seconds_text(settings.idle_limit) +
                          " (--idle-timeout)");
        }
        if (!counted && !hinted && now - started > quiet_start) {
            hinted = true;
            observer.note("nothing counted " + std::to_string(quiet_start.count()) +
                          " s after Start: are seeds loaded, and is the machine counting? (a "
                          "parameter frame it refuses is said only on its console)");
        }
        observer.progress(*tracker, WallClock::now());
        return std::nullopt;
    }

    void take(const Message& message) {
        const auto now = WallClock::now();
        if (std::holds_alternative<CountFrame>(message)) counted = true;
        if (weigher) weigher->heard(message);
        std::vector<PacketRecord> done;
        const long ignored = tracker->ignored_counts();
        tracker->take(message, now, done);
        if (ignored == 0 && tracker->ignored_counts() > 0)
            observer.note(
                "warning: the machine reported a count for a packet the plan does not "
                "have; such counts are left out");
        keep(done, now);
        if (const auto* status = std::get_if<StatusFrame>(&message)) {
            if (status->word == "Stop") observer.note("the operator stopped the feed");
            if (status->word == "Start") observer.note("the operator started the feed");
        }
        observer.progress(*tracker, now);
    }

    // Into the plan's numbering: the batch's number in the plan, the packet's place after
    // those an earlier run kept.
    PacketRecord in_plan(PacketRecord record) const {
        const auto local = static_cast<std::size_t>(record.batch - 1);
        record.batch = static_cast<int>(step->plan_batch[local]) + 1;
        record.packet += step->packets_before[local];
        return record;
    }

    // The ledger first, then the files: a file never holds a packet the ledger does not. Once
    // a record could not be kept, nothing more is written, so that the ledger and the files
    // end together; each packet the machine reports after that is named as not recorded.
    void keep(const std::vector<PacketRecord>& done, WallClock::time_point now) {
        for (const PacketRecord& local : done) {
            PacketRecord record = in_plan(local);
            if (write_failed) {
                observer.problem("not recorded: " + packet_text(record));
                continue;
            }
            if (auto note = tagger.tag(record); !note.empty()) observer.note(note);
            std::string error = ledger.add(record);
            tell_ledger_news();
            if (error.empty() && weigher && weigher->wanted(record))
                weigher->recorded(record, ledger.last_packet());
            if (error.empty() && !records.write(record))
                error = "cannot write the record of " + packet_text(record) +
                        " (disk full?); the ledger holds it";
            if (!error.empty()) {
                write_failed = true;
                observer.problem(error);
                if (error.find("the ledger holds it") == std::string::npos)
                    observer.problem("not recorded: " + packet_text(record));
                else
                    kept.push_back(record);
                continue;
            }
            kept.push_back(record);
            observer.packet(record, static_cast<std::size_t>(local.batch - 1), *tracker, now);
        }
    }

    // The ledger going away and coming back, on the run's notes and its live line.
    void tell_ledger_news() {
        const std::string news = ledger.news();
        for (std::size_t at = 0; at < news.size();) {
            const std::size_t end = std::min(news.find('\n', at), news.size());
            observer.note(news.substr(at, end - at));
            at = end + 1;
        }
        if (ledger.spooled() != spooled_shown) {
            spooled_shown = ledger.spooled();
            observer.ledger_away(spooled_shown, ledger.spool_path());
        }
    }

    static std::string packet_text(const PacketRecord& record) {
        return "lot " + shown_text(record.lot) + " batch " + std::to_string(record.batch) +
               " packet " + std::to_string(record.packet) + " (" + std::to_string(record.seeds) +
               " seeds, " + record.event + ")";
    }

    void cut_short(const std::string& event) {
        if (!tracker) return;
        std::vector<PacketRecord> done;
        const auto now = WallClock::now();
        tracker->cut_short(event, now, done);
        keep(done, now);
    }

    // Disconnect, once more when the machine did not confirm it within the time-out: a machine
    // that has just taken the handshake, or that is busy stopping its feed, may miss the first.
    // True once it confirmed: it is back at its mode menu, free for the next run.
    bool let_go() {
        if (disconnect()) return true;
        return link.line().failure().empty() && disconnect();
    }

    std::string not_let_go() const {
        return "the machine did not confirm Disconnect; to let it go, press E on its\nkeypad or "
               "run `seedhost send Disconnect --no-handshake --line " +
               link.line().name() + "`";
    }

    // Waits up to the line's time-out for the machine's own Disconnect, taking what comes
    // before it.
    bool disconnect() {
        if (!link.send(command_frame("Disconnect"))) return false;
        const auto until = Link::Clock::now() + settings.timeout;
        for (;;) {
            Message message;
            if (link.next_by(until, message) != Link::Wait::message) return false;
            if (message == Message{StatusFrame{"Disconnect"}}) return true;
            if (tracker) take(message);
        }
    }

    std::vector<std::string> lots_not_run() const {
        std::set<std::string> counted_lots;
        for (const PacketRecord& record : kept) counted_lots.insert(record.lot);
        std::vector<std::string> never;
        for (const PlannedLot& lot : plan.lots)
            if (!counted_lots.count(lot.lot)) never.push_back(lot.lot);
        return never;
    }

    RunResult end_with(const char* outcome, int code, std::string message = "") {
        observer.summary(kept, lots_not_run());
        if (auto error = ledger.end(outcome, plan, kept); !error.empty()) observer.problem(error);
        tell_ledger_news();
        if (ledger.id() != 0)
            observer.note("run " + std::to_string(ledger.id()) + " in the ledger");
        return {outcome, code, std::move(message)};
    }

    // A record that cannot be kept ends the run: the machine is stopped and let go.
    RunResult record_lost() {
        link.send(command_frame("Stop"));
        link.listen(between_messages);
        if (!let_go()) observer.problem(not_let_go());
        return end_with(run_outcome::failed, exit_code::problem,
                        "the run was stopped because a packet's record could not be written");
    }

    RunResult finish() {
        observer.note("run complete: every packet of the plan counted");
        RunResult ended = end_with(run_outcome::complete, exit_code::done);
        if (!disconnect())
            observer.problem("the machine did not confirm Disconnect within " +
                             seconds_text(settings.timeout));
        return ended;
    }

    // The machine ended its list with packets it never reported full: what was counted for
    // them is recorded, and the run ends there rather than wait for frames that never come.
    RunResult stranded() {
        std::vector<PacketRecord> done;
        const auto now = WallClock::now();
        const int unreported = tracker->record_unreported("unreported", now, done);
        keep(done, now);
        observer.note("the machine ended lot " + shown_text(plan.lots[step->lot].lot) +
                      "'s list with " + std::to_string(unreported) +
                      " packets never reported full (they filled while one waited at the end "
                      "valve and may have fallen together): each recorded as unreported with its "
                      "last count");
        RunResult ended = end_with(run_outcome::failed, exit_code::problem,
                                   "the machine's list ended without reporting every packet full");
        disconnect();
        return ended;
    }

    RunResult machine_ended() {
        const std::string word = tracker->ended_by();
        observer.note(std::string("run ended: ") + ended_by_text(word));
        RunResult ended = end_with(run_outcome::stopped, exit_code::problem);
        // After a dump or reset the machine waits for Start again: let it go.
        if (word != "Disconnect") disconnect();
        return ended;
    }

    RunResult stopped_by_user() {
        observer.note("stopping: Stop, then Disconnect");
        link.send(command_frame("Stop"));
        // A second interruption gives up waiting for the machine's Disconnect.
        bool again = link.listen(between_messages) == Link::Wait::interrupted;
        while (link.has_message()) {
            Message message;
            link.next(milliseconds(0), message);
            take(message);
        }
        again = again || link.take_interrupt();
        const bool confirmed = !again && disconnect();
        cut_short("stopped");
        RunResult ended = end_with(run_outcome::stopped, exit_code::problem);
        if (!confirmed) observer.problem(not_let_go());
        return ended;
    }

    // A machine silent this long may still hear: it is stopped and let go, so that it does
    // not stay in a run nobody follows.
    RunResult idle() {
        cut_short("stopped");
        RunResult ended =
            end_with(run_outcome::failed, exit_code::no_connection,
                     "nothing from the machine for " + seconds_text(settings.idle_limit) + " on " +
                         link.line().name() + ":\nrun given up (--idle-timeout)");
        link.send(command_frame("Stop"));
        link.listen(between_messages);
        if (!disconnect()) observer.problem(not_let_go());
        return ended;
    }

    RunResult line_lost() {
        cut_short("stopped");
        return end_with(run_outcome::failed, exit_code::no_connection,
                        "lost the line " + link.line().name() + ":\n" + link.line().failure());
    }
};

RunEngine::RunEngine(Link& link, EngineSettings settings, Plan plan, std::vector<RunStep> steps,
                     RecordWriter& records, RunLedger& ledger, RunObserver& observer,
                     std::vector<PacketRecord> earlier)
    : state_(std::make_unique<State>(link, std::move(settings), std::move(plan), std::move(steps),
                                     records, ledger, observer, std::move(earlier))) {}

RunEngine::~RunEngine() = default;

RunResult RunEngine::go() {
    return state_->go();
}

}  // namespace host
