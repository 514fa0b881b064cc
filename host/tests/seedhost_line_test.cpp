// seedhost, the program, on the other end of a real line: a pseudo-terminal or TCP on the
// loopback, with the controller running on its simulated machine in this test. The machine is
// paced to the wall clock (seedhost's time-outs are wall-clock time-outs), and seedhost runs as
// a process of its own, as a lab would start it.
#include "seedhost_on_line.h"

namespace {

// packets --csv less its first column (the run) and its last three (the weight, none here), as
// a run's own record has it.
std::string without_run_column(const std::string& listing) {
    std::istringstream lines(listing);
    std::string out;
    for (std::string line; std::getline(lines, line);) {
        std::string record = line.substr(line.find(',') + 1);
        for (const std::string weight : {",grams,stable,balance_serial", ",,,"})
            if (record.ends_with(weight)) {
                record.resize(record.size() - weight.size());
                break;
            }
        out += record + "\n";
    }
    return out;
}

// On the totalize screen with 1234 seeds counted.
class SeedhostOnTheLine : public MachineOnTheLine {
  protected:
    // The helpers use ASSERT macros, which return only from the helper itself.
    // ASSERT_NO_FATAL_FAILURE makes a failure there end SetUp too, so no seeds are counted on a
    // screen that was never reached.
    void SetUp() override {
        MachineOnTheLine::SetUp();
        ASSERT_NO_FATAL_FAILURE(reach_totalize_screen());
        ASSERT_NO_FATAL_FAILURE(count_seeds(1234));
    }

    // Follows the route step by step: it waits until the row named by the step shows the expected
    // text, then presses the step's key. Waiting first matters, since a key pressed early would go
    // to the screen before. The zero count at the end proves the totalize screen is up and nothing
    // has been counted yet.
    void reach_totalize_screen() {
        for (const RouteStep& step : totalize_route) {
            ASSERT_TRUE(drive_until([&] { return row(step.row) == step.shows; }, 5 * sim::sec))
                << row(step.row);
            press(step.key);
        }
        ASSERT_TRUE(drive_until([&] { return row(1) == "count:   0"; }, 5 * sim::sec));
    }

    // Feeds the given number of seeds and returns once the display shows them all. With 1234 the
    // row waited for is "count:   1234". The limit of 120 s is machine time, not wall-clock time.
    void count_seeds(long seeds) {
        ASSERT_TRUE(machine().seeds.set("seed_rate", 2.0));
        machine().seeds.load(seeds);
        press('1');
        const std::string shown = "count:   " + std::to_string(seeds);
        ASSERT_TRUE(drive_until([&] { return row(1) == shown; }, 120 * sim::sec)) << row(1);
        // The condition never holds, so this lets 300 ms of machine time pass after the last seed
        // is on the display. Running into the limit is what is wanted here, which is why the
        // result is not checked.
        drive_until([] { return false; }, 300 * sim::ms);
    }
};

// The whole output is compared, so one extra line or word fails the test. The totalize screen has
// no lot steps to report: the plain form leaves them out and the JSON form gives an empty list.
TEST_P(SeedhostOnTheLine, QueryPrintsTheCountOfTheTotalizeScreen) {
    Seedhost plain = run_seedhost({"query", "--line", line_name()}, 0);
    EXPECT_EQ(plain.out(), "count 1234\n");
    Seedhost json = run_seedhost({"query", "--json", "--line", line_name()}, 0);
    EXPECT_EQ(json.out(), "{\"steps\":[],\"count\":1234}\n");
}

// The clearing is checked from three sides: what seedhost prints, what the display shows and what
// the machine writes on its console. A seedhost that reported success without the machine acting
// would fail on the last two.
TEST_P(SeedhostOnTheLine, ClearZeroesTheCountAndSaysSo) {
    Seedhost clear = run_seedhost({"clear", "--line", line_name()}, 0);
    EXPECT_EQ(clear.out(), "count cleared: was 1234, now 0\n");
    EXPECT_EQ(row(1), "count:   0");
    EXPECT_NE(session->machine().console.text().find("data has been clean !\n"), std::string::npos);
}

// The count option bounds the watch at three queries, so the program ends by itself. The rows go
// both to the file and to standard output.
TEST_P(SeedhostOnTheLine, WatchLogsEachQueryAsCsv) {
    const auto csv = data_dir / "watch.csv";
    Seedhost watch = run_seedhost({"watch", "--line", line_name(), "--interval", "0.2", "--count",
                                   "3", "--out", csv.string()},
                                  0);
    std::ifstream in(csv);
    std::string header, row_text;
    std::getline(in, header);
    EXPECT_EQ(header, "time,steps,count");
    int rows = 0;
    while (std::getline(in, row_text)) {
        ++rows;
        // The time differs from row to row, so only the end is compared: an empty steps column
        // between the two commas, then the count.
        EXPECT_TRUE(row_text.ends_with(",,1234")) << row_text;
    }
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(watch.out().substr(0, header.size()), header);
}

// A one-packet program of 20 seeds run to the end of its lot: the rest dumped, the clean-out
// menu waits for the next lot and answers the query with the lot's steps and the seeds dumped.
class SeedhostAtTheCleanOutMenu : public MachineOnTheLine {
  protected:
    // One packet of 20 out of 100 loaded seeds leaves about 80 to dump. The row waited for belongs
    // to the clean-out menu; the message prints all four rows, so that a time-out shows where the
    // machine got stuck.
    void SetUp() override {
        MachineOnTheLine::SetUp();
        ASSERT_NO_FATAL_FAILURE(start_stored_program({{1, 20}}));
        machine().seeds.load(100);
        ASSERT_TRUE(drive_until([&] { return row(4) == "5-Adjust count on next lot. 6-Output"; },
                                120 * sim::sec))
            << row(1) << " / " << row(2) << " / " << row(3) << " / " << row(4);
    }
};

TEST_P(SeedhostAtTheCleanOutMenu, QueryPrintsTheStepsOfTheLotAndTheSeedsDumped) {
    // The seeds dumped are worked out from the packet really taken out, not from the target: a
    // packet of 20 leaves 80, one of 21 would leave 79. If no packet was taken out, at() throws
    // and the test fails here.
    const long packet = machine().seeds.packets().at(0);
    const long dumped = 100 - packet;
    Seedhost query = run_seedhost({"query", "--line", line_name()}, 0);
    EXPECT_EQ(query.out(),
              "last lot: 1 packet of 20; " + std::to_string(dumped) + " seeds dumped\n");
    // The second query must give the same number as the first, so this also checks that asking
    // does not change the count.
    Seedhost json = run_seedhost({"query", "--json", "--line", line_name()}, 0);
    EXPECT_EQ(json.out(), "{\"steps\":[{\"packets\":1,\"seeds\":20}],\"count\":" +
                              std::to_string(dumped) + "}\n");
    // The clean-out menu does not clear its count: clear says so.
    Seedhost clear = run_seedhost({"clear", "--line", line_name()}, 1);
    EXPECT_EQ(clear.err(), "seedhost: the machine kept its count (" + std::to_string(dumped) +
                               "): only the totalize screen clears it\n");
}

// Each test of the suite runs twice, once over a pseudo-terminal and once over TCP, with the
// transport in the test's name.
INSTANTIATE_TEST_SUITE_P(Line, SeedhostAtTheCleanOutMenu,
                         ::testing::Values(Transport::pty, Transport::tcp), transport_name);

INSTANTIATE_TEST_SUITE_P(Line, SeedhostOnTheLine, ::testing::Values(Transport::pty, Transport::tcp),
                         transport_name);

// Two seed lots in remote mode, from the plan file to the record.
class RemoteRun : public MachineOnTheLine {
  protected:
    void SetUp() override {
        MachineOnTheLine::SetUp();
        // The seeds take 0.1 s from the sensor to the valve, so that a packet's last seed is in
        // it when the valve closes 120 ms after the count.
        ASSERT_TRUE(machine().seeds.set("fall_time", 0.1));
        ASSERT_TRUE(drive_until([&] { return row(3) == mode_menu_row; }, 5 * sim::sec));
        press('1');
        ASSERT_TRUE(drive_until([&] { return row(3) == " Exit: Press E"; }, 5 * sim::sec));
        // The simulated operator takes each packet out, and pours each lot once the one before
        // has been dumped.
        machine().person.set_active(true);
        pour({{"W-2026-014", 30 + 20}, {"W-2026-015", 50 + 20}});
        // Each lot goes to the machine in a frame of its own, both at the run's speed.
        std::ofstream(data_dir / "plan.csv") << "lot,packets,seeds,seed_type,germplasm,speed\n"
                                                "W-2026-014,3,10,WHEAT,G-7,\n"
                                                "W-2026-015,2,25,WHEAT,G-9,\n";
    }

