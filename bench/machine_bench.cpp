// How fast the simulated machine runs the program: the cost of one service call, and how many
// simulated seconds of an idle program (mode menu waiting for a key) one host second runs.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "app/session.h"
#include "core/state.h"
#include "platform/binding.h"
#include "platform/platform.h"

namespace {

void PortRead(benchmark::State& state) {
    sim::Machine machine;
    dos::bind(&machine);
    for (auto _ : state) benchmark::DoNotOptimize(dos::inportb(0x102));
    dos::bind(nullptr);
}
BENCHMARK(PortRead);

void KeypadPoll(benchmark::State& state) {
    sim::Machine machine;
    dos::bind(&machine);
    for (auto _ : state) benchmark::DoNotOptimize(dos::bios_printer(3, 1, 0));
    dos::bind(nullptr);
}
BENCHMARK(KeypadPoll);

// One iteration is one simulated second of the program waiting at the mode menu.
void IdleModeMenuSecond(benchmark::State& state) {
    auto folder = std::filesystem::temp_directory_path() / "seedcounter-bench";
    std::filesystem::create_directories(folder);
    app::Session session({folder});
    session.power_on();
    for (auto _ : state) session.run_until(session.now() + sim::sec);
    state.counters["sim_s_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    session.power_off();
    std::filesystem::remove_all(folder);
}
BENCHMARK(IdleModeMenuSecond)->Unit(benchmark::kMicrosecond);

}  // namespace
