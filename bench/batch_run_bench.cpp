// The batch run on the simulated machine, unattended with the simulated operator:
// - ThirtyStepLot/skip:S: a program of 30 steps through one seed lot in fast pacing, with the
//   idle skip on (1) or off (0); counters sim_s_per_s (simulated seconds one host second runs)
//   and packets_per_sim_hour.
// How exactly the packets hold their target is measured by packet_study_bench.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/runtime/session.h"
#include "sim/drive.h"
#include "sim/keypad_queue.h"
#include "support/unattended_run.h"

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
        result.over_limit =
            bench::take_out_packets(session, packets + 1, start + 100 * 3600 * sim::sec);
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

}  // namespace
