// The ledger on either back end, a SQLite file and a PostgreSQL server of the test's own: the
// same records back, a packet delivered twice kept once, packet ids claimed by one run only
// (two claiming at once: one refused), a run that outlives its server's restart, a spool
// delivered in order, each lot's and run's totals counting each packet once however it came,
// the listings' queries and the step that brings the totals to an older ledger on both, and a
// server's password never taken on the command line.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <tuple>

#include "host/run/run_ledger.h"
#include "host/store/ledger.h"
#include "host/store/ledger_db.h"
#include "host/store/ledger_spool.h"
#include "throwaway_postgres.h"

namespace host {
namespace {

namespace fs = std::filesystem;

// A fixed moment on a whole second, so that records built from it in different places compare
// equal and the hour and second limits below can be worked out by hand.
const WallClock::time_point start = WallClock::from_time_t(1'800'000'000);

enum class Backend { sqlite, postgres };

// One server for every case of this program, a database of its own for each case.
pg_test::Server* server = nullptr;
// Empty when the server came up, otherwise the reason it did not. The cases that need the server
// skip with this text instead of failing.
std::string server_error;
const std::string password = "s3cret-Pw";

// Starts the server once before the first case and removes it after the last. A server that fails
// to start is no failure here: the message is kept, and the SQLite cases still run.
class Environment : public ::testing::Environment {
  public:
    void SetUp() override {
        server = new pg_test::Server(pg_test::Server::Options{false, password});
        server_error = server->start();
    }
    void TearDown() override {
        delete server;
        server = nullptr;
    }
};
// Registered while the program's statics are set up, which is before the tests run. GoogleTest
// takes ownership of the object and deletes it, so nothing here may delete it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

// Builds a record from its arguments alone, so a second call with the same arguments gives an
// equal record to compare with. For example, number 2 gives a time of start plus 2 s and the
// germplasm "G-2". Without an id the packet claims none, and a run may hold many such packets.
PacketRecord packet(const std::string& lot, int number, long seeds, const std::string& id = "") {
    PacketRecord record;
    record.time = start + std::chrono::seconds(number);
    record.lot = lot;
    record.batch = 1;
    record.packet = number;
    record.seeds = seeds;
    record.target = 50;
    record.event = "full";
    record.packet_id = id;
    record.extra = {{"germplasm", "G-" + std::to_string(number)}};
    return record;
}

PacketFilter of_run(std::int64_t run) {
    PacketFilter filter;
    filter.run = run;
    return filter;
}

// Runs each case once per back end. SetUp leaves in `where` what a Ledger opens, a file path or a
// server's URL, so the cases themselves need not know which one they have.
class Backends : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override {
        // mkdtemp writes the name it chose over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/ledger_backends.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        if (GetParam() == Backend::sqlite) {
            where = (folder / "ledger.sqlite").string();
            return;
        }
        // Skipping in SetUp also keeps the case's body from running, so no case uses `where` while
        // it is still empty. TearDown runs all the same.
        if (!server_error.empty()) GTEST_SKIP() << server_error;
        // Gives t1, t2 and so on. Every case starts on an empty database, which the checks on the
        // number of runs and lots depend on.
        const std::string db = "t" + std::to_string(++databases);
        ASSERT_EQ(server->create_database(db), "");
        where = server->url(db);
    }
    // Also runs after a failed or skipped case. The error code keeps remove_all from throwing, so
    // trouble in cleaning up does not hide the case's own result.
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // A run with one lot "L", its id and the lot's.
    std::pair<std::int64_t, std::int64_t> new_run(Ledger& ledger, const std::string& machine) {
        LedgerRun run;
        run.started = start;
        run.machine = machine;
        run.host = "pc-" + machine;
        // The run goes in first because the lot's row carries the id it gets here.
        const std::int64_t id = ledger.begin_run(run);
        LedgerLot lot;
        lot.run = id;
        lot.position = 1;
        lot.lot = "L";
        return {id, ledger.add_lot(lot)};
    }

