// The ledger's two back ends under a lab's load: 4 writers at once (each as a seedhost run
// writes: one transaction a packet, numbered in its run) x 5000 packets into one ledger, and the
// listings of a ledger of 1 000 000 packets. PostgreSQL is a server of the bench's own, fsync
// on, as a lab's would run; SQLite is the default file, synchronous FULL.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "host/store/ledger.h"
#include "throwaway_postgres.h"

namespace {

using host::Ledger;

constexpr int writers = 4;
constexpr int packets_each = 5000;
constexpr int listed_runs = 100;
constexpr int listed_packets_each = 10'000;  // 1 000 000 in all

host::PacketRecord packet(const std::string& lot, int number) {
    host::PacketRecord record;
    record.time = host::WallClock::now();
    record.lot = lot;
    record.batch = 1;
    record.packet = number;
    record.seeds = record.target = 50;
    record.event = "full";
    record.packet_id = lot + "-" + std::to_string(number);
    return record;
}

// The ledger each case writes: a fresh SQLite file, or a fresh database on the bench's server.
class Ledgers {
  public:
    // Empty, or why the server cannot be had.
    std::string where(bool postgres, const std::string& name, std::string& error) {
        if (!postgres) {
            const auto file = std::filesystem::temp_directory_path() /
                              ("ledger-bench-" + std::to_string(::getpid()) + "-" + name);
            std::filesystem::remove_all(file);
            files_.push_back(file);
            return file.string() + "/ledger.sqlite";
        }
        if (!server_) {
            server_ = std::make_unique<pg_test::Server>(pg_test::Server::Options{true, ""});
            error = server_->start();
            if (!error.empty()) return "";
        }
        error = server_->create_database(name);
        return server_->url(name);
    }
    ~Ledgers() {
        for (const auto& file : files_) std::filesystem::remove_all(file);
    }

  private:
    std::unique_ptr<pg_test::Server> server_;
    std::vector<std::filesystem::path> files_;
};

Ledgers ledgers;
int cases = 0;

// A run with one lot; its id and the lot's.
std::pair<std::int64_t, std::int64_t> new_run(Ledger& ledger, const std::string& lot_id) {
    host::LedgerRun run;
    run.started = host::WallClock::now();
    run.machine = lot_id;
    const auto id = ledger.begin_run(run);
    host::LedgerLot lot;
    lot.run = id;
    lot.position = 1;
    lot.lot = lot_id;
    return {id, ledger.add_lot(lot)};
}

void FourWriters(benchmark::State& state) {
    const bool postgres = state.range(0) == 1;
    for (auto _ : state) {
        std::string error;
        const std::string where =
            ledgers.where(postgres, "writers" + std::to_string(++cases), error);
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
        Ledger{where};  // the schema made before the clock starts
        const auto began = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (int w = 0; w < writers; ++w)
            threads.emplace_back([&, w] {
                Ledger ledger(where);
                const std::string lot = "W" + std::to_string(w);
                const auto [run, lot_id] = new_run(ledger, lot);
                for (int n = 1; n <= packets_each; ++n)
                    ledger.add_packet(run, lot_id, packet(lot, n), n);
            });
        for (auto& thread : threads) thread.join();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        state.SetIterationTime(seconds);
        state.counters["packets_per_s"] = writers * packets_each / seconds;
    }
}
BENCHMARK(FourWriters)
    ->ArgName("postgres")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The listings seedhost runs, lots and packets make, and a lot's packets, at 1 M packets.
void ListingsAtAMillion(benchmark::State& state) {
    const bool postgres = state.range(0) == 1;
    std::string error;
    const std::string where = ledgers.where(postgres, "listings" + std::to_string(++cases), error);
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    Ledger ledger(where);
    ledger.begin();
    for (int r = 0; r < listed_runs; ++r) {
        const std::string lot = "L" + std::to_string(r);
        const auto [run, lot_id] = new_run(ledger, lot);
        for (int n = 1; n <= listed_packets_each; ++n)
            ledger.add_packet(run, lot_id, packet(lot, n), n);
    }
    ledger.commit();
    auto time = [](auto&& listing) {
        const auto began = std::chrono::steady_clock::now();
        listing();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began)
            .count();
    };
    for (auto _ : state) {
        // seedhost runs: each run with its packets counted.
        state.counters["runs_ms"] = time([&] {
            for (const auto& run : ledger.runs()) {
                host::PacketFilter filter;
                filter.run = run.id;
                benchmark::DoNotOptimize(ledger.packets(filter).size());
            }
        });
        state.counters["lots_ms"] = time([&] { benchmark::DoNotOptimize(ledger.lots().size()); });
        state.counters["packets_ms"] =
            time([&] { benchmark::DoNotOptimize(ledger.packets().size()); });
        state.counters["lot_packets_ms"] = time([&] {
            host::PacketFilter filter;
            filter.lot = "L50";
            benchmark::DoNotOptimize(ledger.packets(filter).size());
        });
    }
}
BENCHMARK(ListingsAtAMillion)
    ->ArgName("postgres")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