    // The handshake at the wall clock's pace: the machine gives the PC's ACK half a second,
    // and a loaded host could let a faster machine run past it before the line is serviced.
    // Once connected, the run goes at `speed`.
    void speed_up_once_connected(double speed) {
        // Two screens count as connected, because the check runs once per turn of the loop and the
        // waiting screen may have given way to the count screen in between. The flag keeps the
        // pace from being set again on later turns.
        if (!sped_up && (row(2) == "    Wait to Start... !" || row(1).starts_with("Count"))) {
            pacing.go_live(session->now(), speed);
            sped_up = true;
        }
    }

    void pour(std::vector<LotPours::Pour> lots) {
        pours.reset();
        pours = std::make_unique<LotPours>(machine(), std::move(lots));
    }

    static constexpr const char* mode_menu_row = "    2.Independent Mode";
    // Set once the pace has been raised. A test that connects a second time must set it back to
    // false, or the second run stays at the slow pace.
    bool sped_up = false;
};

// Reads the bytes unchanged, for comparisons that must match to the last line end. A file that
// cannot be opened gives an empty string rather than a failure, so the caller's comparison has to
// catch it.
std::string file_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What `seedhost LISTING --ledger LEDGER` prints: JSON lines, or with `format` another form.
std::string ledger_listing(const char* listing, const std::filesystem::path& ledger,
                           const char* format = "--json");

TEST_P(RemoteRun, TwoLotsFromAPlanFileToTheRecordAndBackToTheModeMenu) {
    const auto csv = data_dir / "run.csv";
    const auto json = data_dir / "run.jsonl";
    const auto ledger = data_dir / "ledger.sqlite";
    Seedhost run = run_seedhost(
        {"run", "--line", line_name(), "--plan", (data_dir / "plan.csv").string(), "--speed", "40",
         "--out", csv.string(), "--json", json.string(), "--ledger", ledger.string(), "--operator",
         "Ana"},
        0, 1, [&] { speed_up_once_connected(8); }, std::chrono::seconds(60));

    const auto rows = csv_rows(csv);
    ASSERT_EQ(rows.size(), 1u + 5) << run.out();
    EXPECT_EQ(rows[0], (std::vector<std::string>{"time", "lot", "batch", "packet", "seeds",
                                                 "target", "event", "packet_id", "germplasm"}));
    const std::vector<std::vector<std::string>> expected = {
        {"W-2026-014", "1", "1", "10", "10", "full", "W-2026-014-1-001", "G-7"},
        {"W-2026-014", "1", "2", "10", "10", "full", "W-2026-014-1-002", "G-7"},
        {"W-2026-014", "1", "3", "10", "10", "full", "W-2026-014-1-003", "G-7"},
        {"W-2026-015", "2", "1", "25", "25", "full", "W-2026-015-2-001", "G-9"},
        {"W-2026-015", "2", "2", "25", "25", "full", "W-2026-015-2-002", "G-9"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i + 2));
        ASSERT_EQ(rows[i + 1].size(), 9u);
        EXPECT_EQ(std::vector<std::string>(rows[i + 1].begin() + 1, rows[i + 1].end()),
                  expected[i]);
        EXPECT_EQ(rows[i + 1][0].size(), 25u) << "an ISO 8601 time: " << rows[i + 1][0];
    }
    // What the machine counted is what the operator took out, each packet of its own lot; the
    // rest of each lot (20 seeds over) went to the dump container, the machine left empty.
    const sim::SeedPath& seeds = machine().seeds;
    // The operator takes the last dump container away.
    ASSERT_TRUE(drive_until([&] { return seeds.dumps() >= 2; }, 10 * sim::sec));
    EXPECT_EQ(packets_taken(seeds), (std::vector<long>{10, 10, 10, 25, 25}));
    EXPECT_EQ(lots_of_packets(seeds),
              (std::vector<std::string>{"W-2026-014", "W-2026-014", "W-2026-014", "W-2026-015",
                                        "W-2026-015"}));
    EXPECT_EQ(seeds.dumped("W-2026-014"), 20);
    EXPECT_EQ(seeds.dumped("W-2026-015"), 20);
    EXPECT_EQ(seeds.in_end_valve() + seeds.held_in_valve() + seeds.hopper(), 0);

    std::ifstream json_in(json);
    std::string first_json;
    std::getline(json_in, first_json);
    EXPECT_TRUE(first_json.starts_with("{\"time\":\"")) << first_json;
    EXPECT_NE(first_json.find("\"lot\":\"W-2026-014\",\"batch\":1,\"packet\":1,\"seeds\":10,"
                              "\"target\":10,\"event\":\"full\",\"packet_id\":\"W-2026-014-1-"
                              "001\",\"germplasm\":\"G-7\"}"),
              std::string::npos)
        << first_json;

    // The ledger holds the same packets, the run complete, each lot done.
    EXPECT_EQ(without_run_column(ledger_listing("packets", ledger, "--csv")), file_text(csv));
    const std::string runs = ledger_listing("runs", ledger);
    EXPECT_NE(runs.find("\"outcome\":\"complete\""), std::string::npos) << runs;
    EXPECT_NE(runs.find("\"operator\":\"Ana\""), std::string::npos) << runs;
    EXPECT_EQ(ledger_listing("lots", ledger, "--csv"),
              "run,lot,position,state,packets,seeds,seed_type,cut_packets,cut_seeds,dumped,"
              "tsw_g,seeds_per_gram\n"
              "1,W-2026-014,1,done,3,30,WHEAT,0,0,20,,\n"
              "1,W-2026-015,2,done,2,50,WHEAT,0,0,20,,\n");

