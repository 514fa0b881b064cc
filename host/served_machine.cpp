/*
 * Drives one counting machine from a single worker thread and keeps the state the page is shown.
 * The calls made for the page only check that state under mutex_ and leave a job or a request; the
 * worker picks these up, talks over link_ and answers through notes. A plan goes from work() to
 * run_plan(), which enters it in the ledger and calls run_lot() lot by lot; what the machine says
 * there passes through a RunTracker into keep_packets(). Only the worker touches link_ and
 * connected_, so they need no lock, while remote_ is the copy that view() reads under mutex_.
 */
#include "host/served_machine.h"

#include <cmath>

#include "host/live_view.h"

namespace host {

namespace {

using std::chrono::milliseconds;
using Json = nlohmann::json;

// How many of the last packets and notes the page is shown.
constexpr std::size_t packets_shown = 12;
constexpr std::size_t notes_shown = 6;
// The machine takes one message at a time: give it this long to take one before the next.
constexpr milliseconds between_messages{400};
// A lot that hears nothing from the machine this long is given up.
constexpr std::chrono::minutes idle_limit{10};
// The longest single wait for a message in the worker's loops, so quit_ and new requests are
// looked at about five times a second.
constexpr milliseconds turn{200};

// Indexed by the value of Activity without a range check, so the names must stay in the order of
// that enum.
const char* activity_name(int activity) {
    static const char* const names[] = {"idle", "counting", "between lots", "stopping"};
    return names[activity];
}

// The batch number is already the plan's here, because keep_packets() adds the lot's offset before
// calling this.
Json packet_json(const PacketRecord& record) {
    return {{"time", iso_time(record.time)}, {"lot", record.lot},
            {"batch", record.batch},         {"packet", record.packet},
            {"seeds", record.seeds},         {"target", record.target},
            {"event", record.event},         {"packet_id", record.packet_id}};
}

// Any word other than Dump and Reset gets the last text, so a new way for a lot to end needs its
// own line here.
const char* ended_by_text(const std::string& word) {
    if (word == "Dump") return "the machine dumped the lot (key 3 or a Dump command)";
    if (word == "Reset") return "the operator reset the run (key 8)";
    return "the operator left remote mode (key E)";
}

}  // namespace

// Groups neighbouring batches of the same lot, comparing with the last group only. Batches A, A, B
// give {A, 0, 2} and {B, 2, 1}; A, B, A gives three groups, so the order of pouring is kept and a
// name can occur twice.
std::vector<PlanLot> lots_of(const Plan& plan) {
    std::vector<PlanLot> lots;
    for (std::size_t i = 0; i < plan.batches.size(); ++i) {
        if (lots.empty() || lots.back().lot != plan.batches[i].lot)
            lots.push_back({plan.batches[i].lot, i, 0});
        ++lots.back().count;
    }
    return lots;
}

ServedMachine::ServedMachine(Config config, SharedLedger& ledger, EventHub& hub)
    : config_(std::move(config)), ledger_(ledger), hub_(hub) {
    // Started in the body, when the members are already constructed, since work() uses them at
    // once.
    thread_ = std::thread([this] { work(); });
}

// A std::thread still joinable when destroyed ends the program, so the worker is joined first.
ServedMachine::~ServedMachine() {
    shut_down();
}

// Can be called again, as the destructor does: joinable() is false the second time. A lot being
// counted is stopped and disconnected by run_lot() before the join returns.
void ServedMachine::shut_down() {
    quit_ = true;
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// Builds the whole answer under one lock, so its parts belong to the same moment. Packets come
// newest first, notes oldest first.
Json ServedMachine::view() const {
    std::lock_guard lock(mutex_);
    Json view = {{"name", config_.name},
                 {"line", config_.line},
                 {"line_open", line_open_},
                 {"remote", remote_},
                 {"activity", activity_name(static_cast<int>(activity_))},
                 {"problem", problem_},
                 {"asking_lot", asking_lot_},
                 {"run", run_view_},
                 {"packets", Json::array()},
                 {"notes", Json::array()}};
    for (const Json& packet : packets_) view["packets"].push_back(packet);
    for (const std::string& text : notes_) view["notes"].push_back(text);
    return view;
}

// Returns an empty string when the job was taken, else the reason to show. It only leaves the job
// for the worker, so a later refusal, such as one by the ledger, appears as a note and not here.
std::string ServedMachine::start_plan(PlanJob job) {
    if (job.plan.batches.empty()) return "the plan has no batches";
    {
        std::lock_guard lock(mutex_);
        if (!line_open_)
            return config_.name + " is not connected" + (problem_.empty() ? "" : ": " + problem_);
        if (activity_ != Activity::idle || job_) return config_.name + " is busy with a plan";
        job_ = std::move(job);
    }
    wake_.notify_all();
    return "";
}

// The word must match exactly, capitals included. An empty answer means queued, not sent: whether
// the machine got it is told by a later note.
std::string ServedMachine::command(const std::string& word) {
    static const char* const allowed[] = {"Start", "Stop", "Zero", "Dump", "Reset"};
    bool known = false;
    for (const char* name : allowed) known = known || word == name;
    if (!known)
        return "unknown command \"" + word.substr(0, 20) + "\": Start, Stop, Zero, Dump or Reset";
    {
        std::lock_guard lock(mutex_);
        if (!line_open_) return config_.name + " is not connected";
        requests_.push_back({Request::Kind::command, word});
    }
    wake_.notify_all();
    return "";
}

// An empty `typed` accepts the lot being asked for without naming it; otherwise the name must
// match exactly. The same call also serves to try a lot again after the machine failed to answer.
std::string ServedMachine::next_lot(const std::string& typed) {
    {
        std::lock_guard lock(mutex_);
        if (activity_ != Activity::between_lots) return config_.name + " is not waiting for a lot";
        if (!typed.empty() && typed != asking_lot_)
            return "lot \"" + typed.substr(0, 60) + "\" is not the plan's next lot, " + asking_lot_;
        requests_.push_back({Request::Kind::next_lot, typed});
    }
    wake_.notify_all();
    return "";
}

// Takes effect where the worker happens to be: run_lot() sends Stop and Disconnect, while
// wait_for_next_lot() simply returns false.
std::string ServedMachine::end_plan() {
    {
        std::lock_guard lock(mutex_);
        if (activity_ == Activity::idle && !job_) return config_.name + " is running no plan";
        requests_.push_back({Request::Kind::end_plan, {}});
    }
    wake_.notify_all();
    return "";
}

// Gives the oldest request, or nothing at once. The lock is released before the caller acts on it,
// as serving a request can wait for the machine and writes notes, which lock mutex_ themselves.
std::optional<ServedMachine::Request> ServedMachine::take_request() {
    std::lock_guard lock(mutex_);
    if (requests_.empty()) return std::nullopt;
    Request request = std::move(requests_.front());
    requests_.pop_front();
    return request;
}

// Locks mutex_ itself, so it must be called without holding it.
void ServedMachine::note(const std::string& text) {
    {
        std::lock_guard lock(mutex_);
        // Cuts the time of day out of the ISO time: from 2024-05-01T09:30:00, eight characters at
        // position 11 are 09:30:00.
        notes_.push_back(iso_time(WallClock::now()).substr(11, 8) + " " + text);
        while (notes_.size() > notes_shown) notes_.pop_front();
    }
    changed();
}

void ServedMachine::work() {
    while (!quit_) {
        // drop_line() leaves link_ null, so a line lost anywhere is opened again on the next
        // round.
        if (!link_ && !open_line()) {
            std::unique_lock lock(mutex_);
            // The condition looks at quit_ alone, so a notify for a new request does not shorten
            // the pause. The lock is given up while waiting, which lets view() go on, and is held
            // again for the clearing below.
            wake_.wait_for(lock, config_.reopen_every, [&] { return quit_.load(); });
            // Requests for a machine that is not there are answered by its state, not kept.
            requests_.clear();
            job_.reset();
            continue;
        }
        std::optional<PlanJob> job;
        {
            // The job is taken out under the lock but run outside it, since a plan can last for
            // hours and view() needs the lock meanwhile.
            std::lock_guard lock(mutex_);
            job.swap(job_);
        }
        if (job)
            run_plan(std::move(*job));
        else
            idle_turn();
    }
    // Takes the machine out of remote mode before the program goes. Without a tracker, messages
    // arriving meanwhile are dropped.
    if (link_ && connected_) disconnect(nullptr, 0, 0, 0);
}

bool ServedMachine::open_line() {
    std::string error;
    auto line = Line::open(config_.line, error);
    if (!line) {
        std::lock_guard lock(mutex_);
        // The line is tried again and again, so the page is told only when the reason differs from
        // the last one.
        const bool news = problem_ != error;
        problem_ = error;
        line_open_ = false;
        if (news) hub_.changed();
        return false;
    }
    link_ = std::make_unique<Link>(std::move(line));
    // A new link has had no handshake, so the first command or lot must make one.
    connected_ = false;
    {
        std::lock_guard lock(mutex_);
        line_open_ = true;
        remote_ = false;
        problem_.clear();
    }
    note("line " + config_.line + " open");
    // A partial frame an earlier PC left on the line must not swallow our first message.
    link_->send_line_clear();
    return true;
}

// Leaves link_ null. That makes work() open the line again, and lets run_plan() and run_lot() tell
// a lost line from a machine that merely did not answer.
void ServedMachine::drop_line(const std::string& why) {
    link_.reset();
    connected_ = false;
    {
        std::lock_guard lock(mutex_);
        line_open_ = false;
        remote_ = false;
        problem_ = why;
    }
    note("lost the line: " + why);
}

// Between plans: what the machine says is shown, and the page's commands are sent.
void ServedMachine::idle_turn() {
    // Requests go before listening, one for each turn, so a queue of them is sent in order without
    // waiting for messages in between.
    if (auto request = take_request()) {
        serve_request(*request);
        return;
    }
    Message message;
    switch (link_->next(turn, message)) {
        case Link::Wait::message:
            if (message == Message{StatusFrame{"Disconnect"}}) {
                // The next command or lot will then make a new handshake through
                // ensure_connected().
                connected_ = false;
                {
                    std::lock_guard lock(mutex_);
                    remote_ = false;
                }
                note("the machine left remote mode");
            } else if (!std::holds_alternative<CountFrame>(message)) {
                note("the machine says " + describe(message));
            }
            break;
        case Link::Wait::lost:
            drop_line(link_->line().failure());
            break;
        default:
            break;
    }
}

// Makes the handshake only when there is something to send. The page already has its answer by
// now, so a failure is told as a note, and the request is dropped, not tried again.
void ServedMachine::serve_request(const Request& request) {
    if (request.kind != Request::Kind::command) return;  // no plan to go on with or to end
    std::string why;
    if (!ensure_connected(why)) {
        note(request.text + " not sent: " + why);
        return;
    }
    if (!link_->send(command_frame(request.text))) {
        drop_line(link_->line().failure());
        return;
    }
    note("sent " + request.text);
}

// Has two kinds of false: after a time-out link_ is still there and the caller may try again,
// after a lost line link_ is null. `why` is filled in both cases.
bool ServedMachine::ensure_connected(std::string& why) {
    if (connected_) return true;
    const Link::Wait wait = link_->handshake(config_.timeout);
    if (wait == Link::Wait::message) {
        connected_ = true;
        {
            std::lock_guard lock(mutex_);
            remote_ = true;
        }
        note("connected in remote mode");
        return true;
    }
    if (wait == Link::Wait::lost) {
        why = link_->line().failure();
        drop_line(why);
        return false;
    }
    why = link_->handshake_timed_out(config_.timeout);
    return false;
}

// Enters the run and all its lots in the ledger before anything is sent, so a plan the ledger
// refuses never starts the machine. Then the lots are run in order until one does not complete,
// and the outcome is written to the ledger and the page.
void ServedMachine::run_plan(PlanJob job) {
    const std::vector<PlanLot> lots = lots_of(job.plan);
    std::int64_t run_id = 0;
    std::vector<std::int64_t> lot_rows;
    try {
        // Held over the run and its lots together, so nothing else using the shared ledger under
        // this mutex comes in between.
        std::lock_guard lock(ledger_.mutex);
        LedgerRun run;
        run.started = WallClock::now();
        run.line = config_.line;
        run.plan_file = job.name;
        run.machine = config_.name;
        run.parameters = Json{{"speed", job.speed},
                              {"seed_type", job.plan.seed_type},
                              {"between_lots", job.ask_between_lots ? "ask" : "go"}}
                             .dump();
        run_id = ledger_.ledger.begin_run(run);
        for (std::size_t i = 0; i < lots.size(); ++i) {
            LedgerLot lot;
            lot.run = run_id;
            lot.position = static_cast<int>(i + 1);
            lot.lot = lots[i].lot;
            lot.seed_type = job.plan.seed_type;
            lot.speed = job.speed;
            // lot_rows[i] is the ledger's row for lots[i]; both are used with the same index
            // below.
            lot_rows.push_back(ledger_.ledger.add_lot(lot));
        }
    } catch (const std::exception& error) {
        note(std::string("plan not started: the ledger refused it: ") + error.what());
        return;
    }
    {
        std::lock_guard lock(mutex_);
        packets_.clear();
        run_view_ = {{"id", run_id}, {"plan", job.name}, {"lots", Json::array()}};
        for (const PlanLot& lot : lots)
            run_view_["lots"].push_back({{"lot", lot.lot}, {"state", lot_state::pending}});
    }
    note("plan " + job.name + " started: " + std::to_string(lots.size()) +
         (lots.size() == 1 ? " lot" : " lots"));
    std::string outcome = run_outcome::complete;
    // Goes on only while the outcome is still complete, so the lots after a stopped or failed one
    // stay pending on the page.
    for (std::size_t i = 0; i < lots.size() && outcome == run_outcome::complete; ++i) {
        // The first lot is never asked for. Without ask_between_lots the later ones follow
        // directly too.
        if (i > 0 && job.ask_between_lots && !wait_for_next_lot(lots[i].lot)) {
            outcome = run_outcome::stopped;
            break;
        }
        {
            std::lock_guard lock(mutex_);
            run_view_["lot_index"] = i;
            activity_ = Activity::counting;
        }
        LotEnd end = LotEnd::not_started;
        // Only an unanswered handshake leads round again: the page is asked for the same lot, and
        // Next tries it once more.
        while (end == LotEnd::not_started) {
            end = run_lot(job, lots[i], run_id, lot_rows[i]);
            // The machine did not answer: the operator puts it in remote mode and says so.
            if (end == LotEnd::not_started && (!link_ || !wait_for_next_lot(lots[i].lot))) {
                end = LotEnd::stopped;
                break;
            }
        }
        // A failed lot is stored as stopped; the difference is kept only in the outcome of the
        // run.
        const char* state = end == LotEnd::complete ? lot_state::done : lot_state::stopped;
        {
            // note() below locks mutex_ while this lock is held. The order is therefore ledger
            // first, then mutex_; taking the ledger's lock while holding mutex_ could deadlock.
            std::lock_guard ledger_lock(ledger_.mutex);
            try {
                ledger_.ledger.set_lot_state(lot_rows[i], state);
            } catch (const std::exception& error) {
                note(std::string("the ledger refused the lot's state: ") + error.what());
            }
        }
        {
            std::lock_guard lock(mutex_);
            run_view_["lots"][i]["state"] = state;
        }
        if (end == LotEnd::stopped) outcome = run_outcome::stopped;
        if (end == LotEnd::failed) outcome = run_outcome::failed;
    }
    // A refusal here is only noted, so the machine still becomes idle below and can take another
    // plan.
    try {
        std::lock_guard lock(ledger_.mutex);
        ledger_.ledger.end_run(run_id, outcome, WallClock::now());
    } catch (const std::exception& error) {
        note(std::string("the ledger refused the run's end: ") + error.what());
    }
    {
        std::lock_guard lock(mutex_);
        activity_ = Activity::idle;
        asking_lot_.clear();
        run_view_["outcome"] = outcome;
        // Requests left over from this plan must not reach the machine once it is idle.
        requests_.clear();
    }
    note(outcome == run_outcome::complete ? "run complete: every packet of the plan counted"
                                          : "run " + outcome);
}

// Waits for the page to say that `lot` is in the hopper; false when the plan is ended there
// (or the program ends, or the line drops).
bool ServedMachine::wait_for_next_lot(const std::string& lot) {
    {
        // next_lot() accepts only in this activity and compares with asking_lot_, so both are set
        // under one lock.
        std::lock_guard lock(mutex_);
        activity_ = Activity::between_lots;
        asking_lot_ = lot;
    }
    note("clean out, pour lot " + lot + " and put the machine in remote mode, then Next");
    for (;;) {
        if (quit_) return false;
        if (auto request = take_request()) {
            if (request->kind == Request::Kind::next_lot) break;
            if (request->kind == Request::Kind::end_plan) return false;
            serve_request(*request);
            continue;
        }
        Message message;
        if (link_->next(turn, message) == Link::Wait::lost) {
            drop_line(link_->line().failure());
            return false;
        }
        if (message == Message{StatusFrame{"Disconnect"}}) connected_ = false;
    }
    {
        // From here next_lot() refuses again, until the next lot is asked for.
        std::lock_guard lock(mutex_);
        asking_lot_.clear();
        activity_ = Activity::counting;
    }
    return true;
}

// Gives not_started only when the handshake timed out, with nothing of the lot sent, so run_plan()
// can call it again for the same lot.
ServedMachine::LotEnd ServedMachine::run_lot(const PlanJob& job, const PlanLot& lot,
                                             std::int64_t run_id, std::int64_t lot_row) {
    std::string why;
    if (!ensure_connected(why)) {
        note("lot " + lot.lot + " not started: " + why);
        return link_ ? LotEnd::not_started : LotEnd::failed;
    }
    // The lot's own part of the plan: with first 2 and count 3 it holds the plan's batches 2, 3
    // and 4 as 0, 1 and 2. The tracker sees only these, hence the offset passed on below.
    Plan plan;
    plan.seed_type = job.plan.seed_type;
    for (std::size_t i = 0; i < lot.count; ++i)
        plan.batches.push_back(job.plan.batches[lot.first + i]);
    Parameters parameters;
    parameters.seed_type = plan.seed_type;
    for (const PlannedBatch& planned : plan.batches) parameters.batches.push_back(planned.batch);
    parameters.speed = job.speed;
    // The frame that carries the batches also carries Start, so no separate command follows it.
    parameters.command = "Start";
    // Checked before sending. A lot refused here counts as stopped, which ends the plan too.
    if (auto error = check_parameters(parameters); !error.empty()) {
        note("lot " + lot.lot + " not sent: " + error);
        return LotEnd::stopped;
    }
    {
        std::lock_guard ledger_lock(ledger_.mutex);
        try {
            ledger_.ledger.set_lot_state(lot_row, lot_state::running);
        } catch (const std::exception&) {
        }
    }
    {
        std::lock_guard lock(mutex_);
        // Only the first pending entry of that name is marked: in a plan A, B, A the second A must
        // stay pending while the first is counted.
        for (Json& shown : run_view_["lots"])
            if (shown["lot"] == lot.lot && shown["state"] == lot_state::pending) {
                shown["state"] = lot_state::running;
                break;
            }
    }
    if (!link_->send(parameter_frame(parameters))) {
        drop_line(link_->line().failure());
        return LotEnd::failed;
    }
    note("lot " + lot.lot + ": " + std::to_string(plan.batches.size()) +
         (plan.batches.size() == 1 ? " batch, speed " : " batches, speed ") +
         std::to_string(job.speed));
    // The plan is moved into the tracker, so `plan` must not be used after this; tracker.plan()
    // has it.
    RunTracker tracker(std::move(plan));
    const std::size_t offset = lot.first;
    auto last_heard = Link::Clock::now();
    // Has the tracker close what is unfinished under the given event, and keeps the records that
    // result.
    auto cut_short = [&](const std::string& event) {
        std::vector<PacketRecord> done;
        tracker.cut_short(event, WallClock::now(), done);
        keep_packets(done, offset, run_id, lot_row);
    };
    show_progress(tracker, offset, job);
    for (;;) {
        // The end of the program and the page's end_plan take the same way out, through Stop and
        // Disconnect.
        bool ending = quit_.load();
        if (auto request = take_request()) {
            if (request->kind == Request::Kind::end_plan) ending = true;
            // A next_lot request arriving here matches neither test and is dropped.
            if (request->kind == Request::Kind::command) {
                if (!link_->send(command_frame(request->text))) {
                    cut_short("stopped");
                    drop_line(link_->line().failure());
                    return LotEnd::failed;
                }
                note("sent " + request->text);
            }
        }
        if (ending) {
            {
                std::lock_guard lock(mutex_);
                activity_ = Activity::stopping;
            }
            note("stopping: Stop, then Disconnect");
            link_->send(command_frame("Stop"));
            link_->listen(between_messages);
            // Takes what has already arrived, without waiting, so packets filled before the Stop
            // took hold are recorded before Disconnect is sent.
            while (link_->has_message()) {
                Message message;
                link_->next(milliseconds(0), message);
                std::vector<PacketRecord> done;
                tracker.take(message, WallClock::now(), done);
                keep_packets(done, offset, run_id, lot_row);
            }
            disconnect(&tracker, offset, run_id, lot_row);
            // Comes after the Disconnect, because messages taken up to then can still add to the
            // unfinished packet.
            cut_short("stopped");
            return LotEnd::stopped;
        }
        Message message;
        switch (link_->next(turn, message)) {
            case Link::Wait::message: {
                last_heard = Link::Clock::now();
                std::vector<PacketRecord> done;
                tracker.take(message, WallClock::now(), done);
                keep_packets(done, offset, run_id, lot_row);
                if (const auto* status = std::get_if<StatusFrame>(&message)) {
                    if (status->word == "Stop") note("the feed stopped");
                    if (status->word == "Start") note("the feed started");
                }
                // Tested before ended_by(), so a lot whose packets are all full counts as complete
                // even if an ending was seen as well.
                if (tracker.complete()) {
                    show_progress(tracker, offset, job);
                    note("lot " + lot.lot + " complete");
                    // An unconfirmed Disconnect is only noted, since the lot's packets are kept by
                    // then.
                    if (!disconnect(&tracker, offset, run_id, lot_row))
                        note("the machine did not confirm Disconnect");
                    return LotEnd::complete;
                }
                if (!tracker.ended_by().empty()) {
                    const std::string word = tracker.ended_by();
                    note(std::string("lot ended: ") + ended_by_text(word));
                    // After its own Disconnect the machine has left already; after Dump or Reset
                    // it still has to be told.
                    if (word == "Disconnect")
                        connected_ = false;
                    else
                        disconnect(&tracker, offset, run_id, lot_row);
                    return LotEnd::stopped;
                }
                show_progress(tracker, offset, job);
                break;
            }
            case Link::Wait::timed_out:
                // Any message starts the time anew, so only silence counts, also while the feed is
                // stopped. The note below spells out the 10 minutes and must change along with
                // idle_limit.
                if (Link::Clock::now() - last_heard > idle_limit) {
                    cut_short("stopped");
                    link_->send(command_frame("Stop"));
                    note("nothing from the machine for 10 minutes: lot given up");
                    return LotEnd::failed;
                }
                show_progress(tracker, offset, job);
                break;
            // An interrupted wait is handled as a lost line: link_ is dropped and work() opens it
            // again.
            case Link::Wait::lost:
            case Link::Wait::interrupted:
                cut_short("stopped");
                drop_line(link_->line().failure());
                return LotEnd::failed;
        }
    }
}

// Waits up to the time-out for the machine's own Disconnect, taking what comes before it.
bool ServedMachine::disconnect(RunTracker* tracker, std::size_t batch_offset, std::int64_t run_id,
                               std::int64_t lot_row) {
    // Cleared before sending, so a new handshake is made next time even if the send fails or no
    // answer comes.
    connected_ = false;
    {
        std::lock_guard lock(mutex_);
        remote_ = false;
    }
    if (!link_->send(command_frame("Disconnect"))) return false;
    // One deadline for the whole wait, so a machine that keeps sending counts cannot stretch it.
    const auto until = Link::Clock::now() + config_.timeout;
    for (;;) {
        Message message;
        if (link_->next_by(until, message) != Link::Wait::message) return false;
        if (message == Message{StatusFrame{"Disconnect"}}) return true;
        if (!tracker) continue;
        std::vector<PacketRecord> done;
        tracker->take(message, WallClock::now(), done);
        keep_packets(done, batch_offset, run_id, lot_row);
    }
}

// Changes the batch numbers in place, so each vector may be passed only once. A packet the ledger
// refuses is noted and still shown on the page, and the run goes on.
void ServedMachine::keep_packets(std::vector<PacketRecord>& done, std::size_t batch_offset,
                                 std::int64_t run_id, std::int64_t lot_row) {
    for (PacketRecord& record : done) {
        // The tracker counts the lot's own batches; the record counts the plan's.
        record.batch += static_cast<int>(batch_offset);
        try {
            // Released at the end of the try block, before note() or the block below locks mutex_.
            std::lock_guard lock(ledger_.mutex);
            ledger_.ledger.add_packet(run_id, lot_row, record);
        } catch (const std::exception& error) {
            note(std::string("the ledger refused a packet: ") + error.what());
        }
        {
            std::lock_guard lock(mutex_);
            packets_.push_front(packet_json(record));
            while (packets_.size() > packets_shown) packets_.pop_back();
        }
        changed();
    }
}

void ServedMachine::show_progress(const RunTracker& tracker, std::size_t batch_offset,
                                  const PlanJob& job) {
    const auto now = WallClock::now();
    const Plan& plan = tracker.plan();
    // Once every batch is full next_batch() can lie past the end, so it is held at the last one: 3
    // for three batches becomes 2. A lot has at least one batch, so the subtraction does not wrap.
    const std::size_t index = std::min(tracker.next_batch(), plan.batches.size() - 1);
    const PlannedBatch& planned = plan.batches[index];
    const RunTracker::BatchProgress& progress = tracker.progress()[index];
    // With 4 of 10 packets full the page shows packet 5 being filled; with all 10 full it stays at
    // 10 with nothing filling.
    const bool done = progress.full >= planned.batch.packets;
    Json shown = {{"lot", planned.lot},
                  {"batch", batch_offset + index + 1},
                  {"batches", job.plan.batches.size()},
                  {"packet", done ? progress.full : progress.full + 1},
                  {"packets", planned.batch.packets},
                  {"filling", done ? 0 : tracker.filling_count()},
                  {"target", planned.batch.seeds},
                  {"feed_stopped", tracker.feed_stopped()},
                  {"line", LiveView::batch_line(tracker, index, now)}};
    if (progress.began && progress.full > 0) {
        // A finished batch is timed to its last full packet, so its rate no longer sinks as time
        // passes.
        const auto until = done && progress.last_full ? *progress.last_full : now;
        const double minutes = std::chrono::duration<double>(until - *progress.began).count() / 60;
        if (minutes > 0) {
            // 5 packets in 2 minutes make 2.5 a minute, and the 15 left of 20 then take 15 / 2.5 *
            // 60 = 360 seconds. The tests above keep both divisors above zero.
            const double rate = progress.full / minutes;
            shown["per_minute"] = std::round(rate * 10) / 10;
            shown["left"] = duration_text(std::chrono::seconds(
                std::lround((planned.batch.packets - progress.full) / rate * 60)));
        }
    }
    bool news;
    {
        std::lock_guard lock(mutex_);
        // This runs about every turn, so the page is told only when something it shows has
        // changed.
        news = run_view_["now"] != shown;
        run_view_["now"] = shown;
    }
    if (news) changed();
}

}  // namespace host
