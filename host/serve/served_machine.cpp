#include "host/serve/served_machine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/run/live_view.h"
#include "host/run/version.h"
#include "host/store/json_text.h"
#include "host/store/shown_text.h"

namespace host {

namespace {

using std::chrono::milliseconds;
using Json = nlohmann::json;

// How many of the last packets and notes the page is shown.
constexpr std::size_t packets_shown = 12;
constexpr std::size_t notes_shown = 6;
constexpr milliseconds turn{200};
// A command's answer: what the machine says or does within this after it was sent.
constexpr milliseconds command_answer_time{1500};
// A count that has not moved for this long has stopped.
constexpr milliseconds count_still{800};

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

// The machine speaks 7-bit text: a byte beyond it, or a control byte, in what it is heard to
// say is a garbled frame, shown by its code.
std::string machine_words(const Message& message) {
    std::string shown;
    for (char c : describe(message)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f) {
            shown += c;
        } else {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02X", byte);
            shown += code;
        }
    }
    return shown;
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
                 {"asking_words", asking_words_},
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

std::string ServedMachine::command(const std::string& word, std::string& done) {
    static const char* const allowed[] = {"Start", "Stop", "Zero", "Dump", "Reset"};
    bool known = false;
    for (const char* name : allowed) known = known || word == name;
    if (!known)
        return "unknown command \"" + word.substr(0, 20) + "\": Start, Stop, Zero, Dump or Reset";
    return ask({Request::Kind::command, word}, done);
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

std::string ServedMachine::end_plan(std::string& done) {
    {
        std::lock_guard lock(mutex_);
        if (activity_ == Activity::idle && !job_ && !starting_)
            return config_.name + " is running no plan";
    }
    return ask({Request::Kind::end_plan, {}}, done);
}

std::string ServedMachine::ask(Request request, std::string& done) {
    const std::shared_ptr<Answer> answer = request.answer;
    std::unique_lock lock(mutex_);
    if (!line_open_) return config_.name + " is not connected";
    requests_.push_back(std::move(request));
    wake_.notify_all();
    // The worker answers within its waits on the machine: a handshake, Stop then Disconnect.
    const bool given = wake_.wait_for(lock, 3 * config_.timeout + std::chrono::seconds(5),
                                      [&] { return answer->given || quit_; });
    if (!given || !answer->given) return config_.name + " did not answer in time";
    if (!answer->taken) return answer->text;
    done = answer->text;
    return "";
}

void ServedMachine::answer(const Request& request, bool taken, const std::string& text) {
    {
        std::lock_guard lock(mutex_);
        request.answer->given = true;
        request.answer->taken = taken;
        request.answer->text = text;
    }
    wake_.notify_all();
}

void ServedMachine::answer_all(const std::string& why) {
    std::deque<Request> left;
    {
        std::lock_guard lock(mutex_);
        left.swap(requests_);
    }
    for (const Request& request : left) answer(request, false, why);
    if (sent_) answer(sent_->request, true, sent_->request.text + " sent; " + why);
    sent_.reset();
}

std::optional<ServedMachine::Request> ServedMachine::take_request() {
    std::lock_guard lock(mutex_);
    if (requests_.empty()) return std::nullopt;
    Request request = std::move(requests_.front());
    requests_.pop_front();
    return request;
}

void ServedMachine::note(const std::string& text) {
    if (lot_complete_ && running_) between_words_.push_back(text);
    {
        std::lock_guard lock(mutex_);
        // What a machine says may be garbled bytes: the page reads them by their codes.
        notes_.push_back(iso_time(WallClock::now()).substr(11, 8) + " " + readable_text(text));
        while (notes_.size() > notes_shown) notes_.pop_front();
    }
    changed();
}

void ServedMachine::work() {
    while (!quit_) {
        if (!link_ && !open_line()) {
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, config_.reopen_every, [&] { return quit_.load(); });
            // Requests for a machine that is not there are answered so, not kept.
            const std::string gone =
                config_.name + " is not connected" + (problem_.empty() ? "" : ": " + problem_);
            lock.unlock();
            answer_all(gone);
            lock.lock();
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
        // Nothing the machine says, nor a failure of ours on it, ends the server: the line
        // is let go and opened afresh.
        try {
            if (job)
                run_plan(std::move(*job));
            else
                idle_turn();
        } catch (const std::exception& failure) {
            if (link_) drop_line(std::string("seedhost failed on this machine: ") + failure.what());
        }
    }
    if (link_ && connected_) disconnect();
}

bool ServedMachine::open_line() {
    std::string error;
    auto line = Line::open(config_.line, error);
    if (!line) {
        std::lock_guard lock(mutex_);
        const bool news = problem_ != error;
        problem_ = readable_text(error);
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

// `why` is taken by value: it is most often the failure text of the line that goes here.
void ServedMachine::drop_line(std::string why) {
    link_.reset();
    connected_ = false;
    {
        std::lock_guard lock(mutex_);
        line_open_ = false;
        remote_ = false;
        problem_ = readable_text(why);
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
                note("the machine says " + machine_words(message));
            }
            break;
        case Link::Wait::lost:
            drop_line(link_->line().failure());
            break;
        default:
            break;
    }
}

// A request between plans: a command goes to the machine (connected first), and its answer
// says what the machine said back.
void ServedMachine::serve_request(const Request& request) {
    if (request.kind != Request::Kind::command)
        return answer(request, false, config_.name + " is running no plan");
    std::string why;
    if (!ensure_connected(why)) {
        note(request.text + " not sent: " + why);
        return answer(request, false, request.text + " not sent: " + why);
    }
    if (!link_->send(command_frame(request.text))) {
        const std::string failure = link_->line().failure();
        drop_line(failure);
        return answer(request, false, request.text + " not sent: " + failure);
    }
    note("sent " + request.text);
    std::vector<std::string> said;
    const auto until = Link::Clock::now() + command_answer_time;
    Message message;
    for (;;) {
        const Link::Wait wait = link_->next_by(until, message);
        if (wait == Link::Wait::lost) {
            const std::string failure = link_->line().failure();
            drop_line(failure);
            return answer(request, true,
                          request.text + " sent; then the line was lost: " + failure);
        }
        if (wait != Link::Wait::message) break;
        if (message == Message{StatusFrame{"Disconnect"}}) {
            connected_ = false;
            std::lock_guard lock(mutex_);
            remote_ = false;
        }
        said.push_back(machine_words(message));
        note("the machine says " + said.back());
    }
    std::string text = request.text + " sent; ";
    if (said.empty()) {
        text += "the machine said nothing back within " + seconds_text(command_answer_time);
    } else {
        text += "the machine said ";
        for (std::size_t i = 0; i < said.size(); ++i) text += (i ? ", " : "") + said[i];
    }
    answer(request, true, text);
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
    settings.packet_id_template = job.packet_id_template;
    auto refuse = [&](const std::string& why) {
        note("plan " + job.name + " not started: " + one_line(why));
        answer_start(one_line(why));
    };
    std::vector<RunStep> steps;
    if (auto error = plan_steps(job.plan, settings, job.kept_full, steps); !error.empty())
        return refuse(error);
    if (steps.empty()) return refuse("every packet of the plan is counted already");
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
    // The keys of `seedhost run`'s settings, so that either resumes the other's runs alike.
    entry.parameters = json_text(Json{{"speed", job.speed},
                                      {"packet_id", job.packet_id_template},
                                      {"between_lots", job.ask_between_lots ? "ask" : "go"},
                                      {"from", "serve"}});
    entry.machine = config_.name;
    entry.operator_name = job.operator_name;
    entry.resumes = job.resumes;
    RunLedger run_ledger(ledger.get(), entry);
    RecordWriter records("", "", FileMode::create, job.plan.extra_columns);
    running_ = &job;
    run_ledger_ = &run_ledger;
    run_began_ = false;
    RunEngine engine(*link_, settings, job.plan, std::move(steps), records, run_ledger, *this,
                     job.kept_full);
    const RunResult result = engine.go();
    running_ = nullptr;
    run_ledger_ = nullptr;
    step_.reset();
    connected_ = false;
    if (!run_began_) {
        refuse(result.message);
    } else {
        if (!result.message.empty()) note(one_line(result.message));
        // While the ledger's server is away the lots' states wait in the spool with the run's
        // end; the page says where.
        if (run_ledger.id() != 0 && run_ledger.spool_path().empty()) {
            try {
                show_lot_states(run_ledger.id());
            } catch (const LedgerError& error) {
                note(one_line(error.what()));
            }
        }
        {
            // The card shows the machine as the run left it: idle, the run's outcome, and no
            // figures of a packet that is no longer being filled.
            std::lock_guard lock(mutex_);
            activity_ = Activity::idle;
            remote_ = false;
            asking_lot_.clear();
            asking_words_.clear();
            run_view_["outcome"] = result.outcome;
            run_view_.erase("now");
        }
        const std::string ended = "run " + std::to_string(run_ledger.id()) + " " +
                                  (result.outcome.empty() ? std::string("ended") : result.outcome) +
                                  (result.message.empty() ? "" : ": " + one_line(result.message));
        for (const Request& request : ending_) answer(request, true, ended);
        ending_.clear();
        answer_all("the run has ended (" + ended + ")");
    }
    changed();
    if (link_->line().lost()) drop_line(link_->line().failure());
}

void ServedMachine::ledger_away(std::size_t spooled, const std::string& spool) {
    {
        std::lock_guard lock(mutex_);
        run_view_["spooled"] = spooled;
        run_view_["spool"] = spool;
    }
    changed();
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
        run_view_ = {{"id", nullptr},
                     {"plan", running_->name},
                     {"operator", running_->operator_name},
                     {"lots", Json::array()}};
        if (running_->resumes) run_view_["resumes"] = *running_->resumes;
        if (run_ledger_->id() != 0) run_view_["id"] = run_ledger_->id();
        for (const PlannedLot& lot : running_->plan.lots)
            run_view_["lots"].push_back({{"lot", lot.lot}, {"state", lot_state::pending}});
    }
    // The plan's figures start from what the runs it resumes kept full.
    lot_full_.assign(running_->plan.lots.size(), 0);
    seeds_full_ = counted_here_ = 0;
    stopped_by_page_ = feed_stopped_by_key_ = false;
    counted_before_ = {};
    for (const PacketRecord& record : running_->kept_full) add_full(record);
    note("plan " + running_->name + ": " + std::to_string(running_->plan.lots.size()) +
         (running_->plan.lots.size() == 1 ? " lot" : " lots"));
    answer_start("");
}

void ServedMachine::problem(const std::string& text) {
    note(one_line(text));
}

void ServedMachine::lot_started(const RunStep& step, const Plan&) {
    step_ = step;
    counting_since_ = WallClock::now();
    lot_complete_ = false;
    between_words_.clear();
}

void ServedMachine::add_full(const PacketRecord& record) {
    if (record.event != "full") return;
    const auto& lots = running_->plan.lots;
    for (std::size_t i = 0; i < lots.size(); ++i)
        if (lots[i].lot == record.lot) ++lot_full_[i];
    seeds_full_ += record.seeds;
}

void ServedMachine::progress(const RunTracker& lot, WallClock::time_point now) {
    // The page's requests, between the engine's waits.
    while (auto request = take_request()) {
        if (request->kind == Request::Kind::end_plan) {
            ending_.push_back(*request);
            link_->interrupt();  // the engine stops the run as on Ctrl-C
        } else if (request->kind == Request::Kind::command) {
            command_in_run(*request, lot);
        } else {
            answer(*request, false, config_.name + " is not waiting for a lot");
        }
    }
    // When the count last moved: what a Stop or Start from the page is seen to have done.
    const std::pair<long, std::uint32_t> count{counted_here_, lot.filling_count()};
    if (count != last_count_) {
        last_count_ = count;
        last_count_move_ = now;
    }
    answer_sent_command(lot);
    if (lot.complete() && !lot_complete_) {
        // What the engine says from here to the next lot is what the operator is shown.
        lot_complete_ = true;
        counted_before_ += now - counting_since_;
        between_words_.clear();
    }
    if (!running_ || lot.plan().batches.empty()) return;
    Json shown = progress_view(lot, now);
    bool news;
    {
        std::lock_guard lock(mutex_);
        remote_ = true;  // the engine's handshake made
        if (run_ledger_ && run_ledger_->id() != 0) run_view_["id"] = run_ledger_->id();
        const std::size_t lot_index = step_ ? step_->lot : 0;
        for (std::size_t i = 0; i < run_view_["lots"].size(); ++i) {
            Json& state = run_view_["lots"][i]["state"];
            if (i < lot_index && state == lot_state::running) state = lot_state::done;
            if (i == lot_index) state = lot_state::running;
        }
        news = run_view_["now"] != shown;
        run_view_["now"] = std::move(shown);
    }
    if (news) changed();
}

// Where the plan stands: the packet being filled, its batch and lot, and the whole plan, with
// the time left for the lot and the plan at the rate this run has counted at.
Json ServedMachine::progress_view(const RunTracker& lot, WallClock::time_point now) const {
    const Plan& here = lot.plan();
    const Plan& whole = running_->plan;
    const std::size_t index = std::min(lot.next_batch(), here.batches.size() - 1);
    const PlannedBatch& planned = here.batches[index];
    const RunTracker::BatchProgress& batch = lot.progress()[index];
    const bool batch_done = batch.full >= planned.batch.packets;
    const std::size_t plan_batch =
        step_ && index < step_->plan_batch.size() ? step_->plan_batch[index] : index;
    const std::size_t lot_index = step_ ? step_->lot : 0;
    const int before =
        step_ && index < step_->packets_before.size() ? step_->packets_before[index] : 0;
    long plan_packets = 0, plan_seeds = 0, lot_packets = 0;
    for (const PlannedBatch& row : whole.batches) {
        plan_packets += row.batch.packets;
        plan_seeds += static_cast<long>(row.batch.packets) * row.batch.seeds;
        if (row.lot == whole.lots[lot_index].lot) lot_packets += row.batch.packets;
    }
    long packets_done = 0, lots_done = 0;
    for (std::size_t i = 0; i < lot_full_.size(); ++i) {
        packets_done += lot_full_[i];
        long planned_here = 0;
        for (const PlannedBatch& row : whole.batches)
            if (row.lot == whole.lots[i].lot) planned_here += row.batch.packets;
        if (lot_full_[i] >= planned_here) ++lots_done;
    }
    const long lot_done = lot_full_.empty() ? 0 : lot_full_[lot_index];
    Json shown = {{"lot", planned.lot},
                  {"lot_number", lot_index + 1},
                  {"lots", whole.lots.size()},
                  {"lots_done", lots_done},
                  {"batch", plan_batch + 1},
                  {"batches", whole.batches.size()},
                  {"packet", before + (batch_done ? batch.full : batch.full + 1)},
                  {"packets", before + planned.batch.packets},
                  {"filling", batch_done ? 0 : lot.filling_count()},
                  {"target", planned.batch.seeds},
                  {"feed_stopped", feed_stopped(lot)},
                  {"lot_packets", lot_packets},
                  {"lot_packets_done", lot_done},
                  {"plan_packets", plan_packets},
                  {"plan_packets_done", packets_done},
                  {"plan_seeds", plan_seeds},
                  {"seeds_done", seeds_full_}};
    // The rate over this run's counting time (the waits between lots left out); none while
    // the feed is stopped, when no time left can be told.
    const auto counting = counted_before_ + (lot_complete_ ? std::chrono::duration<double>(0)
                                                           : now - counting_since_);
    const double minutes = counting.count() / 60;
    if (counted_here_ > 0 && minutes > 0 && !feed_stopped(lot)) {
        const double rate = counted_here_ / minutes;
        const auto left = [&](long packets) {
            return duration_text(std::chrono::seconds(std::lround(packets / rate * 60)));
        };
        shown["per_minute"] = std::round(rate * 10) / 10;
        shown["lot_left"] = left(std::max(0L, lot_packets - lot_done));
        shown["plan_left"] = left(std::max(0L, plan_packets - packets_done));
    }
    return shown;
}

// A command during the run goes to the machine at once. The machine confirms a PC's Stop or
// Start by no message of its own, so its answer is what the count did in the moment after.
void ServedMachine::command_in_run(const Request& request, const RunTracker&) {
    if (sent_) answer(sent_->request, true, sent_->request.text + " sent");
    sent_.reset();
    if (!link_->send(command_frame(request.text)))
        return answer(request, false, request.text + " not sent: " + link_->line().failure());
    note("sent " + request.text);
    if (request.text == "Stop") stopped_by_page_ = true;
    if (request.text == "Start") stopped_by_page_ = false;
    sent_ = SentCommand{request, Link::Clock::now() + command_answer_time};
}

void ServedMachine::answer_sent_command(const RunTracker& lot) {
    // The operator's key 1 on the machine says Start or Stop itself.
    if (feed_stopped_by_key_ && !lot.feed_stopped()) stopped_by_page_ = false;
    feed_stopped_by_key_ = lot.feed_stopped();
    if (!sent_ || Link::Clock::now() < sent_->answer_by) return;
    const std::string& word = sent_->request.text;
    const bool counting = WallClock::now() - last_count_move_ < count_still;
    std::string text = word + " sent; ";
    if (word == "Stop")
        text += counting ? "but the machine is still counting" : "the machine stopped counting";
    else if (word == "Start")
        text += counting ? "the machine is counting" : "the machine has counted nothing since";
    else if (word == "Zero")
        text += "the packet being filled stands at " + std::to_string(lot.filling_count());
    else
        text += counting ? "the machine is counting" : "the machine is not counting";
    answer(sent_->request, true, text);
    sent_.reset();
}

void ServedMachine::packet(const PacketRecord& record, std::size_t, const RunTracker&,
                           WallClock::time_point) {
    add_full(record);
    if (record.event == "full") ++counted_here_;
    {
        std::lock_guard lock(mutex_);
        packets_.push_front(packet_json(record));
        while (packets_.size() > packets_shown) packets_.pop_back();
    }
    changed();
}

// Between lots: waits for the page to say that `next` is in the hopper; false when the plan
// is ended there (or the program ends). The card shows what the engine said since the lot's
// end (the machine reset, a dump), not words of its own about the machine.
bool ServedMachine::next_lot(const PlannedLot& done, const PlannedLot& next) {
    if (!running_) return true;
    if (!lot_complete_) counted_before_ += WallClock::now() - counting_since_;
    lot_complete_ = true;
    {
        std::lock_guard lock(mutex_);
        activity_ = Activity::between_lots;
        asking_lot_ = next.lot;
        asking_words_ = between_words_;
        for (Json& lot : run_view_["lots"])
            if (lot["lot"] == done.lot) lot["state"] = lot_state::done;
        if (run_view_.contains("now")) {
            // No packet is being filled between lots.
            run_view_["now"]["filling"] = 0;
            run_view_["now"].erase("lot_left");
        }
    }
    note("lot " + done.lot + " dumped; take the dump container away, pour lot " + next.lot +
         ", then Next lot on the page");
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
        if (request->kind == Request::Kind::end_plan) {
            ending_.push_back(*request);
            break;
        }
        if (link_->send(command_frame(request->text))) {
            note("sent " + request->text);
            answer(*request, true, request->text + " sent between lots");
        } else {
            answer(*request, false, request->text + " not sent: " + link_->line().failure());
        }
    }
    {
        std::lock_guard lock(mutex_);
        asking_lot_.clear();
        asking_words_.clear();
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
