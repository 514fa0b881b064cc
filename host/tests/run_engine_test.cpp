// The run engine as its front ends see it: a plan it refuses says why in its own words (to the
// engine's caller and on the page), and interrupting one engine's link stops that run alone,
// while another engine in the same program goes on counting.
#include "host/run/run_engine.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

#include "host/serve/served_machine.h"

namespace host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A machine in remote mode that answers the handshake and Disconnect, and otherwise says
// nothing: a lot it is given never fills.
class QuietMachine : public Line {
  public:
    QuietMachine() : Line("quiet") {}

    bool write(std::string_view bytes) override {
        std::lock_guard lock(mutex_);
        heard_ += bytes;
        if (bytes.find(ctl::enq) != std::string_view::npos) answer_ += std::string(1, ctl::ack);
        if (bytes.find(command_frame("Disconnect")) != std::string_view::npos)
            answer_ += status_frame("Disconnect");
        wake_.notify_all();
        return true;
    }
    std::string read(int wait_ms) override {
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, std::chrono::milliseconds(wait_ms), [&] { return !answer_.empty(); });
        return std::exchange(answer_, {});
    }
    bool heard(const std::string& frame) const {
        std::lock_guard lock(mutex_);
        return heard_.find(frame) != std::string::npos;
    }
    bool heard_anything() const {
        std::lock_guard lock(mutex_);
        return !heard_.empty();
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::string heard_, answer_;
};

// What an engine told its front end.
class Told : public RunObserver {
  public:
    void note(const std::string& text) override { add(notes_, text); }
    void problem(const std::string& text) override { add(problems_, text); }
    void started() override { add(notes_, "(started)"); }
    void lot_started(const RunStep&, const Plan&) override {}
    void progress(const RunTracker&, WallClock::time_point) override {
        std::lock_guard lock(mutex_);
        ++progress_;
        wake_.notify_all();
    }
    void packet(const PacketRecord&, std::size_t, const RunTracker&,
                WallClock::time_point) override {}
    bool next_lot(const PlannedLot&, const PlannedLot&) override { return true; }
    void summary(const std::vector<PacketRecord>&, const std::vector<std::string>&) override {}

    std::vector<std::string> notes() const {
        std::lock_guard lock(mutex_);
        return notes_;
    }
    std::vector<std::string> problems() const {
        std::lock_guard lock(mutex_);
        return problems_;
    }
    // Waits (up to `limit`) until progress has been told `more` times after now.
    bool more_progress(int more, std::chrono::seconds limit = 30s) {
        std::unique_lock lock(mutex_);
        const int until = progress_ + more;
        return wake_.wait_for(lock, limit, [&] { return progress_ >= until; });
    }

  private:
    void add(std::vector<std::string>& to, const std::string& text) {
        std::lock_guard lock(mutex_);
        to.push_back(text);
    }
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::string> notes_, problems_;
    int progress_ = 0;
};

class RunEngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/run_engine_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        ledger_path = (folder / "ledger.sqlite").string();
    }
    void TearDown() override { fs::remove_all(folder); }

    static Plan plan_of(const std::string& batches, const std::string& lot) {
        PlanResult plan = parse_batches(batches, lot);
        EXPECT_EQ(plan.error, "");
        return plan.plan;
    }

    // A run in the ledger that gave the packet id `id`.
    void ledger_holds(const std::string& id) {
        Ledger ledger(ledger_path);
        LedgerRun run;
        run.started = WallClock::now();
        run.kind = "plan";
        const std::int64_t run_id = ledger.begin_run(run);
        LedgerLot lot;
        lot.run = run_id;
        lot.position = 1;
        lot.lot = "L1";
        PacketRecord record;
        record.lot = "L1";
        record.batch = record.packet = 1;
        record.seeds = record.target = 10;
        record.event = "full";
        record.packet_id = id;
        ledger.add_packet(run_id, ledger.add_lot(lot), record);
    }

    fs::path folder;
    std::string ledger_path;
};

const std::string taken_words =
    "batch 1 packet 1: the packet id \"L1-1-001\" is in the ledger already";

