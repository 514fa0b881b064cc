// seedhost runs, lots and packets on a ledger of known content: the tables fit an 80-column
// terminal, CSV and JSON keep every field whole, and a lot cut short counts its full packets
// apart from the packet cut.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "host/cli/commands.h"
#include "host/store/ledger.h"

namespace host {
namespace {

namespace fs = std::filesystem;

// Calls the listing commands in process on a temporary ledger and checks the text they print. The
// fixture fills the ledger through Ledger and keeps its path in options; listed() then runs one
// command with std::cout redirected, and lines() splits the output so that tests can index header
// and rows. A test that needs more rows opens the ledger again in an inner block, which closes
// before any listing runs. The expected strings rest on the fixture's exact rows: ids counted from
// 1, the order of insertion, and times counted from this start, which is 2027-01-15 08:00 UTC.
const WallClock::time_point start = WallClock::from_time_t(1'800'000'000);

class LedgerListing : public ::testing::Test {
  protected:
    // Leaves one stopped run with two lots and six packets. UTC is set first because the listings
    // print local time, and the expected strings hold UTC hours.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        // A writable array, because mkdtemp puts the folder's real name over the X's in place.
        char pattern[] = "/tmp/ledger_listing_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        options.ledger = (folder / "ledger.sqlite").string();
        Ledger ledger(options.ledger);
        LedgerRun run;
        run.started = start;
        // The plan path and the names below are long on purpose: the table has to cut them, while
        // CSV must print them whole.
        run.plan_file = "/home/lab/plans/winter-nursery/wheat-and-rye.csv";
        run.operator_name = "Ana Maria of the seed unit";
        run.machine = "counter in the north seed room";
        const std::int64_t id = ledger.begin_run(run);
        // Lot W: four packets full and the fifth cut short at 34 seeds; lot R done.
        LedgerLot lot;
        lot.run = id;
        lot.position = 1;
        lot.lot = "W-2026-014";
        lot.seed_type = "WHEAT";
        const std::int64_t wheat = ledger.add_lot(lot);
        // Gives W four packets of 50, which make 200 seeds, and a fifth of 34; record() turns the
        // count into the event.
        for (int packet = 1; packet <= 5; ++packet)
            ledger.add_packet(id, wheat, record("W-2026-014", packet, packet < 5 ? 50 : 34));
        ledger.set_lot_state(wheat, lot_state::stopped);
        // The same object is used again, so run and seed type carry over: lot R is WHEAT too.
        lot.position = 2;
        lot.lot = "R-7-with-a-long-name-from-the-field-book";
        const std::int64_t rye = ledger.add_lot(lot);
        ledger.add_packet(id, rye, record(lot.lot, 1, 50));
        ledger.set_lot_state(rye, lot_state::done);
        // 3725 seconds are 1 h 2 min 5 s, which the table shows as 1:02:05 and CSV as an end at
        // 09:02:05.
        ledger.end_run(id, run_outcome::stopped, start + std::chrono::seconds(3725));
    }
    void TearDown() override { fs::remove_all(folder); }

    // The packet number is also its offset in seconds, so packet 1 is at 08:00:01. Exactly 50
    // seeds make the event "full" and any other count "stopped"; a test that wants another event
    // sets it afterwards.
    static PacketRecord record(const std::string& lot, int number, long seeds) {
        PacketRecord packet;
        packet.time = start + std::chrono::seconds(number);
        packet.lot = lot;
        packet.batch = 1;
        packet.packet = number;
        packet.seeds = seeds;
        packet.target = 50;
        packet.event = seeds == 50 ? "full" : "stopped";
        packet.extra = {{"germplasm", "G-117 from the regional collection of 1998"}};
        return packet;
    }

    // What the listing printed.
    std::string listed(int (*listing)(const ListOptions&), bool csv = false, bool json = false) {
        // A copy, so that the format chosen for one call does not carry over to the next.
        ListOptions how = options;
        how.csv = csv;
        how.json = json;
        std::ostringstream out;
        auto* was = std::cout.rdbuf(out.rdbuf());
        // EXPECT and not ASSERT: a failed check must still reach the next line, or std::cout would
        // go on pointing at the local buffer after it is gone.
        EXPECT_EQ(listing(how), exit_code::done);
        std::cout.rdbuf(was);
        return out.str();
    }

    // A newline at the end of the text adds no empty element, so the size is the number of printed
    // lines: for tables and CSV, the header plus the rows.
    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    fs::path folder;
    ListOptions options;
};

TEST_F(LedgerListing, EveryTableFitsEightyColumnsAndMarksWhatItCuts) {
    for (auto listing : {&runs_command, &lots_command, &packets_command}) {
        const auto table = lines(listed(listing));
        // Without a row under the header the width check below would prove little.
        ASSERT_GE(table.size(), 2u);
        // The limit is 79, one less than the terminal's width. size() counts bytes, which equal
        // columns here because the ledger's text is plain ASCII.
        for (const std::string& line : table) EXPECT_LE(line.size(), 79u) << line;
    }
    const auto runs = lines(listed(&runs_command));
    // The start to the minute, in local time, and how long the run took.
    EXPECT_TRUE(runs[1].starts_with("1    2027-01-15 08:00  1:02:05  stopped")) << runs[1];
    EXPECT_NE(runs[1].find('~'), std::string::npos) << "a long plan or name is cut: " << runs[1];
}

TEST_F(LedgerListing, CsvAndJsonKeepTheFullTimesAndText) {
    const auto csv = lines(listed(&runs_command, true));
    ASSERT_EQ(csv.size(), 2u);
    EXPECT_EQ(csv[0], "run,started,ended,outcome,packets,plan,operator,machine,pc");
    // The 6 counts W's five packets, the cut one included, and R's one. The comma at the end is
    // the empty pc field.
    EXPECT_EQ(csv[1],
              "1,2027-01-15T08:00:00+00:00,2027-01-15T09:02:05+00:00,stopped,6,"
              "/home/lab/plans/winter-nursery/wheat-and-rye.csv,"
              "Ana Maria of the seed unit,counter in the north seed room,");
    const auto json = nlohmann::json::parse(lines(listed(&runs_command, false, true)).at(0));
    EXPECT_EQ(json["ended"], "2027-01-15T09:02:05+00:00");
    const auto packets = lines(listed(&packets_command, true));
    ASSERT_EQ(packets.size(), 7u);
    EXPECT_TRUE(packets[1].starts_with("1,2027-01-15T08:00:01+00:00,W-2026-014,1,1,50,50,full,"))
        << packets[1];
    // The plan's own columns, then the weight (empty: not weighed).
    EXPECT_TRUE(packets[1].ends_with(",G-117 from the regional collection of 1998,,,"))
        << packets[1];
}

TEST_F(LedgerListing, ALotCutShortCountsItsFullPacketsAndTheCutOneApart) {
    const auto table = lines(listed(&lots_command));
    ASSERT_EQ(table.size(), 3u);
    // Splitting at blanks leaves the column widths out of the check. "(34 seeds)" therefore falls
    // into two words, after the 4 full packets, their 200 seeds and the 1 cut packet.
    std::istringstream words(table[1]);
    std::vector<std::string> row;
    for (std::string word; words >> word;) row.push_back(word);
    EXPECT_EQ(row, (std::vector<std::string>{"1", "W-2026-014", "1", "stopped", "4", "200", "1",
                                             "(34", "seeds)", "WHEAT"}))
        << table[1];
    // A lot without cut packets shows 0 and 0, but the dump count and the weights stay empty when
    // nothing was recorded.
    EXPECT_EQ(lines(listed(&lots_command, true)),
              (std::vector<std::string>{
                  "run,lot,position,state,packets,seeds,seed_type,cut_packets,cut_seeds,dumped,"
                  "tsw_g,seeds_per_gram",
                  "1,W-2026-014,1,stopped,4,200,WHEAT,1,34,,,",
                  "1,R-7-with-a-long-name-from-the-field-book,2,done,1,50,WHEAT,0,0,,,"}));
    const auto json = lines(listed(&lots_command, false, true));
    ASSERT_EQ(json.size(), 2u);
    // Compared as text and not parsed, so the order of the keys and the written nulls are checked
    // too.
    EXPECT_EQ(json[0],
              "{\"id\":1,\"run\":1,\"lot\":\"W-2026-014\",\"position\":1,\"state\":\"stopped\","
              "\"packets\":4,\"seeds\":200,\"cut_packets\":1,\"cut_seeds\":34,"
              "\"seed_type\":\"WHEAT\",\"tsw_g\":null,\"seeds_per_gram\":null}");
    EXPECT_EQ(nlohmann::json::parse(json[1])["cut_packets"], 0) << json[1];
}

// Packets weighed on a balance and a lot's thousand-seed weight: every listing carries them, the
// packets' as the ledger holds them (grams, stable, the balance), the lot's by its lot id.
TEST_F(LedgerListing, WeightsGoIntoEveryListing) {
    {
        Ledger ledger(options.ledger);
        const auto packets = ledger.packets();
        ASSERT_EQ(packets.size(), 6u);
        // Only W's packets 1 and 2 are weighed; the others serve as the unweighed case. The 2.3
        // shows that the table pads to three decimals.
        ledger.add_weight(packets[0].id, {2.345, true, "B-77", start});
        ledger.add_weight(packets[1].id, {2.3, true, "B-77", start});
        LotWeight tsw;
        tsw.lot = "W-2026-014";
        tsw.run = 1;
        tsw.replicates = 8;
        tsw.seeds = 100;
        // The table rounds this to 41.23, while CSV and JSON keep all four decimals.
        tsw.tsw_g = 41.2345;
        // 1000 / 41.2345 is about 24.2515, so finding exactly 24.251 below shows that the stored
        // number is printed, not one worked out again.
        tsw.seeds_per_gram = 24.251;
        ledger.add_lot_weight(tsw);
    }
    for (auto listing : {&lots_command, &packets_command})
        for (const std::string& line : lines(listed(listing))) EXPECT_LE(line.size(), 79u) << line;
    const auto lot_table = lines(listed(&lots_command));
    EXPECT_TRUE(lot_table[0].ends_with("  TSW g")) << lot_table[0];
    EXPECT_TRUE(lot_table[1].ends_with("WHEAT     41.23")) << lot_table[1];
    // R has no weight, so its row ends at the seed type with no blanks behind it.
    EXPECT_TRUE(lot_table[2].ends_with("WHEAT")) << lot_table[2];
    const auto lot_csv = lines(listed(&lots_command, true));
    EXPECT_EQ(lot_csv[1], "1,W-2026-014,1,stopped,4,200,WHEAT,1,34,,41.2345,24.251");
    EXPECT_TRUE(lot_csv[2].ends_with(",0,0,,,")) << lot_csv[2];
    const auto lot_json = nlohmann::json::parse(lines(listed(&lots_command, false, true)).at(0));
    EXPECT_EQ(lot_json["tsw_g"], 41.2345);
    EXPECT_EQ(lot_json["seeds_per_gram"], 24.251);

    const auto table = lines(listed(&packets_command));
    EXPECT_NE(table[0].find("event    grams"), std::string::npos) << table[0];
    EXPECT_NE(table[1].find("01-15 08:00:01"), std::string::npos) << table[1];
    EXPECT_NE(table[1].find("full     2.345  G~"), std::string::npos) << table[1];
    EXPECT_NE(table[2].find("full     2.300  G~"), std::string::npos) << table[2];
    // Row 5 is the cut packet, unweighed: the grams column stays blank and the text after it keeps
    // its place.
    EXPECT_NE(table[5].find("stopped         G~"), std::string::npos) << table[5];
    const auto csv = lines(listed(&packets_command, true));
    EXPECT_TRUE(csv[0].ends_with(",germplasm,grams,stable,balance_serial")) << csv[0];
    // CSV writes stable as 1, where JSON below has true.
    EXPECT_TRUE(csv[1].ends_with(",G-117 from the regional collection of 1998,2.345,1,B-77"))
        << csv[1];
    // Packet 3 is csv[3] because of the header, but json.at(2) below.
    EXPECT_TRUE(csv[3].ends_with(",G-117 from the regional collection of 1998,,,")) << csv[3];
    const auto json = lines(listed(&packets_command, false, true));
    const auto weighed = nlohmann::json::parse(json.at(0));
    EXPECT_EQ(weighed["grams"], 2.345);
    EXPECT_EQ(weighed["stable"], true);
    EXPECT_EQ(weighed["balance_serial"], "B-77");
    EXPECT_EQ(weighed["germplasm"], "G-117 from the regional collection of 1998");
    const auto unweighed = nlohmann::json::parse(json.at(2));
    for (const char* key : {"grams", "stable", "balance_serial"})
        EXPECT_TRUE(unweighed[key].is_null()) << key << ": " << json.at(2);
}

// Each run counts its own packets, each lot its own full ones: a second run of 2 packets beside
// the first run's 6, one of them dumped, which is a packet cut short like a stopped one.
TEST_F(LedgerListing, EachRunAndLotCountsItsOwnPacketsAndADumpIsNoFullPacket) {
    {
        Ledger ledger(options.ledger);
        LedgerRun run;
        // Starts two hours after the first run, which ended after little more than one, so the two
        // do not overlap.
        run.started = start + std::chrono::hours(2);
        const std::int64_t id = ledger.begin_run(run);
        LedgerLot lot;
        lot.run = id;
        lot.position = 1;
        lot.lot = "B-9";
        const std::int64_t b9 = ledger.add_lot(lot);
        ledger.add_packet(id, b9, record("B-9", 1, 50));
        PacketRecord dumped = record("B-9", 2, 21);
        // record() has made this "stopped" because of its 21 seeds; the event is replaced to get a
        // dump.
        dumped.event = "dump";
        ledger.add_packet(id, b9, dumped);
        ledger.set_lot_state(b9, lot_state::stopped);
        ledger.end_run(id, run_outcome::stopped, run.started + std::chrono::minutes(3));
    }
    const auto runs = lines(listed(&runs_command, true));
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_NE(runs[1].find(",stopped,6,"), std::string::npos) << runs[1];
    EXPECT_NE(runs[2].find(",stopped,2,"), std::string::npos) << runs[2];
    const auto lots = lines(listed(&lots_command, true));
    ASSERT_EQ(lots.size(), 4u);
    // The dump counts as 1 cut packet of 21 seeds and leaves the 1 full packet of 50 alone. The
    // dumped column stays empty, since a packet's event does not fill it, and the seed type was
    // never set.
    EXPECT_EQ(lots[3], "2,B-9,1,stopped,1,50,,1,21,,,");
}

}  // namespace
}  // namespace host
