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
// - RemoteTargets/target:T/speed:S: remote mode, a list of 200 packets of T seeds (1, 2, 5, 10)
//   at the PC's speed S (the speed rule caps them at 20): counters exact_share (of all the
//   packets taken out, the first included) and mixed_share (packets holding seeds of more than
//   one lot).
// - BetweenLots/speed:S: remote mode, five lots one after another (20 packets each of 1, 2, 5,
//   10 and 50 seeds, each lot poured with 30 seeds over), the machine emptied between lots as
//   seedhost does it (its Dump command, the operator's dump container), then the next lot
//   poured and its list sent: counters exact_share and mixed_share over every packet, and
//   dumped_share (the seeds that went to the dump container of those poured over the packets).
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
#include <functional>
#include <memory>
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

// ---- packets of a few seeds, and lots one after another ----

struct lot_result {
    std::vector<long> packets;  // packets taken out, the dump container's loads left out
    std::vector<long> targets;
    long mixed = 0;
    double simulated_seconds = 0;
    long dumped = 0;
};

void send(sim::Machine& machine, const std::string& bytes) {
    for (char byte : bytes) machine.uart.receive(static_cast<std::uint8_t>(byte));
}

// Lots one after another in remote mode: each lot a list of one batch, poured by name; between
// lots the PC's Dump, and the next lot poured once the machine waits again.
lot_result run_lots(const std::vector<bench::ProgramStep>& lots, int speed, long over) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("seedcounter-packet-study-lots-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    lot_result result;
    {
        app::Session session(app::Session::Options{folder});
        session.power_on();
        sim::Machine& machine = session.machine();
        machine.person.set_active(true);
        // The packets the machine reported full, as seedhost counts them before its Dump.
        auto heard = std::make_shared<std::string>();
        auto fulls = std::make_shared<long>(0);
        machine.events.byte_to_pc.add([heard, fulls](std::uint8_t byte) {
            heard->push_back(static_cast<char>(byte));
            if (heard->size() > 8) heard->erase(0, heard->size() - 8);
            if (heard->ends_with("c\x1f"
                                 "Full"))
                ++*fulls;
        });
        long reported = 0;
        auto within = [&](sim::Nanos time, const std::function<bool()>& condition) {
            return session.run_until(session.now() + time, condition);
        };
        const sim::Nanos start = session.now();
        for (std::size_t lot = 0; lot < lots.size(); ++lot) {
            const std::string name = "L-" + std::to_string(lot + 1);
            machine.seeds.load(static_cast<long>(lots[lot].packets) * lots[lot].seeds + over, name);
            result.targets.insert(result.targets.end(), lots[lot].packets, lots[lot].seeds);
            const std::string frame = bench::remote_list_frame({lots[lot]}, speed);
            if (lot == 0) {
                if (!bench::start_remote_list(session, frame)) return result;
            } else {
                send(machine, frame);
            }
            reported += lots[lot].packets;
            if (!within(3600 * sim::sec, [&] { return *fulls >= reported; })) return result;
            send(machine,
                 "\x02"
                 "C\x1f"
                 "Dump\x03");
            if (!within(600 * sim::sec,
                        [&] { return bench::row_has(machine, 2, "Self Clean..."); }) ||
                !within(60 * sim::sec,
                        [&] { return bench::row_has(machine, 2, "Wait to Start... !"); }))
                return result;
        }
        // The last dump container taken away.
        within(10 * sim::sec,
               [&] { return machine.seeds.dumps() >= static_cast<long>(lots.size()); });
        result.simulated_seconds = static_cast<double>(session.now() - start) / sim::sec;
        const auto& taken = machine.seeds.packets();
        for (std::size_t i = 0; i < taken.size(); ++i) {
            if (machine.seeds.dump_container(i)) continue;
            result.packets.push_back(taken[i]);
            if (machine.seeds.packet_mixed(i)) ++result.mixed;
        }
        result.dumped = machine.seeds.dumped();
        session.power_off();
    }
    std::filesystem::remove_all(folder);
    return result;
}

void report_lots(benchmark::State& state, const std::vector<bench::ProgramStep>& lots, int speed,
                 long over) {
    lot_result result;
    for (auto _ : state) result = run_lots(lots, speed, over);
    if (result.packets.size() != result.targets.size()) {
        state.SkipWithError("the run did not end");
        return;
    }
    long exact = 0;
    for (std::size_t k = 0; k < result.packets.size(); ++k)
        if (result.packets[k] == result.targets[k]) ++exact;
    const auto packets = static_cast<double>(result.packets.size());
    state.counters["exact_share"] = static_cast<double>(exact) / packets;
    state.counters["mixed_share"] = static_cast<double>(result.mixed) / packets;
    state.counters["dumped_share"] = static_cast<double>(result.dumped) /
                                     static_cast<double>(over * static_cast<long>(lots.size()));
    state.counters["packets_per_hour"] = packets / (result.simulated_seconds / 3600);
}

void RemoteTargets(benchmark::State& state) {
    report_lots(state, {{200, static_cast<int>(state.range(0))}}, static_cast<int>(state.range(1)),
                30);
}

void BetweenLots(benchmark::State& state) {
    report_lots(state, {{20, 1}, {20, 2}, {20, 5}, {20, 10}, {20, 50}},
                static_cast<int>(state.range(0)), 30);
}

BENCHMARK(RemoteTargets)
    ->ArgNames({"target", "speed"})
    ->ArgsProduct({{1, 2, 5, 10}, {25, 50, 100, 200}})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

BENCHMARK(BetweenLots)
    ->ArgNames({"speed"})
    ->ArgsProduct({{25, 50, 100, 200}})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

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