    // Static because GoogleTest makes a new fixture object for each case; a plain member would
    // start again at 0 and give the same database name twice.
    static inline int databases = 0;
    fs::path folder;
    std::string where;
};

TEST_P(Backends, WhatGoesInComesBackAndAPacketDeliveredTwiceIsKeptOnce) {
    Ledger ledger(where);
    EXPECT_EQ(ledger.on_server(), GetParam() == Backend::postgres);
    const auto [run, lot] = new_run(ledger, "North");
    // A time in nanoseconds needs 64 bits.
    PacketRecord first = packet("L", 1, 50, "L-1");
    // About 1.8e18, which fits in a signed 64-bit integer (up to about 9.2e18). A double can only
    // step by 256 at this size, so a ledger passing the time through one would lose the last
    // digits.
    first.time = WallClock::time_point(std::chrono::nanoseconds(1'800'000'000'123'456'789LL));
    const std::int64_t kept = ledger.add_packet(run, lot, first, 1);
    // The same run and the same sequence number 1 mean the same packet: the call gives back the id
    // of the row already there instead of failing or adding another.
    EXPECT_EQ(ledger.add_packet(run, lot, first, 1), kept);
    ledger.add_packet(run, lot, packet("L", 2, 49, "L-2"), 2);
    ledger.set_lot_state(lot, lot_state::done, "{\"dumped\":3}");
    ledger.end_run(run, run_outcome::complete, start + std::chrono::minutes(1));

    // A second Ledger does the reading, so what is compared has been through the database and is
    // not something the first object still had in memory.
    Ledger again(where);
    const auto packets = again.packets(of_run(run));
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].record, first);
    EXPECT_EQ(packets[0].seq, 1);
    EXPECT_EQ(packets[1].record, packet("L", 2, 49, "L-2"));
    const auto runs = again.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].machine, "North");
    EXPECT_EQ(runs[0].host, "pc-North");
    EXPECT_EQ(runs[0].outcome, run_outcome::complete);
    EXPECT_EQ(runs[0].ended, start + std::chrono::minutes(1));
    const auto lots = again.lots(run);
    ASSERT_EQ(lots.size(), 1u);
    EXPECT_EQ(lots[0].state, lot_state::done);
    EXPECT_EQ(lots[0].details, "{\"dumped\":3}");
    // Without a run the listing covers the whole ledger, which here holds just the one lot.
    EXPECT_EQ(again.lots().size(), 1u);
    PacketFilter by_lot;
    by_lot.lot = "L";
    EXPECT_EQ(again.packets(by_lot).size(), 2u);
    by_lot.lot = "M";
    EXPECT_TRUE(again.packets(by_lot).empty());
    // A packet weighed again keeps its latest weight, a double as it was given.
    PacketWeight weight;
    weight.grams = 4.123456789012;
    weight.time = start;
    again.add_weight(kept, weight);
    // 4.25 has an exact binary form and is given second, so finding it in a single row shows that
    // the earlier weight was replaced and not kept beside it.
    weight.grams = 4.25;
    again.add_weight(kept, weight);
    const auto weights = again.weights(of_run(run));
    ASSERT_EQ(weights.size(), 1u);
    EXPECT_EQ(weights[0].second.grams, 4.25);
    LotWeight tsw;
    tsw.lot = "L";
    tsw.run = run;
    // More digits than a 32-bit float can hold, so the exact comparison below fails if the column
    // or the conversion narrows the value.
    tsw.tsw_g = 41.234567890123;
    tsw.time = start;
    again.add_lot_weight(tsw);
    ASSERT_EQ(again.lot_weights("L").size(), 1u);
    EXPECT_EQ(again.lot_weights("L")[0].tsw_g, 41.234567890123);
    // A packet id is the ledger's once, whichever run gives it.
    EXPECT_TRUE(again.packet_id_taken("L-2"));
    EXPECT_FALSE(again.packet_id_taken("L-3"));
    try {
        // Sequence number 3 is new, so this is not a repeated delivery like the one above but
        // another packet using L-2's id. It has to be refused, and the catch checks both the kind
        // of error and its text.
        again.add_packet(run, lot, packet("L", 3, 50, "L-2"), 3);
        ADD_FAILURE() << "a repeated packet id was kept";
    } catch (const LedgerError& error) {
        EXPECT_TRUE(error.duplicate()) << error.what();
        EXPECT_NE(std::string(error.what()).find("packet id L-2 is already taken"),
                  std::string::npos);
    }
}

