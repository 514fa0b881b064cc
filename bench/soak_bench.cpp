// Soak: eight simulated hours of seed lots packeted unattended by the simulated operator, one
// after another on one power-on, with a PC polling the line with the query message every
// simulated second. Each lot is a program of 10 packets of 50 and 5 of 100 seeds, the rest of
// the lot dumped. Held throughout: the seed ledger closes exactly (seeds poured = in packets
// and dumps taken out + still on the machine), each lot's packets hold its seeds exactly
// (the program never misses a turn of the counter's low byte), and memory stays flat.
// Counters: lots; whole_lots (16 packets holding the lot's 2234 seeds); exact_lots (every
// packet as programmed); ledger_breaks; reports (lot report lines the PC got); rss_first_kb /
// rss_last_kb (resident memory after the first and the last lot); sim_s_per_s.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/runtime/session.h"
#include "sim/drive.h"
#include "support/unattended_run.h"

namespace {

constexpr sim::Nanos soak_length = 8 * 3600 * sim::sec;
constexpr long lot_seeds = 2234;  // 10 x 50 + 5 x 100, and 1234 dumped
const std::vector<long> lot_packets = {50, 50, 50,  50,  50,  50,  50,  50,
                                       50, 50, 100, 100, 100, 100, 100, 1234};

long resident_kb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * ::sysconf(_SC_PAGESIZE) / 1024;
}

bool ledger_closes(const sim::SeedPath& seeds) {
    long in_packets = 0;
    for (long packet : seeds.packets()) in_packets += packet;
    return in_packets == seeds.taken_out() &&
           seeds.poured() == seeds.hopper() + seeds.in_flight() + seeds.held_in_valve() +
                                 seeds.in_end_valve() + seeds.taken_out();
}

void EightHoursOfLots(benchmark::State& state) {
    const auto folder = std::filesystem::temp_directory_path() / "seedcounter-soak-bench";
    for (auto _ : state) {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        sim::DriveF drive(folder);
        drive.write("f:crops", "WHEAT\r\n250\r\n10\r\n5\r\n");
        drive.write("f:programs", bench::programs_file({{10, 50}, {5, 100}}, 50, 16));

        app::Session session({folder});
        std::string to_pc;
        session.new_machine.add([&](sim::Machine& machine) {
            machine.events.byte_to_pc.add([&](std::uint8_t byte) { to_pc += char(byte); });
        });
        session.power_on();
        sim::Machine& machine = session.machine();
        machine.seeds.set("seed_rate", 0.2);
        machine.person.set_active(true);
        bench::start_last_program(session);
        auto row = [&](int n) { return machine.display.row_trimmed(n); };

        const auto wall_start = std::chrono::steady_clock::now();
        const sim::Nanos start = session.now();
        long lots = 0, whole_lots = 0, exact_lots = 0, ledger_breaks = 0, rss_first = 0;
        // The PC asks every simulated second, whatever the machine is doing.
        auto run_polled = [&](sim::Nanos limit, const std::function<bool()>& until) {
            const sim::Nanos give_up = session.now() + limit;
            while (session.now() < give_up) {
                if (session.run_until(std::min(give_up, session.now() + sim::sec), until))
                    return true;
                for (char c : std::string("cqy"))
                    machine.uart.receive(static_cast<std::uint8_t>(c));
            }
            return false;
        };
        while (session.now() - start < soak_length) {
            const std::size_t before = machine.seeds.packets().size();
            machine.seeds.load(lot_seeds);
            // The lot is done when the operator has taken the dump container away.
            const bool done = run_polled(3600 * sim::sec, [&] {
                return machine.seeds.packets().size() >= before + lot_packets.size();
            });
            if (!done) {
                state.SkipWithError(
                    ("lot " + std::to_string(lots + 1) + " did not end; row 4: " + row(4)).c_str());
                break;
            }
            ++lots;
            const auto& packets = machine.seeds.packets();
            const std::vector<long> lot(packets.begin() + static_cast<long>(before), packets.end());
            long in_lot = 0;
            for (long packet : lot) in_lot += packet;
            if (lot.size() == lot_packets.size() && in_lot == lot_seeds) ++whole_lots;
            if (lot == lot_packets) ++exact_lots;
            if (!ledger_closes(machine.seeds)) ++ledger_breaks;
            if (lots == 1) rss_first = resident_kb();
        }
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
        long reports = 0;
        for (std::size_t at = to_pc.find("2,10,50,5,100,"); at != std::string::npos;
             at = to_pc.find("2,10,50,5,100,", at + 1))
            ++reports;
        state.counters["lots"] = static_cast<double>(lots);
        state.counters["packets"] = static_cast<double>(machine.seeds.packets().size());
        state.counters["whole_lots"] = static_cast<double>(whole_lots);
        state.counters["exact_lots"] = static_cast<double>(exact_lots);
        state.counters["ledger_breaks"] = static_cast<double>(ledger_breaks);
        state.counters["reports"] = static_cast<double>(reports);
        state.counters["sim_hours"] = static_cast<double>(session.now() - start) / sim::sec / 3600;
        state.counters["rss_first_kb"] = static_cast<double>(rss_first);
        state.counters["rss_last_kb"] = static_cast<double>(resident_kb());
        state.counters["sim_s_per_s"] =
            static_cast<double>(session.now() - start) / sim::sec / wall;
        session.power_off();
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(EightHoursOfLots)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
