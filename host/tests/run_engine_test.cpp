// The run engine as its front ends see it: a plan it refuses says why in its own words (to the
// engine's caller and on the page), and interrupting one engine's link stops that run alone,
// while another engine in the same program goes on counting.
#include "host/run/run_engine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>
#include <utility>

#include "host/serve/served_machine.h"
#include "host/wire/protocol.h"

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

// A machine in remote mode that counts each packet of a lot it is given at once (its counts,
// then Full), ends the list as the machine does, and confirms Disconnect; one that misses a
// Disconnect sent within `deaf` of its ACK, and one that says "Empty" every `chatter` for a
// while after the frame, then nothing.
class CountingMachine : public Line {
  public:
    CountingMachine() : Line("counting") {}

    bool write(std::string_view bytes) override {
        std::lock_guard lock(mutex_);
        heard_ += bytes;
        const auto now = std::chrono::steady_clock::now();
        if (bytes.find(ctl::enq) != std::string_view::npos) {
            answer_ += std::string(1, ctl::ack);
            acked_ = now;
        }
        if (bytes.find(command_frame("Disconnect")) != std::string_view::npos) {
            // The feed stopping: the seeds already on their way still reach the sensor.
            for (int more = 1; more <= late_seeds; ++more)
                answer_ += count_frame(static_cast<std::uint32_t>(counted + more), 1);
            late_seeds = 0;
            if (missed_disconnects > 0) {
                --missed_disconnects;
            } else if (now - acked_ >= deaf) {
                answer_ += status_frame("Disconnect");
                ++confirmed_;
            }
        }
        if (bytes.size() > 1 && bytes[0] == ctl::stx && bytes[1] == 'P') lot(bytes);
        if (bytes.find(command_frame("Stop")) != std::string_view::npos && !stopped_at)
            stopped_at = now;
        wake_.notify_all();
        return true;
    }
    std::string read(int wait_ms) override {
        std::unique_lock lock(mutex_);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            if (chatter.count() > 0 && now < chatter_until && now >= next_chatter) {
                next_chatter = now + chatter;
                answer_ += status_frame("Empty");
            }
            if (!answer_.empty() || now >= until) break;
            auto wake = until;
            if (chatter.count() > 0 && now < chatter_until) wake = std::min(wake, next_chatter);
            wake_.wait_until(lock, wake);
        }
        return std::exchange(answer_, {});
    }
    bool heard(const std::string& frame) const {
        std::lock_guard lock(mutex_);
        return heard_.find(frame) != std::string::npos;
    }
    // What it heard after `frame` first came.
    std::string heard_after(const std::string& frame) const {
        std::lock_guard lock(mutex_);
        const auto at = heard_.find(frame);
        return at == std::string::npos ? "" : heard_.substr(at + frame.size());
    }
    int confirmed() const {
        std::lock_guard lock(mutex_);
        return confirmed_;
    }

    std::chrono::milliseconds deaf{0};
    int missed_disconnects = 0;
    int packets = 0, seeds = 10;
    // Counted into packet 1 at once, and more that come only with the Disconnect.
    int counted = 0, late_seeds = 0;
    std::chrono::milliseconds chatter{0};
    std::chrono::steady_clock::time_point chatter_until, next_chatter;
    std::chrono::milliseconds chatter_for{0};
    std::optional<std::chrono::steady_clock::time_point> stopped_at;

  private:
    void lot(std::string_view) {
        for (int seed = 1; seed <= counted; ++seed)
            answer_ += count_frame(static_cast<std::uint32_t>(seed), 1);
        for (int packet = 1; packet <= packets; ++packet) {
            answer_ += count_frame(static_cast<std::uint32_t>(seeds), packet);
            answer_ += status_frame("Full");
            answer_ += status_frame("Empty");
        }
        if (packets > 0) {
            answer_ += count_frame(0, packets);
            answer_ += status_frame("BatchF");
        }
        chatter_until = std::chrono::steady_clock::now() + chatter_for;
        next_chatter = std::chrono::steady_clock::now() + chatter;
    }

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::string heard_, answer_;
    std::chrono::steady_clock::time_point acked_;
    int confirmed_ = 0;
};

