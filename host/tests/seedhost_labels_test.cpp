// Packets with an identity, end to end: seedhost runs a plan on the machine with each packet's
// label sent to a label printer as it is recorded, then exports the run for a lab's inventory
// and prints its label sheet; every id is checked where it ends up (the printer's jobs, the
// BrAPI export, the barcodes a decoder reads off the sheet) against the packets the operator
// took out of the machine.
#include <nlohmann/json.hpp>

#include "brapi_schema.h"
#include "host/store/ledger.h"
#include "label_checks.h"
#include "seedhost_on_line.h"

namespace {

using namespace label_checks;

// In remote mode with seeds loaded, the simulated operator at the end valve.
class RunWithLabels : public MachineOnTheLine {
  protected:
    void SetUp() override {
        MachineOnTheLine::SetUp();
        ASSERT_TRUE(machine().seeds.set("fall_time", 0.1));
        ASSERT_TRUE(drive_until([&] { return row(3) == "    2.Independent Mode"; }, 5 * sim::sec));
        press('1');
        ASSERT_TRUE(drive_until([&] { return row(3) == " Exit: Press E"; }, 5 * sim::sec));
        machine().person.set_active(true);
        pours = std::make_unique<LotPours>(
            machine(), std::vector<LotPours::Pour>{{"W-2026-014", 40}, {"W-2026-015", 60}});
        // The first lot's ids come from the plan, the second lot's from the template.
        std::ofstream(data_dir / "plan.csv")
            << "lot,packets,seeds,seed_type,germplasm,packet_id\n"
               "W-2026-014,3,10,WHEAT,Kanzler,GB-0001;GB-0002;GB-0003\n"
               "W-2026-015,2,25,WHEAT,Ritmo,\n";
        ledger = (data_dir / "ledger.sqlite").string();
    }

    // The handshake at the wall clock's pace, the run faster once connected.
    void speed_up_once_connected(double speed) {
        if (!sped_up && (row(2) == "    Wait to Start... !" || row(1).starts_with("Count"))) {
            pacing.go_live(session->now(), speed);
            sped_up = true;
        }
    }

    // A seedhost command on the ledger alone, which must succeed.
    Seedhost offline(const std::vector<std::string>& args) {
        Seedhost command(args);
        EXPECT_TRUE(wait_for_exit(command, std::chrono::seconds(30)));
        EXPECT_EQ(command.exit_code(), 0) << command.out() << command.err();
        return command;
    }