TEST_P(Backends, SeedhostsOpeningANewLedgerAtOnceMakeItsSchemaOnce) {
    // `ready` is a starting gate: each thread adds one and spins until all eight are there, so
    // that the openings fall together instead of one after another.
    std::atomic<int> ready{0}, opened{0};
    std::vector<std::thread> pcs;
    // One slot for each thread, sized before they start. No two threads write the same string, and
    // the main thread reads them only after the joins, so no lock is needed.
    std::vector<std::string> errors(8);
    for (std::size_t i = 0; i < errors.size(); ++i)
        pcs.emplace_back([&, i] {
            ++ready;
            while (ready < static_cast<int>(errors.size())) std::this_thread::yield();
            // An exception that left a thread's function would end the whole program, so its text
            // is carried to the main thread and checked there.
            try {
                Ledger ledger(where);
                ++opened;
            } catch (const LedgerError& error) {
                errors[i] = error.what();
            }
        });
    for (auto& pc : pcs) pc.join();
    EXPECT_EQ(opened, static_cast<int>(errors.size()));
    for (const std::string& error : errors) EXPECT_EQ(error, "");
}

TEST_P(Backends, IdsClaimedByOneRunRefuseAnotherWholeButNotTheRunsItContinues) {
    Ledger ledger(where);
    const auto first = new_run(ledger, "North").first;
    ledger.claim_packet_ids(first, {"A-1", "A-2"});
    const auto second = new_run(ledger, "South").first;
    try {
        // B-1 is free and stands before the taken A-2. A claim that wrote its ids one by one
        // without undoing them would leave B-1 behind, which the checks after the catch would
        // show.
        ledger.claim_packet_ids(second, {"B-1", "A-2"});
        ADD_FAILURE() << "an id claimed twice";
    } catch (const LedgerError& error) {
        EXPECT_TRUE(error.duplicate());
        EXPECT_NE(
            std::string(error.what())
                .find("packet id A-2 is already taken (by run " + std::to_string(first) + ")"),
            std::string::npos)
            << error.what();
    }
    // None of the refused claim is kept.
    EXPECT_FALSE(ledger.packet_id_taken("B-1"));
    EXPECT_TRUE(ledger.claimed_ids(second).empty());
    // A run that continues the first gives its ids again.
    EXPECT_NO_THROW(ledger.claim_packet_ids(second, {"A-1", "A-2", "A-3"}, {first}));
    // A-1 and A-2 stay under the first run, named in the last argument as one whose ids may be
    // given again. Only the new A-3 is recorded for the second.
    EXPECT_EQ(ledger.claimed_ids(second), std::vector<std::string>{"A-3"});
}

TEST_P(Backends, ARunRefusedItsIdsAtItsStartLeavesNothingInTheLedger) {
    Ledger ledger(where);
    Plan plan;
    plan.lots.push_back({});
    plan.lots[0].lot = "L";
    plan.batches.push_back({});
    plan.batches[0].lot = "L";
    RunLedger first(&ledger, LedgerRun{});
    // begin answers with an empty string when the run was taken into the ledger, otherwise with
    // the message to show.
    ASSERT_EQ(first.begin(plan, {"L-1", "L-2"}), "");
    RunLedger second(&ledger, LedgerRun{});
    EXPECT_NE(second.begin(plan, {"L-3", "L-2"}).find("packet id L-2 is already taken"),
              std::string::npos);
    // The refused run has no id, and the counts below stay at one run and one lot: the rows for
    // the second run went away together with its claim, L-3 included.
    EXPECT_EQ(second.id(), 0);
    EXPECT_EQ(ledger.runs().size(), 1u);
    EXPECT_EQ(ledger.lots().size(), 1u);
    EXPECT_FALSE(ledger.packet_id_taken("L-3"));
}

