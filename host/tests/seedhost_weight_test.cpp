// seedhost weighing on the simulated bench: the controller on its machine with the balance on a
// TCP line of its own, the simulated operator putting each packet it takes out on the pan. The
// ledger's weights are asserted against the masses of the seeds the machine took out (the
// bench's truth), the thousand-seed weight and CV against what those masses give.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/runtime/serial_endpoint.h"
#include "host/run/tsw.h"
#include "host/store/ledger.h"
#include "seedhost_on_line.h"
#include "sim/keypad_queue.h"
#include "sim/machine.h"
#include "sim/seed_masses.h"
#include "support/controller_on_line.h"

namespace {

using host::Ledger;

class SeedhostWeighs : public ::testing::Test, protected ControllerOnLine {
  protected:
    void SetUp() override {
        data_dir = std::filesystem::temp_directory_path() /
                   ("seedhost-weight-" + std::to_string(::getpid()));
        std::filesystem::create_directories(data_dir);
        std::ofstream(data_dir / "crops", std::ios::binary) << "WHEAT \r\n70\r\n3\r\n4\r\n";
        std::string error;
        open_line(data_dir, Transport::tcp, pacing, error);
        ASSERT_TRUE(line) << error;
        balance_line = app::SerialEndpoint::open("tcp:0", error);
        ASSERT_TRUE(balance_line) << error;
        loop->set_balance_line(balance_line.get());
        ASSERT_TRUE(drive_until([&] { return row(3) == "    2.Independent Mode"; }, 5 * sim::sec));
        machine().keypad.press(sim::KeypadQueue::key_number('1'));
        ASSERT_TRUE(drive_until([&] { return row(3) == " Exit: Press E"; }, 5 * sim::sec));
        ASSERT_TRUE(machine().set("fall_time", 0.1));
        ASSERT_TRUE(machine().set("weigh", 1));
        // Long enough on the pan for seedhost, which runs on the wall clock, on a busy host.
        ASSERT_TRUE(machine().set("weigh_time", 6));
        machine().person.set_active(true);
    }
    void TearDown() override {
        loop->set_balance_line(nullptr);
        close_line();
        std::error_code ignored;
        std::filesystem::remove_all(data_dir, ignored);
    }

    sim::Machine& machine() { return session->machine(); }
    std::string row(int n) const { return session->machine().display.row_trimmed(n); }
    bool drive_until(const std::function<bool()>& holds, sim::Nanos limit) {
        return loop->run_for(limit, holds);
    }
    void pour(const std::string& lot, const char* seed_type, long seeds) {
        machine().seeds.name_next_seed_type(sim::seed_type_number(seed_type));
        machine().seeds.load(seeds, lot);
    }
    std::string machine_line() const { return "tcp:127.0.0.1:" + std::to_string(line->tcp_port()); }
    std::string balance() const {
        return "tcp:127.0.0.1:" + std::to_string(balance_line->tcp_port());
    }
    std::string ledger() const { return (data_dir / "ledger.sqlite").string(); }

    // seedhost with `args`, the machine at the wall clock's pace for the handshake, then 8 times
    // as fast; `each` after every turn.
    Seedhost run_seedhost(const std::vector<std::string>& args,
                          const std::function<void()>& each = {}) {
        pacing.go_live(session->now(), 1);
        bool fast = false;
        Seedhost seedhost(args);
        EXPECT_TRUE(wait_for_exit(seedhost, std::chrono::seconds(150), [&] {
            loop->turn();
            if (!fast && (row(2) == "    Wait to Start... !" || row(1).starts_with("Count"))) {
                pacing.go_live(session->now(), 8);
                fast = true;
            }
            if (each) each();
            loop->wait();
        }));
        return seedhost;
    }

