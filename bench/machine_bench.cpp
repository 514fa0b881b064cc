// How fast the simulated machine runs the program, on the wall clock (real time, not the CPU
// time of the benchmark's thread, which mostly waits while the program runs on its own):
// - ServiceCall: one port read and one keypad poll of the program, in nanoseconds.
// - HeadlessIdle/skip:S, HeadlessCounting/skip:S: the mode menu waiting for a key, and the
//   totalize screen counting (25 seeds a second), in fast pacing with the idle skip on (1) or
//   off (0); counter sim_s_per_s, simulated seconds one wall second runs.
// - PanelLoopCounting: the front panel's loop (realtime pacing at --speed 1000, the panel's
//   view read and laid out every turn) while counting; counters speed (virtual seconds per
//   wall second it reached) and cpu (share of one core the process used).
// - RealtimeCounting: the same loop at --speed 1 while counting 100 seeds a second, over 20 s;
//   counter cpu.
// - CqyRoundTrip/pty, CqyRoundTrip/tcp: a PC asks for the count on the totalize screen over a
//   pseudo-terminal or TCP, the machine at --speed 1; counters wall_ms (from the PC's write
//   to its read of the last byte of the answer), model_ms (the same in the machine's own
//   time: from the bytes reaching the UART to the last byte leaving it) and ratio.
// - LineSendTurn/tcp:T: what the machine sends to a connected PC in one turn of a busy remote
//   run (a count frame and a "Full" frame, 21 bytes) and the service that puts it on the
//   pseudo-terminal (0) or TCP (1); time per turn.
// - TcpReconnect: 1000 PCs in a row connect over TCP, send a byte and drop; counters mean_ms
//   and slowest_ms from a connect to the byte reaching the machine.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/runtime/driver_loop.h"
#include "app/panel/front_panel_layout.h"
#include "app/runtime/pacing.h"
#include "app/runtime/serial_endpoint.h"
#include "app/runtime/session.h"
#include "platform/binding.h"
#include "platform/platform.h"
#include "sim/keypad_queue.h"
#include "support/pc_client.h"
#include "support/totalize_route.h"

namespace {

constexpr long endless_lot = 1'000'000'000;

double seconds(sim::Nanos span) {
    return static_cast<double>(span) / sim::sec;
}

// CPU time of the whole process (the program's thread and the driver's).
sim::Nanos process_cpu() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto nanos = [](const timeval& t) { return t.tv_sec * sim::sec + t.tv_usec * sim::us; };
    return nanos(usage.ru_utime) + nanos(usage.ru_stime);
}

// A session on a data folder of its own holding one crop, driven by a loop in fast pacing.
class Rig {
  public:
    explicit Rig(bool idle_skip, app::SerialEndpoint* line = nullptr)
        : folder_(std::filesystem::temp_directory_path() /
                  ("seedcounter-bench-" + std::to_string(::getpid()))),
          session_(make_session(idle_skip)),
          loop_(*session_, fast_, line) {
        session_->power_on();
    }
    ~Rig() {
        session_->power_off();
        std::filesystem::remove_all(folder_);
    }

    app::Session& session() { return *session_; }
    app::DriverLoop& loop() { return loop_; }
    sim::Machine& machine() { return session_->machine(); }
    std::string row(int n) { return machine().display.row_trimmed(n); }
    void press(char key) { machine().keypad.press(sim::KeypadQueue::key_number(key)); }

    bool reach_totalize() {
        for (const RouteStep& step : totalize_route) {
            if (!loop_.run_for(10 * sim::sec, [&] { return row(step.row) == step.shows; }))
                return false;
            press(step.key);
        }
        return loop_.run_for(10 * sim::sec, [&] { return row(2) == totalize_keys_row; });
    }

    // Pours `seeds` and starts the feed.
    void start_counting(long seeds, double seed_rate) {
        machine().seeds.set("seed_rate", seed_rate);
        machine().seeds.load(seeds);
        press('1');
        loop_.run_for(1 * sim::sec);
    }

