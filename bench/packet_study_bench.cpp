// How exactly the packets taken out hold their target, in both modes, on the simulated machine
// at its default settings, with the simulated operator (reaction 1.5 s, slide held 0.5 s) taking
// each packet out. Every figure comes from the packets the operator took out (the machine's
// ledger), never from the program's counts.
//
// - StoredProgram/high:H/jitter_tenths:J/delay_ms:D: independent mode, a stored program of 1000
//   packets of 50 seeds (10 steps of 100) at the high speed H and the low speed a third of it
//   (25/8, 50/16, 100/33, 200/66), on a crop with the valve delay D: 70 ms, the demo crops' delay,
//   and 120 and 250 ms to compare.
// - RemoteList/speed:S/jitter_tenths:J: remote mode, a list of 10 batches of 100 packets of 50
//   seeds at the PC's speed S; the approach speed is the speed rule's, 200 / (2 x 200 / S + 4).
//
// Counters: exact_share (packets 2 on, taken out with exactly 50 seeds), worst (the packet
// furthest from 50), first (the first packet of the run, counted before the feed control has
// learned anything), packets_per_hour (simulated), over_limit (over-limit warnings met in
// independent mode, each answered with a re-count), and close_ms_min / close_ms_max: from the
// sensing of a packet's last counted seed to the valve closing on it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/runtime/session.h"
#include "sim/drive.h"
#include "support/unattended_run.h"

namespace {

constexpr int target = 50;
constexpr int packets_in_run = 1000;
constexpr int packets_per_part = 100;  // a program step, or a batch of the PC's list
constexpr long seeds_left_over = 500;

struct study_case {
    bool remote;
    int high_speed;
    double jitter;
    int valve_delay_ms;  // independent mode only
};

struct study_result {
    std::vector<long> packets;  // taken out by the operator, in order
    double simulated_seconds = 0;
    int over_limit = 0;
    double close_ms_min = 1e9;
    double close_ms_max = 0;
};

// Watches the machine after every service call: the moment of each seed's sensing, and for
// each valve closing the time since the last seed sensed before the count was cleared for it.
class CloseWatch {
  public:
    explicit CloseWatch(sim::Machine& machine) : machine_(machine) {}
    void look(study_result& result) {
        const sim::Nanos now = machine_.clock.now();
        const long sensed = machine_.seeds.seeds_sensed();
        if (sensed != sensed_) last_sensed_at_ = now;
        sensed_ = sensed;
        const bool reload = machine_.card.reload_line();
        if (reload_ && !reload) cleared_after_ = last_sensed_at_;
        reload_ = reload;
        const bool open = machine_.seeds.valve_open();
        if (open_ && !open && cleared_after_ > 0) {
            const double ms = static_cast<double>(now - cleared_after_) / sim::ms;
            if (ms < 1000) {
                result.close_ms_min = std::min(result.close_ms_min, ms);
                result.close_ms_max = std::max(result.close_ms_max, ms);
            }
            cleared_after_ = 0;
        }
        open_ = open;
    }

  private:
    sim::Machine& machine_;
    long sensed_ = 0;
    sim::Nanos last_sensed_at_ = 0;
    sim::Nanos cleared_after_ = 0;
    bool reload_ = true;
    bool open_ = false;
};

study_result run_case(const study_case& c) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("seedcounter-packet-study-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    sim::DriveF drive(folder);
    drive.write("f:crops", "WHEAT\r\n" + std::to_string(c.valve_delay_ms) + "\r\n5\r\n5\r\n");
    const std::vector<bench::ProgramStep> parts(packets_in_run / packets_per_part,
                                                {packets_per_part, target});
    drive.write("f:programs", bench::programs_file(parts, c.high_speed, c.high_speed / 3));

    study_result result;
    {
        app::Session session(app::Session::Options{folder});
        session.power_on();
        sim::Machine& machine = session.machine();
        machine.person.set_active(true);
        machine.set("jitter", c.jitter);
        bool started = true;
        if (c.remote)
            started =
                bench::start_remote_list(session, bench::remote_list_frame(parts, c.high_speed));
        else
            bench::start_last_program(session);
        const sim::Nanos start = session.now();
        machine.seeds.load(static_cast<long>(packets_in_run) * target + seeds_left_over);
        CloseWatch watch(machine);
        if (started)
            result.over_limit =
                bench::take_out_packets(session, packets_in_run, start + 100 * 3600 * sim::sec,
                                        [&] { watch.look(result); });
        result.simulated_seconds = static_cast<double>(session.now() - start) / sim::sec;
        result.packets = machine.seeds.packets();
        session.power_off();
    }
    std::filesystem::remove_all(folder);
    return result;
}

void report(benchmark::State& state, const study_case& c) {
    study_result result;
    for (auto _ : state) result = run_case(c);
    if (result.packets.size() < packets_in_run) {
        state.SkipWithError("the run did not end");
        return;
    }
    int exact = 0;
    long worst = target;
    for (std::size_t k = 1; k < packets_in_run; ++k) {
        const long seeds = result.packets[k];
        if (seeds == target) ++exact;
        if (std::labs(seeds - target) > std::labs(worst - target)) worst = seeds;
    }
    state.counters["exact_share"] = static_cast<double>(exact) / (packets_in_run - 1);
    state.counters["worst"] = static_cast<double>(worst);
    state.counters["first"] = static_cast<double>(result.packets[0]);
    state.counters["packets_per_hour"] = packets_in_run / (result.simulated_seconds / 3600);
    state.counters["over_limit"] = result.over_limit;
    state.counters["close_ms_min"] = result.close_ms_min;
    state.counters["close_ms_max"] = result.close_ms_max;
}

void StoredProgram(benchmark::State& state) {
    report(state, {false, static_cast<int>(state.range(0)),
                   static_cast<double>(state.range(1)) / 10, static_cast<int>(state.range(2))});
}

void RemoteList(benchmark::State& state) {
    report(state,
           {true, static_cast<int>(state.range(0)), static_cast<double>(state.range(1)) / 10, 0});
}

BENCHMARK(StoredProgram)
    ->ArgNames({"high", "jitter_tenths", "delay_ms"})
    ->ArgsProduct({{25, 50, 100, 200}, {0, 3}, {70, 120, 250}})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

BENCHMARK(RemoteList)
    ->ArgNames({"speed", "jitter_tenths"})
    ->ArgsProduct({{25, 50, 100, 200}, {0, 3}})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