    // Each weighed packet's ledger weight beside the mass of the packet the machine took out
    // with that many seeds, in the order both came.
    struct Weighed {
        std::vector<double> ledger_grams;
        std::vector<double> true_grams;
        std::vector<long> seeds;
    };
    // The k-th packet of the ledger is the k-th the machine took out, but for the dump
    // container and the few seeds a Reset between two rounds leaves on the valve, which the
    // operator takes out on their own (they are in no count; see the remote mode's notes).
    Weighed weighed() {
        Weighed out;
        Ledger read(ledger());
        std::map<std::int64_t, host::PacketWeight> weights;
        for (const auto& [id, weight] : read.weights()) {
            EXPECT_TRUE(weight.stable);
            EXPECT_EQ(weight.balance_serial, "SIM0000421");
            weights[id] = weight;
        }
        std::size_t taken = 0;
        for (const host::LedgerPacket& packet : read.packets()) {
            auto stray = [&] {
                return machine().seeds.dump_container(taken) ||
                       machine().seeds.packets()[taken] < packet.record.seeds / 10;
            };
            while (taken < machine().seeds.packets().size() && stray()) ++taken;
            EXPECT_LT(taken, machine().seeds.packets().size());
            if (taken >= machine().seeds.packets().size()) break;
            if (const auto found = weights.find(packet.id); found != weights.end()) {
                out.ledger_grams.push_back(found->second.grams);
                out.true_grams.push_back(machine().seeds.packet_grams(taken));
                out.seeds.push_back(machine().seeds.packets()[taken]);
            }
            ++taken;
        }
        return out;
    }

