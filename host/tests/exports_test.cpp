// Exports of a recorded run: the BrAPI seed lots and transactions checked field by field
// against the requests a BrAPI server takes, and the CSV and JSON lines of the same packets.
#include "host/store/exports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "brapi_schema.h"
#include "host/cli/export_commands.h"

namespace host {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// 08:00 UTC on that day. The packets' times are offsets from it, and the day filters below are
// chosen around it.
const WallClock::time_point counted_at = WallClock::from_time_t(1798185600);  // 2026-12-25

// A ledger with a run of two lots as seedhost run records them: packets full, one cut short
// with seeds in it, one cut short empty, and the dump of a lot (no packet).
class RecordedRun : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("seedhost-exports-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        path = (folder / "ledger.sqlite").string();
        Ledger ledger(path);
        LedgerRun run;
        run.started = counted_at;
        run.operator_name = "Ana";
        run_id = ledger.begin_run(run);
        const std::vector<std::pair<std::string, std::string>> germplasm = {
            {"germplasm", "Kanzler"},  {"germplasmDbId", "g-17"},       {"destination", "Field 4"},
            {"seedLotDbId", "src-14"}, {"Storage Location", "Cold 2"},  {"program_db_id", "p-3"},
            {"locationDbId", "loc-9"}, {"source_collection", "nursery"}};
        LedgerLot a;
        a.run = run_id;
        a.position = 1;
        a.lot = "W-14";
        a.extra = germplasm;
        const auto lot_a = ledger.add_lot(a);
        LedgerLot b = a;
        b.position = 2;
        b.lot = "=W-15";  // a spreadsheet would take it for a formula
        b.extra = {};
        const auto lot_b = ledger.add_lot(b);
        auto add = [&](std::int64_t lot, const std::string& name, int packet, long seeds,
                       const std::string& event, const std::string& id, auto extra) {
            PacketRecord r{counted_at + std::chrono::seconds(10 * packet),
                           name,
                           1,
                           packet,
                           seeds,
                           50,
                           event,
                           id,
                           extra};
            return ledger.add_packet(run_id, lot, r);
        };
        // The first packet weighed on a balance, the others not.
        ledger.add_weight(add(lot_a, "W-14", 1, 50, "full", "W-14-1-001", germplasm),
                          {2.345, true, "B123", counted_at});
        add(lot_a, "W-14", 2, 49, "full", "W-14-1-002", germplasm);
        add(lot_a, "W-14", 3, 0, "dump", "W-14-1-003", germplasm);
        add(lot_b, "=W-15", 1, 50, "full", "=W-15-2-001", decltype(germplasm){});
        add(lot_b, "=W-15", 2, 31, "stopped", "=W-15-2-002", decltype(germplasm){});
        add(lot_b, "=W-15", 3, 0, "stopped", "=W-15-2-003", decltype(germplasm){});
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // Exports to a file in the folder and returns its bytes. A selection without run, lot or day
    // gets the fixture's run; one with a lot or a day is left without a run, so that filter is
    // tested by itself.
    std::string exported(const std::string& format, LedgerSelection selection = {}) {
        if (!selection.run && selection.lot.empty() && selection.since.empty())
            selection.run = run_id;
        selection.ledger = path;
        const std::string out = (folder / ("export." + format)).string();
        // export_command refuses a file that exists, so a second export in the same test would
        // fail without this.
        fs::remove(out);  // each export a new file
        EXPECT_EQ(export_command(selection, format, out), 0);
        std::ifstream in(out, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path folder;
    std::string path;
    std::int64_t run_id = 0;
};

TEST_F(RecordedRun, BrapiExportIsWhatAServerTakesFieldByField) {
    const Json out = Json::parse(exported("brapi"));
    brapi::expect_export(out);
    // The packets with seeds in them, each a new seed lot and a transaction into it.
    const std::vector<std::tuple<std::string, std::string, long, int>> packets = {
        {"W-14", "W-14-1-001", 50, 1},
        {"W-14", "W-14-1-002", 49, 2},
        {"=W-15", "=W-15-2-001", 50, 1},
        {"=W-15", "=W-15-2-002", 31, 2}};
    ASSERT_EQ(out["transactions"].size(), packets.size());
    ASSERT_EQ(out["seedlots"].size(), packets.size());
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const auto& [lot, id, seeds, number] = packets[i];
        SCOPED_TRACE(id);
        const Json& t = out["transactions"][i];
        // The source lot's DbId from the plan where it has one; the packet's only the server
        // that stores it can give.
        EXPECT_EQ(t.contains("fromSeedLotDbId"), lot == "W-14");
        if (lot == "W-14") {
            EXPECT_EQ(t["fromSeedLotDbId"], "src-14");
        }
        EXPECT_FALSE(t.contains("toSeedLotDbId"));
        EXPECT_EQ(t["additionalInfo"]["operator"], "Ana");
        EXPECT_NE(t["transactionDescription"].get<std::string>().find("by Ana"), std::string::npos);
        EXPECT_EQ(t["amount"], seeds);
        EXPECT_EQ(t["units"], "seeds");
        EXPECT_EQ(parse_iso_time(t["transactionTimestamp"]),
                  counted_at + std::chrono::seconds(10 * number));
        const Json& references = t["externalReferences"];
        EXPECT_NE(std::find(references.begin(), references.end(),
                            Json{{"referenceId", std::to_string(run_id)},
                                 {"referenceSource", "seedhost/runs"}}),
                  references.end())
            << references;
        const Json& s = out["seedlots"][i];
        EXPECT_EQ(s["seedLotName"], id);
        // The seed lot names its packet and run, as a server keeps them.
        EXPECT_EQ(s["externalReferences"],
                  (Json::array({{{"referenceId", id}, {"referenceSource", "seedhost/packets"}},
                                {{"referenceId", std::to_string(run_id)},
                                 {"referenceSource", "seedhost/runs"}}})));
        EXPECT_EQ(s["amount"], seeds);
        EXPECT_EQ(s["units"], "seeds");
        EXPECT_EQ(s["additionalInfo"]["sourceSeedLot"], lot);
        if (lot == "W-14") {
            EXPECT_EQ(s["contentMixture"], (Json::array({{{"germplasmName", "Kanzler"},
                                                          {"germplasmDbId", "g-17"},
                                                          {"mixturePercentage", 100}}})));
            EXPECT_EQ(s["additionalInfo"]["destination"], "Field 4");
            EXPECT_EQ(s["storageLocation"], "Cold 2");
            EXPECT_EQ(s["programDbId"], "p-3");
            EXPECT_EQ(s["locationDbId"], "loc-9");
            EXPECT_EQ(s["sourceCollection"], "nursery");
            for (const char* mapped : {"Storage Location", "program_db_id", "locationDbId",
                                       "source_collection", "seedLotDbId", "germplasm"})
                EXPECT_FALSE(s["additionalInfo"].contains(mapped)) << mapped;
        } else {
            EXPECT_FALSE(s.contains("contentMixture")) << s;
        }
    }
}

TEST_F(RecordedRun, CsvAndJsonLinesCarryEveryRecordWithItsId) {
    std::istringstream csv(exported("csv"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(csv, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0],
              "run,time,lot,batch,packet,packet_id,seeds,target,event,germplasm,germplasmDbId,"
              "destination,seedLotDbId,Storage Location,program_db_id,locationDbId,"
              "source_collection,grams");
    EXPECT_EQ(lines[1].substr(0, 2), "1,");
    EXPECT_TRUE(lines[1].ends_with(
        ",W-14,1,1,W-14-1-001,50,50,full,Kanzler,g-17,Field 4,src-14,Cold 2,p-3,loc-9,nursery,"
        "2.345"))
        << lines[1];
    // A lot that looks like a formula is kept as text; a packet of a lot without the plan's
    // columns has them empty, and one not weighed its grams.
    EXPECT_TRUE(lines[5].ends_with(",'=W-15,1,2,'=W-15-2-002,31,50,stopped,,,,,,,,,")) << lines[5];
    EXPECT_TRUE(lines[2].ends_with(",nursery,")) << lines[2];

    std::istringstream jsonl(exported("jsonl"));
    std::vector<Json> rows;
    for (std::string line; std::getline(jsonl, line);) rows.push_back(Json::parse(line));
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0]["run"], run_id);
    EXPECT_EQ(rows[0]["packet_id"], "W-14-1-001");
    EXPECT_EQ(rows[0]["germplasm"], "Kanzler");
    EXPECT_EQ(rows[4]["lot"], "=W-15");  // JSON takes it as it is
    EXPECT_EQ(rows[4]["seeds"], 31);
    EXPECT_EQ(rows[0]["grams"], 2.345);
    EXPECT_TRUE(rows[4]["grams"].is_null());
}

// A seed lot counts in seeds; the packet's weight goes beside the count, with the balance.
TEST_F(RecordedRun, BrapiKeepsTheCountAsAmountAndTheWeightBesideIt) {
    const Json out = Json::parse(exported("brapi"));
    brapi::expect_export(out);
    const Json& weighed = out["seedlots"][0];
    EXPECT_EQ(weighed["amount"], 50);
    EXPECT_EQ(weighed["units"], "seeds");
    EXPECT_EQ(weighed["additionalInfo"]["weightGrams"], "2.345");
    EXPECT_EQ(weighed["additionalInfo"]["balanceSerial"], "B123");
    EXPECT_EQ(out["transactions"][0]["amount"], 50);
    EXPECT_EQ(out["transactions"][0]["additionalInfo"]["weightGrams"], "2.345");
    for (const Json& unweighed : {out["seedlots"][1], out["transactions"][1]})
        EXPECT_FALSE(unweighed["additionalInfo"].contains("weightGrams")) << unweighed;
}

TEST_F(RecordedRun, SelectsByLotAndSinceADay) {
    LedgerSelection lot;
    lot.lot = "W-14";
    // The lot has three records, but the dumped one holds no seeds.
    EXPECT_EQ(Json::parse(exported("brapi", lot))["transactions"].size(), 2u);
    LedgerSelection since;
    since.since = "2026-12-20";
    EXPECT_EQ(Json::parse(exported("brapi", since))["transactions"].size(), 4u);
    // A full time is accepted as well as a day. When nothing matches, the export still succeeds,
    // with an empty list.
    since.since = "2027-01-01T00:00:00Z";
    EXPECT_EQ(Json::parse(exported("brapi", since))["transactions"].size(), 0u);
}

// A name given with -o may be that of a record the user keeps: it is never overwritten
// unless asked, and labels are held to the same rule.
TEST_F(RecordedRun, AnExistingFileIsKeptUnlessForced) {
    const fs::path kept = folder / "run.csv";
    const std::string record = "time,lot,batch,packet,seeds,target,event\n...\n";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the export runs.
    std::ofstream(kept, std::ios::binary) << record;
    auto text = [&] {
        std::ifstream in(kept, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    LedgerSelection run;
    run.ledger = path;
    run.run = run_id;
    EXPECT_EQ(export_command(run, "csv", kept.string()), 2);
    EXPECT_EQ(text(), record);
    // The sheet and the ZPL file are given in separate options, so each output is tried against
    // the existing file by itself.
    LabelOptions sheet;
    sheet.sheet = kept.string();
    EXPECT_EQ(labels_command(run, sheet), 2);
    LabelOptions zpl;
    zpl.zpl = kept.string();
    EXPECT_EQ(labels_command(run, zpl), 2);
    EXPECT_EQ(text(), record);
    // The fourth argument allows overwriting; it is the only difference from the first call, which
    // returned 2.
    EXPECT_EQ(export_command(run, "csv", kept.string(), true), 0);
    EXPECT_NE(text(), record);
}

// Status 2 stands for a request that cannot be met as given: no ledger, unknown run, malformed day
// or unknown format. Status 1 is for an output that cannot be written.
TEST_F(RecordedRun, SaysWhyItCannotExport) {
    LedgerSelection missing;
    missing.ledger = (folder / "nowhere.sqlite").string();
    missing.run = 1;
    EXPECT_EQ(export_command(missing, "brapi", ""), 2);
    EXPECT_FALSE(fs::exists(folder / "nowhere.sqlite"));  // not made empty
    LedgerSelection unknown;
    unknown.ledger = path;
    // The ledger holds a single run, so this id cannot exist.
    unknown.run = run_id + 5;
    EXPECT_EQ(export_command(unknown, "brapi", ""), 2);
    LedgerSelection bad_day;
    bad_day.ledger = path;
    bad_day.since = "25.12.2026";
    EXPECT_EQ(export_command(bad_day, "csv", ""), 2);
    LedgerSelection run;
    run.ledger = path;
    run.run = run_id;
    EXPECT_EQ(export_command(run, "xml", ""), 2);
    // The selection and format are good here; only the folders on the way to the file are absent,
    // and the export does not create them.
    EXPECT_EQ(export_command(run, "csv", (folder / "no" / "such" / "dir.csv").string()), 1);
}

}  // namespace
}  // namespace host

namespace host {
namespace {

// The export is written a packet at a time, straight from the ledger: its bytes are those of
// the whole document written at once (indented as it was), bytes that are not UTF-8 replaced
// as there; the same from the command line as from the packets in memory (the page's).
TEST_F(RecordedRun, AStreamedExportIsTheWholeDocumentToTheByte) {
    {
        Ledger ledger(path);
        LedgerLot odd;
        odd.run = run_id;
        odd.position = 3;
        odd.lot = "L\xFF\"q\n";
        const auto lot = ledger.add_lot(odd);
        ledger.add_packet(run_id, lot,
                          {counted_at, odd.lot, 1, 1, 50, 50, "full", "ODD-1", {{"note", "a\tb"}}});
    }
    const std::string brapi = exported("brapi");
    const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(brapi);
    EXPECT_EQ(brapi, parsed.dump(2) + "\n");
    EXPECT_EQ(parsed["seedlots"].size(), 5u);
    const Ledger ledger(path, LedgerAccess::read);
    const std::vector<LedgerPacket> packets = ledger.packets({run_id, {}, {}, {}});
    const BrapiContext context = brapi_context(ledger, packets);
    for (const char* format : {"brapi", "csv", "jsonl"}) {
        SCOPED_TRACE(format);
        std::ostringstream in_memory;
        write_export(in_memory, *parse_export_format(format), packets, context);
        EXPECT_EQ(exported(format), in_memory.str());
    }
    // None counted: empty arrays, as a whole document has them.
    LedgerSelection none;
    none.since = "2100-01-01";
    EXPECT_EQ(exported("brapi", none), "{\n  \"seedlots\": [],\n  \"transactions\": []\n}\n");
}

}  // namespace
}  // namespace host