TEST_P(Backends, TwoPcsClaimingOneIdAtOnceEndWithOneRefused) {
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Opened before the threads start, so the schema is already there and the two race for the
        // packet id alone.
        Ledger setup(where);
        std::atomic<int> ready{0}, claimed{0}, refused{0};
        // Each thread opens its own Ledger, and so its own connection, as two PCs would. Sharing
        // one object would put both claims into the same transaction.
        auto pc = [&](const std::string& machine) {
            Ledger ledger(where);
            ++ready;
            while (ready < 2) std::this_thread::yield();
            try {
                // Run, lot and claim form one transaction. The commit is inside the try as well,
                // so a refusal counts whether it comes at the claim or only at the commit.
                ledger.begin();
                const auto run = new_run(ledger, machine).first;
                // The round is part of the id (R0-1, R1-1 and so on), because an id claimed in an
                // earlier round would make both threads lose.
                ledger.claim_packet_ids(run, {"R" + std::to_string(round) + "-1"});
                ledger.commit();
                ++claimed;
            } catch (const LedgerError& error) {
                ledger.rollback();
                // Only a duplicate counts as refused. If the loser failed for another reason, such
                // as a lock it could not get, `refused` would stay 0 and the case would fail.
                if (error.duplicate()) ++refused;
            }
        };
        std::thread north(pc, "North"), south(pc, "South");
        north.join();
        south.join();
        EXPECT_EQ(claimed, 1);
        EXPECT_EQ(refused, 1);
    }
}

TEST_P(Backends, ASpoolIsDeliveredInOrderAndAPacketDeliveredBeforeAKillIsKeptOnce) {
    Ledger ledger(where);
    const auto [run, lot] = new_run(ledger, "North");
    ledger.add_packet(run, lot, packet("L", 1, 50), 1);
    const std::string file = LedgerSpool::file_for(ledger.path(), run);
    {
        LedgerSpool spool(file, where, run);
        // Sequence numbers 2 to 5 with 42 to 45 seeds. Packet 1 is already in the ledger, so the
        // spool carries on where the direct writes stopped.
        for (int n = 2; n <= 5; ++n) spool.add({n, lot, packet("L", n, 40 + n)});
        // The end waits in the spool with the packets: the run's outcome, its time and the state
        // of each lot. Delivery writes them too, as the checks on the run and its lot show.
        spool.set_end({run_outcome::stopped, start + std::chrono::minutes(2), {{lot, "stopped"}}});
        // The process that held it was killed after the ledger took packet 2 and before the
        // spool let it go.
        ledger.add_packet(run, lot, packet("L", 2, 42), 2);
        EXPECT_THROW(LedgerSpool(file, where, run), LedgerError) << "open twice at once";
    }
    // Opened by its file alone. The ledger's location and the run's id are read back from the
    // spool, so it can be delivered without the process that wrote it.
    LedgerSpool spool(file);
    EXPECT_EQ(spool.ledger(), where);
    EXPECT_EQ(spool.run(), run);
    // Four, although packet 2 was in the ledger already: the count is of packets handed over, not
    // of rows added.
    EXPECT_EQ(spool.deliver(ledger), 4u);
    EXPECT_TRUE(spool.empty());
    spool.remove_file();
    EXPECT_FALSE(fs::exists(file));
    const auto packets = ledger.packets(of_run(run));
    ASSERT_EQ(packets.size(), 5u);
    for (int n = 1; n <= 5; ++n) {
        EXPECT_EQ(packets[n - 1].seq, n);
        EXPECT_EQ(packets[n - 1].record.packet, n);
    }
    EXPECT_EQ(ledger.run(run)->outcome, run_outcome::stopped);
    EXPECT_EQ(ledger.lots(run)[0].state, lot_state::stopped);
    // Packet 2, taken before the kill and delivered again, is counted once.
    const LotTally tally = ledger.lot_tallies(run).at(lot);
    EXPECT_EQ(tally.packets, 5);
    // 224 in all. Had packet 2 been counted at both deliveries, the sum would be 266 and the
    // packet count 6.
    EXPECT_EQ(tally.seeds, 50 + 42 + 43 + 44 + 45);
    EXPECT_EQ(ledger.packets_per_run().at(run), 5);
}