  private:
    std::unique_ptr<app::Session> make_session(bool idle_skip) {
        std::filesystem::create_directories(folder_);
        std::ofstream(folder_ / "crops", std::ios::binary) << totalize_crops_file;
        app::Session::Options options{folder_};
        options.idle_skip = idle_skip;
        return std::make_unique<app::Session>(options);
    }

    std::filesystem::path folder_;
    std::unique_ptr<app::Session> session_;
    app::FastPacing fast_;
    app::DriverLoop loop_;
};

void ServiceCall(benchmark::State& state) {
    sim::Machine machine;
    dos::bind(&machine);
    const bool port = state.range(0) == 0;
    for (auto _ : state) {
        if (port)
            benchmark::DoNotOptimize(dos::inportb(0x102));
        else
            benchmark::DoNotOptimize(dos::bios_printer(3, 1, 0));
    }
    dos::bind(nullptr);
    state.SetLabel(port ? "port read" : "keypad poll");
}
BENCHMARK(ServiceCall)->ArgName("keypad")->Arg(0)->Arg(1);

// Runs `span` of simulated time per iteration and reports the rate against the wall clock.
void run_headless(benchmark::State& state, Rig& rig, sim::Nanos span) {
    const sim::Nanos start = rig.session().now();
    for (auto _ : state) rig.loop().run_for(span);
    const double simulated = seconds(rig.session().now() - start);
    state.counters["sim_s_per_s"] = benchmark::Counter(simulated, benchmark::Counter::kIsRate);
    state.counters["skipped_share"] =
        seconds(rig.machine().idle_skipped()) / seconds(rig.machine().clock.now());
}

void HeadlessIdle(benchmark::State& state) {
    Rig rig(state.range(0) != 0);
    rig.loop().run_for(1 * sim::sec);
    run_headless(state, rig, 10 * sim::sec);
}
BENCHMARK(HeadlessIdle)
    ->ArgName("skip")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void HeadlessCounting(benchmark::State& state) {
    Rig rig(state.range(0) != 0);
    if (!rig.reach_totalize()) return state.SkipWithError("the totalize screen did not come");
    rig.start_counting(endless_lot, 0.5);
    run_headless(state, rig, 1 * sim::sec);
    if (!rig.machine().card.motor_on()) state.SkipWithError("the feed stopped");
}
BENCHMARK(HeadlessCounting)
    ->ArgName("skip")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The front panel's turn without the terminal: the machine to the wall clock, the line, the
// view read and laid out, the wait.
struct PanelLoopFigures {
    double speed = 0;
    double cpu = 0;
};

PanelLoopFigures run_panel_loop(Rig& rig, double speed, sim::Nanos wall_span) {
    app::RealtimePacing realtime(speed);
    rig.loop().set_pacing(realtime);
    realtime.start(rig.session().now());
    const sim::Nanos virtual_start = rig.session().now();
    const sim::Nanos wall_start = app::wall_now();
    const sim::Nanos cpu_start = process_cpu();
    app::PanelView view;
    std::size_t drawn = 0;
    while (app::wall_now() - wall_start < wall_span) {
        rig.loop().turn();
        app::PanelView next = view;
        app::read_machine(rig.machine(), next);
        const bool changed = next != view;
        if (changed) {
            view = std::move(next);
            drawn += app::panel_lines(view, app::min_panel_columns, app::min_panel_rows).size();
        }
        realtime.note_turn(changed);
        rig.loop().wait();
    }
    benchmark::DoNotOptimize(drawn);
    const sim::Nanos wall = app::wall_now() - wall_start;
    PanelLoopFigures figures;
    figures.speed = seconds(rig.session().now() - virtual_start) / seconds(wall);
    figures.cpu = seconds(process_cpu() - cpu_start) / seconds(wall);
    return figures;
}