    // The summary: per lot, its packets and seeds, and the whole run.
    auto summary_line = [&](const std::string& lot) {
        const auto at = run.out().find("\n" + lot + " ");
        return at == std::string::npos
                   ? std::string()
                   : run.out().substr(at + 1, run.out().find('\n', at + 1) - at - 1);
    };
    auto words = [](const std::string& line) {
        std::vector<std::string> out;
        std::istringstream in(line);
        for (std::string word; in >> word;) out.push_back(word);
        return out;
    };
    const auto first_lot = words(summary_line("W-2026-014"));
    ASSERT_GE(first_lot.size(), 4u) << run.out();
    EXPECT_EQ(first_lot[1], "3");
    EXPECT_EQ(first_lot[2], "30");
    EXPECT_EQ(first_lot[3], "30");
    const auto second_lot = words(summary_line("W-2026-015"));
    ASSERT_GE(second_lot.size(), 4u) << run.out();
    EXPECT_EQ(second_lot[1], "2");
    EXPECT_EQ(second_lot[2], "50");
    const auto all = words(summary_line("all"));
    ASSERT_GE(all.size(), 4u) << run.out();
    EXPECT_EQ(all[2], "5");
    EXPECT_EQ(all[3], "80");
    // stdout holds the summary alone; the progress and the notes are on stderr.
    EXPECT_TRUE(run.out().starts_with("lot            packets")) << run.out();
    for (const char* note :
         {"connected on ", "3 of 3 packets done", "run complete", "run 1 in the ledger"}) {
        EXPECT_EQ(run.out().find(note), std::string::npos) << note;
        EXPECT_NE(run.err().find(note), std::string::npos) << note << ": " << run.err();
    }

    // Disconnect: the machine is back at the mode menu.
    EXPECT_TRUE(drive_until([&] { return row(3) == mode_menu_row; }, 5 * sim::sec)) << row(3);
}

TEST_P(RemoteRun, CtrlCSendsStopThenDisconnectAndKeepsWhatWasRecorded) {
    const auto csv = data_dir / "run.csv";
    bool interrupted = false;
    Seedhost* running = nullptr;
    // Ctrl-C once the first packet is on record.
    auto interrupt_after_first_packet = [&] {
        if (!interrupted && running && csv_rows(csv).size() >= 2) {
            running->interrupt();
            interrupted = true;
        }
    };
    pacing.go_live(session->now(), 1);
    Seedhost run({"run", "--line", line_name(), "--plan", (data_dir / "plan.csv").string(), "--out",
                  csv.string(), "--ledger", (data_dir / "ledger.sqlite").string()});
    running = &run;
    ASSERT_TRUE(wait_for_exit(run, std::chrono::seconds(60), [&] {
        loop->turn();
        if (pours) pours->look();
        speed_up_once_connected(8);
        interrupt_after_first_packet();
        loop->wait();
    }));
    EXPECT_EQ(run.exit_code(), 1) << run.out() << run.err();
    EXPECT_NE(run.err().find("stopping: Stop, then Disconnect"), std::string::npos) << run.err();
    const auto rows = csv_rows(csv);
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(rows[1].begin() + 1, rows[1].end()),
              (std::vector<std::string>{"W-2026-014", "1", "1", "10", "10", "full",
                                        "W-2026-014-1-001", "G-7"}));
    // The packet in the valve when the feed stopped, if seeds had been counted into it.
    for (std::size_t i = 2; i < rows.size(); ++i)
        EXPECT_TRUE(rows[i].at(6) == "full" || (i + 1 == rows.size() && rows[i].at(6) == "stopped"))
            << rows[i].at(6);
    EXPECT_NE(run.out().find("W-2026-014"), std::string::npos) << "the summary of what was kept";
    EXPECT_EQ(run.err().find("seedhost: "), std::string::npos) << "no problem said: " << run.err();
    EXPECT_TRUE(drive_until([&] { return row(3) == mode_menu_row; }, 5 * sim::sec)) << row(3);
    EXPECT_FALSE(machine().card.motor_on());
}

