// A plan counted over a chain of runs (stopped, resumed, resumed again) and a keypad run, in one
// ledger: the report of the last run of the chain covers the whole plan, and a keypad run's
// packets (its lots' steps) are listed in runs, lots and report as the packets of a plan's run.
#include "host/store/run_history.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "host/cli/commands.h"
#include "host/cli/keypad_log.h"
#include "host/store/ledger.h"

namespace host {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// 1'800'000'000 is 2027-01-15T08:00:00 UTC; the times spelled out in the expected listings and in
// the keypad JSON below are offsets from it, so changing it breaks them.
const WallClock::time_point start = WallClock::from_time_t(1'800'000'000);

// `at` is seconds after `start`. The target is fixed at 10, so fewer seeds make a packet cut
// short.
PacketRecord packet(const std::string& lot, int batch, int number, long seeds, int at,
                    const char* event = "full") {
    return {start + seconds(at), lot, batch, number, seeds, 10, event, {}, {}};
}

// Each test gets a fresh ledger holding the same four runs. The tests name runs by the literal ids
// 1 to 4, which rest on the order in which SetUp begins them.
class RunHistory : public ::testing::Test {
  protected:
    // The listings print times with their zone offset, so the zone is pinned before any command
    // runs; otherwise the "+00:00" strings would depend on the host.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/run_history_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        options.ledger = (folder / "ledger.sqlite").string();
        Ledger ledger(options.ledger);
        // Plan A (2 packets), B (2 packets), C (1 packet): run 1 keeps A's first packet and cuts
        // the second short; run 2 counts A's second and B's first; run 3 the rest but C.
        const std::vector<std::vector<PacketRecord>> parts = {
            {packet("A", 1, 1, 10, 1), packet("A", 1, 2, 4, 2, "stopped")},
            {packet("A", 1, 2, 10, 10), packet("B", 2, 1, 10, 11)},
            {packet("B", 2, 2, 10, 20)}};
        // Empty for the first run, then the id of the run before, which links 3 to 2 and 2 to 1.
        std::optional<std::int64_t> resumes;
        for (const auto& part : parts) {
            LedgerRun run;
            run.started = start;
            run.resumes = resumes;
            const std::int64_t id = ledger.begin_run(run);
            std::map<std::string, std::int64_t> lots;
            int position = 0;
            // Every run records all three lots of the plan, even those it gives no packets. That
            // is how a report can count the lots that never ran: B and C for run 1 alone, only C
            // for the whole chain.
            for (const char* name : {"A", "B", "C"}) {
                LedgerLot lot;
                lot.run = id;
                lot.position = ++position;
                lot.lot = name;
                lots[name] = ledger.add_lot(lot);
            }
            for (const PacketRecord& record : part) ledger.add_packet(id, lots[record.lot], record);
            ledger.end_run(id, run_outcome::stopped, start + seconds(30));
            resumes = id;
        }
        // Run 4: two lots of a stored program of 2 packets of 10 and 1 of 15 from the keypad.
        LedgerRun keypad;
        keypad.kind = "keypad";
        keypad.started = start + seconds(100);
        const std::int64_t keypad_id = ledger.begin_run(keypad);
        ReportLine report;
        // Each lot comes to 2 + 1 = 3 packets and 2 x 10 + 15 = 35 seeds. No packet is added to
        // the ledger for this run; its packets exist only as these steps.
        report.steps = {{2, 10}, {1, 15}};
        report.count = 7;
        for (int position : {1, 2})
            ledger.add_lot(
                keypad_lot(keypad_id, position, report, start + seconds(100 + position)));
        ledger.end_run(keypad_id, run_outcome::complete, start + seconds(200));
    }
    void TearDown() override { fs::remove_all(folder); }

    // What a command printed on stdout, and its exit code.
    template <typename Command>
    std::string printed(Command command, int expected = exit_code::done) {
        std::ostringstream out;
        // The command writes to std::cout itself, so its buffer is swapped for the call. It has to
        // be put back before `out` goes out of scope, and a wrong exit code is only noted so that
        // this still happens.
        auto* was = std::cout.rdbuf(out.rdbuf());
        EXPECT_EQ(command(), expected);
        std::cout.rdbuf(was);
        return out.str();
    }
    std::string report_of(std::int64_t run) {
        ListOptions of = options;
        of.run = run;
        return printed([&] { return report_command("", "", of); });
    }
    // Without a run id the listing covers the whole ledger.
    std::string listed(int (*listing)(const ListOptions&), std::optional<std::int64_t> run) {
        ListOptions how = options;
        how.csv = true;
        how.run = run;
        return printed([&] { return listing(how); });
    }

    fs::path folder;
    ListOptions options;
};

TEST_F(RunHistory, TheLastRunOfAChainReportsTheWholePlanAndAnEarlierOneOnlyItsPart) {
    const std::string whole = report_of(3);
    // 2 + 2 + 1 packets from the three runs, the stopped one included; the lot rows below count
    // full packets only, so A's 4 seeds are not in its 20.
    EXPECT_TRUE(whole.starts_with("run 3 (stopped), resuming runs 2, 1: 5 packets from")) << whole;
    // A: two full and the one cut short; B: both; C never ran.
    EXPECT_NE(whole.find("\nA                    2       20"), std::string::npos) << whole;
    EXPECT_NE(whole.find("\nB                    2       20"), std::string::npos) << whole;
    EXPECT_NE(whole.find("1 lot of the plan never ran"), std::string::npos) << whole;
    ::testing::internal::CaptureStderr();
    // The hint names the end of the chain, run 3, and not run 2, which resumed run 1 directly.
    const std::string first = report_of(1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "seedhost: run 1 was resumed: seedhost report --run 3 covers the whole plan\n");
    EXPECT_TRUE(first.starts_with("run 1 (stopped): 2 packets from")) << first;
    EXPECT_NE(first.find("2 lots of the plan never ran"), std::string::npos) << first;

    Ledger ledger(options.ledger, LedgerAccess::read);
    const auto packets = whole_run_packets(ledger, *ledger.run(3));
    // The expected times are 1, 2, 10, 11 and 20 seconds after `start`, though the chain itself is
    // walked from the newest run back.
    ASSERT_EQ(packets.size(), 5u);
    for (std::size_t i = 1; i < packets.size(); ++i)
        EXPECT_LE(packets[i - 1].time, packets[i].time) << "oldest first";
}

TEST_F(RunHistory, AChainTheLedgerGotWrongEndsWhereItGoesWrong) {
    Ledger ledger(options.ledger, LedgerAccess::read);
    // A copy changed in memory only: the ledger still holds run 1 as resuming nothing, so the
    // chain must follow the record it is handed.
    LedgerRun loops = *ledger.run(1);
    loops.resumes = 3;  // 1 -> 3 -> 2 -> 1
    std::vector<std::int64_t> ids;
    for (const LedgerRun& run : run_chain(ledger, loops)) ids.push_back(run.id);
    // The walk stops before it would list run 1 a second time.
    EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 3, 2}));
    LedgerRun dangling = loops;
    // No run 99 exists, so the chain is just the run it began with.
    dangling.resumes = 99;
    EXPECT_EQ(run_chain(ledger, dangling).size(), 1u);
}

