// seedhost's record of a remote run against what the operator took out of the machine: each
// packet's seeds in the CSV record are the seeds of that packet taken out through the slide,
// packet for packet, at the machine's default settings and with the seeds' spacing jittered.
// seedhost runs as a process of its own on the other end of a TCP line on the loopback; the
// controller runs on its simulated machine in this test, paced to the wall clock.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/runtime/session.h"
#include "seedhost_on_line.h"
#include "sim/keypad_queue.h"
#include "sim/machine.h"
#include "support/controller_on_line.h"

namespace {

struct lot {
    std::string name;
    int packets;
    int seeds;
};
// A plan, the speed seedhost asks for and the seed path's jitter.
struct record_case {
    std::string name;
    std::vector<lot> plan;
    int speed;
    double jitter;
    double reaction_time = 1.5;  // the simulated operator's
};

void PrintTo(const record_case& c, std::ostream* out) {
    *out << c.name;
}

// The controller waiting for its PC in remote mode with seeds loaded and the simulated operator
// at work.
class SeedhostRecord : public ::testing::TestWithParam<record_case>, protected ControllerOnLine {
  protected:
    void SetUp() override {
        data_dir = std::filesystem::temp_directory_path() /
                   ("seedhost-accuracy-" + std::to_string(::getpid()));
        std::filesystem::create_directories(data_dir);
        std::string error;
        open_line(data_dir, Transport::tcp, pacing, error);
        ASSERT_TRUE(line) << error;
        ASSERT_TRUE(machine().set("jitter", GetParam().jitter));
        ASSERT_TRUE(machine().person.set("reaction_time", GetParam().reaction_time));
        ASSERT_TRUE(drive_until([&] { return row(3) == "    2.Independent Mode"; }, 5 * sim::sec));
        machine().keypad.press(sim::KeypadQueue::key_number('1'));
        ASSERT_TRUE(drive_until([&] { return row(3) == " Exit: Press E"; }, 5 * sim::sec));
        machine().person.set_active(true);
        std::ofstream plan_file(data_dir / "plan.csv");
        plan_file << "lot,packets,seeds,seed_type\n";
        for (const lot& l : GetParam().plan)
            plan_file << l.name << "," << l.packets << "," << l.seeds << ",WHEAT\n";
    }
    void TearDown() override {
        close_line();
        std::error_code ignored;
        std::filesystem::remove_all(data_dir, ignored);
    }

    sim::Machine& machine() { return session->machine(); }
    std::string row(int n) const { return session->machine().display.row_trimmed(n); }
    bool drive_until(const std::function<bool()>& holds, sim::Nanos limit) {
        return loop->run_for(limit, holds);
    }

    // The handshake at the wall clock's pace (the machine gives the PC's ACK half a second, and
    // a loaded host could let a faster machine run past it); once connected, 8 times as fast.
    void speed_up_once_connected() {
        if (!sped_up && (row(2) == "    Wait to Start... !" || row(1).starts_with("Count"))) {
            pacing.go_live(session->now(), 8);
            sped_up = true;
        }
    }