TEST_P(RemoteRun, ASecondSeedhostOnTheLineIsTurnedAwayAndTheRunGoesOnUntouched) {
    const auto csv = data_dir / "run.csv";
    std::unique_ptr<Seedhost> second;
    auto start_second_once_counting = [&] {
        if (!second && csv_rows(csv).size() >= 2)
            second = std::make_unique<Seedhost>(
                std::vector<std::string>{"send", "Stop", "--line", line_name(), "--timeout", "2"});
    };
    Seedhost run = run_seedhost(
        {"run", "--line", line_name(), "--plan", (data_dir / "plan.csv").string(), "--out",
         csv.string(), "--no-ledger"},
        0, 1,
        [&] {
            speed_up_once_connected(8);
            start_second_once_counting();
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(second);
    ASSERT_TRUE(wait_for_exit(*second, std::chrono::seconds(10)));
    EXPECT_EQ(second->exit_code(), 3);
    if (GetParam() == Transport::pty)
        EXPECT_TRUE(
            second->err().starts_with("seedhost: " + line_name() + " is in use by seedhost, pid "))
            << second->err();
    else
        EXPECT_NE(second->err().find("another PC is connected to the machine"), std::string::npos)
            << second->err();
    // Every packet as the machine counted it, none taken by the second.
    const auto rows = csv_rows(csv);
    ASSERT_EQ(rows.size(), 1u + 5) << run.out() << run.err();
    for (std::size_t i = 1; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].at(4), i <= 3 ? "10" : "25") << "row " << i;
    EXPECT_EQ(packets_taken(machine().seeds), (std::vector<long>{10, 10, 10, 25, 25}));
}

TEST_P(RemoteRun, ThreeLotsRunLotByLotEachWithItsSeedTypeAndSpeed) {
    const auto csv = data_dir / "run.csv";
    const auto ledger = data_dir / "ledger.sqlite";
    const std::string plan = (data_dir / "plan.csv").string();
    std::ofstream(plan) << "lot;packets;seeds;seed_type;speed;destination\n"
                           "A;2;10;WHEAT;20;north\n"
                           "B;1;30;RYE;50;south\n"
                           "C;1;60;OATS;25;east\n";
    pour({{"A", 40}, {"B", 50}, {"C", 80}});
    // The speed the machine shows on its run screen, each time it changes.
    std::vector<std::string> speeds;
    auto watch_speed = [&] {
        const std::string shown = row(3);
        const auto at = shown.find("Speed:");
        if (at == std::string::npos) return;
        std::string speed = shown.substr(at + 6);
        speed.erase(0, speed.find_first_not_of(' '));
        if (speed.empty()) return;  // being redrawn
        if (speeds.empty() || speeds.back() != speed) speeds.push_back(speed);
    };
    Seedhost run = run_seedhost(
        {"run", "--line", line_name(), "--plan", plan, "--out", csv.string(), "--ledger",
         ledger.string(), "--between-lots", "go"},
        0, 1,
        [&] {
            speed_up_once_connected(8);
            watch_speed();
        },
        std::chrono::seconds(60));
    // In that order (a sample may catch a number half drawn).
    std::size_t next = 0;
    const std::vector<std::string> expected_speeds = {"20", "50", "25"};
    for (const std::string& speed : speeds)
        if (next < expected_speeds.size() && speed == expected_speeds[next]) ++next;
    EXPECT_EQ(next, expected_speeds.size()) << ::testing::PrintToString(speeds);
    // The packets the operator took out, each of its lot, and each lot's rest dumped.
    ASSERT_TRUE(drive_until([&] { return machine().seeds.dumps() >= 3; }, 10 * sim::sec));
    EXPECT_EQ(packets_taken(machine().seeds), (std::vector<long>{10, 10, 30, 60}));
    EXPECT_EQ(lots_of_packets(machine().seeds), (std::vector<std::string>{"A", "A", "B", "C"}));
    for (const char* lot : {"A", "B", "C"}) EXPECT_EQ(machine().seeds.dumped(lot), 20) << lot;
    const auto rows = csv_rows(csv);
    ASSERT_EQ(rows.size(), 1u + 4) << run.out() << run.err();
    EXPECT_EQ(rows[0].back(), "destination");
    const std::vector<std::vector<std::string>> expected = {
        {"A", "1", "1", "10", "10", "full", "A-1-001", "north"},
        {"A", "1", "2", "10", "10", "full", "A-1-002", "north"},
        {"B", "2", "1", "30", "30", "full", "B-2-001", "south"},
        {"C", "3", "1", "60", "60", "full", "C-3-001", "east"}};
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(std::vector<std::string>(rows[i + 1].begin() + 1, rows[i + 1].end()),
                  expected[i]);
    EXPECT_EQ(ledger_listing("lots", ledger),
              "{\"id\":1,\"run\":1,\"lot\":\"A\",\"position\":1,\"state\":\"done\","
              "\"packets\":2,\"seeds\":20,\"cut_packets\":0,\"cut_seeds\":0,"
              "\"seed_type\":\"WHEAT\",\"dumped\":20,\"tsw_g\":null,\"seeds_per_gram\":null,"
              "\"destination\":\"north\"}\n"
              "{\"id\":2,\"run\":1,\"lot\":\"B\",\"position\":2,\"state\":\"done\","
              "\"packets\":1,\"seeds\":30,\"cut_packets\":0,\"cut_seeds\":0,"
              "\"seed_type\":\"RYE\",\"dumped\":20,\"tsw_g\":null,\"seeds_per_gram\":null,"
              "\"destination\":\"south\"}\n"
              "{\"id\":3,\"run\":1,\"lot\":\"C\",\"position\":3,\"state\":\"done\","
              "\"packets\":1,\"seeds\":60,\"cut_packets\":0,\"cut_seeds\":0,"
              "\"seed_type\":\"OATS\",\"dumped\":20,\"tsw_g\":null,\"seeds_per_gram\":null,"
              "\"destination\":\"east\"}\n");
    EXPECT_TRUE(drive_until([&] { return row(3) == mode_menu_row; }, 5 * sim::sec)) << row(3);
}

// The machine is not driven while this waits, since the command works on the ledger file and is
// given no line. The check is an EXPECT because an ASSERT cannot be used in a function that
// returns a value; after a time-out the caller gets whatever was printed so far.
std::string ledger_listing(const char* listing, const std::filesystem::path& ledger,
                           const char* format) {
    Seedhost listed({listing, format, "--ledger", ledger.string()});
    EXPECT_TRUE(wait_for_exit(listed, std::chrono::seconds(10)));
    return listed.out();
}

TEST_P(RemoteRun, BetweenLotsTheMachineWaitsForTheOperatorToNameTheNextLot) {
    if (GetParam() == Transport::tcp) GTEST_SKIP() << "the operator's terminal is the line's";
    int keyboard = -1, terminal = -1;
    ASSERT_EQ(::openpty(&keyboard, &terminal, nullptr, nullptr, nullptr), 0);
    fcntl(keyboard, F_SETFL, O_NONBLOCK);
    const auto csv = data_dir / "run.csv";
    pacing.go_live(session->now(), 1);
    Seedhost run({"run", "--line", line_name(), "--plan", (data_dir / "plan.csv").string(), "--out",
                  csv.string(), "--no-ledger", "--between-lots", "ask"},
                 terminal);
    ::close(terminal);
    std::size_t rows_when_asked = 0;
    bool wrong_sent = false, right_sent = false;
    auto type = [&](const char* text) {
        EXPECT_EQ(::write(keyboard, text, std::strlen(text)),
                  static_cast<ssize_t>(std::strlen(text)));
    };
    ASSERT_TRUE(wait_for_exit(run, std::chrono::seconds(60), [&] {
        loop->turn();
        if (pours) pours->look();
        speed_up_once_connected(8);
        char echo[256];
        while (::read(keyboard, echo, sizeof echo) > 0) {
        }
        if (!wrong_sent && run.err().find("then press Enter") != std::string::npos) {
            rows_when_asked = csv_rows(csv).size();
            type("W-2026-099\n");
            wrong_sent = true;
        }
        if (!right_sent &&
            run.err().find("that is lot W-2026-099, not W-2026-015") != std::string::npos) {
            // The machine has waited for the answer: nothing of the next lot counted.
            EXPECT_EQ(csv_rows(csv).size(), rows_when_asked);
            // (the dump's self clean may still be under way)
            EXPECT_TRUE(row(2) == "    Wait to Start... !" || row(2) == "    Self Clean...")
                << row(2);
            type("W-2026-015\n");
            right_sent = true;
        }
        loop->wait();
    }));
    ::close(keyboard);
    EXPECT_EQ(run.exit_code(), 0) << run.out() << run.err();
    EXPECT_TRUE(right_sent) << run.out();
    EXPECT_EQ(rows_when_asked, 1u + 3) << "asked once the first lot was done";
    EXPECT_EQ(csv_rows(csv).size(), 1u + 5);
    // The question between lots fits an 80-column terminal: none of its lines wraps.
    std::istringstream lines(run.err());
    int asked = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("Take the dump container away") == std::string::npos &&
            line.find("press Enter") == std::string::npos)
            continue;
        ++asked;
        EXPECT_LE(line.size(), 79u) << line;
    }
    EXPECT_GE(asked, 2);
}