TEST_F(RunHistory, AKeypadRunsPacketsAreItsStepsInRunsLotsAndReport) {
    const std::string runs = listed(&runs_command, std::nullopt);
    // 6 packets are two lots of 3, counted from the steps.
    EXPECT_NE(runs.find("\n4,2027-01-15T08:01:40+00:00,2027-01-15T08:03:20+00:00,complete,6,"),
              std::string::npos)
        << runs;
    EXPECT_NE(runs.find("\n3,2027-01-15T08:00:00+00:00,2027-01-15T08:00:30+00:00,stopped,1,"),
              std::string::npos)
        << "a resumed run lists its own packets: " << runs;
    EXPECT_EQ(listed(&lots_command, 4),
              "run,lot,position,state,packets,seeds,seed_type,cut_packets,cut_seeds,dumped,"
              "tsw_g,seeds_per_gram\n"
              "4,keypad-4-1,1,done,3,35,,0,0,,,\n"
              "4,keypad-4-2,2,done,3,35,,0,0,,,\n");
    ListOptions packets_of = options;
    packets_of.run = 4;
    ::testing::internal::CaptureStderr();
    // The command still exits with `done`; what it says about the keypad run goes to stderr, apart
    // from the listing.
    printed([&] { return packets_command(packets_of); });
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("run 4 is a keypad run"),
              std::string::npos);
    // A step's packets carry the time their lot was reported, 101 and 102 seconds after `start`,
    // not the run's own start and end.
    const std::string report = report_of(4);
    EXPECT_TRUE(
        report.starts_with("run 4 (complete): 6 packets from 2027-01-15T08:01:41+00:00 "
                           "to 2027-01-15T08:01:42+00:00"))
        << report;
    EXPECT_NE(report.find("\nkeypad-4-1           3       35       35        10-15"),
              std::string::npos)
        << report;
}

TEST(KeypadPackets, OneAStepsPacketCountAndNoneForWhatIsNoCount) {
    LedgerLot lot;
    lot.lot = "K";
    lot.details = R"({"steps":[{"packets":2,"seeds":10},{"packets":1,"seeds":15}],)"
                  R"("reported":"2027-01-15T08:00:00Z"})";
    const auto packets = keypad_packets(lot);
    ASSERT_EQ(packets.size(), 3u);
    // The step's place in the list becomes the batch and packet numbers restart in each step, so
    // the third packet is batch 2 packet 1. Its target equals its seeds, and its time comes from
    // "reported".
    EXPECT_EQ(packets[2], (PacketRecord{start, "K", 2, 1, 15, 15, "full", {}, {}}));
    EXPECT_EQ(packets[1].packet, 2);
    // Unreadable details, missing steps, steps that are no array, and counts that are negative,
    // huge or text each give an empty list, not an exception or a billion records.
    for (const char* details :
         {"", "not json", "{}", R"({"steps":{}})", R"({"steps":[{"packets":-1,"seeds":5}]})",
          R"({"steps":[{"packets":1000000000,"seeds":5}]})", R"({"steps":[{"packets":"2"}]})"}) {
        lot.details = details;
        EXPECT_TRUE(keypad_packets(lot).empty()) << details;
    }
}

}  // namespace
}  // namespace host
