// The panel as curses puts it on a real pseudo-terminal of each size: every row drawn, and
// still there after the rows around it have been redrawn. curses' own record of the screen is
// read back, so a row blanked by the drawing shows up here as it would on the screen.
#include "app/panel/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "app/panel/front_panel_keys.h"
#include "app/panel/front_panel_layout.h"
#include "sim/machine.h"

namespace {

// A pseudo-terminal of a given size, its output read away as a terminal would take it.
class PseudoTerminal {
  public:
    PseudoTerminal(int columns, int rows) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master_);
        unlockpt(master_);
        winsize size{};
        size.ws_col = static_cast<unsigned short>(columns);
        size.ws_row = static_cast<unsigned short>(rows);
        ioctl(master_, TIOCSWINSZ, &size);
        int slave = ::open(ptsname(master_), O_RDWR | O_NOCTTY);
        out_ = fdopen(slave, "w");
        in_ = fdopen(::dup(slave), "r");
        reader_ = std::thread([this] {
            char sink[4096];
            while (::read(master_, sink, sizeof sink) > 0) {
            }
        });
    }
    ~PseudoTerminal() {
        std::fclose(out_);
        std::fclose(in_);
        reader_.join();  // the read ends once the slave is closed
        ::close(master_);
    }
    std::FILE* out() const { return out_; }
    std::FILE* in() const { return in_; }

  private:
    int master_ = -1;
    std::FILE* out_ = nullptr;
    std::FILE* in_ = nullptr;
    std::thread reader_;
};

// A busy machine: long lines beside the display and the keypad.
app::PanelView busy_view() {
    sim::Machine machine;
    machine.seeds.load(123456);
    machine.display.receive('H');
    app::PanelView view;
    app::read_machine(machine, view);
    view.display_rows = {std::string(40, 'A'), "2-New program" + std::string(27, ' '),
                         "3-Old program", "last column" + std::string(28, ' ') + "Z"};
    view.cursor_row = view.cursor_column = -1;  // rows set by hand: no cursor among them
    view.held_in_valve = 123456;
    view.in_end_valve = 654321;
    view.packets_taken = 12;
    view.last_packets = {1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007};
    view.drive_folder = "/home/operator/.local/share/seedcounter";
    view.serial_line = "/dev/pts/17";
    view.serial_state = "PC connected  sent 123456, dropped 0, received 654321";
    view.console = {"REVISION 4", std::string(200, 'c')};
    return view;
}

TEST(TerminalTest, EveryRowOfThePanelIsOnTheScreenAtEverySize) {
    ::setenv("TERM", "xterm", 1);
    ::unsetenv("LINES");
    ::unsetenv("COLUMNS");
    for (auto [columns, rows] : {std::pair{80, 24}, {85, 30}, {94, 24}, {120, 40}}) {
        SCOPED_TRACE(std::to_string(columns) + "x" + std::to_string(rows));
        PseudoTerminal pty(columns, rows);
        app::Terminal terminal(pty.out(), pty.in());
        ASSERT_EQ(terminal.columns(), columns);
        ASSERT_EQ(terminal.rows(), rows);
        app::PanelView view = busy_view();
        view.console.resize(app::console_rows(rows), "trace");
        // Drawn whole, then again and again with a few lines changed: the rows between must
        // stay as they are.
        for (int round = 0; round < 4; ++round) {
            view.held_in_valve += 1;
            view.hopper += round % 2;
            view.virtual_time += sim::sec;
            const auto lines = app::panel_lines(view, columns, rows);
            terminal.draw(lines);
            for (int row = 0; row < rows; ++row)
                EXPECT_EQ(terminal.shown_row(row), lines[static_cast<std::size_t>(row)].substr(
                                                       0, static_cast<std::size_t>(columns)))
                    << "row " << row << ", round " << round;
        }
        std::string screen;
        for (int row = 0; row < rows; ++row) screen += terminal.shown_row(row) + "\n";
        for (const auto& shown : busy_view().display_rows)
            EXPECT_NE(screen.find("|" + shown + "|"), std::string::npos) << screen;
        for (int row = 0; row < 4; ++row)
            EXPECT_NE(screen.find(app::keypad_legend_line(row)), std::string::npos) << screen;
    }
}

}  // namespace
