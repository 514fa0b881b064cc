// seedhost run --resume takes the settings of the run it continues, the operator's answer
// between lots among them, before it opens the line.
#include <fcntl.h>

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

}  // namespace