TEST_P(Backends, TheTotalsCountEachPacketOnceHoweverItComes) {
    Ledger ledger(where);
    const auto [run, lot] = new_run(ledger, "North");
    ledger.add_packet(run, lot, packet("L", 1, 50, "L-1"), 1);
    // Given again under its number (its commit's answer lost): kept and counted once.
    ledger.add_packet(run, lot, packet("L", 1, 50, "L-1"), 1);
    PacketRecord dump = packet("L", 2, 7);
    dump.event = "dump";
    ledger.add_packet(run, lot, dump, 2);
    // Refused for its id: neither kept nor counted, and the ledger takes the next one.
    EXPECT_THROW(ledger.add_packet(run, lot, packet("L", 3, 50, "L-1"), 3), LedgerError);
    // Inside a copy's transaction, as `ledger copy` gives them.
    ledger.begin();
    ledger.add_packet(run, lot, packet("L", 3, 48), 3);
    ledger.add_packet(run, lot, packet("L", 3, 48), 3);
    ledger.commit();
    // One that is rolled back with its transaction is not counted either.
    ledger.begin();
    ledger.add_packet(run, lot, packet("L", 4, 50), 4);
    ledger.rollback();

    const auto [other, other_lot] = new_run(ledger, "South");
    // Sequence number 1 again, but in another run. Numbers are told apart within their run, so
    // this is a new packet and not a repeat.
    ledger.add_packet(other, other_lot, packet("L", 1, 50), 1);

    Ledger again(where);
    const auto tallies = again.lot_tallies(run);
    ASSERT_EQ(tallies.size(), 1u);
    const LotTally& tally = tallies.at(lot);
    // Packets 1 and 3 give 50 + 48 = 98 seeds. The dump of 7 goes to the cut totals instead, and
    // the rolled-back packet 4 to neither.
    EXPECT_EQ(tally.packets, 2);
    EXPECT_EQ(tally.seeds, 98);
    EXPECT_EQ(tally.cut_packets, 1);
    EXPECT_EQ(tally.cut_seeds, 7);
    EXPECT_EQ(again.lot_tallies().size(), 2u);
    // The count per run includes the dump, so it is 3 here where the lot's tally above says 2
    // packets and 1 cut.
    EXPECT_EQ(again.packets_per_run(), (std::map<std::int64_t, long>{{run, 3}, {other, 1}}));
    EXPECT_EQ(again.packets(of_run(run)).size(), 3u);
}

TEST_P(Backends, EveryListingAsksOnlyWhatItIsGiven) {
    Ledger ledger(where);
    const auto [first, first_lot] = new_run(ledger, "North");
    LedgerRun resumed;
    // Two hours after the first run, so that a limit of one hour after `start` falls between the
    // two in the searches below.
    resumed.started = start + std::chrono::hours(2);
    resumed.machine = "South";
    resumed.resumes = first;
    const auto second = ledger.begin_run(resumed);
    LedgerLot lot;
    lot.run = second;
    lot.position = 1;
    lot.lot = "W_1";
    const auto second_lot = ledger.add_lot(lot);
    ledger.add_packet(first, first_lot, packet("L", 1, 50), 1);
    // The packet's number is 2 but its sequence number in this run is 1. The number also sets its
    // time, start plus 2 s, which the `since` filters rely on.
    ledger.add_packet(second, second_lot, packet("W_1", 2, 40), 1);
    ledger.add_packet(second, second_lot, packet("W_1", 3, 30), 2);

    EXPECT_EQ(ledger.lot(second_lot)->lot, "W_1");
    EXPECT_FALSE(ledger.lot(second_lot + 100));
    EXPECT_TRUE(ledger.has_lot_id("W_1"));
    // "W" is only part of "W_1"; this question is about whole lot ids, unlike the search by part
    // further down.
    EXPECT_FALSE(ledger.has_lot_id("W"));
    EXPECT_EQ(ledger.runs_resuming(first), std::vector<std::int64_t>{second});
    const auto newest = ledger.newest_runs(1);
    ASSERT_EQ(newest.size(), 1u);
    EXPECT_EQ(newest[0].id, second);
    EXPECT_EQ(ledger.newest_runs(5).size(), 2u);

    // Each condition alone and with the others, whatever placeholders come before it.
    PacketFilter by_row;
    by_row.lot_row = second_lot;
    EXPECT_EQ(ledger.packets(by_row).size(), 2u);
    PacketFilter since;
    // The limit is inclusive: packet 3, at exactly start plus 3 s, is found and packet 2, a second
    // earlier, is not.
    since.since = start + std::chrono::seconds(3);
    EXPECT_EQ(ledger.packets(since).size(), 1u);
    PacketFilter all = of_run(second);
    all.lot = "W_1";
    all.since = start + std::chrono::seconds(2);
    all.lot_row = second_lot;
    EXPECT_EQ(ledger.packets(all).size(), 2u);
    long streamed = 0;
    ledger.for_each_packet(since,
                           [&](const LedgerPacket& packet) { streamed += packet.record.seeds; });
    EXPECT_EQ(streamed, 30);

    // A lot id's % and _ are taken as they are; the runs' times bound the search.
    LotSearch search;
    // In SQL's LIKE a bare underscore stands for any one character, so unescaped it would match
    // "L" as well and give two lots instead of one.
    search.lot_part = "_";
    auto found = ledger.search_lots(search);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].lot.id, second_lot);
    EXPECT_EQ(found[0].tally.packets, 2);
    EXPECT_EQ(found[0].tally.seeds, 70);
    EXPECT_EQ(found[0].machine, "South");
    search.lot_part = "";
    search.before = start + std::chrono::hours(1);
    found = ledger.search_lots(search);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].lot.id, first_lot);
    // The limits stay in `search` between calls, so each is cleared before the next is tried; both
    // together would leave no run.
    search.before.reset();
    search.from = start + std::chrono::hours(1);
    EXPECT_EQ(ledger.search_lots(search).size(), 1u);
    search.from.reset();
    search.most = 1;
    // With room for one, the lot of the later run is the one given.
    found = ledger.search_lots(search);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].lot.id, second_lot);
    // SQLite's machine says its steps; a server does not.
    if (GetParam() == Backend::postgres)
        EXPECT_EQ(ledger.query_steps(), 0u);
    else
        EXPECT_GT(ledger.query_steps(), 0u);
}

