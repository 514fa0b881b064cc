// The front panel as lines of text: the display in its frame, the machine, the keys, the
// serial link and the console trace. Drawing them is left to the terminal code, so the layout
// is the same in tests as on the screen.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "remote/link_state.h"
#include "sim/clock.h"
#include "sim/machine.h"

namespace app {

// What the panel shows, read from the machine and the front end between two runs.
struct PanelView {
    std::array<std::string, sim::Display::rows> display_rows;
    // Where the display's next character goes (from 0), the field being typed into; -1 while
    // it is off the visible columns.
    int cursor_row = -1;
    int cursor_column = -1;
    bool motor_on = false;
    int feed_count = 0;
    double feed_speed = 0;
    bool valve_open = false;
    bool open_coil = false;
    bool close_coil = false;
    long held_in_valve = 0;
    long in_end_valve = 0;
    long in_flight = 0;
    bool slide_lifted = false;
    long packet_in_progress = 0;
    bool dump_container_under = false;  // the slide is lifted by the dump container
    bool remote_select = true;
    long hopper = 0;
    std::size_t packets_taken = 0;   // the dump container not counted
    std::vector<long> last_packets;  // newest first
    // Beside last_packets: the seeds of each lot of a packet of more than one, else empty.
    std::vector<std::vector<long>> last_packet_lots;
    long mixed_packets = 0;  // packets of more than one lot
    long dumped = 0;         // seeds the dump container took away, all told
    long dumps = 0;          // times it came away with seeds
    long last_dump = 0;
    bool operator_active = false;
    std::string operator_doing;
    // The balance beside the machine: its reading, whether it is stable, and its line.
    double balance_reading = 0;
    bool balance_stable = true;
    std::string balance_fault;  // empty when it works
    std::string balance_line;   // where its line goes; empty: it has none

    sim::Nanos virtual_time = 0;
    std::int64_t time_of_day_hundredths = 0;
    double speed = 1;
    bool halted = false;

    std::string drive_folder;   // where drive F is on this computer
    std::string drive_warning;  // why what is changed is not kept (read-only, a failed save)

    std::string serial_line;   // where the line goes: a pty path, a tty, tcp:PORT
    std::string serial_state;  // connected or not, or why it failed
    std::string remote_state;  // what the controller's remote mode is doing; empty outside it

    std::vector<std::string> console;  // last lines, oldest first

    bool operator==(const PanelView&) const = default;
};

// The smallest terminal the panel fits in.
constexpr int min_panel_columns = 80;
constexpr int min_panel_rows = 24;
// Packets listed at most.
constexpr std::size_t shown_packets = 8;
// Packets the panel's machine keeps in its list (it shows the last shown_packets of them).
constexpr std::size_t kept_packets = 1000;

// The panel's words for what remote mode is doing; empty outside remote mode.
std::string remote_state_text(remote_link state);

// Reads the machine's part of the view, its clocks left out.
void read_machine(const sim::Machine& machine, PanelView& view);
// Console lines that fit a terminal of `rows` rows.
std::size_t console_rows(int rows);

// The panel for a terminal of `columns` x `rows`: exactly `rows` lines of at most `columns`
// characters; a plain message when the terminal is too small.
std::vector<std::string> panel_lines(const PanelView& view, int columns, int rows);

}  // namespace app
