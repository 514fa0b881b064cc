// What the operator takes out is what was counted for it: on the machine as it comes (the seed
// path's defaults, the demo crops), every packet taken out through the slide holds exactly its
// target, in remote mode and with a stored program, also with the seeds' spacing jittered. The
// packets are read from the machine's ledger, never from the program's counts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/runtime/session.h"
#include "sim/drive.h"
#include "support/fixture.h"
#include "support/unattended_run.h"

namespace {

using bench::ProgramStep;

// The packets each step or batch asks for, one after the other.
std::vector<long> targets(const std::vector<ProgramStep>& parts) {
    std::vector<long> seeds;
    for (const ProgramStep& part : parts) seeds.insert(seeds.end(), part.packets, part.seeds);
    return seeds;
}

std::string text_of(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A powered-on session on a data folder holding the demo crops, the simulated operator at work.
class UnattendedRun : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = make_temp_folder("seedcounter-packet-accuracy");
        drive = std::make_unique<sim::DriveF>(folder);
        drive->write("f:crops", text_of(std::filesystem::path(SEEDCOUNTER_DEMO_DIR) / "crops"));
    }
    void TearDown() override {
        if (session) session->power_off();
        session.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    sim::Machine& power_on(double jitter, double random_seed) {
        session = std::make_unique<app::Session>(app::Session::Options{folder});
        session->power_on();
        sim::Machine& machine = session->machine();
        machine.person.set_active(true);
        EXPECT_TRUE(machine.set("jitter", jitter));
        EXPECT_TRUE(machine.set("random_seed", random_seed));
        return machine;
    }

    // Seeds for `parts` and some over; the packets the operator took out once there are as
    // many as asked for, and the over-limit warnings met on the way.
    std::vector<long> take_out(const std::vector<ProgramStep>& parts, int& over_limit) {
        const std::vector<long> wanted = targets(parts);
        long seeds = 200;
        for (long packet : wanted) seeds += packet;
        sim::Machine& machine = session->machine();
        machine.seeds.load(seeds);
        over_limit =
            bench::take_out_packets(*session, wanted.size(), session->now() + 3600 * sim::sec);
        EXPECT_TRUE(machine.seeds.ledger_balanced());
        return machine.seeds.packets();
    }

    std::filesystem::path folder;
    std::unique_ptr<sim::DriveF> drive;
    std::unique_ptr<app::Session> session;
};

// ---- remote mode: the PC's list ----

struct remote_case {
    std::string name;
    std::vector<ProgramStep> list;  // batches of so many packets of so many seeds
    int speed;
    double jitter;
    double random_seed;
};

void PrintTo(const remote_case& c, std::ostream* out) {
    *out << c.name;
}

class RemoteListTakenOut : public UnattendedRun,
                           public ::testing::WithParamInterface<remote_case> {};

TEST_P(RemoteListTakenOut, EveryPacketHoldsItsTarget) {
    const remote_case& c = GetParam();
    power_on(c.jitter, c.random_seed);
    ASSERT_TRUE(bench::start_remote_list(*session, bench::remote_list_frame(c.list, c.speed)));
    int over_limit = 0;
    EXPECT_EQ(take_out(c.list, over_limit), targets(c.list));
}

// 2 packets of 10, 1 of 30, 3 of 25: packets of 10 run at speed 20 at most and the speed is not
// raised again. Then one batch of 5 packets each of 25 and of 100: after the first packet each
// is counted from the seeds that came while the valve waited to close on the one before.
const std::vector<ProgramStep> three_batches = {{2, 10}, {1, 30}, {3, 25}};
INSTANTIATE_TEST_SUITE_P(
    Defaults, RemoteListTakenOut,
    ::testing::Values(remote_case{"ThreeBatches", three_batches, 40, 0, 1},
                      remote_case{"ThreeBatchesJittered", three_batches, 40, 0.3, 1},
                      remote_case{"ThreeBatchesJitteredOtherSeeds", three_batches, 40, 0.3, 2},
                      remote_case{"FiveOf25", {{5, 25}}, 40, 0, 1},
                      remote_case{"FiveOf25Jittered", {{5, 25}}, 40, 0.3, 3},
                      remote_case{"FiveOf100", {{5, 100}}, 40, 0, 1},
                      remote_case{"FiveOf100Speed200Jittered", {{5, 100}}, 200, 0.3, 1}),
    [](const ::testing::TestParamInfo<remote_case>& info) { return info.param.name; });

// Packets of a few seeds, at every speed the PC may ask for (the speed rule caps them at 20):
// each packet waits at the end valve for the operator while the next collects above the closed
// valve, and the seeds still on their way when the feed stops must not make that one full there,
// or those sensed after it would fall onto it.
std::vector<remote_case> few_seeds_cases() {
    std::vector<remote_case> cases;
    for (int seeds : {1, 2, 3, 5})
        for (int speed : {20, 40, 100, 200})
            for (double jitter : {0.0, 0.3})
                cases.push_back({std::to_string(seeds) + "Seeds_speed" + std::to_string(speed) +
                                     (jitter > 0 ? "_jittered" : ""),
                                 {{12, seeds}},
                                 speed,
                                 jitter,
                                 1});
    // A batch of packets that hold at once after one that does not, and back.
    cases.push_back({"TenThenOneThenTen", {{3, 10}, {3, 1}, {3, 10}}, 40, 0.3, 2});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(FewSeeds, RemoteListTakenOut, ::testing::ValuesIn(few_seeds_cases()),
                         [](const ::testing::TestParamInfo<remote_case>& info) {
                             return info.param.name;
                         });

// ---- independent mode: a stored program ----

struct program_case {
    int crop;  // of the demo crops, from 0
    int high_speed;
    int low_speed;
    double jitter;
};

void PrintTo(const program_case& c, std::ostream* out) {
    *out << "crop " << c.crop << ", speeds " << c.high_speed << "/" << c.low_speed << ", jitter "
         << c.jitter;
}

class StoredProgramTakenOut : public UnattendedRun,
                              public ::testing::WithParamInterface<program_case> {};

// The README's first batch program: 12 packets of 40 seeds, then 6 of 80.
TEST_P(StoredProgramTakenOut, EveryPacketHoldsItsTarget) {
    const program_case c = GetParam();
    const std::vector<ProgramStep> steps = {{12, 40}, {6, 80}};
    drive->write("f:programs", bench::programs_file(steps, c.high_speed, c.low_speed, c.crop));
    power_on(c.jitter, 1);
    bench::start_last_program(*session);
    int over_limit = 0;
    std::vector<long> packets = take_out(steps, over_limit);
    EXPECT_EQ(over_limit, 0);
    packets.resize(std::min(packets.size(), targets(steps).size()));  // the dump is not asked for
    EXPECT_EQ(packets, targets(steps));
}

std::vector<program_case> program_cases() {
    std::vector<program_case> cases;
    // Every demo crop (gates from 2 to 8) at the offered speeds 50 and 16.
    for (int crop = 0; crop < 6; ++crop) cases.push_back({crop, 50, 16, 0});
    // The offered speed pairs with the seeds' spacing jittered by 30 %.
    for (auto [high, low] : {std::pair{25, 8}, {50, 16}, {100, 33}, {200, 66}})
        for (int crop : {0, 3}) cases.push_back({crop, high, low, 0.3});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(DemoCrops, StoredProgramTakenOut, ::testing::ValuesIn(program_cases()),
                         [](const ::testing::TestParamInfo<program_case>& info) {
                             return "crop" + std::to_string(info.param.crop) + "_speeds" +
                                    std::to_string(info.param.high_speed) + "_" +
                                    std::to_string(info.param.low_speed) + "_jitter" +
                                    std::to_string(static_cast<int>(info.param.jitter * 10));
                         });

// ---- remote mode: lot after lot, a Reset between ----

// The PC's command frame.
std::string command_frame(const std::string& command) {
    return std::string("\x02") + "C\x1f" + command + "\x03";
}

// Lot after lot as the PC runs them: each lot's list, and once the machine shows the list
// complete, Reset, and two seconds after the machine waits again the next lot's frame with its
// Start. The seeds sensed after a lot's last packet lie above the closed valve meanwhile. The
// operator takes each packet out so many seconds after the valve closed on it: the last one of
// a lot before the Reset is in, while the machine gets ready again (three seconds), while it
// waits for the next lot, or after that lot's Start.
struct operator_case {
    std::string name;
    double reaction_time;
};

void PrintTo(const operator_case& c, std::ostream* out) {
    *out << c.name;
}

class LotAfterLot : public UnattendedRun, public ::testing::WithParamInterface<operator_case> {};

TEST_P(LotAfterLot, EveryPacketHoldsItsTarget) {
    sim::Machine& machine = power_on(0, 1);
    ASSERT_TRUE(machine.person.set("reaction_time", GetParam().reaction_time));
    const std::vector<std::vector<ProgramStep>> lots = {{{3, 10}}, {{2, 25}}, {{1, 60}}};
    const int speed = 40;
    std::vector<long> wanted;
    long seeds = 200;
    for (const auto& lot : lots)
        for (long packet : targets(lot)) {
            wanted.push_back(packet);
            seeds += packet;
        }
    machine.seeds.load(seeds);
    auto send = [&](const std::string& bytes) {
        for (char byte : bytes) machine.uart.receive(static_cast<std::uint8_t>(byte));
    };
    auto within = [&](sim::Nanos time, const std::function<bool()>& condition) {
        return session->run_until(session->now() + time, condition);
    };
    ASSERT_TRUE(bench::start_remote_list(*session, bench::remote_list_frame(lots[0], speed)));
    for (std::size_t lot = 1; lot < lots.size(); ++lot) {
        ASSERT_TRUE(within(600 * sim::sec,
                           [&] { return bench::row_has(machine, 2, "Complete batch count!"); }))
            << "lot " << lot;
        send(command_frame("Reset"));
        ASSERT_TRUE(within(10 * sim::sec,
                           [&] { return bench::row_has(machine, 2, "Wait to Start... !"); }));
        within(2 * sim::sec, [] { return false; });
        send(bench::remote_list_frame(lots[lot], speed));
    }
    bench::take_out_packets(*session, wanted.size(), session->now() + 3600 * sim::sec);
    EXPECT_EQ(machine.seeds.packets(), wanted);
    EXPECT_TRUE(machine.seeds.ledger_balanced());
}

INSTANTIATE_TEST_SUITE_P(Reset, LotAfterLot,
                         ::testing::Values(operator_case{"PacketOutBeforeTheReset", 0.5},
                                           operator_case{"PacketOutWhileTheMachineGetsReady", 1.5},
                                           operator_case{"PacketOutWhileTheMachineWaits", 4.0},
                                           operator_case{"PacketOutAfterTheNextStart", 8.0}),
                         [](const ::testing::TestParamInfo<operator_case>& info) {
                             return info.param.name;
                         });

}  // namespace
