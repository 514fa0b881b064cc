// A simulated machine for the tests of seedhost's page and its benchmark: the controller on
// its machine with the simulated operator at work and seeds in the hopper, waiting in remote
// mode on a TCP port of the loopback. It prints "port N" once it listens, and goes back to
// remote mode whenever a PC disconnects. Paced to the wall clock while it waits for a PC (the
// handshake's half second is wall-clock time for seedhost) and `--speed` times as fast while a
// run counts. On stdin, "packets" prints what the operator has taken out, the truth a test
// compares with the ledger; end of input ends it.
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "app/runtime/driver_loop.h"
#include "app/runtime/pacing.h"
#include "app/runtime/serial_endpoint.h"
#include "app/runtime/session.h"
#include "sim/machine.h"
#include "support/test_pacing.h"

namespace {

// The pacing at `speed` times the wall clock, started afresh only when the speed changes.
void pace_at(seedhost_test::TestPacing& pacing, double& current, sim::Nanos now, double speed) {
    if (current == speed) return;
    current = speed;
    pacing.go_live(now, speed);
}

constexpr const char* mode_menu_row = "    2.Independent Mode";
constexpr const char* remote_wait_row = " Exit: Press E";

}  // namespace

int main(int argc, char** argv) {
    double speed = 8;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--speed") speed = std::atof(argv[i + 1]);
    const auto data_dir =
        std::filesystem::temp_directory_path() / ("seedhost-machine-" + std::to_string(::getpid()));
    std::filesystem::create_directories(data_dir);
    std::ofstream(data_dir / "crops", std::ios::binary) << "WHEAT \r\n250\r\n3\r\n4\r\n";

    std::string error;
    auto line = app::SerialEndpoint::open("tcp:0", error);
    if (!line) {
        std::cerr << "machine_on_tcp: " << error << "\n";
        return 1;
    }
    seedhost_test::TestPacing pacing;
    double pace = 0;
    int code = 0;
    {
        app::Session session(app::Session::Options{data_dir});
        session.power_on();
        app::DriverLoop loop(session, pacing, line.get());
        sim::Machine& machine = session.machine();
        auto row = [&](int n) { return machine.display.row_trimmed(n); };
        // The seeds take 0.1 s from the sensor to the valve, so that a packet's last seed is in
        // it when the valve closes 120 ms after the count.
        machine.seeds.set("fall_time", 0.1);
        // A lot's seeds poured at a time: seedhost dumps the rest after each lot, and the
        // operator pours the next while the machine waits for its frame.
        constexpr long pour = 400;
        machine.seeds.load(pour);
        machine.person.set_active(true);
        std::cout << "port " << line->tcp_port() << "\n" << std::flush;
        std::string input;
        for (bool open = true; open;) {
            loop.turn();
            if (row(3) == mode_menu_row) {
                pace_at(pacing, pace, session.now(), 1);
                machine.keypad.press(sim::KeypadQueue::key_number('1'));
            } else if (row(3) == remote_wait_row) {
                pace_at(pacing, pace, session.now(), 1);
            } else if (row(2) == "    Wait to Start... !" || row(1).starts_with("Count")) {
                pace_at(pacing, pace, session.now(), speed);
            }
            if (machine.seeds.hopper() == 0 && row(2) == "    Wait to Start... !")
                machine.seeds.load(pour);
            auto ready = loop.wait({pollfd{0, POLLIN, 0}});
            if (ready.empty() || !(ready[0].revents & (POLLIN | POLLHUP))) continue;
            char chunk[256];
            const ssize_t got = ::read(0, chunk, sizeof chunk);
            if (got <= 0) break;
            input.append(chunk, static_cast<std::size_t>(got));
            for (std::size_t end; (end = input.find('\n')) != std::string::npos;) {
                const std::string command = input.substr(0, end);
                input.erase(0, end + 1);
                if (command == "packets") {
                    std::cout << "packets";
                    // The packets, the dump container's loads left out.
                    const auto& taken = machine.seeds.packets();
                    for (std::size_t i = 0; i < taken.size(); ++i)
                        if (!machine.seeds.dump_container(i)) std::cout << " " << taken[i];
                    std::cout << "\nin_end_valve " << machine.seeds.in_end_valve() << "\n"
                              << "held " << machine.seeds.held_in_valve() << " in_flight "
                              << machine.seeds.in_flight() << " sensed "
                              << machine.seeds.seeds_sensed() << "\n"
                              << std::flush;
                } else if (command == "quit") {
                    open = false;
                }
            }
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(data_dir, ignored);
    return code;
}
