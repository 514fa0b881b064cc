#include "host/serve/served_machine.h"

#include <algorithm>
#include <cmath>

#include "host/run/live_view.h"
#include "host/run/version.h"
#include "host/store/json_text.h"

namespace host {

namespace {

using std::chrono::milliseconds;
using Json = nlohmann::json;

// How many of the last packets and notes the page is shown.
constexpr std::size_t packets_shown = 12;
constexpr std::size_t notes_shown = 6;
constexpr milliseconds turn{200};

const char* activity_name(int activity) {
    static const char* const names[] = {"idle", "counting", "between lots"};
    return names[activity];
}

Json packet_json(const PacketRecord& record) {
    return {{"time", iso_time(record.time)}, {"lot", record.lot},
            {"batch", record.batch},         {"packet", record.packet},
            {"seeds", record.seeds},         {"target", record.target},
            {"event", record.event},         {"packet_id", record.packet_id}};
}

// The page shows a message in one line: the breaks that keep it within a terminal's 80
// columns become spaces.
std::string one_line(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

}  // namespace

ServedMachine::ServedMachine(Config config, std::string ledger_path, SharedLedger& ledger,
                             EventHub& hub)
    : config_(std::move(config)), ledger_path_(std::move(ledger_path)), ledger_(ledger), hub_(hub) {
    thread_ = std::thread([this] { work(); });
}

ServedMachine::~ServedMachine() {
    shut_down();
}

void ServedMachine::shut_down() {
    quit_ = true;
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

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

std::string ServedMachine::start_plan(PlanJob job) {
    if (job.plan.batches.empty()) return "the plan has no batches";
    {
        std::lock_guard lock(mutex_);
        if (!line_open_)
            return config_.name + " is not connected" + (problem_.empty() ? "" : ": " + problem_);
        if (activity_ != Activity::idle || job_ || starting_)
            return config_.name + " is busy with a plan";
        job_ = std::move(job);
        starting_ = true;
        refused_.reset();
    }
    wake_.notify_all();
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return quit_ || refused_; });
    starting_ = false;
    return refused_ ? *refused_ : config_.name + " is shutting down";
}

void ServedMachine::answer_start(const std::string& refused) {
    {
        std::lock_guard lock(mutex_);
        refused_ = refused;
    }
    wake_.notify_all();
}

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

std::string ServedMachine::end_plan() {
    {
        std::lock_guard lock(mutex_);
        if (activity_ == Activity::idle && !job_ && !starting_)
            return config_.name + " is running no plan";
        requests_.push_back({Request::Kind::end_plan, {}});
    }
    wake_.notify_all();
    return "";
}

std::optional<ServedMachine::Request> ServedMachine::take_request() {
    std::lock_guard lock(mutex_);
    if (requests_.empty()) return std::nullopt;
    Request request = std::move(requests_.front());
    requests_.pop_front();
    return request;
}

void ServedMachine::note(const std::string& text) {
    {
        std::lock_guard lock(mutex_);
        notes_.push_back(iso_time(WallClock::now()).substr(11, 8) + " " + text);
        while (notes_.size() > notes_shown) notes_.pop_front();
    }
    changed();
}

void ServedMachine::work() {
    while (!quit_) {
        if (!link_ && !open_line()) {
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, config_.reopen_every, [&] { return quit_.load(); });
            // Requests for a machine that is not there are answered by its state, not kept.
            requests_.clear();
            if (job_) {
                job_.reset();
                refused_ =
                    config_.name + " is not connected" + (problem_.empty() ? "" : ": " + problem_);
                wake_.notify_all();
            }
            continue;
        }
        std::optional<PlanJob> job;
        {
            std::lock_guard lock(mutex_);
            job.swap(job_);
        }
        if (job)
            run_plan(std::move(*job));
        else
            idle_turn();
    }
    if (link_ && connected_) disconnect();
}

