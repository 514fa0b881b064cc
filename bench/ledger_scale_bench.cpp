// seedhost on a ledger of a lab's years: ledgers of 10 000, 100 000, 1 000 000 and 10 000 000
// packets (runs of 10 lots of 100 packets, one of them a dump), each made once per bench run
// in a temporary folder by a bulk insert into the schema seedhost itself creates, then
// listed, looked up and exported by the seedhost of this build, and served:
// - Command/<what>/packets:N: `runs`, `lots --run` (a run in the middle), `packets --lot`
//   (a lot of that run), `report --run`, `export --format csv` and `--format brapi` (the
//   whole ledger, to /dev/null): counters ms (the median of 3 runs of the command, start to
//   exit; one run of a command that takes seconds) and peak_mb (the command's peak resident
//   memory, from its start: about 8 MB at the least, this process's own).
// - Serve/packets:N: `seedhost serve` with 20 machines (their lines not answering): counters
//   history_ms (the history page's /api/lots and /api/runs), report_ms (a lot's report),
//   kept_alive_ms and fresh_ms (one /api/machines on a kept-alive connection and on a new one),
//   page_ms (a page load: the page, its script and style, the machines, on one connection),
//   loads_per_s (8 clients loading the page 1000 times in all).
// - PlanIds/packets:N: the ids of a plan of 100 000 packets (the most a plan holds) made and
//   checked against each other and the ledger's: counters ms and rss_growth_mb.
// The ledgers take about 2.5 GB of disk at 10 M and a minute or two to make; they are removed
// at the end. Benches are not run by the tests.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "host/run/packet_ids.h"
#include "host/store/ledger.h"
#include "program.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr long packets_per_lot = 100;
constexpr long lots_per_run = 10;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Finished {
    int status = -1;
    double ms = 0;
    double peak_mb = 0;
};

// Runs a program to its end, its output to /dev/null: how long it took and its peak memory.
Finished run_program(std::vector<std::string> args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    Finished finished;
    const auto start = Clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        rusage usage{};
        int status = 0;
        ::wait4(pid, &status, 0, &usage);
        finished.ms = ms_since(start);
        finished.status = status;
        finished.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    }
    posix_spawn_file_actions_destroy(&actions);
    return finished;
}

class Sql {
  public:
    explicit Sql(const std::string& path) { sqlite3_open(path.c_str(), &db_); }
    ~Sql() { sqlite3_close(db_); }
    void exec(const char* sql) { sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
    bool has_table(const char* name) {
        sqlite3_stmt* query = nullptr;
        sqlite3_prepare_v2(db_, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", -1,
                           &query, nullptr);
        sqlite3_bind_text(query, 1, name, -1, SQLITE_STATIC);
        const bool found = sqlite3_step(query) == SQLITE_ROW;
        sqlite3_finalize(query);
        return found;
    }
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr);
        return statement;
    }

  private:
    sqlite3* db_ = nullptr;
};

void step(sqlite3_stmt* statement) {
    sqlite3_step(statement);
    sqlite3_reset(statement);
}

std::string lot_name(long run, long lot) {
    char text[32];
    std::snprintf(text, sizeof text, "R%06ld-L%02ld", run, lot);
    return text;
}