void PanelLoopCounting(benchmark::State& state) {
    Rig rig(true);
    if (!rig.reach_totalize()) return state.SkipWithError("the totalize screen did not come");
    rig.start_counting(endless_lot, 0.5);
    PanelLoopFigures figures;
    for (auto _ : state) figures = run_panel_loop(rig, 1000, 5 * sim::sec);
    state.counters["speed"] = figures.speed;
    state.counters["cpu"] = figures.cpu;
}
BENCHMARK(PanelLoopCounting)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void RealtimeCounting(benchmark::State& state) {
    Rig rig(state.range(0) != 0);
    if (!rig.reach_totalize()) return state.SkipWithError("the totalize screen did not come");
    // 2 seeds a second per unit of speed at speed 50.
    rig.start_counting(endless_lot, 2.0);
    PanelLoopFigures figures;
    const long sensed_before = rig.machine().seeds.seeds_sensed();
    for (auto _ : state) figures = run_panel_loop(rig, 1, 20 * sim::sec);
    state.counters["cpu"] = figures.cpu;
    state.counters["seeds_per_s"] =
        static_cast<double>(rig.machine().seeds.seeds_sensed() - sensed_before) / 20;
}
BENCHMARK(RealtimeCounting)
    ->ArgName("skip")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// The PC on its own thread: asks `rounds` times, a little apart, and times each answer.
struct RoundTrips {
    std::vector<sim::Nanos> wall;
    bool failed = false;
};

void pc_asks(int fd, int rounds, std::size_t answer_size, RoundTrips& trips) {
    char chunk[64];
    for (int round = 0; round < rounds; ++round) {
        ::usleep(150'000);  // the screen back in its idle turns
        while (::read(fd, chunk, sizeof chunk) > 0) {
        }
        const sim::Nanos asked = app::wall_now();
        if (::write(fd, "cqy", 3) != 3) {
            trips.failed = true;
            return;
        }
        std::size_t got = 0;
        while (got < answer_size) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 2000) != 1) {
                trips.failed = true;
                return;
            }
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n > 0) got += static_cast<std::size_t>(n);
        }
        trips.wall.push_back(app::wall_now() - asked);
    }
}

void CqyRoundTrip(benchmark::State& state) {
    const bool tcp = state.range(0) != 0;
    state.SetLabel(tcp ? "tcp" : "pty");
    std::string error;
    auto line = app::SerialEndpoint::open(tcp ? "tcp:0" : "", error);
    if (!line) return state.SkipWithError(error.c_str());
    Rig rig(true, line.get());
    if (!rig.reach_totalize()) return state.SkipWithError("the totalize screen did not come");
    rig.start_counting(1234, 2.0);
    rig.loop().run_for(30 * sim::sec);

    // The model's own time of each answer: from the bytes reaching the UART to the last byte
    // of the answer leaving it ("0,1234" LF CR NUL).
    constexpr std::size_t answer_size = 9;
    std::vector<sim::Nanos> model;
    sim::Nanos asked_at = -1;
    std::size_t answered = 0;
    rig.machine().events.byte_to_pc.add([&](std::uint8_t) {
        if (asked_at >= 0 && ++answered == answer_size) {
            model.push_back(rig.session().now() - asked_at);
            asked_at = -1;
        }
    });

    const int fd =
        tcp ? connect_loopback_as_pc(line->tcp_port()) : open_pty_as_pc(line->slave_path());
    if (fd < 0) return state.SkipWithError("the PC cannot open the line");
    constexpr int rounds = 20;
    RoundTrips trips;
    for (auto _ : state) {
        app::RealtimePacing realtime(1.0);
        rig.loop().set_pacing(realtime);
        realtime.start(rig.session().now());
        std::atomic<bool> done{false};
        std::thread pc([&] {
            pc_asks(fd, rounds, answer_size, trips);
            done = true;
        });
        std::size_t from_pc = rig.loop().bytes_from_pc();
        while (!done) {
            rig.loop().turn();
            if (rig.loop().bytes_from_pc() != from_pc) {
                from_pc = rig.loop().bytes_from_pc();
                asked_at = rig.session().now();
                answered = 0;
            }
            realtime.note_turn(true);
            rig.loop().wait();
        }
        pc.join();
    }
    ::close(fd);
    if (trips.failed || trips.wall.empty() || model.size() < trips.wall.size())
        return state.SkipWithError("the PC got no answer");
    double wall_ms = 0, model_ms = 0;
    for (std::size_t i = 0; i < trips.wall.size(); ++i) {
        wall_ms += seconds(trips.wall[i]) * 1000;
        model_ms += seconds(model[i]) * 1000;
    }
    wall_ms /= static_cast<double>(trips.wall.size());
    model_ms /= static_cast<double>(trips.wall.size());
    state.counters["wall_ms"] = wall_ms;
    state.counters["model_ms"] = model_ms;
    state.counters["ratio"] = wall_ms / model_ms;
}
BENCHMARK(CqyRoundTrip)
    ->ArgName("tcp")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

