// The ledger: what goes in comes back out field for field, after a reopen, after a kill in the
// middle of a write, with two writers at once, and from a ledger an older seedhost left.
#include "host/store/ledger.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>

namespace host {
namespace {

namespace fs = std::filesystem;

// Checks Ledger through its public calls on a real SQLite file in a fresh folder for each test.
// Rows go in from the top down, since a lot needs the id begin_run returned and a packet needs the
// ids of both; small helpers build them with only the fields a test cares about. What was written
// is read back through the same Ledger, a second one or one opened later. The kill and two-writer
// tests fork, and each child opens its own Ledger after the fork, because an SQLite connection
// must not be carried into a child process. Times count from this fixed start.
const WallClock::time_point start = WallClock::from_time_t(1'800'000'000);

// By default a plan run that resumes nothing. A test passes the id of an earlier run to take it
// over, or another kind to get a run that is not offered for resuming.
LedgerRun plan_run(std::optional<std::int64_t> resumes = {}, const char* kind = "plan") {
    LedgerRun run;
    run.started = start;
    run.kind = kind;
    run.resumes = resumes;
    return run;
}

// The position is 1 whatever the lot, so a test that adds A and B to one run gives both the same
// position; tests that care about the order must set it themselves.
LedgerLot first_lot(std::int64_t run, const std::string& lot) {
    LedgerLot planned;
    planned.run = run;
    planned.position = 1;
    planned.lot = lot;
    return planned;
}

// Only the run is set; fields left unset do not narrow the search.
PacketFilter of_run(std::int64_t run) {
    PacketFilter filter;
    filter.run = run;
    return filter;
}

// Matches the lot's name, which several runs may share, and not its row id; that is the filter's
// lot_row field.
PacketFilter of_lot(const std::string& lot) {
    PacketFilter filter;
    filter.lot = lot;
    return filter;
}

class LedgerTest : public ::testing::Test {
  protected:
    // Only the outer folder is made. "nested" does not exist yet, so opening a Ledger on this path
    // also checks that it creates the folders it needs.
    void SetUp() override {
        char pattern[] = "/tmp/ledger_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        path = (folder / "nested" / "ledger.sqlite").string();
    }
    void TearDown() override { fs::remove_all(folder); }

    // The number also sets the time, in seconds after start, which the search by time relies on.
    // The event is "full" whatever the seed count, so a test that wants a cut packet changes the
    // event as well.
    static PacketRecord packet(const std::string& lot, int number, long seeds) {
        PacketRecord record;
        record.time = start + std::chrono::seconds(number);
        record.lot = lot;
        record.batch = 1;
        record.packet = number;
        record.seeds = seeds;
        record.target = 50;
        record.event = "full";
        return record;
    }

    fs::path folder;
    std::string path;
};

TEST_F(LedgerTest, EveryFieldOfARunItsLotsAndPacketsComesBackAfterAReopen) {
    LedgerRun run;
    // A time with nanoseconds, so that storing it in any coarser unit would fail the comparison
    // below.
    run.started = start + std::chrono::nanoseconds(123'456'789);
    run.line = "/dev/pts/3";
    run.version = "1.4.0";
    run.plan_file = "plan.csv";
    run.plan_sha256 = std::string(64, 'a');
    run.parameters = R"({"speed":40})";
    run.operator_name = "Ana \"the\" sower";
    run.machine = "bench 2";
    PacketRecord full = packet("L-1", 1, 50);
    full.packet_id = "P0001";
    // Comma, line break, quotes and a letter outside ASCII: characters that break a careless
    // encoding of the extra columns.
    full.extra = {{"germplasm", "G,1\n\"x\""}, {"destination", "é field"}};
    PacketRecord cut = packet("L-1", 2, 17);
    cut.event = "stopped";
    cut.time += std::chrono::nanoseconds(5);
    {
        Ledger ledger(path);
        // The id is put back into run because the checks after the reopening look up its lots and
        // packets by it.
        run.id = ledger.begin_run(run);
        // The leading 0 stands in the id field until add_lot returns the row's real id, which the
        // packets then refer to.
        LedgerLot lot{0,          run.id, 1, "L-1", "wheat", 40, "3/1", "5", lot_state::running,
                      full.extra, "",     {}};
        lot.id = ledger.add_lot(lot);
        // This lot is never touched again, so it shows what an unstarted lot reads back as:
        // pending, and without a dump count.
        LedgerLot never{0, run.id, 2, "L-2", "rye", 20, "", "", lot_state::pending, {}, "", {}};
        never.id = ledger.add_lot(never);
        ledger.add_packet(run.id, lot.id, full);
        ledger.add_packet(run.id, lot.id, cut);
        ledger.set_lot_state(lot.id, lot_state::stopped, R"({"dumped":3})");
        ledger.set_lot_state(lot.id, lot_state::stopped);  // keeps the details
        // The dump count is a value of its own, apart from the details: 217 here and the 3 in the
        // details text both come back unchanged.
        ledger.set_lot_dumped(lot.id, 217);
        ledger.end_run(run.id, run_outcome::stopped, start + std::chrono::hours(1));
    }
    // The first Ledger is gone with its block, so what follows can come only from the file.
    Ledger ledger(path);
    const auto runs = ledger.runs();
    ASSERT_EQ(runs.size(), 1u);
    LedgerRun expected = run;
    expected.outcome = run_outcome::stopped;
    expected.ended = start + std::chrono::hours(1);
    EXPECT_EQ(runs[0].started, expected.started);
    EXPECT_EQ(runs[0].ended, expected.ended);
    EXPECT_EQ(runs[0].line, expected.line);
    EXPECT_EQ(runs[0].version, expected.version);
    EXPECT_EQ(runs[0].plan_file, expected.plan_file);
    EXPECT_EQ(runs[0].plan_sha256, expected.plan_sha256);
    EXPECT_EQ(runs[0].parameters, expected.parameters);
    EXPECT_EQ(runs[0].operator_name, expected.operator_name);
    EXPECT_EQ(runs[0].machine, expected.machine);
    EXPECT_EQ(runs[0].outcome, expected.outcome);
    EXPECT_EQ(runs[0].kind, "plan");
    EXPECT_FALSE(runs[0].resumes);

    const auto lots = ledger.lots(run.id);
    ASSERT_EQ(lots.size(), 2u);
    EXPECT_EQ(lots[0].lot, "L-1");
    EXPECT_EQ(lots[0].seed_type, "wheat");
    EXPECT_EQ(lots[0].speed, 40);
    EXPECT_EQ(lots[0].gaps, "3/1");
    EXPECT_EQ(lots[0].sensitivity, "5");
    EXPECT_EQ(lots[0].state, lot_state::stopped);
    EXPECT_EQ(lots[0].extra, full.extra);
    EXPECT_EQ(lots[0].details, R"({"dumped":3})");
    EXPECT_EQ(lots[0].dumped, 217);
    EXPECT_FALSE(lots[1].dumped) << "a lot never dumped has no count, not 0";
    EXPECT_EQ(lots[1].lot, "L-2");
    EXPECT_EQ(lots[1].state, lot_state::pending);

    const auto packets = ledger.packets(of_run(run.id));
    ASSERT_EQ(packets.size(), 2u);
    // Compares the whole record at once, packet id, extra columns and nanoseconds included.
    EXPECT_EQ(packets[0].record, full);
    EXPECT_EQ(packets[1].record, cut);
    // In a packet, lot is the row id of its lot; in a lot, the field of that name holds the text
    // "L-1".
    EXPECT_EQ(packets[0].lot, lots[0].id);
    EXPECT_TRUE(ledger.packet_id_taken("P0001"));
    // The second packet was stored without an id, yet the empty id does not count as taken.
    EXPECT_FALSE(ledger.packet_id_taken(""));
    EXPECT_FALSE(ledger.packet_id_taken("P0002"));
}

TEST_F(LedgerTest, PacketsAreFoundByRunLotAndTime) {
    Ledger ledger(path);
    const auto first = ledger.begin_run(plan_run());
    const auto second = ledger.begin_run(plan_run());
    const auto a = ledger.add_lot(first_lot(first, "A"));
    const auto b = ledger.add_lot(first_lot(second, "B"));
    ledger.add_packet(first, a, packet("A", 1, 10));
    ledger.add_packet(first, a, packet("A", 2, 10));
    ledger.add_packet(second, b, packet("B", 3, 10));
    EXPECT_EQ(ledger.packets().size(), 3u);
    EXPECT_EQ(ledger.packets(of_run(second)).size(), 1u);
    EXPECT_EQ(ledger.packets(of_lot("A")).size(), 2u);
    // Filters add up: lot A exists only in the first run, so asking for it in the second finds
    // nothing.
    PacketFilter both = of_lot("A");
    both.run = second;
    EXPECT_EQ(ledger.packets(both).size(), 0u);
    PacketFilter since;
    // The bound is inclusive. The packets lie 1, 2 and 3 seconds after start, so from second 2 on
    // there are two.
    since.since = start + std::chrono::seconds(2);
    EXPECT_EQ(ledger.packets(since).size(), 2u);
    EXPECT_EQ(ledger.lots().size(), 2u);
    EXPECT_EQ(ledger.lots(first).size(), 1u);
}

// Weights: each packet's comes back with that packet (a packet weighed again keeps the latest),
// found by the packets' filters; a lot id's thousand-seed weight is its latest.
TEST_F(LedgerTest, WeightsComeBackWithTheirPacketsAndALotsLatestTsw) {
    Ledger ledger(path);
    const auto run = ledger.begin_run(plan_run());
    const auto a = ledger.add_lot(first_lot(run, "A"));
    const auto b = ledger.add_lot(first_lot(run, "B"));
    const auto a1 = ledger.add_packet(run, a, packet("A", 1, 10));
    ledger.add_packet(run, a, packet("A", 2, 10));
    const auto b3 = ledger.add_packet(run, b, packet("B", 3, 10));
    ledger.add_weight(a1, {0.5, true, "B-1", start});
    // The second weighing of the same packet, on another balance, replaces 0.5 as the weight that
    // is read back.
    ledger.add_weight(a1, {0.412, true, "B-2", start + std::chrono::seconds(9)});
    ledger.add_weight(b3, {0.398, true, "B-1", start});
    // Reads through a second, read-only Ledger while the writing one is still open, so the weights
    // must already be committed.
    const auto packets = Ledger(path, LedgerAccess::read).packets();
    ASSERT_EQ(packets.size(), 3u);
    ASSERT_TRUE(packets[0].weight);
    EXPECT_EQ(packets[0].weight->grams, 0.412);
    EXPECT_EQ(packets[0].weight->balance_serial, "B-2");
    EXPECT_EQ(packets[0].weight->time, start + std::chrono::seconds(9));
    EXPECT_FALSE(packets[1].weight);
    ASSERT_TRUE(packets[2].weight);
    EXPECT_EQ(packets[2].weight->grams, 0.398);
    const auto of_a = ledger.weights(of_lot("A"));
    // One entry although packet a1 was weighed twice; its first member is the packet's id.
    ASSERT_EQ(of_a.size(), 1u);
    EXPECT_EQ(of_a[0].first, a1);
    const auto only_b = ledger.packets(of_lot("B"));
    ASSERT_EQ(only_b.size(), 1u);
    ASSERT_TRUE(only_b[0].weight);
    EXPECT_EQ(only_b[0].weight->grams, 0.398);

    // The lower weight goes in last, so a listing that kept the first or the largest value would
    // give 41 and fail.
    for (const double tsw : {41.0, 39.5}) {
        LotWeight weight;
        weight.lot = "A";
        weight.run = run;
        weight.replicates = 8;
        weight.seeds = 100;
        weight.tsw_g = tsw;
        weight.seeds_per_gram = 1000 / tsw;
        ledger.add_lot_weight(weight);
    }
    LotWeight other;
    other.lot = "B";
    other.tsw_g = 12;
    ledger.add_lot_weight(other);
    const auto lots = ledger.lot_weights();
    // Three weights were added but there is one entry per lot id, with A's reduced to the latest,
    // 39.5.
    ASSERT_EQ(lots.size(), 2u);
    EXPECT_EQ(lots[0].lot, "A");
    EXPECT_EQ(lots[0].tsw_g, 39.5);
    EXPECT_EQ(lots[0].run, run);
    EXPECT_EQ(ledger.lot_weights("B").at(0).tsw_g, 12);
    EXPECT_TRUE(ledger.lot_weights("C").empty());
}

TEST_F(LedgerTest, APacketIdIsTakenOnceAndTheRefusedPacketIsNotKept) {
    Ledger ledger(path);
    const auto run = ledger.begin_run(plan_run());
    const auto lot = ledger.add_lot(first_lot(run, "A"));
    PacketRecord record = packet("A", 1, 10);
    record.packet_id = "ID-7";
    ledger.add_packet(run, lot, record);
    // A new packet number with the old id is still refused: the id alone decides.
    record.packet = 2;
    EXPECT_THROW(ledger.add_packet(run, lot, record), LedgerError);
    record.packet_id.clear();  // packets without an id never clash
    ledger.add_packet(run, lot, record);
    ledger.add_packet(run, lot, record);
    // The first packet and the two without an id, which even share the number 2; the refused one
    // left no row behind.
    EXPECT_EQ(ledger.packets().size(), 3u);
}

TEST_F(LedgerTest, TheRunToResumeIsTheNewestPlanRunNotCompleteAndNotTakenOver) {
    Ledger ledger(path);
    EXPECT_FALSE(ledger.last_unfinished_run());
    const auto failed = ledger.begin_run(plan_run());
    ledger.end_run(failed, run_outcome::failed, start);
    const auto complete = ledger.begin_run(plan_run());
    ledger.end_run(complete, run_outcome::complete, start);
    // The newest run and still unfinished, but of another kind, so the check below must pass over
    // it and over the complete run to reach the failed one.
    ledger.begin_run(plan_run({}, "keypad"));
    ASSERT_TRUE(ledger.last_unfinished_run());
    EXPECT_EQ(ledger.last_unfinished_run()->id, failed);

    // Takes over the failed run. From here on only the resuming run counts: while it is open it is
    // the one to resume, and once it is complete the failed run is not offered again.
    const auto resumed = ledger.begin_run(plan_run(failed));
    EXPECT_EQ(ledger.last_unfinished_run()->id, resumed);
    ledger.end_run(resumed, run_outcome::complete, start);
    EXPECT_FALSE(ledger.last_unfinished_run());
}

TEST_F(LedgerTest, AFolderThatCannotBeMadeIsNamed) {
    // A plain file stands where a folder would have to be, so creating the ledger's parent folder
    // must fail.
    const fs::path file = folder / "plain";
    { std::ofstream(file) << "x"; }
    try {
        Ledger ledger((file / "ledger.sqlite").string());
        // Reached only if the constructor did not throw.
        FAIL() << "opened a ledger under a file";
    } catch (const LedgerError& error) {
        EXPECT_NE(std::string(error.what()).find("plain"), std::string::npos) << error.what();
    }
}

TEST_F(LedgerTest, TheDefaultPathFollowsTheDataHome) {
    const char* old_data = std::getenv("XDG_DATA_HOME");
    // Copied before the first setenv, which may invalidate the pointer getenv returned.
    const std::string saved = old_data ? old_data : "";
    setenv("XDG_DATA_HOME", "/data/home", 1);
    EXPECT_EQ(Ledger::default_path(), "/data/home/seedhost/ledger.sqlite");
    setenv("XDG_DATA_HOME", "relative", 1);  // ignored, as the base directory rules say
    // Works out the expected folder from the real HOME, so the test does not depend on who runs
    // it.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : ".";
    EXPECT_EQ(Ledger::default_path(), home + "/.local/share/seedhost/ledger.sqlite");
    // Puts the environment back for the tests that follow in this process. A variable that was not
    // set is removed again and not left empty. The checks above are EXPECTs, so a failure still
    // gets here.
    if (old_data)
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}

// The ledger as the first seedhost with one wrote it: no packet ids, no plan columns.
TEST_F(LedgerTest, ALedgerOfTheFirstSchemaIsBroughtUpToDateWithItsPacketsKept) {
    // sqlite3_open creates a file but no folders, and here no Ledger has made "nested" yet.
    fs::create_directories(fs::path(path).parent_path());
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    const char* first_schema = R"sql(
        CREATE TABLE runs (id INTEGER PRIMARY KEY, started_ns INTEGER NOT NULL, ended_ns INTEGER,
            line TEXT NOT NULL DEFAULT '', version TEXT NOT NULL DEFAULT '',
            plan_file TEXT NOT NULL DEFAULT '', plan_sha256 TEXT NOT NULL DEFAULT '',
            parameters TEXT NOT NULL DEFAULT '{}', operator TEXT NOT NULL DEFAULT '',
            machine TEXT NOT NULL DEFAULT '', outcome TEXT NOT NULL DEFAULT 'running');
        CREATE TABLE lots (id INTEGER PRIMARY KEY, run INTEGER NOT NULL REFERENCES runs(id),
            position INTEGER NOT NULL, lot TEXT NOT NULL, seed_type TEXT NOT NULL DEFAULT '',
            speed INTEGER NOT NULL DEFAULT 0, gaps TEXT NOT NULL DEFAULT '',
            sensitivity TEXT NOT NULL DEFAULT '', state TEXT NOT NULL DEFAULT 'pending');
        CREATE TABLE packets (id INTEGER PRIMARY KEY, run INTEGER NOT NULL REFERENCES runs(id),
            lot INTEGER NOT NULL REFERENCES lots(id), time_ns INTEGER NOT NULL,
            lot_id TEXT NOT NULL, batch INTEGER NOT NULL, packet INTEGER NOT NULL,
            seeds INTEGER NOT NULL, target INTEGER NOT NULL, event TEXT NOT NULL);
        CREATE INDEX packets_by_run ON packets(run);
        CREATE INDEX lots_by_run ON lots(run);
        INSERT INTO runs (id, started_ns, outcome) VALUES (1, 1800000000000000000, 'failed');
        INSERT INTO lots (id, run, position, lot) VALUES (1, 1, 1, 'OLD');
        INSERT INTO packets (run, lot, time_ns, lot_id, batch, packet, seeds, target, event)
            VALUES (1, 1, 1800000001000000000, 'OLD', 1, 1, 49, 50, 'full');
        PRAGMA user_version = 1;
    )sql";
    ASSERT_EQ(sqlite3_exec(raw, first_schema, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);

    {
        // Opening is what brings the old tables up to date; the calls below already need the new
        // columns.
        Ledger ledger(path);
        const auto packets = ledger.packets();
        ASSERT_EQ(packets.size(), 1u);
        // The old row's time is one second after start, which is what packet() gives for number 1.
        // Its missing id and extra columns must read as empty for the records to be equal.
        EXPECT_EQ(packets[0].record, packet("OLD", 1, 49));
        // The old table had no kind; its runs count as plan runs, which lets the failed run 1 be
        // offered for resuming.
        EXPECT_EQ(ledger.runs().at(0).kind, "plan");
        EXPECT_EQ(ledger.last_unfinished_run()->id, 1);
        PacketRecord with_id = packet("NEW", 2, 50);
        with_id.packet_id = "N-1";
        with_id.extra = {{"germplasm", "G7"}};
        ledger.add_packet(1, 1, with_id);
        EXPECT_EQ(ledger.packets().at(1).record, with_id);
        // The lot's totals, counted from the packets the old ledger held, go on from there.
        const LotTally tally = ledger.lot_tallies().at(1);
        EXPECT_EQ(tally.packets, 2);
        // 49 from the old packet and 50 from the new one. The old packet counts as full by its
        // event, although it is one seed short of its target.
        EXPECT_EQ(tally.seeds, 99);
        EXPECT_EQ(ledger.packets_per_run().at(1), 2);
    }

    // A ledger from a newer seedhost is left alone, not half-migrated.
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    // A version number higher than the one this code writes stands for a newer ledger.
    ASSERT_EQ(sqlite3_exec(raw, "PRAGMA user_version = 99", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
    // The braces matter: as a statement, Ledger(path) would declare a new variable named path
    // instead of opening this one.
    EXPECT_THROW(Ledger{path}, LedgerError);
}

// Each lot's totals are what its packets add up to, whatever mix of full and cut packets went
// in, and a packet refused (its id taken) counts nowhere.
TEST_F(LedgerTest, EachLotsTotalsAreWhatItsPacketsAddUpTo) {
    Ledger ledger(path);
    // A fixed seed, so every test run makes the same packets and a failure can be repeated.
    std::mt19937 random(3);
    std::vector<std::int64_t> lots;
    for (int r = 0; r < 3; ++r) {
        const auto run = ledger.begin_run(plan_run());
        for (const char* name : {"A", "B"}) lots.push_back(ledger.add_lot(first_lot(run, name)));
    }
    // "full" is listed twice to be drawn more often; the other three events give the cut packets.
    const char* events[] = {"full", "full", "dump", "stopped", "reset"};
    for (int number = 1; number <= 300; ++number) {
        const std::int64_t lot = lots[random() % lots.size()];
        // A packet must go in under its lot's own run and name, so both are read from the lot's
        // row.
        const auto row = ledger.lot(lot);
        ASSERT_TRUE(row);
        PacketRecord record = packet(row->lot, number, static_cast<long>(random() % 60));
        record.event = events[random() % 5];
        record.packet_id = "P" + std::to_string(number % 250);  // some repeat, and are refused
        try {
            ledger.add_packet(row->run, lot, record);
        } catch (const LedgerError&) {
        }
    }
    // Adds up the stored packets again in memory, as the yardstick for the totals the ledger hands
    // out.
    std::map<std::int64_t, LotTally> counted;
    std::map<std::int64_t, long> per_run;
    for (const LedgerPacket& packet : ledger.packets()) {
        counted[packet.lot].add(packet.record);
        ++per_run[packet.run];
    }
    // The ids are the number modulo 250, so numbers 251 to 300 repeat P1 to P50 and are refused:
    // 250 of 300 stay.
    EXPECT_EQ(ledger.packets().size(), 250u);
    const auto kept = ledger.lot_tallies();
    ASSERT_EQ(kept.size(), counted.size());
    for (const auto& [lot, tally] : counted) {
        SCOPED_TRACE("lot " + std::to_string(lot));
        EXPECT_EQ(kept.at(lot).packets, tally.packets);
        EXPECT_EQ(kept.at(lot).seeds, tally.seeds);
        EXPECT_EQ(kept.at(lot).cut_packets, tally.cut_packets);
        EXPECT_EQ(kept.at(lot).cut_seeds, tally.cut_seeds);
    }
    EXPECT_EQ(ledger.packets_per_run(), per_run);
    // The second run has its two lots, A and B, and the other runs' lots must not show up.
    EXPECT_EQ(ledger.lot_tallies(2).size(), 2u);
}

// A listing costs what it gives: with ten times the packets in the other runs' lots, a run's
// lots, their totals, a lot's packets, the newest runs and lots and the packets of every run
// take the same work as before.
TEST_F(LedgerTest, AListingTakesTheSameWorkWhateverTheOtherRunsHold) {
    Ledger ledger(path);
    std::vector<std::int64_t> runs, lots;
    for (int r = 0; r < 3; ++r) {
        runs.push_back(ledger.begin_run(plan_run()));
        for (const char* name : {"A", "B"})
            lots.push_back(ledger.add_lot(first_lot(runs.back(), name)));
    }
    int number = 0;
    // Takes an index into lots, not a row id. The shared counter gives every packet a number and
    // time of its own, across all lots.
    auto fill = [&](std::int64_t lot_index, int packets) {
        const auto row = ledger.lot(lots[static_cast<std::size_t>(lot_index)]);
        for (int i = 0; i < packets; ++i)
            ledger.add_packet(row->run, row->id, packet(row->lot, ++number, 50));
    };
    for (int lot = 0; lot < 6; ++lot) fill(lot, 20);
    // The run that is measured lies between the two that grow, so a search that walks the rows
    // before it or after it would show up as more work.
    const std::int64_t middle = runs[1];
    PacketFilter run_lot = of_run(middle);
    // Each run has a lot named B, so this filter costs the same only if the other runs' B packets
    // are not read.
    run_lot.lot = "B";
    PacketFilter lot_row;
    lot_row.lot_row = lots[3];
    LotSearch newest;
    newest.most = 2;
    struct Listing {
        const char* what;
        std::function<void()> list;
    };
    // The results are thrown away, since only the work of getting them is compared. The lambdas
    // hold references to the locals above, which outlive them.
    const std::vector<Listing> listings = {
        {"a run's lots", [&] { ledger.lots(middle); }},
        {"a run's lot totals", [&] { ledger.lot_tallies(middle); }},
        {"a run's lot's packets", [&] { ledger.packets(run_lot); }},
        {"a lot's packets by its row", [&] { ledger.packets(lot_row); }},
        {"a lot", [&] { ledger.lot(lots[3]); }},
        {"the packets of every run", [&] { ledger.packets_per_run(); }},
        {"the newest runs", [&] { ledger.newest_runs(2); }},
        {"the newest lots", [&] { ledger.search_lots(newest); }},
    };
    auto work = [&](const Listing& listing) {
        // query_steps is a running total, so the difference is the work of this one listing.
        const auto before = ledger.query_steps();
        listing.list();
        return ledger.query_steps() - before;
    };
    std::vector<std::uint64_t> small;
    // Measured before the other lots grow; these counts are the reference for both comparisons
    // below.
    for (const Listing& listing : listings) small.push_back(work(listing));
    // Indexes 2 and 3 are the middle run's lots and stay as they are; the other four go from 20 to
    // 220 packets each.
    for (int lot : {0, 1, 4, 5}) fill(lot, 200);
    for (std::size_t i = 0; i < listings.size(); ++i) {
        SCOPED_TRACE(listings[i].what);
        // Equal to the step, without a margin: even a single extra row visited would fail here.
        EXPECT_EQ(work(listings[i]), small[i]);
    }
    // More runs, older than the newest: all but the listing of every run stay as they were.
    for (int r = 0; r < 3; ++r) {
        const auto run = ledger.begin_run(plan_run());
        // Named B again, the name the run-and-lot filter looks for, so a search by name alone
        // would now find more.
        const auto lot = ledger.add_lot(first_lot(run, "B"));
        for (int i = 0; i < 50; ++i) ledger.add_packet(run, lot, packet("B", ++number, 50));
    }
    for (std::size_t i = 0; i < listings.size(); ++i) {
        // This listing has a row for each run, and there are now six runs instead of three, so its
        // work may grow.
        if (std::string(listings[i].what) == "the packets of every run") continue;
        // The newest runs and lots are now different rows from those measured before, so the
        // counts are not compared.
        if (std::string(listings[i].what).starts_with("the newest")) continue;
        SCOPED_TRACE(listings[i].what);
        EXPECT_EQ(work(listings[i]), small[i]);
    }
}

// The child begins a run of its own, says so, then writes packets numbered from 1 and says each
// one it has written; the parent kills it after a chosen number of them.
[[noreturn]] void write_packets_forever(const std::string& path, int said, long seeds) {
    try {
        Ledger ledger(path);
        const auto run = ledger.begin_run(plan_run());
        const auto lot = ledger.add_lot(first_lot(run, "K"));
        // The first byte says that the run and its lot are stored, so the parent never kills
        // before the run exists. _exit ends the child without running the exit handlers or
        // flushing the buffers it inherited from the test program.
        if (write(said, "+", 1) != 1) _exit(3);
        for (int number = 1;; ++number) {
            PacketRecord record;
            record.time = start;
            record.lot = "K";
            record.batch = 1;
            record.packet = number;
            // The caller passes the round number as the seed count, so each stored packet shows
            // which round wrote it.
            record.seeds = seeds;
            record.target = seeds;
            record.event = "full";
            ledger.add_packet(run, lot, record);
            // Sent only after add_packet has returned. Sent earlier, it would report a packet that
            // a kill could still lose, and the parent's count would prove nothing.
            if (write(said, "+", 1) != 1) _exit(3);
        }
    } catch (...) {
        _exit(2);
    }
}

// A commit is on the disk before add_packet returns, so that a power cut loses no packet
// already reported: the write-ahead journal synced at every commit, on a new ledger and on
// one opened again.
TEST_F(LedgerTest, EveryCommitIsSyncedToTheDisk) {
    // The first pass creates the ledger and the second opens the existing one, because a
    // connection's sync setting is not kept in the file and has to be made at each opening.
    for (int opening = 0; opening < 2; ++opening) {
        Ledger ledger(path);
        // In SQLite the write-ahead journal is synced at each commit only at the level full; at
        // normal, a power cut may take back the last commits.
        EXPECT_EQ(ledger.durability(), "wal full") << "opening " << opening;
    }
}

TEST_F(LedgerTest, AKillAtAnyPointLeavesEveryCommittedPacketReadable) {
    std::mt19937 random(20);
    // Both ends are included; 0 means a kill as soon as the run and its lot are stored.
    std::uniform_int_distribution<int> kill_after(0, 12);
    // All rounds use the same path, so each writer after the first opens a ledger that a killed
    // one left behind.
    for (int round = 0; round < 40; ++round) {
        int pipe_ends[2];
        ASSERT_EQ(pipe(pipe_ends), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipe_ends[0]);
            write_packets_forever(path, pipe_ends[1], round);
        }
        // The parent must give up its own copy of the write end. Otherwise read would never see
        // the end of the pipe if the child died early, and the test would hang.
        close(pipe_ends[1]);
        const int wanted = kill_after(random);
        // Starting at -1 lets the first byte bring the count to 0. With wanted at 3 the loop reads
        // four bytes: one for the run and three for packets.
        int acknowledged = -1;  // the run itself comes first
        char byte;
        while (acknowledged < wanted && read(pipe_ends[0], &byte, 1) == 1) ++acknowledged;
        // SIGKILL cannot be caught, so the writer gets no chance to finish a write or close the
        // database.
        kill(child, SIGKILL);
        int status = 0;
        // Waits until the child is really gone, so that it can neither write nor hold a lock while
        // the ledger is read.
        waitpid(child, &status, 0);
        close(pipe_ends[0]);
        ASSERT_EQ(acknowledged, wanted) << "the writer died by itself, status " << status;

        Ledger ledger(path);
        const auto runs = ledger.runs();
        // One run per round so far; a round's writer begins exactly one.
        ASSERT_EQ(runs.size(), static_cast<std::size_t>(round + 1));
        const auto packets = ledger.packets(of_run(runs.back().id));
        ASSERT_GE(static_cast<int>(packets.size()), acknowledged) << "round " << round;
        // The writer goes on between its last word and the kill: more may be there, each
        // whole, none missing between.
        for (std::size_t i = 0; i < packets.size(); ++i) {
            // Numbers without a gap from 1 show that the kill took away at most the end of the
            // series, never a packet in the middle.
            EXPECT_EQ(packets[i].record.packet, static_cast<int>(i) + 1);
            EXPECT_EQ(packets[i].record.seeds, round);
        }
    }
    // Every earlier round's packets are still there too.
    Ledger ledger(path);
    for (const auto& run : ledger.runs())
        for (const auto& packet : ledger.packets(of_run(run.id)))
            EXPECT_EQ(packet.record.seeds, run.id - 1);
}

TEST_F(LedgerTest, TwoWritersAtOnceLoseNothing) {
    constexpr int each = 150;
    pid_t writers[2];
    for (int w = 0; w < 2; ++w) {
        // The parent has not opened a Ledger yet, so no connection is inherited, and both children
        // may race to create the same new file.
        writers[w] = fork();
        ASSERT_GE(writers[w], 0);
        if (writers[w] == 0) {
            try {
                Ledger ledger(path);
                const auto run = ledger.begin_run(plan_run());
                const auto lot = ledger.add_lot(first_lot(run, "W"));
                for (int number = 1; number <= each; ++number)
                    ledger.add_packet(run, lot, packet("W", number, w));
                // Leaves without returning into the test framework, which would otherwise go on
                // running in the child as well.
                _exit(0);
            } catch (...) {
                _exit(1);
            }
        }
    }
    for (pid_t writer : writers) {
        int status = 0;
        waitpid(writer, &status, 0);
        // A child ended by a signal has no exit code, hence the first condition. EXPECT keeps the
        // loop going, so that the second child is waited for too.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    Ledger ledger(path);
    ASSERT_EQ(ledger.runs().size(), 2u);
    // The two writers' packets may lie interleaved in the table, but within each run all 150 must
    // be there and in order.
    for (const auto& run : ledger.runs()) {
        const auto packets = ledger.packets(of_run(run.id));
        ASSERT_EQ(packets.size(), static_cast<std::size_t>(each));
        for (int number = 1; number <= each; ++number)
            EXPECT_EQ(packets[number - 1].record.packet, number);
    }
}

}  // namespace
}  // namespace host