TEST_P(Backends, ALedgerWithoutTotalsGetsThemFromItsPackets) {
    std::int64_t run = 0, lot = 0;
    {
        Ledger ledger(where);
        // Tied to variables outside the block because the ids are needed after this Ledger has
        // closed. It closes before the tables are changed underneath it.
        std::tie(run, lot) = new_run(ledger, "North");
        ledger.add_packet(run, lot, packet("L", 1, 50), 1);
        ledger.add_packet(run, lot, packet("L", 2, 49), 2);
        PacketRecord dump = packet("L", 3, 4);
        dump.event = "dump";
        ledger.add_packet(run, lot, dump, 3);
    }
    {
        // Back to the schema before the totals, as a ledger of the seedhost before them is.
        auto db = GetParam() == Backend::sqlite ? open_sqlite_db(where) : open_postgres_db(where);
        db->begin();
        db->exec(
            "DROP TABLE run_totals; DROP TABLE lot_totals; DROP INDEX packets_by_lot; "
            "DROP INDEX packets_by_run_and_lot_id; DROP INDEX lots_by_run_position; "
            "DROP INDEX lots_by_lot; DROP INDEX runs_by_resumes; "
            "CREATE INDEX packets_by_run ON packets(run); CREATE INDEX lots_by_run ON lots(run)");
        // Opening a Ledger on this version brings the totals back. It is set in the same
        // transaction as the drops, so version and tables change together.
        db->set_schema_version(6);
        db->commit();
    }
    Ledger ledger(where);
    // Worked out from the stored packets: 50 + 49 = 99 seeds in two packets, and the dump of 4
    // seeds as the one cut.
    const LotTally tally = ledger.lot_tallies(run).at(lot);
    EXPECT_EQ(tally.packets, 2);
    EXPECT_EQ(tally.seeds, 99);
    EXPECT_EQ(tally.cut_packets, 1);
    EXPECT_EQ(tally.cut_seeds, 4);
    EXPECT_EQ(ledger.packets_per_run().at(run), 3);
    // And they go on from there.
    ledger.add_packet(run, lot, packet("L", 4, 50), 4);
    EXPECT_EQ(ledger.lot_tallies(run).at(lot).packets, 3);
    EXPECT_EQ(ledger.packets_per_run().at(run), 4);
}