void LineSendTurn(benchmark::State& state) {
    const bool tcp = state.range(0) != 0;
    std::string error;
    auto line = app::SerialEndpoint::open(tcp ? "tcp:0" : "", error);
    if (!line) return state.SkipWithError(error.c_str());
    const int pc =
        tcp ? connect_loopback_as_pc(line->tcp_port()) : open_pty_as_pc(line->slave_path());
    if (pc < 0) return state.SkipWithError("the PC cannot open the line");
    for (int attempt = 0; attempt < 1000 && !line->connected(); ++attempt) {
        pollfd p{line->poll_fd(), line->poll_events(), 0};
        ::poll(&p, 1, 2);
        line->service();
    }
    if (!line->connected()) return state.SkipWithError("the PC was not seen");
    const std::string turn =
        "\x02"
        "d\x1F"
        "1234\x1F"
        "7\x1F\x03"
        "\x00\x02"
        "c\x1F"
        "Full\x1F\x03"
        "\x00";
    char drained[4096];
    for (auto _ : state) {
        for (char byte : turn) line->send(static_cast<std::uint8_t>(byte));
        line->service();
        while (::read(pc, drained, sizeof drained) > 0) {
        }
    }
    ::close(pc);
    if (line->dropped() > 0) state.SetLabel("dropped " + std::to_string(line->dropped()));
}
BENCHMARK(LineSendTurn)->ArgName("tcp")->Arg(0)->Arg(1);

// A PC connects over TCP, sends a byte and drops the line, again and again: how long from its
// connect until the machine has the byte (a reconnect must never wait for a slice or a retry).
void TcpReconnect(benchmark::State& state) {
    std::string error;
    auto line = app::SerialEndpoint::open("tcp:0", error);
    if (!line) return state.SkipWithError(error.c_str());
    constexpr int rounds = 1000;
    double slowest_ms = 0, total_ms = 0;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            const sim::Nanos start = app::wall_now();
            const int pc = connect_loopback_as_pc(line->tcp_port());
            if (pc < 0 || ::write(pc, "q", 1) != 1) return state.SkipWithError("no connection");
            std::string got;
            while (got.empty()) {
                pollfd p{line->poll_fd(), POLLIN, 0};
                if (::poll(&p, 1, 2000) != 1) return state.SkipWithError("the byte never came");
                line->service();
                got += line->take_received();
            }
            const double ms = seconds(app::wall_now() - start) * 1000;
            slowest_ms = std::max(slowest_ms, ms);
            total_ms += ms;
            ::close(pc);
            while (line->connected()) {
                pollfd p{line->poll_fd(), POLLIN, 0};
                if (::poll(&p, 1, 2000) != 1) return state.SkipWithError("the drop never came");
                line->service();
            }
        }
    }
    state.counters["mean_ms"] = total_ms / rounds;
    state.counters["slowest_ms"] = slowest_ms;
}
BENCHMARK(TcpReconnect)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