    std::filesystem::path data_dir;
    TestPacing pacing;
    bool sped_up = false;
};

TEST_P(SeedhostRecord, HoldsThePacketsTakenOutPacketForPacket) {
    const std::vector<lot>& plan = GetParam().plan;
    const auto csv = data_dir / "run.csv";
    // Each lot poured with some seeds over, once the one before has been dumped.
    std::vector<LotPours::Pour> pours;
    for (const lot& l : plan) pours.push_back({l.name, l.packets * l.seeds + 40});
    LotPours pour(machine(), pours);
    pacing.go_live(session->now(), 1);
    Seedhost run({"run", "--line", "tcp:127.0.0.1:" + std::to_string(line->tcp_port()), "--plan",
                  (data_dir / "plan.csv").string(), "--speed", std::to_string(GetParam().speed),
                  "--out", csv.string(), "--ledger", (data_dir / "ledger.sqlite").string()});
    ASSERT_TRUE(wait_for_exit(run, std::chrono::seconds(120), [&] {
        loop->turn();
        pour.look();
        speed_up_once_connected();
        loop->wait();
    }));
    ASSERT_EQ(run.exit_code(), 0) << run.out() << run.err();

    std::vector<long> targets;
    for (const lot& l : plan) targets.insert(targets.end(), l.packets, l.seeds);
    // The operator takes the last packet out after the run has ended.
    ASSERT_TRUE(drive_until(
        [&] { return machine().seeds.dumps() >= static_cast<long>(plan.size()); }, 10 * sim::sec));
    // The packets taken out, each of its own lot only; the dump container apart.
    const sim::SeedPath& seeds = machine().seeds;
    const std::vector<long> taken_out = packets_taken(seeds);
    const std::vector<std::string> lots_out = lots_of_packets(seeds);
    EXPECT_EQ(taken_out, targets);
    std::vector<std::string> lots_wanted;
    for (const lot& l : plan) lots_wanted.insert(lots_wanted.end(), l.packets, l.name);
    EXPECT_EQ(lots_out, lots_wanted);
    // The rest of each lot went to the dump container: every seed poured is in a packet of its
    // lot or dumped.
    for (const lot& l : plan) EXPECT_EQ(seeds.dumped(l.name), 40) << l.name;
    // The ledger's seeds dumped for each lot are what its dump container got.
    Seedhost lots({"lots", "--json", "--ledger", (data_dir / "ledger.sqlite").string()});
    ASSERT_TRUE(wait_for_exit(lots, std::chrono::seconds(10)));
    std::istringstream listed(lots.out());
    std::size_t index = 0;
    for (std::string line; std::getline(listed, line); ++index) {
        const auto json = nlohmann::json::parse(line);
        ASSERT_LT(index, plan.size());
        EXPECT_EQ(json["lot"], plan[index].name);
        EXPECT_EQ(json["dumped"], seeds.dumped(plan[index].name)) << line;
    }
    EXPECT_EQ(index, plan.size());

    const auto rows = csv_rows(csv);
    ASSERT_EQ(rows.size(), 1 + targets.size()) << run.out();
    ASSERT_EQ(rows[0], (std::vector<std::string>{"time", "lot", "batch", "packet", "seeds",
                                                 "target", "event", "packet_id"}));
    for (std::size_t i = 0; i < targets.size(); ++i) {
        SCOPED_TRACE("packet " + std::to_string(i + 1));
        const std::vector<std::string>& record = rows[i + 1];
        ASSERT_EQ(record.size(), 8u);
        EXPECT_EQ(record[4], std::to_string(taken_out[i])) << "seeds recorded";
        EXPECT_EQ(record[5], std::to_string(targets[i])) << "target";
        EXPECT_EQ(record[6], "full");
    }
}

// Packets of 25 and 100 first, at speed 40: their last seeds come about 140 ms apart, within the
// time the valve takes to close, so a packet's count must start from the seeds counted while the
// valve closed on the one before. Packets of 10 then cap the speed at 20.
const std::vector<lot> three_lots = {{"W-1", 4, 25}, {"W-2", 2, 100}, {"W-3", 2, 10}};

// Packets of a few seeds, each size a lot, at every speed a PC may ask for: each packet waits at
// the end valve for the operator while the next collects above the closed valve.
std::vector<record_case> record_cases() {
    std::vector<record_case> cases = {{"Defaults", three_lots, 40, 0},
                                      {"Jittered", three_lots, 40, 0.3},
                                      // The dump asked for long before the lot's last packet is
                                      // taken out: the machine waits for it.
                                      {"SlowOperator", three_lots, 40, 0, 4.0}};
    const std::vector<lot> few_seeds = {{"S-1", 5, 1}, {"S-2", 5, 2}, {"S-3", 5, 3}, {"S-5", 5, 5}};
    for (int speed : {20, 40, 100, 200})
        cases.push_back({"FewSeedsSpeed" + std::to_string(speed), few_seeds, speed, 0});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Line, SeedhostRecord, ::testing::ValuesIn(record_cases()),
                         [](const ::testing::TestParamInfo<record_case>& info) {
                             return info.param.name;
                         });

}  // namespace
