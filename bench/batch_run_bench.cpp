// The batch run on the simulated machine, unattended with the simulated operator:
// - ThirtyStepLot/skip:S: a program of 30 steps through one seed lot in fast pacing, with the
//   idle skip on (1) or off (0); counters sim_s_per_s (simulated seconds one host second runs)
//   and packets_per_sim_hour.
// - PacketAccuracy/HIGH/DELAY_MS/JITTER_TENTHS: 200 packets of 50 seeds at the high speed
//   HIGH (the low speed the program screens offer, a third of it), the crop's valve delay and
//   the seed path's jitter; counter exact_share is the share of packets that held exactly 50,
//   over_limit the over-limit warnings met (each answered with a re-count).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/runtime/session.h"
#include "sim/drive.h"
#include "sim/keypad_queue.h"
#include "unattended_lot.h"

namespace {

struct lot_spec {
    std::vector<bench::ProgramStep> steps;
    int high_speed;
    int valve_delay_ms;
    double jitter;
    long extra_seeds;  // left over for the dump
    bool idle_skip = true;
};

struct lot_result {
    std::vector<long> packets;  // taken out by the operator, the dump last
    double simulated_seconds = 0;
    double wall_seconds = 0;
    int over_limit = 0;
};

bool row_is(sim::Machine& machine, int row, const std::string& text) {
    return machine.display.row_trimmed(row) == text;
}

void press(sim::Machine& machine, const std::string& keys) {
    for (char key : keys) machine.keypad.press(sim::KeypadQueue::key_number(key));
}

lot_result run_lot(const lot_spec& lot) {
    const auto folder = std::filesystem::temp_directory_path() / "seedcounter-batch-bench";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    sim::DriveF drive(folder);
    drive.write("f:crops", "WHEAT\r\n" + std::to_string(lot.valve_delay_ms) + "\r\n5\r\n5\r\n");
    drive.write("f:programs", bench::programs_file(lot.steps, lot.high_speed, lot.high_speed / 3));

    long seeds = lot.extra_seeds;
    std::size_t packets = 0;
    for (const bench::ProgramStep& s : lot.steps) {
        seeds += static_cast<long>(s.packets) * s.seeds;
        packets += static_cast<std::size_t>(s.packets);
    }

    lot_result result;
    const auto wall_start = std::chrono::steady_clock::now();
    {
        app::Session::Options options{folder};
        options.idle_skip = lot.idle_skip;
        app::Session session(options);
        session.power_on();
        sim::Machine& machine = session.machine();
        machine.person.set_active(true);
        machine.set("jitter", lot.jitter);
        bench::start_last_program(session);
        const sim::Nanos start = session.now();
        machine.seeds.load(seeds);
        const sim::Nanos give_up = start + 100 * 3600 * sim::sec;
        for (;;) {
            const bool stopped = session.run_until(give_up, [&] {
                return machine.seeds.packets().size() > packets ||
                       row_is(machine, 4, "speeds before re-count. 3-Exit.") ||
                       row_is(machine, 2, "Press any key.");
            });
            if (!stopped || machine.seeds.packets().size() > packets) break;
            if (row_is(machine, 2, "Press any key.")) {
                press(machine, "5");
            } else {
                ++result.over_limit;
                press(machine, "1");
            }
            session.run_until(session.now() + 200 * sim::ms);
        }
        result.simulated_seconds = static_cast<double>(session.now() - start) / sim::sec;
        result.packets = machine.seeds.packets();
        session.power_off();
    }
    result.wall_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    std::filesystem::remove_all(folder);
    return result;
}

void ThirtyStepLot(benchmark::State& state) {
    lot_spec lot{{}, 50, 250, 0.0, 500, state.range(0) != 0};
    for (int line = 0; line < 30; ++line) lot.steps.push_back({2, 20 + 5 * line});
    double simulated = 0, wall = 0, packets = 0;
    for (auto _ : state) {
        lot_result result = run_lot(lot);
        if (result.packets.size() != 61) state.SkipWithError("the lot did not end");
        simulated += result.simulated_seconds;
        wall += result.wall_seconds;
        packets += static_cast<double>(result.packets.size()) - 1;  // the dump is no packet
    }
    state.counters["sim_s_per_s"] = simulated / wall;
    state.counters["packets_per_sim_hour"] = packets / (simulated / 3600);
    state.counters["sim_s_per_lot"] = simulated / static_cast<double>(state.iterations());
}
BENCHMARK(ThirtyStepLot)
    ->ArgName("skip")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

void PacketAccuracy(benchmark::State& state) {
    constexpr int packets = 200;
    constexpr int seeds = 50;
    lot_spec lot{{{packets, seeds}},
                 static_cast<int>(state.range(0)),
                 static_cast<int>(state.range(1)),
                 static_cast<double>(state.range(2)) / 10,
                 500};
    int exact = 0, over_limit = 0, counted = 0;
    for (auto _ : state) {
        lot_result result = run_lot(lot);
        if (result.packets.size() != packets + 1) state.SkipWithError("the lot did not end");
        for (std::size_t k = 0; k < packets && k < result.packets.size(); ++k) {
            ++counted;
            if (result.packets[k] == seeds) ++exact;
        }
        over_limit += result.over_limit;
    }
    state.counters["exact_share"] = counted ? static_cast<double>(exact) / counted : 0;
    state.counters["over_limit"] = over_limit;
}
BENCHMARK(PacketAccuracy)
    ->ArgNames({"high", "delay_ms", "jitter_tenths"})
    ->ArgsProduct({{25, 50, 100, 200}, {0, 250, 500}, {0, 3}})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