// The plan's packets in the ledger, as "batch/packet" of each full one and the event of each
// other.
std::multiset<std::string> ledger_packets(const std::filesystem::path& ledger) {
    // A multiset keeps repeats, so a packet recorded twice shows up as two equal entries and fails
    // the comparison. A full packet 1 of batch 2 becomes "2/1"; one cut short becomes its event
    // alone, such as "stopped".
    std::multiset<std::string> packets;
    std::istringstream in(ledger_listing("packets", ledger));
    for (std::string line; std::getline(in, line);) {
        const auto json = nlohmann::json::parse(line);
        packets.insert(json["event"] == "full" ? std::to_string(json["batch"].get<int>()) + "/" +
                                                     std::to_string(json["packet"].get<int>())
                                               : json["event"].get<std::string>());
    }
    return packets;
}

TEST_P(RemoteRun, ARunKilledMidLotIsResumedAndTheLedgerHoldsEveryPacketOnce) {
    const auto csv = data_dir / "run.csv";
    const auto ledger = data_dir / "ledger.sqlite";
    const std::string plan = (data_dir / "plan.csv").string();
    std::ofstream(plan) << "lot,packets,seeds,speed\nA,6,10,\nB,2,25,20\n";
    // Lot A for the killed run and the resumed one, which counts again a packet cut short.
    pour({{"A", 60 + 60}, {"B", 50 + 20}});
    const std::vector<std::string> common = {"--line",        line_name(),      "--ledger",
                                             ledger.string(), "--between-lots", "go"};
    auto with = [&](std::vector<std::string> args) {
        args.insert(args.end(), common.begin(), common.end());
        return args;
    };
    pacing.go_live(session->now(), 1);
    {
        Seedhost first(with({"run", "--plan", plan, "--out", csv.string(), "--operator", "Ana",
                             "--machine", "north room"}));
        ASSERT_TRUE(wait_for_exit(first, std::chrono::seconds(60), [&] {
            loop->turn();
            pours->look();
            speed_up_once_connected(8);
            if (csv_rows(csv).size() >= 3) first.kill();
            loop->wait();
        }));
        EXPECT_EQ(first.exit_code(), 128 + SIGKILL);
    }
    // The machine counts on for a PC that is gone: a new seedhost says so.
    pacing.go_live(session->now(), 1);
    Seedhost blind(with({"run", "--resume", "--timeout", "1"}));
    ASSERT_TRUE(wait_for_exit(blind, std::chrono::seconds(20), [&] {
        loop->turn();
        loop->wait();
    }));
    EXPECT_EQ(blind.exit_code(), 3);
    EXPECT_NE(blind.err().find("the machine is already in a remote run:"), std::string::npos)
        << blind.err();
    std::istringstream said(blind.err());
    for (std::string line; std::getline(said, line);) EXPECT_LE(line.size(), 80u) << line;

    // The operator leaves the run and enters remote mode again.
    press('e');
    ASSERT_TRUE(drive_until([&] { return row(3) == mode_menu_row; }, 10 * sim::sec)) << row(3);
    press('1');
    ASSERT_TRUE(drive_until([&] { return row(3) == " Exit: Press E"; }, 5 * sim::sec));
    sped_up = false;
    Seedhost resumed = run_seedhost(
        with({"run", "--resume", "--out", csv.string(), "--append"}), 0, 1,
        [&] { speed_up_once_connected(8); }, std::chrono::seconds(60));
    EXPECT_NE(resumed.err().find("resuming run 1: 2 packets kept full"), std::string::npos)
        << resumed.err();
    // The Full of the next packet may have been on its way when the first seedhost died.
    std::string warning = resumed.err();  // said in lines that fit 80 columns
    std::replace(warning.begin(), warning.end(), '\n', ' ');
    EXPECT_NE(warning.find("warning: run 1 ended without closing after lot A batch 1 "
                           "packet 2; the machine may have filled packet 3 already"),
              std::string::npos)
        << resumed.err();
    EXPECT_EQ(ledger_packets(ledger),
              (std::multiset<std::string>{"1/1", "1/2", "1/3", "1/4", "1/5", "1/6", "2/1", "2/2"}));
    // The file, appended to, is the same record.
    EXPECT_EQ(without_run_column(ledger_listing("packets", ledger, "--csv")), file_text(csv));
    const std::string runs = ledger_listing("runs", ledger);
    EXPECT_NE(runs.find("\"run\":1,\"kind\":\"plan\""), std::string::npos) << runs;
    // The killed run's seedhost holds it no more: it is no longer running.
    EXPECT_EQ(runs.find("\"outcome\":\"running\""), std::string::npos) << runs;
    EXPECT_NE(runs.find("\"outcome\":\"failed\""), std::string::npos) << runs;
    EXPECT_NE(runs.find("\"outcome\":\"complete\""), std::string::npos) << runs;
    EXPECT_NE(runs.find("\"resumes\":1"), std::string::npos) << runs;
    // The resume is the same operator's run on the same machine, and its report the whole plan.
    std::istringstream each_run(runs);
    for (std::string line; std::getline(each_run, line);) {
        const auto run = nlohmann::json::parse(line);
        EXPECT_EQ(run["operator"], "Ana") << line;
        EXPECT_EQ(run["machine"], "north room") << line;
    }
    Seedhost report({"report", "--run", "2", "--ledger", ledger.string()});
    ASSERT_TRUE(wait_for_exit(report, std::chrono::seconds(10)));
    EXPECT_TRUE(report.out().starts_with("run 2 (complete), resuming run 1: 8 packets from"))
        << report.out();
    EXPECT_NE(report.out().find("\nall lots" + std::string(13, ' ') + "8 "), std::string::npos)
        << report.out();
}

// A socket listening on a free port of the loopback, and its port.
int listen_on_loopback(int& port, int flags) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | flags, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener, 1), 0);
    socklen_t size = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
    return listener;
}

// A TCP relay between seedhost and the machine's port, served from the test's loop, that can
// drop the line as a pulled cable would.
class Relay {
  public:
    // Listens at once, so line() is valid as soon as the relay exists. The connection to the
    // machine is made later, when a PC has connected.
    explicit Relay(int machine_port)
        : machine_port_(machine_port), listener_(listen_on_loopback(port_, SOCK_NONBLOCK)) {}
    ~Relay() {
        drop();
        ::close(listener_);
    }
    std::string line() const { return "tcp:127.0.0.1:" + std::to_string(port_); }

