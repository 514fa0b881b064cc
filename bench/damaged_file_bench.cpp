// Loading a table from a file far too large to be one:
// - OversizedCropsFile/MB: "crops" is a file of MB megabytes (a hole, so that making it costs
//   nothing); each iteration makes it afresh and loads the crop table, which sets it aside
//   unread. Counters ms (wall time of one load) and peak_rss_growth_mb (how far the process's
//   peak resident size rose over all loads: the file is never read into memory).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "core/state.h"
#include "platform/binding.h"
#include "sim/machine.h"
#include "tables/crops.h"

namespace {

long peak_rss_kb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void OversizedCropsFile(benchmark::State& state) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("seedcounter-damaged-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    sim::Machine machine(folder);
    dos::bind(&machine);
    power_on();
    const off_t size = state.range(0) << 20;
    const long rss_before = peak_rss_kb();
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            std::filesystem::remove_all(entry.path());
        int fd = ::open((folder / "crops").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::ftruncate(fd, size) != 0) state.SkipWithError("cannot make the file");
        ::close(fd);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        load_crop_array();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["ms"] = 1000 * seconds / static_cast<double>(state.iterations());
    state.counters["peak_rss_growth_mb"] = (peak_rss_kb() - rss_before) / 1024.0;
    dos::bind(nullptr);
    std::filesystem::remove_all(folder);
}

}  // namespace

BENCHMARK(OversizedCropsFile)->Arg(100)->Unit(benchmark::kMillisecond);
