// One machine of `seedhost serve`: its line held open (and opened again when it drops), what it
// is doing as the page shows it, and the plans run on it lot by lot, every packet into the
// ledger as it is recorded. A thread of its own owns the line; the page's requests reach it
// through a queue, and what it shows is a snapshot taken under a lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/run/engine_settings.h"
#include "host/run/plan.h"
#include "host/run/run_engine.h"
#include "host/run/run_tracker.h"
#include "host/serve/event_hub.h"
#include "host/store/ledger.h"
#include "host/wire/link.h"

namespace host {

// The ledger as the machines and the page share it: one write or read at a time.
struct SharedLedger {
    explicit SharedLedger(const std::string& path) : ledger(path) {}
    std::mutex mutex;
    Ledger ledger;
};

// A plan as the page hands it over, checked.
struct PlanJob {
    Plan plan;
    std::string name;  // the file's name as uploaded
    std::string sha256;
    int speed = 40;  // for the lots whose rows give none
    bool ask_between_lots = true;
    std::string operator_name;
    std::string packet_id_template = EngineSettings{}.packet_id_template;
    // A resumed run: the run it continues, and the packets that one (and those it continued)
    // kept full, which are not counted again.
    std::optional<std::int64_t> resumes;
    std::vector<PacketRecord> kept_full;
};

// The run itself is the run engine's, as for `seedhost run`; this is its front end for the page.
class ServedMachine : private RunObserver {
  public:
    struct Config {
        std::string name;
        std::string line;
        std::chrono::milliseconds timeout{5000};
        // A line that cannot be opened or has dropped is tried again this often.
        std::chrono::milliseconds reopen_every{2000};
    };

    // The machine's runs go into the ledger at `ledger_path` through a connection of its own;
    // `ledger` is the one the page reads.
    ServedMachine(Config config, std::string ledger_path, SharedLedger& ledger, EventHub& hub);
    ~ServedMachine();
    ServedMachine(const ServedMachine&) = delete;
    ServedMachine& operator=(const ServedMachine&) = delete;

    const std::string& name() const { return config_.name; }
    // What the page shows of it.
    nlohmann::json view() const;

    // Each is empty when taken, else why not (the machine busy, no line, no lot awaited).
    // start_plan returns once the run has begun, or with the engine's reason it did not.
    std::string start_plan(PlanJob job);
    // Start, Stop, Zero, Dump or Reset, as the page's buttons send them. Returns once the
    // machine was sent it and had its moment to answer: `done` then says what it did.
    std::string command(const std::string& word, std::string& done);
    // Between lots: the next lot is in the hopper. `typed`, when given, must be its lot id.
    std::string next_lot(const std::string& typed);
    // Ends the plan: Stop and Disconnect if counting, the lots left not run. Returns once the
    // run has ended, `done` saying how.
    std::string end_plan(std::string& done);

    // The run is over and the line is let go of (for the end of the program).
    void shut_down();

  private:
    enum class Activity { idle, counting, between_lots };
    // What the worker says of a request it took; under mutex_.
    struct Answer {
        bool given = false;
        bool taken = false;  // done, rather than refused
        std::string text;
    };
    struct Request {
        enum class Kind { command, next_lot, end_plan } kind;
        std::string text;
        std::shared_ptr<Answer> answer = std::make_shared<Answer>();
    };
    // A command sent during a run, answered once the machine shows it took it, or in time.
    struct SentCommand {
        Request request;
        Link::Clock::time_point answer_by;
    };

    void work();
    bool open_line();
    void drop_line(std::string why);
    void idle_turn();
    void serve_request(const Request& request);
    bool ensure_connected(std::string& why);
    void disconnect();
    void run_plan(PlanJob job);
    void show_lot_states(std::int64_t run_id);
    std::optional<Request> take_request();
    // Queues `request` and waits for the worker's answer; empty when taken, else why not.
    std::string ask(Request request, std::string& done);
    void answer(const Request& request, bool taken, const std::string& text);
    // Requests that can no longer be served (the line went, the run ended) are answered so.
    void answer_all(const std::string& why);
    void command_in_run(const Request& request, const RunTracker& lot);
    void answer_sent_command(const RunTracker& lot);
    void add_full(const PacketRecord& record);
    nlohmann::json progress_view(const RunTracker& lot, WallClock::time_point now) const;
    void note(const std::string& text) override;
    void changed() { hub_.changed(); }
    // start_plan's answer: empty when the run began, else why not.
    void answer_start(const std::string& refused);

    // The engine's observer: on the worker's thread, between the engine's waits.
    void problem(const std::string& text) override;
    void started() override;
    void lot_started(const RunStep& step, const Plan& plan) override;
    void progress(const RunTracker& lot, WallClock::time_point now) override;
    void packet(const PacketRecord& record, std::size_t lot_batch, const RunTracker& lot,
                WallClock::time_point now) override;
    bool next_lot(const PlannedLot& done, const PlannedLot& next) override;
    void ledger_away(std::size_t spooled, const std::string& spool) override;
    void summary(const std::vector<PacketRecord>& kept,
                 const std::vector<std::string>& lots_not_run) override;

    Config config_;
    std::string ledger_path_;
    SharedLedger& ledger_;
    EventHub& hub_;

    // The worker's own.
    std::unique_ptr<Link> link_;
    bool connected_ = false;  // the handshake made, no Disconnect since
    const PlanJob* running_ = nullptr;
    RunLedger* run_ledger_ = nullptr;
    std::optional<RunStep> step_;  // the lot being counted
    bool run_began_ = false;       // the engine said started()
    std::optional<SentCommand> sent_;
    std::vector<Request> ending_;  // End plan asked: answered when the run has ended
    // The plan's figures: full packets and their seeds by lot (those of the runs it resumes
    // included), and the counting time and packets of this run, for its rate.
    std::vector<long> lot_full_;
    long seeds_full_ = 0;
    long counted_here_ = 0;
    std::chrono::duration<double> counted_before_{0};
    WallClock::time_point counting_since_{};
    bool lot_complete_ = false;
    // The feed held: by the operator's key 1 (the machine says so), or by the page's Stop.
    bool stopped_by_page_ = false;
    bool feed_stopped_by_key_ = false;
    bool feed_stopped(const RunTracker& lot) const {
        return lot.feed_stopped() || stopped_by_page_;
    }
    std::pair<long, std::uint32_t> last_count_{-1, 0};
    WallClock::time_point last_count_move_{};
    std::vector<std::string> between_words_;  // what the engine said since the lot ended

    // Shared with the page, under mutex_.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Request> requests_;
    std::optional<PlanJob> job_;
    bool starting_ = false;               // a plan given, its run neither begun nor refused
    std::optional<std::string> refused_;  // start_plan's answer, once given
    Activity activity_ = Activity::idle;
    bool line_open_ = false;
    bool remote_ = false;
    std::string problem_;
    nlohmann::json run_view_;  // the plan being run, its lots, where it stands
    std::deque<nlohmann::json> packets_;
    std::deque<std::string> notes_;
    std::string asking_lot_;
    std::vector<std::string> asking_words_;

    std::atomic<bool> quit_{false};
    std::thread thread_;
};

}  // namespace host