TEST_F(RunEngineTest, APlanWhoseIdsTheLedgerHasIsRefusedInItsOwnWords) {
    ledger_holds("L1-1-001");
    Ledger ledger(ledger_path);
    auto machine = std::make_unique<QuietMachine>();
    const QuietMachine& line = *machine;
    Link link(std::move(machine));
    const Plan plan = plan_of("2x10", "L1");
    const EngineSettings settings;
    std::vector<RunStep> steps;
    ASSERT_EQ(plan_steps(plan, settings, {}, steps), "");
    RecordWriter records("", "", FileMode::create, {});
    RunLedger run_ledger(&ledger, LedgerRun{});
    Told told;
    const RunResult result =
        RunEngine(link, settings, plan, std::move(steps), records, run_ledger, told).go();
    EXPECT_EQ(result.code, exit_code::bad_use);
    EXPECT_EQ(result.outcome, "");
    EXPECT_TRUE(result.message.starts_with(taken_words)) << result.message;
    EXPECT_TRUE(told.notes().empty()) << "neither started nor connected";
    EXPECT_FALSE(line.heard_anything()) << "refused before a byte went out";
}

// The page's machine on a TCP line that nobody answers: the refusal needs no machine.
TEST_F(RunEngineTest, ThePageShowsTheEnginesReasonAndNeverThatThePlanStarted) {
    ledger_holds("L1-1-001");
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t size = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const std::string line = "tcp:127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    SharedLedger shared(ledger_path);
    EventHub hub;
    ServedMachine machine({"East", line, 300ms, 100ms}, ledger_path, shared, hub);
    PlanJob job;
    job.plan = plan_of("2x10", "L1");
    job.name = "again.csv";
    // The worker opens the line first; until then the machine is not connected.
    for (std::uint64_t seen = 0; !machine.view()["line_open"];)
        ASSERT_NE(seen = hub.wait_past(seen, 10s), 0u);
    const std::string refused = machine.start_plan(job);
    EXPECT_TRUE(refused.starts_with(taken_words)) << refused;
    const nlohmann::json view = machine.view();
    EXPECT_EQ(view["activity"], "idle");
    EXPECT_FALSE(view["run"].contains("outcome")) << view.dump();
    bool shown = false;
    for (const auto& note : view["notes"]) {
        const std::string text = note;
        shown = shown || text.find("plan again.csv not started: " + taken_words) != text.npos;
        EXPECT_EQ(text.find("plan again.csv:"), std::string::npos) << text;
    }
    EXPECT_TRUE(shown) << view["notes"].dump();
    machine.shut_down();
    ::close(listener);
}

TEST_F(RunEngineTest, InterruptingOneEnginesLinkStopsThatRunAlone) {
    struct Running {
        QuietMachine* machine = nullptr;
        std::unique_ptr<Link> link;
        Told told;
        RecordWriter records{"", "", FileMode::create, {}};
        RunLedger ledger{nullptr, LedgerRun{}};
        std::optional<RunResult> result;
        std::thread thread;
    };
    Running runs[2];
    for (Running& run : runs) {
        auto machine = std::make_unique<QuietMachine>();
        run.machine = machine.get();
        run.link = std::make_unique<Link>(std::move(machine));
        const Plan plan = plan_of("2x10", "L1");
        EngineSettings settings;
        settings.timeout = 2s;
        std::vector<RunStep> steps;
        ASSERT_EQ(plan_steps(plan, settings, {}, steps), "");
        run.thread = std::thread([&run, settings, plan, steps] {
            run.result =
                RunEngine(*run.link, settings, plan, steps, run.records, run.ledger, run.told).go();
        });
    }
    Running& stopped = runs[0];
    Running& counting = runs[1];
    ASSERT_TRUE(stopped.told.more_progress(1));
    ASSERT_TRUE(counting.told.more_progress(1));
    stopped.link->interrupt();
    stopped.thread.join();
    ASSERT_TRUE(stopped.result);
    EXPECT_EQ(stopped.result->outcome, run_outcome::stopped);
    EXPECT_EQ(stopped.result->code, exit_code::problem);
    EXPECT_TRUE(stopped.machine->heard(command_frame("Stop")));
    EXPECT_TRUE(stopped.told.problems().empty()) << "the machine confirmed Disconnect";

    // The other run is still waiting for its seeds, told nothing of it.
    EXPECT_TRUE(counting.told.more_progress(3, 5s));
    EXPECT_FALSE(counting.machine->heard(command_frame("Stop")));
    EXPECT_FALSE(counting.machine->heard(command_frame("Disconnect")));
    counting.link->interrupt();
    counting.thread.join();
    ASSERT_TRUE(counting.result);
    EXPECT_EQ(counting.result->outcome, run_outcome::stopped);
}

}  // namespace
}  // namespace host