// SQL run on the ledger beside the engine's own connection (a trigger that refuses a write, as
// a full disk would).
void on_ledger(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

class EngineOnAMachine : public RunEngineTest {
  protected:
    RunResult run(const std::string& batches, EngineSettings settings,
                  const std::string& csv = "") {
        auto owned = std::make_unique<CountingMachine>();
        machine = owned.get();
        configure(*machine);
        link = std::make_unique<Link>(std::move(owned));
        const Plan plan = plan_of(batches, "L1");
        std::vector<RunStep> steps;
        EXPECT_EQ(plan_steps(plan, settings, {}, steps), "");
        Ledger ledger(ledger_path);
        RecordWriter records(csv, "", FileMode::create, {});
        RunLedger run_ledger(&ledger, LedgerRun{});
        return RunEngine(*link, settings, plan, std::move(steps), records, run_ledger, told).go();
    }
    std::function<void(CountingMachine&)> configure = [](CountingMachine&) {};
    std::unique_ptr<Link> link;
    CountingMachine* machine = nullptr;  // the link's
    Told told;
};

// Whatever fails once the machine has answered, the run is ended on the machine too, so that
// it is free for the next run: Disconnect again when it missed the first, until it confirms.
TEST_F(EngineOnAMachine, AFailureAfterTheHandshakeLetsTheMachineGo) {
    { Ledger made(ledger_path); }
    on_ledger(ledger_path,
              "CREATE TRIGGER refused BEFORE INSERT ON runs BEGIN "
              "SELECT RAISE(FAIL, 'database or disk is full'); END;");
    configure = [](CountingMachine& m) { m.deaf = 1500ms; };
    EngineSettings settings;
    settings.timeout = 500ms;
    const RunResult result = run("2x10", settings);
    const int confirmed = machine->confirmed();
    EXPECT_EQ(result.code, exit_code::problem);
    EXPECT_NE(result.message.find("database or disk is full"), std::string::npos) << result.message;
    EXPECT_EQ(confirmed, 1) << "the machine is back at its mode menu";
    EXPECT_TRUE(told.problems().empty()) << told.problems().at(0);
}

// The ledger refuses the third packet (a full disk, for that one write): the record file holds
// what the ledger holds, no more, nothing is written after it though the ledger would take the
// next, the machine is stopped and let go, and each packet it reported after that is named as
// not recorded.
TEST_F(EngineOnAMachine, ARecordTheLedgerRefusesIsInNoFileAndWhatFollowsIsNamed) {
    { Ledger made(ledger_path); }
    on_ledger(ledger_path,
              "CREATE TRIGGER full BEFORE INSERT ON packets WHEN NEW.packet = 3 BEGIN "
              "SELECT RAISE(FAIL, 'database or disk is full'); END;");
    configure = [](CountingMachine& m) {
        m.packets = 5;
        m.missed_disconnects = 1;  // busy stopping its feed
    };
    const std::string csv = (folder / "run.csv").string();
    EngineSettings settings;
    settings.timeout = 1s;
    const RunResult result = run("5x10", settings, csv);
    EXPECT_EQ(result.code, exit_code::problem);
    EXPECT_EQ(result.outcome, run_outcome::failed);
    std::ifstream in(csv);
    std::vector<std::string> rows;
    for (std::string row; std::getline(in, row);) rows.push_back(row);
    ASSERT_EQ(rows.size(), 1u + 2) << "the header and the ledger's two packets";
    Ledger ledger(ledger_path);
    EXPECT_EQ(ledger.packets().size(), 2u);
    EXPECT_EQ(machine->confirmed(), 1) << "let go with a second Disconnect";
    const auto problems = told.problems();
    for (int packet = 3; packet <= 5; ++packet) {
        const std::string named = "not recorded: lot L1 batch 1 packet " + std::to_string(packet);
        bool found = false;
        for (const std::string& problem : problems) found = found || problem.starts_with(named);
        EXPECT_TRUE(found) << named;
    }
}

// The idle limit counts from the last message heard, not from the start of the lot: a machine
// that keeps talking is followed past it; one gone silent is given up once it has been silent
// that long, stopped and let go. The run is running in the ledger while it lasts, its own
// process holding it, and failed once given up.
TEST_F(EngineOnAMachine, TheIdleLimitCountsFromTheLastMessageHeard) {
    configure = [](CountingMachine& m) {
        m.chatter = 300ms;
        m.chatter_for = 1500ms;
    };
    EngineSettings settings;
    settings.timeout = 1s;
    settings.idle_limit = 700ms;
    std::optional<RunResult> result;
    std::thread counting([&] { result = run("2x10", settings); });
    bool seen_running = false;
    for (int look = 0; look < 500 && !seen_running && !result; ++look) {
        Ledger watching(ledger_path);
        const auto runs = watching.runs();
        seen_running = !runs.empty() && runs[0].outcome == run_outcome::running;
        if (!seen_running) std::this_thread::sleep_for(10ms);
    }
    counting.join();
    EXPECT_TRUE(seen_running);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->code, exit_code::no_connection);
    EXPECT_NE(result->message.find("nothing from the machine for"), std::string::npos)
        << result->message;
    ASSERT_TRUE(machine->stopped_at);
    EXPECT_GE(*machine->stopped_at, machine->chatter_until) << "given up while the machine talked";
    EXPECT_NE(machine->heard_after(command_frame("Stop")).find(command_frame("Disconnect")),
              std::string::npos)
        << "stopped, then let go";
    EXPECT_EQ(Ledger(ledger_path).runs().at(0).outcome, run_outcome::failed);
}