bool ServedMachine::open_line() {
    std::string error;
    auto line = Line::open(config_.line, error);
    if (!line) {
        std::lock_guard lock(mutex_);
        const bool news = problem_ != error;
        problem_ = error;
        line_open_ = false;
        if (news) hub_.changed();
        return false;
    }
    link_ = std::make_unique<Link>(std::move(line));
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
    if (auto request = take_request()) {
        serve_request(*request);
        return;
    }
    Message message;
    switch (link_->next(turn, message)) {
        case Link::Wait::message:
            if (message == Message{StatusFrame{"Disconnect"}}) {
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
    why = one_line(link_->handshake_timed_out(config_.timeout));
    return false;
}

void ServedMachine::disconnect() {
    connected_ = false;
    {
        std::lock_guard lock(mutex_);
        remote_ = false;
    }
    if (!link_->send(command_frame("Disconnect"))) return;
    const auto until = Link::Clock::now() + config_.timeout;
    Message message;
    while (link_->next_by(until, message) == Link::Wait::message)
        if (message == Message{StatusFrame{"Disconnect"}}) return;
}

void ServedMachine::run_plan(PlanJob job) {
    // The engine makes its own handshake: a machine this program connected for a command is
    // let go first.
    if (connected_) disconnect();
    EngineSettings settings;
    settings.speed = job.speed;
    settings.ask_between_lots = job.ask_between_lots;
    settings.timeout = config_.timeout;
    auto refuse = [&](const std::string& why) {
        note("plan " + job.name + " not started: " + one_line(why));
        answer_start(one_line(why));
    };
    std::vector<RunStep> steps;
    if (auto error = plan_steps(job.plan, settings, {}, steps); !error.empty())
        return refuse(error);
    std::unique_ptr<Ledger> ledger;
    try {
        ledger = std::make_unique<Ledger>(ledger_path_);
    } catch (const std::exception& error) {
        return refuse(error.what());
    }
    LedgerRun entry;
    entry.line = config_.line;
    entry.version = seedhost_version;
    entry.plan_file = job.name;
    entry.plan_sha256 = job.sha256;
    entry.parameters = json_text(Json{{"speed", job.speed},
                                      {"between_lots", job.ask_between_lots ? "ask" : "go"},
                                      {"from", "serve"}});
    entry.machine = config_.name;
    RunLedger run_ledger(ledger.get(), entry);
    RecordWriter records("", "", FileMode::create, job.plan.extra_columns);
    running_ = &job;
    run_ledger_ = &run_ledger;
    run_began_ = false;
    RunEngine engine(*link_, settings, job.plan, std::move(steps), records, run_ledger, *this);
    const RunResult result = engine.go();
    running_ = nullptr;
    run_ledger_ = nullptr;
    step_.reset();
    connected_ = false;
    if (!run_began_) {
        refuse(result.message);
    } else {
        if (!result.message.empty()) note(one_line(result.message));
        if (run_ledger.id() != 0) show_lot_states(run_ledger.id());
        std::lock_guard lock(mutex_);
        activity_ = Activity::idle;
        remote_ = false;
        asking_lot_.clear();
        run_view_["outcome"] = result.outcome;
        requests_.clear();
    }
    changed();
    if (link_->line().lost()) drop_line(link_->line().failure());
}

// The lots' states as the ledger holds them at the end of the run.
void ServedMachine::show_lot_states(std::int64_t run_id) {
    std::vector<LedgerLot> lots;
    {
        std::lock_guard lock(ledger_.mutex);
        lots = ledger_.ledger.lots(run_id);
    }
    std::lock_guard lock(mutex_);
    run_view_["lots"] = Json::array();
    for (const LedgerLot& lot : lots)
        run_view_["lots"].push_back({{"lot", lot.lot}, {"state", lot.state}});
}

void ServedMachine::started() {
    run_began_ = true;
    {
        std::lock_guard lock(mutex_);
        activity_ = Activity::counting;
        remote_ = true;  // the engine's handshake made
        packets_.clear();
        run_view_ = {{"id", nullptr}, {"plan", running_->name}, {"lots", Json::array()}};
        if (run_ledger_->id() != 0) run_view_["id"] = run_ledger_->id();
        for (const PlannedLot& lot : running_->plan.lots)
            run_view_["lots"].push_back({{"lot", lot.lot}, {"state", lot_state::pending}});
    }
    note("plan " + running_->name + ": " + std::to_string(running_->plan.lots.size()) +
         (running_->plan.lots.size() == 1 ? " lot" : " lots"));
    answer_start("");
}

void ServedMachine::problem(const std::string& text) {
    note(one_line(text));
}

void ServedMachine::lot_started(const RunStep& step, const Plan&) {
    step_ = step;
}

void ServedMachine::progress(const RunTracker& lot, WallClock::time_point now) {
    // The page's requests, between the engine's waits.
    while (auto request = take_request()) {
        if (request->kind == Request::Kind::end_plan) {
            link_->interrupt();  // the engine stops the run as on Ctrl-C
        } else if (request->kind == Request::Kind::command) {
            if (link_->send(command_frame(request->text))) note("sent " + request->text);
        }
    }
    const Plan& plan = lot.plan();
    if (plan.batches.empty() || !running_) return;
    const std::size_t index = std::min(lot.next_batch(), plan.batches.size() - 1);
    const PlannedBatch& planned = plan.batches[index];
    const RunTracker::BatchProgress& batch = lot.progress()[index];
    const bool done = batch.full >= planned.batch.packets;
    const std::size_t plan_batch =
        step_ && index < step_->plan_batch.size() ? step_->plan_batch[index] : index;
    const std::size_t lot_index = step_ ? step_->lot : 0;
    Json shown = {{"lot", planned.lot},
                  {"batch", plan_batch + 1},
                  {"batches", running_->plan.batches.size()},
                  {"packet", done ? batch.full : batch.full + 1},
                  {"packets", planned.batch.packets},
                  {"filling", done ? 0 : lot.filling_count()},
                  {"target", planned.batch.seeds},
                  {"feed_stopped", lot.feed_stopped()}};
    if (batch.began && batch.full > 0) {
        const auto until = done && batch.last_full ? *batch.last_full : now;
        const double minutes = std::chrono::duration<double>(until - *batch.began).count() / 60;
        if (minutes > 0) {
            const double rate = batch.full / minutes;
            shown["per_minute"] = std::round(rate * 10) / 10;
            shown["left"] = duration_text(std::chrono::seconds(
                std::lround((planned.batch.packets - batch.full) / rate * 60)));
        }
    }
    bool news;
    {
        std::lock_guard lock(mutex_);
        remote_ = true;  // the engine's handshake made
        if (run_ledger_ && run_ledger_->id() != 0) run_view_["id"] = run_ledger_->id();
        for (std::size_t i = 0; i < run_view_["lots"].size(); ++i) {
            Json& state = run_view_["lots"][i]["state"];
            if (i < lot_index && state == lot_state::running) state = lot_state::done;
            if (i == lot_index) state = lot_state::running;
        }
        news = run_view_["now"] != shown;
        run_view_["now"] = shown;
    }
    if (news) changed();
}

void ServedMachine::packet(const PacketRecord& record, std::size_t, const RunTracker&,
                           WallClock::time_point) {
    {
        std::lock_guard lock(mutex_);
        packets_.push_front(packet_json(record));
        while (packets_.size() > packets_shown) packets_.pop_back();
    }
    changed();
}

// Between lots: waits for the page to say that `next` is in the hopper; false when the plan
// is ended there (or the program ends).
bool ServedMachine::next_lot(const PlannedLot& done, const PlannedLot& next) {
    note("lot " + done.lot + " done; lot " + next.lot + " follows");
    if (!running_) return true;
    {
        std::lock_guard lock(mutex_);
        activity_ = Activity::between_lots;
        asking_lot_ = next.lot;
        for (Json& lot : run_view_["lots"])
            if (lot["lot"] == done.lot) lot["state"] = lot_state::done;
    }
    note("clean out, pour lot " + next.lot + ", then Next lot on the page");
    bool go_on = false;
    for (;;) {
        std::optional<Request> request;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return quit_ || !requests_.empty(); });
            if (quit_) break;
            request = std::move(requests_.front());
            requests_.pop_front();
        }
        if (request->kind == Request::Kind::next_lot) {
            go_on = true;
            break;
        }
        if (request->kind == Request::Kind::end_plan) break;
        if (link_->send(command_frame(request->text))) note("sent " + request->text);
    }
    {
        std::lock_guard lock(mutex_);
        asking_lot_.clear();
        activity_ = Activity::counting;
    }
    changed();
    return go_on;
}

void ServedMachine::summary(const std::vector<PacketRecord>& kept,
                            const std::vector<std::string>& lots_not_run) {
    long seeds = 0;
    for (const PacketRecord& record : kept) seeds += record.seeds;
    std::string text =
        std::to_string(kept.size()) + " packets, " + std::to_string(seeds) + " seeds recorded";
    if (!lots_not_run.empty()) {
        text += "; not run:";
        for (const std::string& lot : lots_not_run) text += " " + lot;
    }
    note(text);
}

}  // namespace host