    // Must be called on each turn of the test's loop, since nothing else moves the bytes. It
    // accepts one PC, opens the machine's side for it, then passes what has arrived in both
    // directions. After a drop it accepts nobody, so a program that tried again would not get
    // through.
    void serve() {
        if (pc_ < 0 && !dropped_) {
            pc_ = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK);
            if (pc_ >= 0) {
                // This socket is still blocking, so connect returns with the connection made. The
                // system completes it on the loopback for a listening port even before the machine
                // accepts. Only then is it set to non-blocking, which pass() needs.
                machine_ = ::socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                address.sin_port = htons(static_cast<std::uint16_t>(machine_port_));
                EXPECT_EQ(
                    ::connect(machine_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
                fcntl(machine_, F_SETFL, O_NONBLOCK);
            }
        }
        if (pc_ < 0) return;
        pass(pc_, machine_);
        pass(machine_, pc_);
    }
    // May be called repeatedly: the descriptors are set to -1 once closed, so neither the test's
    // later turns nor the destructor closes them a second time.
    void drop() {
        for (int* fd : {&pc_, &machine_})
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
        dropped_ = true;
    }

  private:
    // Copies until a read gives nothing, either because no bytes are waiting or because the other
    // side has closed. Each chunk must be taken whole by the write; a short write would lose bytes
    // of a frame, so it fails the test.
    static void pass(int from, int to) {
        char chunk[512];
        ssize_t got;
        while ((got = ::read(from, chunk, sizeof chunk)) > 0)
            EXPECT_EQ(::write(to, chunk, static_cast<std::size_t>(got)), got);
    }

    int machine_port_;
    // Has to stay declared before the listener. Members are set up in this order, and the
    // listener's initialiser writes the port here; the other way round, the 0 would overwrite it.
    int port_ = 0;
    int listener_ = -1;
    int pc_ = -1, machine_ = -1;
    bool dropped_ = false;
};

TEST_P(RemoteRun, ARunWhoseLineDropsMidLotIsResumedAndTheLedgerHoldsEveryPacketOnce) {
    if (GetParam() == Transport::pty) GTEST_SKIP() << "the line is dropped by a TCP relay";
    const auto ledger = data_dir / "ledger.sqlite";
    const std::string plan = (data_dir / "plan.csv").string();
    std::ofstream(plan) << "lot,packets,seeds,speed\nA,4,10,\nB,2,25,20\n";
    Relay relay(line->tcp_port());
    const auto csv = data_dir / "run.csv";
    Seedhost cut = run_seedhost(
        {"run", "--line", relay.line(), "--plan", plan, "--ledger", ledger.string(), "--out",
         csv.string(), "--between-lots", "go", "--operator", "Ana", "--machine", "North"},
        3, 1,
        [&] {
            relay.serve();
            speed_up_once_connected(8);
            if (csv_rows(csv).size() >= 3) relay.drop();
        },
        std::chrono::seconds(60));
    EXPECT_NE(cut.err().find("lost the line"), std::string::npos) << cut.err();

    press('e');
    ASSERT_TRUE(drive_until([&] { return row(3) == mode_menu_row; }, 10 * sim::sec)) << row(3);
    press('1');
    ASSERT_TRUE(drive_until([&] { return row(3) == " Exit: Press E"; }, 5 * sim::sec));
    sped_up = false;
    run_seedhost(
        {"run", "--resume", "--line", line_name(), "--ledger", ledger.string(), "--between-lots",
         "go", "--operator", "Bo"},
        0, 1, [&] { speed_up_once_connected(8); }, std::chrono::seconds(60));
    auto packets = ledger_packets(ledger);
    // A packet the drop cut short is kept, marked, and counted again.
    EXPECT_LE(packets.erase("stopped"), 1u);
    EXPECT_EQ(packets, (std::multiset<std::string>{"1/1", "1/2", "1/3", "1/4", "2/1", "2/2"}));
    const std::string runs = ledger_listing("runs", ledger);
    EXPECT_NE(runs.find("\"outcome\":\"failed\""), std::string::npos) << runs;
    // The resume is Bo's, who said so, on the run's machine.
    EXPECT_NE(runs.find("\"operator\":\"Ana\",\"machine\":\"North\""), std::string::npos) << runs;
    EXPECT_NE(runs.find("\"operator\":\"Bo\",\"machine\":\"North\""), std::string::npos) << runs;
}

// The disk fills in the middle of a run (a file size limit put on seedhost makes it so): the
// run ends at once, the machine is let go, and the file holds whole rows only.
TEST_P(RemoteRun, ARecordThatCannotBeWrittenEndsTheRunWithWholeRowsKept) {
    const auto csv = data_dir / "run.csv";
    pacing.go_live(session->now(), 1);
    Seedhost run({"run", "--line", line_name(), "--plan", (data_dir / "plan.csv").string(), "--out",
                  csv.string(), "--no-ledger"});
    // Room for the header and the first row (its time always 25 characters), not a second:
    // set before seedhost writes anything, it is the handshake away from its first write.
    const std::string header = "time,lot,batch,packet,seeds,target,event,packet_id,germplasm\n";
    const std::string first_row = ",W-2026-014,1,1,10,10,full,W-2026-014-1-001,G-7\n";
    rlimit full{};
    full.rlim_cur = full.rlim_max = header.size() + 25 + first_row.size() + 10;
    ASSERT_EQ(::prlimit(run.pid(), RLIMIT_FSIZE, &full, nullptr), 0);
    ASSERT_TRUE(wait_for_exit(run, std::chrono::seconds(60), [&] {
        loop->turn();
        if (pours) pours->look();
        speed_up_once_connected(8);
        loop->wait();
    }));
    EXPECT_EQ(run.exit_code(), 1) << run.out() << run.err();
    EXPECT_NE(run.err().find("the run was stopped because a packet's record could not be written"),
              std::string::npos)
        << run.err();
    const auto rows = csv_rows(csv);
    ASSERT_EQ(rows.size(), 2u) << "the header and the one row written before the disk filled";
    EXPECT_EQ(rows[1].size(), 9u);
    EXPECT_TRUE(file_text(csv).ends_with("\n"));
    EXPECT_TRUE(drive_until([&] { return row(3) == mode_menu_row; }, 5 * sim::sec)) << row(3);
}

// Two Ctrl-C at once: the waits end at once, the machine is left in its run, and the user is
// told the command that lets it go; that command does.
TEST_P(RemoteRun, ADoubleCtrlCLeavesTheMachineDisconnectedOrSaysHow) {
    const auto csv = data_dir / "run.csv";
    pacing.go_live(session->now(), 1);
    Seedhost run({"run", "--line", line_name(), "--plan", (data_dir / "plan.csv").string(), "--out",
                  csv.string(), "--no-ledger"});
    int interrupts = 0;
    ASSERT_TRUE(wait_for_exit(run, std::chrono::seconds(60), [&] {
        loop->turn();
        if (pours) pours->look();
        speed_up_once_connected(8);
        if (interrupts == 0 && csv_rows(csv).size() >= 2) {
            run.interrupt();
            ++interrupts;
        }
        // The second once the first is taken, while seedhost waits for the machine.
        if (interrupts == 1 && run.err().find("stopping: Stop") != std::string::npos) {
            run.interrupt();
            ++interrupts;
        }
        loop->wait();
    }));
    EXPECT_EQ(interrupts, 2);
    EXPECT_EQ(run.exit_code(), 1) << run.out() << run.err();
    EXPECT_NE(run.err().find("seedhost send Disconnect --no-handshake --line " + line_name()),
              std::string::npos)
        << run.err();
    EXPECT_NE(row(3), mode_menu_row) << "no Disconnect was waited for";
    run_seedhost({"send", "Disconnect", "--no-handshake", "--line", line_name()}, 0);
    EXPECT_TRUE(drive_until([&] { return row(3) == mode_menu_row; }, 5 * sim::sec)) << row(3);
}

TEST_P(RemoteRun, SendWithItsOwnHandshakeShowsTheAnswer) {
    Seedhost zero = run_seedhost({"send", "Zero", "--line", line_name()}, 0);
    EXPECT_EQ(zero.out(), "count 0 in packet 0\n");
    EXPECT_EQ(row(2), "    Wait to Start... !");
    // The machine is connected now: the next command goes without a handshake.
    Seedhost disconnect =
        run_seedhost({"send", "Disconnect", "--no-handshake", "--line", line_name()}, 0);
    EXPECT_EQ(disconnect.out(), "status \"Disconnect\"\n");
    EXPECT_EQ(disconnect.err(), "disconnected\n");
    EXPECT_TRUE(drive_until([&] { return row(3) == mode_menu_row; }, 5 * sim::sec)) << row(3);
}

// Each command of `send` does on the machine what it says: the feed motor, its speed, the count.
TEST_P(RemoteRun, SendsCommandsTheMachineCarriesOut) {
    run_seedhost({"send", "Zero", "--line", line_name()}, 0);
    const auto sent = [&](const char* command) {
        run_seedhost({"send", command, "--no-handshake", "--line", line_name()}, 0);
    };
    sent("Start");
    EXPECT_TRUE(drive_until([&] { return machine().card.motor_on(); }, 5 * sim::sec));
    EXPECT_TRUE(drive_until([&] { return row(2).starts_with("Totalizing"); }, 5 * sim::sec))
        << row(2);
    const double speed_before = machine().card.feed_speed();
    sent("M90");
    EXPECT_TRUE(drive_until([&] { return row(2).ends_with("Speed:90"); }, 5 * sim::sec)) << row(2);
    EXPECT_GT(machine().card.feed_speed(), speed_before);
    sent("Stop");
    EXPECT_TRUE(drive_until([&] { return !machine().card.motor_on(); }, 5 * sim::sec));
    sent("Disconnect");
    EXPECT_TRUE(drive_until([&] { return row(3) == mode_menu_row; }, 5 * sim::sec)) << row(3);
}

INSTANTIATE_TEST_SUITE_P(Line, RemoteRun, ::testing::Values(Transport::pty, Transport::tcp),
                         transport_name);

// A line on which nothing ever answers: a pty whose other end only listens.
class SilentLine : public ::testing::Test {
  protected:
    // The test keeps the master side and plays the machine. The slave side is closed here because
    // seedhost opens it itself by its path. Non-blocking reads let the test find out that nothing
    // was sent.
    void SetUp() override {
        char name[128];
        int slave = -1;
        ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
        ::close(slave);
        path = name;
        fcntl(master, F_SETFL, O_NONBLOCK);
    }
    void TearDown() override { ::close(master); }
    // Returns what has been sent so far and takes it off the line, so a second call gives only
    // what came later. Called after the program has exited, it gives everything sent since the
    // last read.
    std::string heard() {
        std::string text;
        char chunk[256];
        ssize_t got;
        while ((got = ::read(master, chunk, sizeof chunk)) > 0)
            text.append(chunk, static_cast<std::size_t>(got));
        return text;
    }

