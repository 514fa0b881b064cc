// What the simulated machine costs per seed counted, made to be run under callgrind (whose
// instruction counts stay the same on a busy host, where the wall clock does not):
// - HeadlessCounting/skip:S: the totalize screen counting 25 seeds a second in fast pacing,
//   over 400 simulated seconds.
// - RemoteList/skip:S: a PC's list of 40 packets of 50 seeds in remote mode (speed 50), the
//   simulated operator taking the packets out.
// Each reports counter `seeds` (sensed in the measured stretch). Only measured_stretch() is
// what the figure is about: tools/sim-instructions runs this under callgrind, collecting in
// that function and leaving out the bench's own stop condition (StopAfterPackets), and divides the
// instructions by the seeds. Run on its own it gives wall-clock figures as any bench.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "app/runtime/driver_loop.h"
#include "app/runtime/pacing.h"
#include "app/runtime/session.h"
#include "sim/keypad_queue.h"
#include "support/totalize_route.h"
#include "support/unattended_run.h"

namespace {

// The bench's own condition, apart from what it measures.
struct StopAfterPackets {
    const sim::Machine* machine;
    long packets;
    [[gnu::noinline]] bool operator()() const { return machine->seeds.packets_taken() >= packets; }
};

// The simulation itself: the driver's loop over `span` of virtual time, or until the operator
// has taken out `packets` packets (0: no such condition).
[[gnu::noinline, gnu::noclone]] void measured_stretch(app::DriverLoop& loop, sim::Nanos span,
                                                      long packets) {
    if (packets == 0)
        loop.run_for(span);
    else
        loop.run_for(span, StopAfterPackets{&loop.session().machine(), packets});
}

class Rig {
  public:
    explicit Rig(bool idle_skip, const std::string& crops)
        : folder_(std::filesystem::temp_directory_path() /
                  ("seedcounter-instructions-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(folder_);
        if (!crops.empty()) std::ofstream(folder_ / "crops", std::ios::binary) << crops;
        app::Session::Options options{folder_};
        options.idle_skip = idle_skip;
        session_ = std::make_unique<app::Session>(options);
        loop_ = std::make_unique<app::DriverLoop>(*session_, fast_);
        session_->power_on();
    }
    ~Rig() {
        loop_.reset();
        session_.reset();
        std::filesystem::remove_all(folder_);
    }
    app::Session& session() { return *session_; }
    app::DriverLoop& loop() { return *loop_; }
    sim::Machine& machine() { return session_->machine(); }

  private:
    std::filesystem::path folder_;
    std::unique_ptr<app::Session> session_;
    app::FastPacing fast_;
    std::unique_ptr<app::DriverLoop> loop_;
};

bool reach_totalize(Rig& rig) {
    sim::Machine& machine = rig.machine();
    auto shows = [&](int row, const char* text) {
        return rig.loop().run_for(10 * sim::sec,
                                  [&] { return machine.display.row_trimmed(row) == text; });
    };
    for (const RouteStep& step : totalize_route) {
        if (!shows(step.row, step.shows)) return false;
        machine.keypad.press(sim::KeypadQueue::key_number(step.key));
    }
    return shows(2, totalize_keys_row);
}

void report(benchmark::State& state, long seeds) {
    state.counters["seeds"] = static_cast<double>(seeds);
    state.counters["seeds_per_s"] =
        benchmark::Counter(static_cast<double>(seeds), benchmark::Counter::kIsRate);
}

void HeadlessCounting(benchmark::State& state) {
    Rig rig(state.range(0) != 0, totalize_crops_file);
    if (!reach_totalize(rig)) return state.SkipWithError("the totalize screen did not come");
    rig.machine().seeds.load(1'000'000'000);
    rig.machine().keypad.press(sim::KeypadQueue::key_number('1'));
    rig.loop().run_for(5 * sim::sec);
    const long before = rig.machine().seeds.seeds_sensed();
    for (auto _ : state) measured_stretch(rig.loop(), 400 * sim::sec, 0);
    if (!rig.machine().card.motor_on()) return state.SkipWithError("the feed stopped");
    report(state, rig.machine().seeds.seeds_sensed() - before);
}
BENCHMARK(HeadlessCounting)->ArgName("skip")->Arg(0)->Arg(1)->Iterations(1)->UseRealTime();

void RemoteList(benchmark::State& state) {
    constexpr int packets = 40, seeds = 50;
    Rig rig(state.range(0) != 0, "");
    if (!bench::start_remote_list(rig.session(), bench::remote_list_frame({{packets, seeds}}, 50)))
        return state.SkipWithError("remote mode did not come");
    rig.machine().person.set_active(true);
    rig.machine().seeds.load(static_cast<long>(packets) * seeds + 500);
    const long before = rig.machine().seeds.seeds_sensed();
    for (auto _ : state) measured_stretch(rig.loop(), 3600 * sim::sec, packets);
    if (rig.machine().seeds.packets_taken() < packets)
        return state.SkipWithError("the list did not end");
    report(state, rig.machine().seeds.seeds_sensed() - before);
}
BENCHMARK(RemoteList)->ArgName("skip")->Arg(0)->Arg(1)->Iterations(1)->UseRealTime();

}  // namespace