    bool sped_up = false;
    std::string ledger;
    const std::vector<std::string> ids = {"GB-0001", "GB-0002", "GB-0003", "W-2026-015-2-001",
                                          "W-2026-015-2-002"};
};

TEST_P(RunWithLabels, EveryPacketsIdOnItsLabelInTheExportAndOnTheSheet) {
    FakePrinter printer;
    Seedhost run = run_seedhost(
        {"run", "--line", line_name(), "--plan", (data_dir / "plan.csv").string(), "--ledger",
         ledger, "--labels-to", printer.address(), "--label-size", "60x30"},
        0, 1, [&] { speed_up_once_connected(8); }, std::chrono::seconds(60));
    // What the operator took out, the lots' rest dumped apart.
    const std::vector<long> seeds = packets_taken(machine().seeds);
    ASSERT_EQ(seeds, (std::vector<long>{10, 10, 10, 25, 25}));

    // The printer: the connection seedhost tries before the run, then one label a packet.
    std::vector<std::string> jobs = printer.jobs();
    for (int tries = 0; tries < 1000 && jobs.size() < 6; ++tries) {
        ::poll(nullptr, 0, 5);
        jobs = printer.jobs();
    }
    ASSERT_EQ(jobs.size(), 1u + ids.size());
    EXPECT_EQ(jobs[0], "");
    for (std::size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(ids[i]);
        const auto labels = parse_zpl(jobs[i + 1]);
        ASSERT_EQ(labels.size(), 1u);
        std::map<std::string, std::vector<std::string>> fields;
        for (const ZplField& field : labels[0]) fields[field.kind].push_back(field.data);
        EXPECT_EQ(fields["code128"], std::vector<std::string>{ids[i]});
        EXPECT_EQ(fields["qr"], std::vector<std::string>{ids[i]});
        ASSERT_EQ(fields["text"].size(), 4u);
        // The last packet, still in the end valve, as the machine counted it.
        const std::string target = i < 3 ? "10" : "25";
        EXPECT_EQ(fields["text"][2], (i < seeds.size() ? std::to_string(seeds[i]) : target) +
                                         " seeds (target " + target + ")");
        EXPECT_TRUE(fields["text"][3].ends_with(i < 3 ? "  Kanzler" : "  Ritmo"))
            << fields["text"][3];
    }

    // The export for the lab's inventory.
    const auto exported = data_dir / "brapi.json";
    offline(
        {"export", "--format", "brapi", "--run", "1", "--ledger", ledger, "-o", exported.string()});
    std::ifstream in(exported);
    const nlohmann::json brapi_export = nlohmann::json::parse(in);
    brapi::expect_export(brapi_export);
    ASSERT_EQ(brapi_export["transactions"].size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto& transaction = brapi_export["transactions"][i];
        // No DbId is made up: the plan has no seedLotDbId column, and nothing was posted.
        EXPECT_FALSE(transaction.contains("fromSeedLotDbId"));
        EXPECT_FALSE(transaction.contains("toSeedLotDbId"));
        EXPECT_EQ(transaction["additionalInfo"]["sourceSeedLot"],
                  i < 3 ? "W-2026-014" : "W-2026-015");
        EXPECT_EQ(transaction["externalReferences"][0]["referenceId"], ids[i]);
        if (i < seeds.size()) {
            EXPECT_EQ(transaction["amount"], seeds[i]);
        }
        EXPECT_EQ(brapi_export["seedlots"][i]["seedLotName"], ids[i]);
        EXPECT_EQ(brapi_export["seedlots"][i]["contentMixture"][0]["germplasmName"],
                  i < 3 ? "Kanzler" : "Ritmo");
    }

    // The label sheet, read back by a decoder.
    const auto sheet = data_dir / "labels.pdf";
    offline({"labels", "--run", "1", "--ledger", ledger, "--sheet", sheet.string()});
    EXPECT_EQ(decode_sheet(sheet, host::LabelLayout{}, 4, 11, ids.size(), data_dir), codes_of(ids));

    // The same plan again would repeat the ids: refused before a byte goes to the machine.
    Seedhost again({"run", "--line", line_name(), "--plan", (data_dir / "plan.csv").string(),
                    "--ledger", ledger});
    ASSERT_TRUE(wait_for_exit(again, std::chrono::seconds(10)));
    EXPECT_EQ(again.exit_code(), 2);
    EXPECT_NE(again.err().find("\"GB-0001\" is in the ledger already"), std::string::npos)
        << again.err();
    host::Ledger kept(ledger);
    EXPECT_EQ(kept.runs().size(), 1u);
}

// Each bad use refused for its own reason, on a ledger that holds run 1 of lot A: what would
// work but for the one thing wrong, with the reason said.
TEST(SeedhostLabels, BadUseGivesExit2WithItsReasonAndHelpExit0) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("seedhost-bad-use-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "ledger.sqlite").string();
    {
        host::Ledger kept(path);
        host::LedgerRun run;
        run.started = host::WallClock::now();
        const std::int64_t id = kept.begin_run(run);
        host::LedgerLot lot;
        lot.run = id;
        lot.position = 1;
        lot.lot = "A";
        host::PacketRecord packet;
        packet.time = run.started;
        packet.lot = "A";
        packet.batch = packet.packet = 1;
        packet.seeds = packet.target = 10;
        packet.event = "full";
        packet.packet_id = "A-1-001";
        kept.add_packet(id, kept.add_lot(lot), packet);
        kept.end_run(id, host::run_outcome::complete, run.started);
    }
    const std::string ledger = "--ledger=" + path;
    const std::string sheet = (folder / "x.pdf").string();
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const Case cases[] = {
        {{"labels", "--run", "1", ledger}, "Exactly 1 option from [--zpl,--sheet] is required"},
        {{"labels", "--run", "1", "--lot", "A", "--sheet", sheet, ledger},
         "Exactly 1 option from [--run,--lot,--since] is required and 2 were given"},
        {{"labels", "--run", "1", "--sheet", sheet, "--size", "10x5", ledger},
         "a label of 30 x 15 mm to 300 x 300 mm"},
        {{"labels", "--run", "9", "--sheet", sheet, ledger}, "has no run 9"},
        {{"export", "--run", "1", ledger}, "--format is required"},
        {{"export", "--format", "xml", "--run", "1", ledger}, "xml not in {brapi,csv,jsonl}"},
        {{"export", "--format", "brapi", "--since", "yesterday", ledger},
         "--since \"yesterday\": a day as 2026-12-25"},
        {{"log", ledger}, "--line is required"},
        {{"run", "--batches", "2x10", "--line", "/dev/null", "--packet-id", "{weight}", ledger},
         "--packet-id"},
        {{"run", "--batches", "2x10", "--lot", "B", "--line", "/dev/null", "--packet-id", "{lot}",
          ledger},
         "would repeat"},
    };
    for (const Case& c : cases) {
        Seedhost bad(c.args);
        ASSERT_TRUE(wait_for_exit(bad, std::chrono::seconds(10)));
        EXPECT_EQ(bad.exit_code(), 2) << ::testing::PrintToString(c.args) << bad.err();
        EXPECT_NE(bad.err().find(c.says), std::string::npos)
            << ::testing::PrintToString(c.args) << bad.err();
    }
    EXPECT_FALSE(std::filesystem::exists(sheet)) << "no sheet for a refused command";
    // The same ledger gives the sheet once the use is right.
    Seedhost good({"labels", "--run", "1", "--sheet", sheet, ledger});
    ASSERT_TRUE(wait_for_exit(good, std::chrono::seconds(20)));
    EXPECT_EQ(good.exit_code(), 0) << good.err();
    EXPECT_TRUE(std::filesystem::exists(sheet));
    for (const char* command : {"labels", "export", "log"}) {
        Seedhost help({command, "--help"});
        ASSERT_TRUE(wait_for_exit(help, std::chrono::seconds(10)));
        EXPECT_EQ(help.exit_code(), 0) << command;
        EXPECT_NE(help.out().find("Usage:"), std::string::npos) << command;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

INSTANTIATE_TEST_SUITE_P(Line, RunWithLabels, ::testing::Values(Transport::pty, Transport::tcp),
                         transport_name);

}  // namespace