// A ledger of `packets` packets: the schema as seedhost makes it (its ledger opens the new file),
// the rows by one bulk insert, each lot's and run's totals where the schema keeps them.
bool make_ledger(const std::string& path, long packets) {
    try {
        host::Ledger made(path);
    } catch (const host::LedgerError&) {
        return false;
    }
    Sql db(path);
    db.exec("PRAGMA journal_mode = OFF");
    db.exec("PRAGMA synchronous = OFF");
    db.exec("PRAGMA cache_size = -262144");
    db.exec("BEGIN");
    const bool totals = db.has_table("lot_totals");
    auto* run_row = db.prepare(
        "INSERT INTO runs (id, kind, started_ns, ended_ns, line, version, plan_file, operator, "
        "machine, outcome) VALUES (?1, 'plan', ?2, ?3, 'tcp:bench', 'bench', 'plan.csv', 'bench', "
        "?4, 'complete')");
    auto* lot_row = db.prepare(
        "INSERT INTO lots (id, run, position, lot, seed_type, speed, state) "
        "VALUES (?1, ?2, ?3, ?4, 'WHEAT', 50, 'done')");
    auto* packet_row = db.prepare(
        "INSERT INTO packets (run, lot, time_ns, lot_id, batch, packet, seeds, target, event, "
        "packet_id) VALUES (?1, ?2, ?3, ?4, 1, ?5, ?6, 50, ?7, ?8)");
    auto* total_row = totals ? db.prepare(
                                   "INSERT INTO lot_totals (lot, run, packets, seeds, cut_packets, "
                                   "cut_seeds) VALUES (?1, ?2, ?3, ?4, 1, 3)")
                             : nullptr;
    const long runs = std::max(1L, packets / (packets_per_lot * lots_per_run));
    const std::int64_t first_start = 1'600'000'000LL * 1'000'000'000LL;
    const std::int64_t run_span = 6LL * 3600 * 1'000'000'000LL;
    long packet_number = 0;
    for (long run = 1; run <= runs; ++run) {
        const std::int64_t started = first_start + (run - 1) * run_span;
        const std::string machine = "machine " + std::to_string(run % 20 + 1);
        sqlite3_bind_int64(run_row, 1, run);
        sqlite3_bind_int64(run_row, 2, started);
        sqlite3_bind_int64(run_row, 3, started + run_span / 2);
        sqlite3_bind_text(run_row, 4, machine.c_str(), -1, SQLITE_TRANSIENT);
        step(run_row);
        for (long lot = 1; lot <= lots_per_run; ++lot) {
            const long lot_id = (run - 1) * lots_per_run + lot;
            const std::string name = lot_name(run, lot);
            sqlite3_bind_int64(lot_row, 1, lot_id);
            sqlite3_bind_int64(lot_row, 2, run);
            sqlite3_bind_int64(lot_row, 3, lot);
            sqlite3_bind_text(lot_row, 4, name.c_str(), -1, SQLITE_TRANSIENT);
            step(lot_row);
            for (long packet = 1; packet <= packets_per_lot; ++packet) {
                // The lot's last packet is the dump of what was left.
                const bool dump = packet == packets_per_lot;
                char id[24];
                std::snprintf(id, sizeof id, "P%010ld", ++packet_number);
                sqlite3_bind_int64(packet_row, 1, run);
                sqlite3_bind_int64(packet_row, 2, lot_id);
                sqlite3_bind_int64(packet_row, 3, started + packet_number * 1'000'000'000LL);
                sqlite3_bind_text(packet_row, 4, name.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int64(packet_row, 5, packet);
                sqlite3_bind_int64(packet_row, 6, dump ? 3 : 50);
                sqlite3_bind_text(packet_row, 7, dump ? "dump" : "full", -1, SQLITE_STATIC);
                sqlite3_bind_text(packet_row, 8, dump ? "" : id, -1, SQLITE_TRANSIENT);
                step(packet_row);
            }
            if (total_row) {
                sqlite3_bind_int64(total_row, 1, lot_id);
                sqlite3_bind_int64(total_row, 2, run);
                sqlite3_bind_int64(total_row, 3, packets_per_lot - 1);
                sqlite3_bind_int64(total_row, 4, (packets_per_lot - 1) * 50);
                step(total_row);
            }
        }
    }
    for (auto* statement : {run_row, lot_row, packet_row, total_row}) sqlite3_finalize(statement);
    if (db.has_table("run_totals"))
        db.exec(
            "INSERT INTO run_totals (run, packets) SELECT run, SUM(packets + cut_packets) "
            "FROM lot_totals GROUP BY run");
    db.exec("COMMIT");
    db.exec("PRAGMA journal_mode = WAL");
    return true;
}

// The ledgers of this bench run, each made when first wanted, all removed at the end.
class Ledgers {
  public:
    ~Ledgers() {
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    std::optional<std::string> of(long packets) {
        if (auto found = made_.find(packets); found != made_.end()) return found->second;
        if (folder_.empty()) {
            folder_ = std::filesystem::temp_directory_path() /
                      ("seedhost-ledger-bench-" + std::to_string(::getpid()));
            std::filesystem::create_directories(folder_);
        }
        // One at a time: the one before is done with.
        for (auto& [size, path] : made_) std::filesystem::remove(path);
        made_.clear();
        const std::string path = (folder_ / ("ledger-" + std::to_string(packets) + ".sqlite"));
        const auto start = Clock::now();
        // Made by a child of its own: a command started from this process counts its memory
        // as this process has it at the start (peak_mb), so this one stays small.
        const pid_t maker = ::fork();
        if (maker == 0) ::_exit(make_ledger(path, packets) ? 0 : 1);
        int status = -1;
        if (maker < 0 || ::waitpid(maker, &status, 0) != maker || status != 0) return std::nullopt;
        std::fprintf(stderr, "made a ledger of %ld packets in %.1f s\n", packets,
                     ms_since(start) / 1000);
        made_[packets] = path;
        return path;
    }

  private:
    std::filesystem::path folder_;
    std::map<long, std::string> made_;
};

Ledgers ledgers;

long middle_run(long packets) {
    return std::max(1L, packets / (packets_per_lot * lots_per_run) / 2);
}

const char* const command_names[] = {"runs",       "lots_run",   "packets_lot",
                                     "report_run", "export_csv", "export_brapi"};

void Command(benchmark::State& state, int what, long packets) {
    const auto ledger = ledgers.of(packets);
    if (!ledger) return state.SkipWithError("the ledger could not be made");
    const std::string run = std::to_string(middle_run(packets));
    std::vector<std::string> args = {SEEDHOST_PROGRAM};
    switch (what) {
        case 0:
            args.insert(args.end(), {"runs"});
            break;
        case 1:
            args.insert(args.end(), {"lots", "--run", run});
            break;
        case 2:
            args.insert(args.end(), {"packets", "--lot", lot_name(middle_run(packets), 5)});
            break;
        case 3:
            args.insert(args.end(), {"report", "--run", run});
            break;
        case 4:
            args.insert(args.end(), {"export", "--format", "csv", "--since", "2000-01-01"});
            break;
        default:
            args.insert(args.end(), {"export", "--format", "brapi", "--since", "2000-01-01"});
            break;
    }
    args.insert(args.end(), {"--ledger", *ledger});
    // Three runs, or one of a command that takes seconds.
    std::vector<double> times;
    double peak = 0;
    for (auto _ : state)
        for (int round = 0; round < 3 && (times.empty() || times[0] < 1000); ++round) {
            const Finished finished = run_program(args);
            if (finished.status != 0) return state.SkipWithError("the command failed");
            times.push_back(finished.ms);
            peak = std::max(peak, finished.peak_mb);
        }
    std::sort(times.begin(), times.end());
    state.counters["ms"] = times[times.size() / 2];
    state.counters["peak_mb"] = peak;
}

// The server with 20 machines whose lines do not answer; the port it listens on.
class Server {
  public:
    explicit Server(const std::string& ledger) : program_(args(ledger)) {
        std::smatch found;
        const std::string& printed = program_.first_line();
        if (std::regex_search(printed, found, std::regex(R"(127\.0\.0\.1:(\d+)/)")))
            port_ = std::stoi(found[1]);
    }
    int port() const { return port_; }

  private:
    static std::vector<std::string> args(const std::string& ledger) {
        std::vector<std::string> args = {SEEDHOST_PROGRAM, "serve",    "--listen",
                                         "127.0.0.1:0",    "--ledger", ledger};
        for (int i = 1; i <= 20; ++i)
            args.insert(args.end(),
                        {"--line", "tcp:127.0.0.1:9", "--machine", "machine " + std::to_string(i)});
        return args;
    }
    bench::Program program_;
    int port_ = 0;
};

const char* const page[] = {"/", "/machines.js", "/style.css", "/api/machines"};

double median_ms(int times, const std::function<void()>& what) {
    std::vector<double> taken;
    for (int i = 0; i < times; ++i) {
        const auto start = Clock::now();
        what();
        taken.push_back(ms_since(start));
    }
    std::sort(taken.begin(), taken.end());
    return taken[taken.size() / 2];
}

void Serve(benchmark::State& state, long packets) {
    const auto ledger = ledgers.of(packets);
    if (!ledger) return state.SkipWithError("the ledger could not be made");
    Server server(*ledger);
    if (server.port() == 0) return state.SkipWithError("seedhost serve did not start");
    const httplib::Headers headers = {{"X-Seedhost", "1"}};
    httplib::Client kept("127.0.0.1", server.port());
    kept.set_keep_alive(true);
    const std::string lot =
        "/lots/" + std::to_string(middle_run(packets) * lots_per_run) + "/report";
    for (auto _ : state) {
        state.counters["history_ms"] = median_ms(5, [&] {
            kept.Get("/api/lots", headers);
            kept.Get("/api/runs", headers);
        });
        state.counters["report_ms"] = median_ms(5, [&] { kept.Get(lot, headers); });
        kept.Get("/api/machines", headers);
        state.counters["kept_alive_ms"] =
            median_ms(50, [&] { kept.Get("/api/machines", headers); });
        state.counters["fresh_ms"] = median_ms(50, [&] {
            httplib::Client fresh("127.0.0.1", server.port());
            fresh.Get("/api/machines", headers);
        });
        state.counters["page_ms"] = median_ms(20, [&] {
            for (const char* path : page) kept.Get(path, headers);
        });
        std::atomic<long> loads{0};
        const auto began = Clock::now();
        std::vector<std::thread> clients;
        for (int t = 0; t < 8; ++t)
            clients.emplace_back([&] {
                httplib::Client client("127.0.0.1", server.port());
                client.set_keep_alive(true);
                while (loads++ < 1000)
                    for (const char* path : page) client.Get(path, headers);
            });
        for (auto& client : clients) client.join();
        state.counters["loads_per_s"] = 1000 / (ms_since(began) / 1000);
    }
}
// The ids of the largest plan a run takes (100 000 packets: 200 batches of 500) made and
// checked against each other and against the ledger's (each looked up), as a run does before
// it sends a byte: counters ms and rss_growth_mb (of this process).
void PlanIds(benchmark::State& state, long packets) {
    const auto path = ledgers.of(packets);
    if (!path) return state.SkipWithError("the ledger could not be made");
    const host::Ledger ledger(*path, host::LedgerAccess::read);
    std::vector<host::IdBatch> batches;
    for (int b = 1; b <= 200; ++b) batches.push_back({"PLAN-" + std::to_string(b), 500, ""});
    std::string error;
    const auto ids = host::PacketIdTemplate::parse(host::default_packet_id_template, error);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = Clock::now();
    for (auto _ : state) {
        host::PacketIds assigned;
        error = assigned.assign(batches, *ids, host::WallClock::now(),
                                [&](const std::string& id) { return ledger.packet_id_taken(id); });
        benchmark::DoNotOptimize(assigned.size());
    }
    state.counters["ms"] = ms_since(start);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    state.counters["rss_growth_mb"] =
        static_cast<double>(after.ru_maxrss - before.ru_maxrss) / 1024;
    if (!error.empty()) state.SkipWithError(error.c_str());
}

// Size by size, so that each ledger is made once: the commands on it, then the server.
const int registered = [] {
    for (long packets : {10'000L, 100'000L, 1'000'000L, 10'000'000L}) {
        const std::string size = "/packets:" + std::to_string(packets);
        for (int what = 0; what < 6; ++what)
            benchmark::RegisterBenchmark(
                ("Command/" + std::string(command_names[what]) + size).c_str(), Command, what,
                packets)
                ->Iterations(1)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Serve" + size).c_str(), Serve, packets)
            ->Iterations(1)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("PlanIds" + size).c_str(), PlanIds, packets)
            ->Iterations(1)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    return 0;
}();

}  // namespace
