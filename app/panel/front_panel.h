// The front panel: the machine's display, keypad and mechanics in a terminal.
#pragma once

#include <filesystem>
#include <string>

namespace app {

struct FrontPanelOptions {
    std::filesystem::path data_folder;
    // Virtual seconds per wall-clock second.
    double speed = 1.0;
    // "" for a pseudo-terminal, "/dev/ttyX" for a real line, "tcp:PORT" for TCP on 127.0.0.1.
    std::string serial;
    // The balance's line: "" for none, "pty" for a pseudo-terminal, else as for `serial`.
    std::string balance;
    // Said on the panel from the start: drive F cannot keep what is changed.
    std::string drive_warning;
    // The simulated operator takes the packets out from power-on.
    bool operator_auto = false;
    // Skip the program's idle polling (see sim::Machine::idle_skip).
    bool idle_skip = true;
};

class Session;

// Powers the panel's machine on as the command line asks: with --operator auto the simulated
// operator is at work from the start. A power cycle keeps the operator as it is.
void power_on_for_panel(Session& session, const FrontPanelOptions& options);

// Runs until the user quits; the exit status of the program.
int run_front_panel(const FrontPanelOptions& options);

}  // namespace app
