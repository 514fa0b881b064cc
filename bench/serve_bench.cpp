// The page's server under load, against a simulated machine counting a plan (real time, the
// machine at --speed 8 while it counts):
// - ServePlan/quiet: a plan of 40 packets with nobody looking; counter packets_per_min, the
//   machine's counting rate over the plan as the ledger's times give it.
// - ServePlan/loaded: the same plan while 100 event streams stay open on the server and 1000
//   page loads (the page, its script and style, the machines' state: 4 requests each) are made
//   by 8 clients at once. Counters: packets_per_min (against the quiet run: the machine's
//   counting unaffected), page_loads, loads_per_s, events (received over all the streams),
//   streams_open (still open at the end), rss_start_kb / rss_after_loads_kb / rss_end_kb (the
//   server's resident memory: bounded, not growing with the requests), threads (the server's).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "program.h"

namespace {

using bench::Program;

long status_field(pid_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(name + ":")) return std::stol(line.substr(name.size() + 1));
    return -1;
}

const httplib::Headers page_headers = {{"X-Seedhost", "1"}};

void run_plan(benchmark::State& state, bool loaded) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("seedhost-serve-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string ledger = (folder / (loaded ? "loaded.sqlite" : "quiet.sqlite")).string();
    for (auto _ : state) {
        Program machine({MACHINE_PROGRAM, "--speed", "8"});
        const std::string port = machine.first_line().substr(5, machine.first_line().size() - 6);
        std::optional<Program> serve;
        serve.emplace(std::vector<std::string>{SEEDHOST_PROGRAM, "serve", "--line",
                                               "tcp:127.0.0.1:" + port, "--machine", "Bench",
                                               "--listen", "127.0.0.1:0", "--ledger", ledger});
        const pid_t server = serve->pid();
        std::smatch found;
        const std::string printed = serve->first_line();
        if (!std::regex_search(printed, found, std::regex(R"(127\.0\.0\.1:(\d+)/)"))) {
            state.SkipWithError(("seedhost serve did not start: " + printed).c_str());
            return;
        }
        const int server_port = std::stoi(found[1]);
        httplib::Client client("127.0.0.1", server_port);
        // Wait for the machine's line to be open.
        for (int i = 0; i < 200; ++i) {
            auto res = client.Get("/api/machines");
            if (res && nlohmann::json::parse(res->body)[0]["line_open"] == true) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const long rss_start = status_field(server, "VmRSS");

        std::atomic<bool> done{false};
        std::atomic<long> events{0};
        std::atomic<int> open_streams{0};
        std::vector<std::thread> streams;
        if (loaded)
            for (int i = 0; i < 100; ++i)
                streams.emplace_back([&] {
                    httplib::Client stream("127.0.0.1", server_port);
                    stream.set_read_timeout(std::chrono::seconds(30));
                    ++open_streams;
                    stream.Get("/events", [&](const char* data, std::size_t size) {
                        for (std::size_t at = 0;
                             (at = std::string_view(data, size).find("event: machines", at)) !=
                             std::string_view::npos;
                             ++at)
                            ++events;
                        return !done;
                    });
                    --open_streams;
                });

        const nlohmann::json plan = {{"name", "bench.csv"},
                                     {"csv", "lot,packets,seeds\nB-1,40,20\n"},
                                     {"speed", 40},
                                     {"ask_between_lots", false}};
        client.Post("/api/machines/Bench/plan", page_headers, plan.dump(), "application/json");

        long page_loads = 0;
        double load_seconds = 0;
        long rss_after_loads = rss_start;
        if (loaded) {
            const auto began = std::chrono::steady_clock::now();
            std::atomic<long> loads{0};
            std::vector<std::thread> loaders;
            for (int t = 0; t < 8; ++t)
                loaders.emplace_back([&] {
                    httplib::Client page("127.0.0.1", server_port);
                    while (loads++ < 1000)
                        for (const char* path :
                             {"/", "/machines.js", "/style.css", "/api/machines"})
                            page.Get(path);
                });
            for (auto& loader : loaders) loader.join();
            load_seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
            page_loads = 1000;
            rss_after_loads = status_field(server, "VmRSS");
        }
        // Until the plan is over.
        for (;;) {
            auto res = client.Get("/api/machines");
            if (res) {
                const auto view = nlohmann::json::parse(res->body)[0];
                if (view["activity"] == "idle" && view["run"].is_object() &&
                    view["run"].contains("outcome"))
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        const long rss_end = status_field(server, "VmRSS");
        const long threads = status_field(server, "Threads");
        const int still_open = open_streams.load();
        done = true;
        // The server's end closes the streams.
        serve.reset();
        for (auto& stream : streams) stream.join();

        // The rate between the first and the last packet, from the ledger's times.
        std::string rate_text;
        {
            const std::string command = "sqlite3 " + ledger +
                                        " \"SELECT count(*), (max(time_ns) - min(time_ns)) / 1e9 "
                                        "FROM packets WHERE run = (SELECT max(id) FROM runs)\"";
            FILE* pipe = ::popen(command.c_str(), "r");
            char line[128] = {};
            if (pipe && std::fgets(line, sizeof line, pipe)) rate_text = line;
            if (pipe) ::pclose(pipe);
        }
        long packets = 0;
        double span = 0;
        std::sscanf(rate_text.c_str(), "%ld|%lf", &packets, &span);
        state.counters["packets"] = static_cast<double>(packets);
        state.counters["packets_per_min"] = span > 0 ? (packets - 1) / span * 60 : 0;
        state.counters["rss_start_kb"] = static_cast<double>(rss_start);
        state.counters["rss_end_kb"] = static_cast<double>(rss_end);
        state.counters["threads"] = static_cast<double>(threads);
        if (loaded) {
            state.counters["page_loads"] = static_cast<double>(page_loads);
            state.counters["loads_per_s"] = page_loads / load_seconds;
            state.counters["rss_after_loads_kb"] = static_cast<double>(rss_after_loads);
            state.counters["events"] = static_cast<double>(events.load());
            state.counters["streams_open"] = still_open;
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

void ServePlan(benchmark::State& state) {
    run_plan(state, state.range(0) != 0);
}
BENCHMARK(ServePlan)
    ->ArgName("loaded")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
