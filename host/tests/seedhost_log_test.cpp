// seedhost log end to end: the simulated operator runs a stored program from the keypad, lot
// after lot, while seedhost listens on the line; each lot ends up in the ledger with its steps
// and the seeds dumped, as the machine counted them.
#include "host/store/ledger.h"
#include "seedhost_on_line.h"

namespace {

// A stored program of two steps (2 packets of 10, 1 of 15), started from the keypad and
// waiting for its first lot.
class KeypadRun : public MachineOnTheLine {
  protected:
    void SetUp() override {
        MachineOnTheLine::SetUp();
        ledger_path = (data_dir / "ledger.sqlite").string();
        ASSERT_NO_FATAL_FAILURE(start_stored_program({{2, 10}, {1, 15}}));
    }

    bool at_clean_out_menu() { return row(4) == "5-Adjust count on next lot. 6-Output"; }

    std::string ledger_path;
};

TEST_P(KeypadRun, TwoLotsOfAStoredProgramEndUpInTheLedger) {
    const long lot_seeds[] = {100, 80};
    machine().seeds.load(lot_seeds[0]);
    pacing.go_live(session->now(), 10);
    Seedhost log({"log", "--line", line_name(), "--ledger", ledger_path, "--interval", "0.1",
                  "--lots", "2"});
    // What the operator takes out of each lot: its three packets, then the dump container once
    // the clean-out menu no longer asks for it.
    const auto& taken_out = machine().seeds.packets();
    bool second_loaded = false;
    EXPECT_TRUE(wait_for_exit(log, std::chrono::seconds(90), [&] {
        loop->turn();
        // The operator brings the next lot once seedhost has logged the first and the dump
        // container is away.
        if (!second_loaded && log.out().find(" lot 1: ") != std::string::npos &&
            taken_out.size() == 4 && !machine().seeds.slide_lifted()) {
            machine().seeds.load(lot_seeds[1]);
            second_loaded = true;
        }
        loop->wait();
    }));
    EXPECT_EQ(log.exit_code(), 0) << log.out() << log.err();
    // Each lot on stdout, a line of its own; that seedhost listens is a note on stderr.
    EXPECT_NE(log.err().find("keypad run 1: listening on "), std::string::npos) << log.err();
    EXPECT_EQ(log.out().find("listening"), std::string::npos) << log.out();
    ASSERT_TRUE(drive_until([&] { return taken_out.size() == 8; }, 30 * sim::sec))
        << taken_out.size();

    host::Ledger ledger(ledger_path);
    const auto runs = ledger.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].kind, "keypad");
    EXPECT_EQ(runs[0].outcome, host::run_outcome::complete);
    const auto lots = ledger.lots(runs[0].id);
    ASSERT_EQ(lots.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        // Three packets taken out of each lot, then the dump container with what was dumped.
        const long dumped = taken_out[4 * i + 3];
        const std::vector<std::pair<std::string, std::string>> expected = {
            {"steps", "2x10 1x15"},
            {"steps_packets", "3"},
            {"steps_seeds", "35"},
            {"dumped", std::to_string(dumped)}};
        ASSERT_EQ(lots[i].extra.size(), 5u);
        EXPECT_EQ(std::vector(lots[i].extra.begin(), lots[i].extra.begin() + 4), expected)
            << "lot " << i + 1;
        EXPECT_EQ(lots[i].position, static_cast<int>(i) + 1);
        EXPECT_EQ(lots[i].state, host::lot_state::done);
    }
    // The runs table says what kind of run it is.
    Seedhost listed({"runs", "--ledger", ledger_path});
    EXPECT_TRUE(wait_for_exit(listed, std::chrono::seconds(10)));
    EXPECT_NE(listed.out().find("(keypad)"), std::string::npos) << listed.out();
    EXPECT_EQ(listed.out().find(" \n"), std::string::npos) << "blanks at the end of a row";
    // Its packets are its lots' steps: three a lot.
    Seedhost as_csv({"runs", "--csv", "--ledger", ledger_path});
    EXPECT_TRUE(wait_for_exit(as_csv, std::chrono::seconds(10)));
    EXPECT_NE(as_csv.out().find(",complete,6,"), std::string::npos) << as_csv.out();
    // The machine was never taken out of its run: it waits for a third lot.
    EXPECT_TRUE(at_clean_out_menu());
}

INSTANTIATE_TEST_SUITE_P(Line, KeypadRun, ::testing::Values(Transport::pty, Transport::tcp),
                         transport_name);

}  // namespace