// The names end each case's name, as in Ledger/Backends.(case)/Sqlite, so one back end can be
// picked with a filter. GoogleTest allows only letters, digits and underscores in them.
INSTANTIATE_TEST_SUITE_P(Ledger, Backends, ::testing::Values(Backend::sqlite, Backend::postgres),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                             return info.param == Backend::sqlite ? "Sqlite" : "Postgres";
                         });

// The server going away under a run and coming back.
class ServerAway : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!server_error.empty()) GTEST_SKIP() << server_error;
        char pattern[] = "/tmp/ledger_away.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        ASSERT_EQ(server->create_database(db), "");
    }
    void TearDown() override {
        // A case that fails while the server is down returns before its own restart. Without this
        // the cases after it would find no server.
        if (server) server->start_again();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    // One lot "L" of one batch of `packets`.
    static Plan lot_plan(int packets) {
        Plan plan;
        plan.lots.push_back({});
        plan.lots[0].lot = "L";
        plan.batches.push_back({});
        plan.batches[0].lot = "L";
        plan.batches[0].batch.packets = packets;
        return plan;
    }

    static inline int databases = 0;
    // Runs anew for each fixture object, giving away1, away2 and so on. The prefix keeps these
    // names apart from the t1, t2 of the other fixture on the same server.
    std::string db = "away" + std::to_string(++databases);
    fs::path folder;
};