    // What the PC sends, as it comes, until `count` bytes or `limit` has passed.
    std::string heard_within(std::size_t count, std::chrono::milliseconds limit) {
        std::string text;
        const auto until = WallClock::now() + limit;
        char chunk[256];
        while (text.size() < count && WallClock::now() < until) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 10) != 1) continue;
            // Asks for no more than is still missing, so bytes beyond the count stay on the line
            // for the next call. The read can fail although poll reported something, for instance
            // a hang-up while seedhost has not yet opened its side; the loop then tries again
            // until the limit.
            const ssize_t got = ::read(master, chunk, std::min(sizeof chunk, count - text.size()));
            if (got > 0) text.append(chunk, static_cast<std::size_t>(got));
        }
        return text;
    }

    int master = -1;
    std::string path;
};

TEST_F(SilentLine, NoAnswerToEnqGivesExit3WithinTheTimeOut) {
    Seedhost run({"run", "--batches", "2x10", "--line", path, "--timeout", "0.5"});
    ASSERT_TRUE(wait_for_exit(run, std::chrono::seconds(10)));
    EXPECT_EQ(run.exit_code(), 3);
    EXPECT_EQ(run.err(), "seedhost: no answer to ENQ within 500 ms on " + path +
                             ":\nis the machine in remote mode?\n");
    EXPECT_GE(run.took().count(), 0.5) << "the whole time-out was waited";
    EXPECT_EQ(heard(), "\x05") << "ENQ, nothing before it";
}

// The ETX that ends a frame an earlier PC may have left open goes once the machine reads the
// line with its receive interrupt: after the handshake's ACK and the machine's half second,
// just before the first frame. Before that the machine reads the line by hand and would take
// it for a wrong answer.
TEST_F(SilentLine, TheLineIsClearedAfterTheHandshakeJustBeforeTheFirstFrame) {
    Seedhost send({"send", "Zero", "--line", path, "--timeout", "0.5"});
    EXPECT_EQ(heard_within(1, std::chrono::seconds(5)), "\x05");
    ASSERT_EQ(::write(master, "\x06", 1), 1) << "the machine's ACK";
    const auto acked = WallClock::now();
    EXPECT_EQ(heard_within(1, std::chrono::seconds(5)), "\x06");
    const std::string zero =
        "\x02"
        "C\x1F"
        "Zero\x03"s;
    // Nothing but the ETX and the frame, and those only after the machine's half second (a
    // slow host makes it later, never sooner).
    EXPECT_EQ(heard_within(1 + zero.size(), std::chrono::seconds(5)), "\x03" + zero);
    EXPECT_GE(WallClock::now() - acked, std::chrono::milliseconds(500)) << "the machine's window";
    EXPECT_TRUE(wait_for_exit(send, std::chrono::seconds(10)));
}

// The query needs no handshake, so its first byte is the ETX that closes a frame left open,
// followed by the three letters of the query.
TEST_F(SilentLine, NoAnswerToTheQueryGivesExit3) {
    Seedhost query({"query", "--line", path, "--timeout", "0.3"});
    ASSERT_TRUE(wait_for_exit(query, std::chrono::seconds(10)));
    EXPECT_EQ(query.exit_code(), 3);
    EXPECT_EQ(query.err(), "seedhost: no answer to the query within 300 ms on " + path +
                               ":\nis the machine on the totalize screen, or in the clean-out "
                               "menu of a batch run?\n");
    EXPECT_EQ(heard(),
              "\x03"
              "cqy");
}

