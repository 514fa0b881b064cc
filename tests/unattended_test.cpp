// A seed lot packeted unattended: the simulated operator lives in the machine, so the front
// panel started with --operator auto and a scenario with `operator auto` that do the same at
// the same moments take out the same packets, seed for seed, even with the seeds' spacing
// jittered.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/panel/front_panel.h"
#include "app/runtime/session.h"
#include "app/scenario/scenario.h"
#include "sim/keypad_queue.h"
#include "support/fixture.h"

namespace {

// WHEAT with its valve delay of 250 ms and gate 10; the last program, slot 0, is WHEAT's two
// steps of 10 packets of 50 and 5 of 100 at speeds 50 and 16.
std::string programs_file() {
    auto slot = [](const std::string& crop_and_steps, int filled, const std::string& rest) {
        std::string text = "\r\n" + crop_and_steps;
        for (int value = filled; value < 60; ++value) text += "0 ";
        return text + rest;
    };
    std::string text = slot("0 10 50 5 100 ", 4, " 50 16 1");
    for (int s = 1; s < 50; ++s) text += slot("-1 ", 0, " 0 0 1");
    return text + "\r\n0";
}
const std::string crops_file = "WHEAT\r\n250\r\n10\r\n5\r\n";

// Keys at these moments after power-on: independent mode, the last program, use it, "1 - OK".
struct timed_key {
    int second;
    char key;
};
constexpr timed_key route[] = {{2, '2'}, {4, '4'}, {6, '1'}, {8, '1'}};
constexpr int load_second = 10;
constexpr long lot = 2234;
constexpr int run_seconds = 500;

std::vector<long> packets_on_the_panel(const std::filesystem::path& folder) {
    app::Session session({folder});
    app::FrontPanelOptions options;
    options.data_folder = folder;
    options.operator_auto = true;
    app::power_on_for_panel(session, options);
    sim::Machine& machine = session.machine();
    machine.set("seed_rate", 0.2);
    machine.set("jitter", 0.3);
    for (const timed_key& k : route)
        machine.clock.at(k.second * sim::sec, [&machine, k] {
            machine.keypad.press(sim::KeypadQueue::key_number(k.key));
        });
    machine.clock.at(load_second * sim::sec, [&machine] { machine.seeds.load(lot); });
    session.run_until(run_seconds * sim::sec);
    return machine.seeds.packets();
}

std::string same_lot_scenario(const std::vector<long>& packets) {
    std::ostringstream script;
    script << "set seed_rate 0.2\nset jitter 0.3\noperator auto\n";
    // A press takes 200 ms: the key, then 100 ms more.
    constexpr int press_ms = 200;
    int now_ms = 0;
    for (const timed_key& k : route) {
        script << "wait " << k.second * 1000 - now_ms << "ms\npress " << k.key << "\n";
        now_ms = k.second * 1000 + press_ms;
    }
    script << "wait " << load_second * 1000 - now_ms << "ms\nload " << lot << "\n";
    script << "wait " << run_seconds - load_second << "s\n";
    script << "expect packets " << packets.size() << "\n";
    for (std::size_t k = 0; k < packets.size(); ++k)
        script << "expect packet " << k + 1 << " seeds " << packets[k] << "\n";
    return script.str();
}

TEST(UnattendedLotTest, PanelAndScenarioTakeOutTheSamePackets) {
    auto folder = make_temp_folder("seedcounter-unattended");
    sim::DriveF drive(folder);
    drive.write("f:crops", crops_file);
    drive.write("f:programs", programs_file());
    const std::vector<long> packets = packets_on_the_panel(folder);
    // The whole lot: 15 packets and the dump.
    ASSERT_EQ(packets.size(), 16u);
    long seeds = 0;
    for (long p : packets) seeds += p;
    EXPECT_EQ(seeds, lot);

    auto scenario_folder = make_temp_folder("seedcounter-unattended-scenario");
    sim::DriveF scenario_drive(scenario_folder);
    scenario_drive.write("f:crops", crops_file);
    scenario_drive.write("f:programs", programs_file());
    app::ScenarioOptions options;
    options.data_folder = scenario_folder;
    std::ostringstream transcript, errors;
    const int status =
        app::run_scenario_text(same_lot_scenario(packets), transcript, errors, options);
    EXPECT_EQ(status, 0) << transcript.str() << errors.str();
    std::filesystem::remove_all(folder);
    std::filesystem::remove_all(scenario_folder);
}

}  // namespace