TEST_F(ServerAway, ARunGoesOnIntoItsSpoolAndDeliversInOrderOnceTheServerIsBack) {
    Ledger ledger(server->url(db));
    const Plan plan = lot_plan(5);
    RunLedger run(&ledger, LedgerRun{});
    // With no wait between tries, the first packet added after the restart reaches the server
    // again, and the case needs no sleep.
    run.set_retry_every(std::chrono::milliseconds(0));
    ASSERT_EQ(run.begin(plan, {"L-1"}), "");
    EXPECT_EQ(ledger.claimed_ids(run.id()), std::vector<std::string>{"L-1"});
    EXPECT_EQ(run.add(packet("L", 1, 50)), "");
    ASSERT_TRUE(server->stop());
    // add still answers with an empty string while the server is down: a packet kept in the spool
    // is no error to the caller.
    for (int n = 2; n <= 4; ++n) EXPECT_EQ(run.add(packet("L", n, 50)), "") << n;
    EXPECT_EQ(run.spooled(), 3u);
    const std::string spool = run.spool_path();
    EXPECT_TRUE(fs::exists(spool));
    EXPECT_NE(run.news().find("the run goes on, its packets kept in " + spool), std::string::npos);
    ASSERT_TRUE(server->start_again());
    // Packet 5 has to go behind the three that wait, or the order would break. The news therefore
    // speaks of 4 packets: 2, 3 and 4 from before and this one.
    EXPECT_EQ(run.add(packet("L", 5, 50)), "");
    EXPECT_EQ(run.spooled(), 0u);
    EXPECT_NE(run.news().find("answers again: 4 packets from the spool delivered"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(spool));
    run.end(run_outcome::complete, plan, {});
    // Asked of the server directly and sorted by row id, the order of insertion, so the pairs show
    // that the packets arrived in sequence and once each.
    const auto rows = server->rows(db, "SELECT seq, packet FROM packets ORDER BY id");
    EXPECT_EQ(rows, (std::vector<std::string>{"1|1", "2|2", "3|3", "4|4", "5|5"}));
    EXPECT_EQ(ledger.run(run.id())->outcome, run_outcome::complete);
}

TEST_F(ServerAway, ARunThatEndsWhileTheServerIsDownLeavesItsEndInTheSpool) {
    Ledger ledger(server->url(db));
    const Plan plan = lot_plan(1);
    std::int64_t id = 0;
    std::string spool;
    {
        RunLedger run(&ledger, LedgerRun{});
        ASSERT_EQ(run.begin(plan), "");
        // The id and the spool's path are copied out because the RunLedger ends with this block.
        // It has to be gone before the spool is opened below, as a spool cannot be open twice.
        id = run.id();
        server->kill_hard();
        EXPECT_EQ(run.add(packet("L", 1, 50)), "");
        run.end(run_outcome::complete, plan, {packet("L", 1, 50)});
        spool = run.spool_path();
        EXPECT_NE(run.news().find("1 packets and the run's end wait in " + spool +
                                  "; seedhost ledger sync delivers them"),
                  std::string::npos);
    }
    ASSERT_TRUE(server->start_again());
    {
        LedgerSpool kept(spool);
        Ledger back(kept.ledger());
        // One packet; the run's end is delivered by the same call but is not part of the number.
        EXPECT_EQ(kept.deliver(back), 1u);
    }
    // This Ledger was opened before the server was killed, so its old connection is dead and it
    // has to connect anew to answer.
    EXPECT_EQ(ledger.run(id)->outcome, run_outcome::complete);
    EXPECT_EQ(ledger.lots(id)[0].state, lot_state::done);
}

// TLS and passwords are libpq's: a password file works, a password in the ledger's string is
// refused without being shown.
TEST(ServerPassword, IsTakenFromThePasswordFileAndRefusedInTheLedgersString) {
    if (!server_error.empty()) GTEST_SKIP() << server_error;
    char pattern[] = "/tmp/ledger_pw.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path folder = pattern;
    const std::string url = server->tcp_url("postgres");
    ::unsetenv("PGPASSFILE");
    ::setenv("HOME", pattern, 1);  // no ~/.pgpass
    try {
        Ledger ledger(url + "?sslmode=disable");
        ADD_FAILURE() << "connected without a password";
    } catch (const LedgerError& error) {
        // A server that refuses the login counts as unreachable, the same as one that is down.
        EXPECT_TRUE(error.unreachable()) << error.what();
        EXPECT_NE(std::string(error.what()).find("cannot connect"), std::string::npos);
    }
    const fs::path file = folder / "pgpass";
    // libpq's line format is host:port:database:user:password, with * for any database. The stream
    // is a temporary, so the file is written and closed by the end of this statement.
    std::ofstream(file) << "127.0.0.1:" << server->port() << ":*:seedlab:" << password << "\n";
    // libpq ignores a password file that the group or others can read, and the connection below
    // would then fail.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    ::setenv("PGPASSFILE", file.c_str(), 1);
    EXPECT_NO_THROW(Ledger{url});
    // Both ways of writing a server's location, the URL and the key=value form, since a password
    // can be put into either.
    for (const std::string& given :
         {"postgresql://seedlab:" + password + "@127.0.0.1:" + std::to_string(server->port()) +
              "/postgres",
          "postgres:host=127.0.0.1 user=seedlab password=" + password + " dbname=postgres"}) {
        try {
            Ledger ledger(given);
            ADD_FAILURE() << "a password taken from the ledger's string";
        } catch (const LedgerError& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find("a password does not go into --ledger"), std::string::npos);
            EXPECT_NE(message.find("PGPASSFILE"), std::string::npos);
            EXPECT_EQ(message.find(password), std::string::npos) << message;
        }
    }
    ::unsetenv("PGPASSFILE");
    fs::remove_all(folder);
}

TEST(LedgerLocation, TheLedgerGivenElseTheEnvironmentsElseTheDefaultFile) {
    ::setenv("SEEDHOST_LEDGER", "postgresql://lab@db.example/seeds", 1);
    EXPECT_EQ(Ledger::location("/tmp/mine.sqlite"), "/tmp/mine.sqlite");
    EXPECT_EQ(Ledger::location(""), "postgresql://lab@db.example/seeds");
    ::setenv("SEEDHOST_LEDGER", "", 1);
    // A variable that is set but empty counts as not set, so the default file is used.
    EXPECT_EQ(Ledger::location(""), Ledger::default_path());
    ::unsetenv("SEEDHOST_LEDGER");
    EXPECT_TRUE(names_server("postgresql://lab@db/seeds"));
    EXPECT_TRUE(names_server("postgres://lab@db/seeds"));
    EXPECT_TRUE(names_server("postgres:host=db dbname=seeds"));
    // What counts is how the string begins: "postgres" further along in a path still leaves it a
    // file.
    EXPECT_FALSE(names_server("/home/lab/postgres/ledger.sqlite"));
    EXPECT_FALSE(names_server("ledger.sqlite"));
}

}  // namespace
}  // namespace host