// An unanswered query does not end the watch: it goes on to its third query, and the message
// counts the misses in a row. The ETX goes out once, before the first query, not before each.
TEST_F(SilentLine, WatchRidesThroughUnansweredQueriesAndSaysEach) {
    const auto csv = std::filesystem::temp_directory_path() /
                     ("seedhost-watch-" + std::to_string(::getpid()) + ".csv");
    Seedhost watch({"watch", "--line", path, "--timeout", "0.2", "--interval", "0.1", "--count",
                    "3", "--out", csv.string()});
    ASSERT_TRUE(wait_for_exit(watch, std::chrono::seconds(10)));
    EXPECT_EQ(watch.exit_code(), 3) << "nothing ever answered";
    EXPECT_EQ(heard(),
              "\x03"
              "cqycqycqy")
        << "every query sent";
    const std::string gap = "seedhost: no answer to the query within 200 ms on " + path;
    EXPECT_NE(watch.err().find(gap + " (3 in a row):\nis the machine on the totalize screen, or "
                                     "in the clean-out menu of a batch run?\n"),
              std::string::npos)
        << watch.err();
    std::istringstream said(watch.err());
    for (std::string line; std::getline(said, line);) EXPECT_LE(line.size(), 80u) << line;
    EXPECT_FALSE(std::filesystem::exists(csv)) << "no file for a watch that heard nothing";
}

// The header is row 1 and lot A row 2, so the zero is reported for row 3. The plan is checked as a
// whole before the line is used: lot A is valid, yet nothing of it is sent.
TEST_F(SilentLine, ABadPlanIsRefusedBeforeAByteIsSent) {
    const auto plan = std::filesystem::temp_directory_path() /
                      ("seedhost-plan-" + std::to_string(::getpid()) + ".csv");
    std::ofstream(plan) << "lot,packets,seeds\nA,10,50\nB,10,0\n";
    Seedhost run({"run", "--plan", plan.string(), "--line", path});
    ASSERT_TRUE(wait_for_exit(run, std::chrono::seconds(10)));
    std::filesystem::remove(plan);
    EXPECT_EQ(run.exit_code(), 2);
    EXPECT_EQ(run.err(),
              "seedhost: " + plan.string() + " row 3: seeds \"0\" is outside 1 to 32767\n");
    EXPECT_EQ(heard(), "");
}

// Covers both record options of a run and the output of a watch. The refusal must come before
// anything is sent, since a run started without a place for its record would count seeds that
// nobody keeps.
TEST_F(SilentLine, AnExistingRecordIsRefusedBeforeAByteIsSentAndLeftAsItWas) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("seedhost-out-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto csv = folder / "run.csv";
    const std::string earlier = "time,lot,batch,packet,seeds,target,event\nkept\n";
    std::ofstream(csv, std::ios::binary) << earlier;
    for (const char* option : {"--out", "--json"}) {
        Seedhost run(
            {"run", "--batches", "2x10", "--line", path, option, csv.string(), "--no-ledger"});
        ASSERT_TRUE(wait_for_exit(run, std::chrono::seconds(10)));
        EXPECT_EQ(run.exit_code(), 2) << option;
        EXPECT_EQ(run.err(), "seedhost: " + csv.string() +
                                 " exists: give --append to go on in it, or --force to "
                                 "overwrite it\n");
    }
    Seedhost watch({"watch", "--line", path, "--out", csv.string(), "--count", "1"});
    ASSERT_TRUE(wait_for_exit(watch, std::chrono::seconds(10)));
    EXPECT_EQ(watch.exit_code(), 2);
    std::ifstream in(csv, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), earlier);
    EXPECT_EQ(heard(), "");

    // A run that never connects makes no file.
    const auto fresh = folder / "fresh.csv";
    // The program gets as far as the handshake and fails there, which shows that the record file
    // is not created until the machine has answered.
    Seedhost unanswered({"run", "--batches", "2x10", "--line", path, "--timeout", "0.2", "--out",
                         fresh.string(), "--no-ledger"});
    ASSERT_TRUE(wait_for_exit(unanswered, std::chrono::seconds(10)));
    EXPECT_EQ(unanswered.exit_code(), 3);
    EXPECT_FALSE(std::filesystem::exists(fresh));
    std::filesystem::remove_all(folder);
}

// A wrong file name is bad use, exit code 2, unlike a line that fails, which gives 3.
TEST(SeedhostLine, AReportOfAFileThatIsNotThereNamesItAndTheVersionIsSaid) {
    Seedhost report({"report", "/nonexistent/run.csv"});
    ASSERT_TRUE(wait_for_exit(report, std::chrono::seconds(10)));
    EXPECT_EQ(report.exit_code(), 2);
    EXPECT_EQ(report.err(), "seedhost: report: /nonexistent/run.csv does not exist\n");
    Seedhost version({"--version"});
    ASSERT_TRUE(wait_for_exit(version, std::chrono::seconds(10)));
    EXPECT_EQ(version.exit_code(), 0);
    EXPECT_TRUE(version.out().starts_with("seedhost ")) << version.out();
}

// The message carries the system's own reason after the path, so a mistyped device can be told
// from a machine that is silent.
TEST(SeedhostLine, ALineThatCannotBeOpenedGivesExit3) {
    Seedhost query({"query", "--line", "/dev/pts/nonexistent"});
    ASSERT_TRUE(wait_for_exit(query, std::chrono::seconds(10)));
    EXPECT_EQ(query.exit_code(), 3);
    EXPECT_EQ(query.err(),
              "seedhost: cannot open /dev/pts/nonexistent: No such file or directory\n");
}

// Nobody accepts the connection, yet the system completes it from the listening queue. Seedhost
// therefore gets past connecting and fails only when its ENQ stays unanswered.
TEST(SeedhostLine, ATcpPeerThatNeverAnswersGivesExit3) {
    int port = 0;
    const int listener = listen_on_loopback(port, 0);
    const std::string where = "tcp:127.0.0.1:" + std::to_string(port);
    Seedhost send({"send", "Zero", "--line", where, "--timeout", "0.3"});
    ASSERT_TRUE(wait_for_exit(send, std::chrono::seconds(10)));
    ::close(listener);
    EXPECT_EQ(send.exit_code(), 3);
    EXPECT_EQ(send.err(), "seedhost: no answer to ENQ within 300 ms on " + where +
                              ":\nis the machine in remote mode?\n");
}

TEST(SeedhostLine, BadUseGivesExit2AndHelpExit0) {
    // In turn: a run without a plan or batches, a command word that is not known, a subcommand
    // that does not exist, and no arguments at all. The first entry spells out its type so that
    // the compiler can deduce that of the list.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"run", "--line", "/dev/null"},
          {"send", "Halt", "--line", "/dev/null"},
          {"nonsense"},
          {}}) {
        Seedhost bad(args);
        ASSERT_TRUE(wait_for_exit(bad, std::chrono::seconds(10)));
        // The empty argument list is one of the cases, so the message must not reach for a first
        // argument without asking.
        EXPECT_EQ(bad.exit_code(), 2) << (args.empty() ? "" : args[0]) << bad.err();
    }
    for (const char* command :
         {"run", "send", "query", "clear", "watch", "report", "runs", "lots", "packets"}) {
        Seedhost help({command, "--help"});
        ASSERT_TRUE(wait_for_exit(help, std::chrono::seconds(10)));
        EXPECT_EQ(help.exit_code(), 0) << command;
        EXPECT_NE(help.out().find("Usage:"), std::string::npos) << command;
    }
}

}  // namespace
