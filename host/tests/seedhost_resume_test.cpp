// seedhost run --resume takes the settings of the run it continues, the operator's answer
// between lots among them, before it opens the line; and what it refuses, each for its own
// reason, on a ledger that holds the runs it looks at.
#include <fcntl.h>

#include <algorithm>
#include <map>
#include <optional>

#include "host/cli/run_settings.h"
#include "host/run/sha256.h"
#include "host/store/ledger.h"
#include "seedhost_on_line.h"

namespace {

namespace fs = std::filesystem;

class ResumeSettings : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("seedhost-resume-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        plan = (folder / "plan.csv").string();
        ledger = (folder / "ledger.sqlite").string();
        const std::string bytes = "lot,packets,seeds\nA,2,10\nB,1,10\n";
        std::ofstream(plan, std::ios::binary) << bytes;
        // A run of two lots, begun to ask the operator between them and stopped after its
        // first packet.
        host::RunOptions options;
        options.plan_file = plan;
        options.between_lots = "ask";
        host::Ledger kept(ledger);
        host::LedgerRun run;
        run.started = host::WallClock::now();
        run.plan_file = plan;
        run.plan_sha256 = host::sha256_hex(bytes);
        run.parameters = host::settings_json(options);
        const std::int64_t id = kept.begin_run(run);
        int position = 0;
        std::int64_t first = 0;
        for (const char* name : {"A", "B"}) {
            host::LedgerLot lot;
            lot.run = id;
            lot.position = ++position;
            lot.lot = name;
            const std::int64_t added = kept.add_lot(lot);
            if (!first) first = added;
        }
        host::PacketRecord packet;
        packet.time = run.started;
        packet.lot = "A";
        packet.batch = 1;
        packet.packet = 1;
        packet.seeds = packet.target = 10;
        packet.event = "full";
        kept.add_packet(id, first, packet);
        kept.end_run(id, host::run_outcome::stopped, run.started);
        no_terminal = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    void TearDown() override {
        ::close(no_terminal);
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // `seedhost run --resume` on a line that is not there, its input not a terminal.
    Seedhost resume(std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"run",      "--resume", "--line", "/dev/pts/nonexistent",
                                         "--ledger", ledger};
        args.insert(args.end(), more.begin(), more.end());
        Seedhost seedhost(args, no_terminal);
        EXPECT_TRUE(wait_for_exit(seedhost, std::chrono::seconds(10)));
        return seedhost;
    }

    fs::path folder;
    std::string plan, ledger;
    int no_terminal = -1;
};

TEST_F(ResumeSettings, TheRunsAnswerBetweenLotsIsKeptAndOneGivenOnTheResumeWins) {
    // Asked for between lots, with no terminal to ask on: refused before the line is opened.
    Seedhost kept = resume();
    EXPECT_EQ(kept.exit_code(), 2) << kept.err();
    EXPECT_NE(kept.err().find("--between-lots ask reads Enter on a terminal"), std::string::npos)
        << kept.err();
    Seedhost given = resume({"--between-lots", "go"});
    EXPECT_EQ(given.exit_code(), 3) << given.err();
    EXPECT_NE(given.err().find("cannot open /dev/pts/nonexistent"), std::string::npos)
        << given.err();
}

// A resume of a resume keeps the packets of the whole chain, and says so before it opens the
// line.
TEST_F(ResumeSettings, AResumeOfAResumeKeepsThePacketsOfTheWholeChain) {
    {
        host::Ledger kept(ledger);
        host::LedgerRun first = *kept.run(1);
        host::LedgerRun second = first;
        second.resumes = first.id;
        const std::int64_t id = kept.begin_run(second);
        host::LedgerLot lot;
        lot.run = id;
        lot.position = 1;
        lot.lot = "A";
        const std::int64_t a = kept.add_lot(lot);
        lot.position = 2;
        lot.lot = "B";
        kept.add_lot(lot);
        host::PacketRecord packet = kept.packets().at(0).record;
        packet.packet = 2;
        packet.packet_id = "";
        kept.add_packet(id, a, packet);
        kept.end_run(id, host::run_outcome::stopped, packet.time);
    }
    Seedhost resumed = resume({"--between-lots", "go"});
    EXPECT_EQ(resumed.exit_code(), 3) << resumed.err();
    EXPECT_NE(resumed.err().find("resuming run 2: 2 packets kept full"), std::string::npos)
        << resumed.err();
}

// A ledger of runs of the plan A,3,10 / B,1,10, each with the full packets given.
class ResumeRefusal : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("seedhost-refusal-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        plan = (folder / "plan.csv").string();
        ledger = (folder / "ledger.sqlite").string();
        std::ofstream(plan, std::ios::binary) << plan_bytes;
        no_terminal = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    void TearDown() override {
        ::close(no_terminal);
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // A run that kept `full` (lot, packet) full and ended with `outcome`.
    std::int64_t add_run(const std::vector<std::pair<std::string, int>>& full, const char* outcome,
                         std::optional<std::int64_t> resumes = {},
                         const std::string& kind = "plan") {
        host::Ledger kept(ledger);
        host::LedgerRun run;
        run.kind = kind;
        run.started = host::WallClock::now();
        if (kind == "plan") {
            run.plan_file = plan;
            run.plan_sha256 = host::sha256_hex(plan_bytes);
            host::RunOptions options;
            options.plan_file = plan;
            options.between_lots = "go";
            run.parameters = host::settings_json(options);
        }
        run.resumes = resumes;
        const std::int64_t id = kept.begin_run(run);
        std::map<std::string, std::int64_t> lots;
        int position = 0;
        for (const char* name : {"A", "B"}) {
            host::LedgerLot lot;
            lot.run = id;
            lot.position = ++position;
            lot.lot = name;
            lots[name] = kept.add_lot(lot);
        }
        for (const auto& [lot, number] : full) {
            host::PacketRecord packet;
            packet.time = run.started + std::chrono::seconds(number);
            packet.lot = lot;
            packet.batch = lot == "A" ? 1 : 2;
            packet.packet = number;
            packet.seeds = packet.target = 10;
            packet.event = "full";
            packet.packet_id = lot + "-" + std::to_string(id) + "-" + std::to_string(number);
            kept.add_packet(id, lots[lot], packet);
        }
        if (std::string(outcome) != host::run_outcome::running)
            kept.end_run(id, outcome, run.started);
        return id;
    }

    Seedhost resume(std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"run",      "--resume", "--line", "/dev/pts/nonexistent",
                                         "--ledger", ledger};
        args.insert(args.begin() + 2, more.begin(), more.end());
        Seedhost seedhost(args, no_terminal);
        EXPECT_TRUE(wait_for_exit(seedhost, std::chrono::seconds(10)));
        return seedhost;
    }

    const std::string plan_bytes = "lot,packets,seeds\nA,3,10\nB,1,10\n";
    fs::path folder;
    std::string plan, ledger;
    int no_terminal = -1;
};

// Each refusal for its own reason: the exit code of bad use and the reason said. A run it
// could go on with gets as far as the line (exit 3, the line is not there).
TEST_F(ResumeRefusal, EachRefusalSaysItsOwnReasonBeforeTheLineIsOpened) {
    const auto first = add_run({{"A", 1}}, host::run_outcome::stopped);
    const auto done =
        add_run({{"A", 1}, {"A", 2}, {"A", 3}, {"B", 1}}, host::run_outcome::complete);
    const auto keypad = add_run({}, host::run_outcome::stopped, {}, "keypad");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exit;
        std::string says;
    };
    const Case cases[] = {
        {"a run that is not there", {"999"}, 2, "has no run 999"},
        {"a complete run",
         {std::to_string(done)},
         2,
         "run " + std::to_string(done) + " is complete: nothing to resume"},
        {"a keypad run",
         {std::to_string(keypad)},
         2,
         "run " + std::to_string(keypad) + " is not a plan's run"},
        {"no run number", {"two"}, 2, "--resume takes a run's number"},
        {"the run it can go on with",
         {std::to_string(first), "--between-lots", "go"},
         3,
         "cannot open /dev/pts/nonexistent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Seedhost refused = resume(c.args);
        EXPECT_EQ(refused.exit_code(), c.exit) << refused.err();
        EXPECT_NE(refused.err().find(c.says), std::string::npos) << refused.err();
    }
    // The plan edited since the run began: its sha256 differs.
    std::ofstream(plan, std::ios::binary) << "lot,packets,seeds\nA,3,10\nB,2,10\n";
    Seedhost edited = resume({std::to_string(first), "--between-lots", "go"});
    EXPECT_EQ(edited.exit_code(), 2);
    EXPECT_NE(edited.err().find("--resume: the plan " + plan + " is not the one run " +
                                std::to_string(first) + " began with (its sha256 differs)"),
              std::string::npos)
        << edited.err();
}

// A resume of a resume: the packets of every run in the chain are counted, the first one's
// too, so a chain that holds the whole plan leaves nothing to count: the last run is closed as
// complete without the machine.
TEST_F(ResumeRefusal, AResumeOfAResumeKnowsThePacketsOfTheWholeChain) {
    const auto first = add_run({{"A", 1}, {"A", 2}}, host::run_outcome::failed);
    const auto second = add_run({{"A", 3}}, host::run_outcome::failed, first);
    const auto third = add_run({{"B", 1}}, host::run_outcome::stopped, second);
    Seedhost again = resume({"--between-lots", "go"});
    EXPECT_EQ(again.exit_code(), 0) << again.err();
    EXPECT_EQ(again.out(), "");
    EXPECT_EQ(again.err(), "run " + std::to_string(third) +
                               ": every packet of its plan is in the ledger already; closed as "
                               "complete\n");
    host::Ledger kept(ledger);
    EXPECT_EQ(kept.run(third)->outcome, host::run_outcome::complete);
    EXPECT_EQ(kept.run(second)->outcome, host::run_outcome::failed);
}

// A seedhost killed after its last packet was committed leaves a run marked running that no
// process holds: it is shown failed, never running, and --resume closes it as complete. A run
// its seedhost holds is running, and no resume takes it.
TEST_F(ResumeRefusal, ARunWhoseSeedhostDiedIsNoLongerRunningAndCanBeClosed) {
    const auto held = add_run({{"A", 1}}, host::run_outcome::running);
    {
        host::Ledger kept(ledger);
        const auto hold = kept.hold(held);
        ASSERT_TRUE(hold->taken());
        EXPECT_EQ(kept.run(held)->outcome, host::run_outcome::running);
        EXPECT_FALSE(kept.last_unfinished_run()) << "the only run is being counted";
        // The hold is that run's alone: one after it, marked running, lost its seedhost.
        const auto after = add_run({}, host::run_outcome::running);
        EXPECT_EQ(kept.run(after)->outcome, host::run_outcome::failed);
        // The page's history of the newest runs reads them the same.
        const auto newest = kept.newest_runs(2);
        ASSERT_EQ(newest.size(), 2u);
        EXPECT_EQ(newest[0].outcome, host::run_outcome::running);
        EXPECT_EQ(newest[1].outcome, host::run_outcome::failed);
        EXPECT_EQ(kept.last_unfinished_run()->id, after);
        host::Ledger(ledger).end_run(after, host::run_outcome::stopped, host::WallClock::now());
        Seedhost taken = resume({std::to_string(held), "--between-lots", "go"});
        EXPECT_EQ(taken.exit_code(), 2);
        EXPECT_NE(taken.err().find("run " + std::to_string(held) +
                                   " is being counted now by another seedhost"),
                  std::string::npos)
            << taken.err();
    }
    host::Ledger kept(ledger);
    EXPECT_EQ(kept.run(held)->outcome, host::run_outcome::failed) << "its hold went with it";
    EXPECT_EQ(kept.runs().at(0).outcome, host::run_outcome::failed);
    const auto dead = add_run({{"A", 1}, {"A", 2}, {"A", 3}, {"B", 1}}, host::run_outcome::running);
    Seedhost closed = resume({"--between-lots", "go"});
    EXPECT_EQ(closed.exit_code(), 0) << closed.err();
    EXPECT_NE(closed.err().find("run " + std::to_string(dead) + ": every packet"),
              std::string::npos)
        << closed.err();
    EXPECT_EQ(kept.run(dead)->outcome, host::run_outcome::complete);
    for (const host::LedgerLot& lot : kept.lots(dead)) EXPECT_EQ(lot.state, "done") << lot.lot;
}

// A ledger damaged in its middle (the file's first page whole) is refused before the line is
// opened, so that the machine is never started for a run that cannot keep its packets, and the
// damage is said: junk over a page the check cannot read past, or bits flipped in a page that
// it reads and finds wrong.
TEST_F(ResumeRefusal, ALedgerDamagedInItsMiddleIsRefusedBeforeTheLineIsOpened) {
    struct Damage {
        const char* what;
        std::streamoff at;
        bool flip;  // else junk
    };
    for (const Damage& damage :
         {Damage{"junk over page 2", 4096, false},
          Damage{"bits flipped at the end of page 3", 3 * 4096 - 96, true}}) {
        SCOPED_TRACE(damage.what);
        fs::remove(ledger);
        std::vector<std::pair<std::string, int>> many;
        for (int packet = 1; packet <= 3; ++packet) many.push_back({"A", packet});
        for (int run = 0; run < 40; ++run) add_run(many, host::run_outcome::stopped);
        ASSERT_GT(fs::file_size(ledger), 4 * 4096u);
        {
            std::fstream file(ledger, std::ios::in | std::ios::out | std::ios::binary);
            std::string bytes(damage.flip ? 10 : 512, '\xAB');
            if (damage.flip) {
                file.seekg(damage.at);
                file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
                for (char& byte : bytes) byte = static_cast<char>(byte ^ 0x01);
            }
            file.seekp(damage.at);
            file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        Seedhost refused({"run", "--plan", plan, "--line", "/dev/pts/nonexistent", "--ledger",
                          ledger, "--between-lots", "go"},
                         no_terminal);
        ASSERT_TRUE(wait_for_exit(refused, std::chrono::seconds(10)));
        EXPECT_EQ(refused.exit_code(), 2) << refused.err();
        const std::string said = "ledger " + ledger + " is damaged (";
        const auto at = refused.err().find(said);
        ASSERT_NE(at, std::string::npos) << refused.err();
        EXPECT_NE(refused.err().at(at + said.size()), ')') << "the damage is named";
    }
}

// A run that failed (killed, its line lost) may have missed the Full of the packet after its
// last one: the resume names that packet, before it opens the line. A run stopped on purpose,
// or one whose last packet ended its batch, leaves no packet in doubt.
TEST_F(ResumeRefusal, AResumeAfterAFailedRunNamesThePacketThatMayHaveNoRecord) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, int>> full;
        const char* outcome;
        std::string says;  // empty: no warning
    };
    const Case cases[] = {
        {"failed in a batch",
         {{"A", 1}, {"A", 2}},
         host::run_outcome::failed,
         "ended without closing after lot A batch 1 packet 2; the machine may have filled packet "
         "3 already"},
        {"killed in a batch",
         {{"A", 1}},
         host::run_outcome::running,
         "ended without closing after lot A batch 1 packet 1; the machine may have filled packet "
         "2"},
        {"stopped in a batch", {{"A", 1}, {"A", 2}}, host::run_outcome::stopped, ""},
        {"failed at the end of a batch",
         {{"A", 1}, {"A", 2}, {"A", 3}},
         host::run_outcome::failed,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto id = add_run(c.full, c.outcome);
        Seedhost resumed = resume({std::to_string(id), "--between-lots", "go"});
        EXPECT_EQ(resumed.exit_code(), 3) << resumed.err();
        std::string said = resumed.err();  // in lines that fit 80 columns
        std::replace(said.begin(), said.end(), '\n', ' ');
        if (c.says.empty()) {
            EXPECT_EQ(said.find("warning"), std::string::npos) << resumed.err();
        } else {
            EXPECT_NE(said.find("warning: run " + std::to_string(id) + " " + c.says),
                      std::string::npos)
                << resumed.err();
        }
        std::istringstream lines(resumed.err());
        for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
    }
}

}  // namespace