    std::filesystem::path data_dir;
    TestPacing pacing;
    std::unique_ptr<app::SerialEndpoint> balance_line;
};

TEST_F(SeedhostWeighs, ThousandSeedWeightOfEightReplicatesIsWhatTheSeedsWeigh) {
    pour("T-1", "WHEAT", 2000);
    Seedhost tsw = run_seedhost({"tsw", "--line", machine_line(), "--balance", balance(), "--lot",
                                 "T-1", "--seed-type", "WHEAT", "--ledger", ledger()});
    ASSERT_EQ(tsw.exit_code(), 0) << tsw.out() << tsw.err();
    const Weighed w = weighed();
    ASSERT_EQ(w.ledger_grams.size(), 8u) << tsw.out();
    ASSERT_GE(w.true_grams.size(), 8u);
    std::vector<host::Replicate> truth;
    for (std::size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE("replicate " + std::to_string(i + 1));
        EXPECT_EQ(w.seeds[i], 100);
        // To the balance's resolution: the reading is the load rounded to 0.001 g.
        EXPECT_NEAR(w.ledger_grams[i], w.true_grams[i], 0.0005 + 1e-9);
        truth.push_back({w.seeds[i], std::round(w.true_grams[i] * 1000) / 1000});
    }
    const host::TswResult expected = host::thousand_seed_weight(truth, host::TswSettings{});
    const auto lots = Ledger(ledger()).lot_weights("T-1");
    ASSERT_EQ(lots.size(), 1u);
    EXPECT_EQ(lots[0].replicates, 8);
    EXPECT_NEAR(lots[0].tsw_g, expected.tsw_g, 1e-9);
    EXPECT_NEAR(lots[0].cv_percent, expected.cv_percent, 1e-9);
    EXPECT_NEAR(lots[0].seeds_per_gram, 1000 / expected.tsw_g, 1e-9);
    EXPECT_TRUE(lots[0].within_limit);
    EXPECT_NEAR(lots[0].tsw_g, 40, 4) << "wheat's thousand-seed weight";
    char shown[64];
    std::snprintf(shown, sizeof shown, "TSW %.2f g", expected.tsw_g);
    EXPECT_NE(tsw.out().find(shown), std::string::npos) << tsw.out();

    Seedhost estimate({"estimate", "--lot", "T-1", "--grams", "100", "--ledger", ledger()});
    ASSERT_TRUE(wait_for_exit(estimate, std::chrono::seconds(10)));
    std::snprintf(shown, sizeof shown, "about %.0f seeds", std::round(100000 / expected.tsw_g));
    EXPECT_NE(estimate.out().find(shown), std::string::npos) << estimate.out() << estimate.err();
}

TEST_F(SeedhostWeighs, AWideSpreadCountsMoreReplicatesUpToTheMost) {
    pour("M-1", "MIXED", 3000);
    Seedhost tsw = run_seedhost({"tsw", "--line", machine_line(), "--balance", balance(), "--lot",
                                 "M-1", "--seed-type", "MIXED", "--ledger", ledger()});
    const Weighed w = weighed();
    // 8, then one packet to clear the valve after the Reset, then 8 more.
    ASSERT_EQ(w.ledger_grams.size(), 17u) << tsw.out() << tsw.err();
    std::vector<host::Replicate> first, all;
    for (std::size_t i = 0; i < 17; ++i) {
        EXPECT_NEAR(w.ledger_grams[i], w.true_grams[i], 0.0005 + 1e-9);
        if (i == 8) continue;
        EXPECT_EQ(w.seeds[i], 100) << "replicate " << i;
        (i < 8 ? first : all).push_back({w.seeds[i], w.ledger_grams[i]});
    }
    all.insert(all.begin(), first.begin(), first.end());
    EXPECT_GT(host::thousand_seed_weight(first, {}).cv_percent, 4.0);
    EXPECT_NE(tsw.err().find("exceeds the limit of 4.0 %: 8 more (and one packet before"),
              std::string::npos)
        << tsw.err();
    const auto lots = Ledger(ledger()).lot_weights("M-1");
    ASSERT_EQ(lots.size(), 1u);
    EXPECT_EQ(lots[0].replicates, 16);
    const host::TswResult expected = host::thousand_seed_weight(all, {});
    EXPECT_NEAR(lots[0].cv_percent, expected.cv_percent, 1e-9);
    EXPECT_EQ(lots[0].within_limit, expected.within_limit);
    EXPECT_EQ(tsw.exit_code(), expected.within_limit ? 0 : 1) << tsw.err();
}

// A balance at fault weighs nothing: no weight is recorded, the reason is said, the run goes on.
TEST_F(SeedhostWeighs, ABalanceAtFaultLeavesNoWeightAndSaysWhy) {
    const struct {
        const char* what;
        std::function<void(sim::Machine&)> fault;
        const char* said;
    } cases[] = {
        {"never settles",
         [](sim::Machine& m) { m.balance.set_fault(sim::Balance::Fault::never_settles); },
         "did not settle within 2 s"},
        {"over range", [](sim::Machine& m) { m.balance.capacity_g = 1; }, "over its range"},
        {"garbage", [](sim::Machine& m) { m.balance.set_fault(sim::Balance::Fault::garbage); },
         "not a weight"},
    };
    int lot = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "F-" + std::to_string(++lot);
        pour(name, "WHEAT", 300);
        machine().balance.set_fault(sim::Balance::Fault::none);
        machine().balance.capacity_g = sim::Balance::default_capacity_g;
        bool faulted = false;
        // At fault once the run has begun: the balance answered its serial number at the start.
        Seedhost run = run_seedhost(
            {"run", "--line", machine_line(), "--balance", balance(), "--batches", "2x50", "--lot",
             name, "--ledger", ledger(), "--weigh-timeout", "2", "--between-lots", "go"},
            [&] {
                if (!faulted && row(1).starts_with("Count")) {
                    c.fault(machine());
                    faulted = true;
                }
            });
        EXPECT_EQ(run.exit_code(), 0) << run.out() << run.err();
        EXPECT_NE(run.err().find("not weighed: "), std::string::npos) << run.err();
        EXPECT_NE(run.err().find(c.said), std::string::npos) << run.err();
        EXPECT_TRUE(Ledger(ledger()).weights().empty()) << "no weight recorded";
        // Back to remote mode for the next case.
        ASSERT_TRUE(drive_until([&] { return row(3) == "    2.Independent Mode"; }, 20 * sim::sec));
        machine().keypad.press(sim::KeypadQueue::key_number('1'));
        ASSERT_TRUE(drive_until([&] { return row(3) == " Exit: Press E"; }, 5 * sim::sec));
    }
}

}  // namespace