// Ctrl-C: Stop, what the machine says meanwhile, then Disconnect; seeds counted until the
// machine confirms are the stopped packet's, so its record holds what the machine counted.
TEST_F(EngineOnAMachine, ThePacketStoppedByCtrlCHoldsEverySeedCountedBeforeDisconnect) {
    configure = [](CountingMachine& m) {
        m.counted = 7;
        m.late_seeds = 2;
    };
    const std::string csv = (folder / "run.csv").string();
    EngineSettings settings;
    settings.timeout = 1s;
    std::optional<RunResult> result;
    std::thread counting([&] { result = run("2x10", settings, csv); });
    ASSERT_TRUE(told.more_progress(7));
    link->interrupt();
    counting.join();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->outcome, run_outcome::stopped);
    std::ifstream in(csv);
    std::vector<std::string> rows;
    for (std::string row; std::getline(in, row);) rows.push_back(row);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(rows[1].find(",L1,1,1,9,10,stopped,"), std::string::npos) << rows[1];
    const auto kept = Ledger(ledger_path).packets();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].record.seeds, 9);
}

// The record file refuses a record the ledger took (its disk full, here JSON lines on stdout
// put on /dev/full): the ledger keeps it and says so, nothing more is written anywhere, and
// each later packet is named as not recorded.
TEST_F(EngineOnAMachine, ARecordTheFileRefusesAfterTheLedgerTookItIsSaid) {
    configure = [](CountingMachine& m) { m.packets = 3; };
    EngineSettings settings;
    settings.timeout = 1s;
    std::cout.flush();
    const int kept_stdout = ::dup(1);
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    ::dup2(full, 1);
    ::close(full);
    auto owned = std::make_unique<CountingMachine>();
    machine = owned.get();
    configure(*machine);
    link = std::make_unique<Link>(std::move(owned));
    const Plan plan = plan_of("3x10", "L1");
    std::vector<RunStep> steps;
    ASSERT_EQ(plan_steps(plan, settings, {}, steps), "");
    Ledger ledger(ledger_path);
    RecordWriter records("", "-", FileMode::create, {});
    RunLedger run_ledger(&ledger, LedgerRun{});
    const RunResult result =
        RunEngine(*link, settings, plan, std::move(steps), records, run_ledger, told).go();
    std::cout.flush();
    std::cout.clear();
    ::dup2(kept_stdout, 1);
    ::close(kept_stdout);
    EXPECT_EQ(result.code, exit_code::problem);
    EXPECT_EQ(ledger.packets().size(), 1u) << "the ledger's, and nothing after it";
    const auto problems = told.problems();
    auto said = [&](const std::string& text) {
        for (const std::string& problem : problems)
            if (problem.find(text) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(
        said("cannot write the record of lot L1 batch 1 packet 1 (10 seeds, full) (disk "
             "full?); the ledger holds it"))
        << ::testing::PrintToString(problems);
    EXPECT_FALSE(said("not recorded: lot L1 batch 1 packet 1 ")) << "the ledger holds it";
    EXPECT_TRUE(said("not recorded: lot L1 batch 1 packet 2 "));
    EXPECT_TRUE(said("not recorded: lot L1 batch 1 packet 3 "));
}

}  // namespace
}  // namespace host
