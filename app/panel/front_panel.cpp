// The front panel in the terminal: drives the session in realtime through the driver loop,
// draws the panel when it changes and turns the PC's keys into keypad presses and work on the
// machine. Between two turns the loop sleeps in ppoll on the terminal and the serial line, so
// an idle machine costs almost nothing and a key wakes it at once.
#include "app/panel/front_panel.h"

#include <curses.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <iostream>
#include <stdexcept>
#include <vector>

#include "app/panel/front_panel_keys.h"
#include "app/panel/front_panel_layout.h"
#include "app/panel/terminal.h"
#include "app/runtime/driver_loop.h"
#include "app/runtime/pacing.h"
#include "app/runtime/serial_endpoint.h"
#include "app/runtime/session.h"
#include "remote/link_state.h"

namespace app {

namespace {

constexpr sim::Nanos shown_time_step = 100 * sim::ms;

volatile std::sig_atomic_t quit_signal = 0;

void on_quit_signal(int signal) {
    quit_signal = signal;
}

std::int64_t local_time_of_day_hundredths() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    return (local.tm_hour * 3600LL + local.tm_min * 60 + local.tm_sec) * 100 +
           now.tv_nsec / 10'000'000;
}

// SIGINT, SIGTERM and SIGHUP are blocked except while waiting in ppoll, so that one arriving
// at any other moment is not lost between the check of the flag and the wait; one that is
// pending is also taken after every turn, so that the panel ends within a turn whatever it is
// doing (the wait may not come round: a terminal that has gone wakes it at once). The
// program runs on the panel's thread and leaves its mask as it is.
class QuitSignals {
  public:
    QuitSignals() {
        struct sigaction action {};
        action.sa_handler = on_quit_signal;
        sigemptyset(&action.sa_mask);
        sigemptyset(&quit_);
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            sigaction(signal, &action, &saved_[index(signal)]);
            sigaddset(&quit_, signal);
        }
        pthread_sigmask(SIG_BLOCK, &quit_, &wait_mask_);
        // Waits take them even when the program was started with them blocked.
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigdelset(&wait_mask_, signal);
    }
    // The quit signals stay blocked: the program ends as soon as the panel has, and one that
    // comes meanwhile (a terminal that goes sends SIGHUP after its hang-up has ended the panel)
    // must not kill it before it has removed what it made, a --demo folder.
    ~QuitSignals() {
        for (int signal : {SIGINT, SIGTERM, SIGHUP})
            sigaction(signal, &saved_[index(signal)], nullptr);
    }
    const sigset_t* wait_mask() const { return &wait_mask_; }
    // Takes a quit signal that is pending, without waiting.
    void take_pending() const {
        timespec now{};
        int signal = sigtimedwait(&quit_, nullptr, &now);
        if (signal > 0) quit_signal = signal;
    }

  private:
    static int index(int signal) { return signal == SIGINT ? 0 : signal == SIGTERM ? 1 : 2; }
    struct sigaction saved_[3]{};
    sigset_t quit_;
    sigset_t wait_mask_;
};

// Terminal key codes as the key table knows them; -1 for none.
int pc_key(int key) {
    switch (key) {
        case KEY_ENTER:
        case '\r':
            return static_cast<int>(PcKey::enter);
        case KEY_BACKSPACE:
            return static_cast<int>(PcKey::backspace);
        case KEY_F(10):
            return static_cast<int>(PcKey::f10);
        default:
            return key < KEY_MIN ? key : -1;
    }
}

class FrontPanel {
  public:
    FrontPanel(const FrontPanelOptions& options, SerialEndpoint& serial, SerialEndpoint* balance)
        : serial_(serial),
          balance_(balance),
          options_(options),
          session_(Session::Options{options.data_folder, local_time_of_day_hundredths(),
                                    options.idle_skip}),
          pacing_(options.speed),
          loop_(session_, pacing_, &serial) {
        view_.speed = pacing_.speed();
        view_.serial_line = serial_.describe();
        if (!serial_.warning().empty()) view_.serial_line += " (reachable from other computers)";
        if (balance_) {
            loop_.set_balance_line(balance_);
            view_.balance_line = balance_->describe();
        }
        view_.drive_folder = options.data_folder.string();
        view_.drive_warning = options.drive_warning;
    }

    int run(const QuitSignals& signals) {
        if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
            throw std::runtime_error("the front panel needs a terminal (--script runs headless)");
        Terminal terminal(stdout, stdin);
        terminal_ = &terminal;
        power_on_for_panel(session_, options_);
        pacing_.start(session_.now());
        while (!quitting_ && !quit_signal) {
            // Keys and bytes that came during the wait act once the machine has caught up
            // with the wall clock, at the moment they came, not a slice earlier.
            loop_.turn();
            signals.take_pending();
            if (quit_signal) break;
            keys_taken_ = false;
            bool resized = take_keys();
            if (quitting_) break;
            if (resized) terminal.forget();
            Change change = update_view();
            if (change != Change::none || resized)
                terminal.draw(panel_lines(view_, terminal.columns(), terminal.rows()));
            pacing_.note_turn(change == Change::machine || keys_taken_ || event_due_soon());
            auto terminal_input = loop_.wait({{STDIN_FILENO, POLLIN, 0}}, signals.wait_mask());
            // The terminal has gone (its window closed, the session killed): the panel ends as
            // on quit, instead of waking at once for ever.
            if (terminal_input.front().revents & (POLLHUP | POLLERR | POLLNVAL)) quitting_ = true;
        }
        return quit_signal ? 128 + quit_signal : 0;
    }

  private:
    enum class Change { none, clock_only, machine };

    Change update_view() {
        PanelView next = view_;
        read_machine(session_.machine(), next);
        next.halted = session_.halted();
        next.console = loop_.trace().last(console_rows(terminal_->rows()));
        next.serial_state = serial_state();
        const sim::DriveF& drive = session_.machine().drive;
        if (!drive.damage_note().empty()) next.drive_warning = drive.damage_note();
        // A save that failed outweighs it: what is changed now is lost.
        if (drive.failed_writes() > 0)
            next.drive_warning = drive.last_failure() + "; the old file is kept";
        next.remote_state = remote_state_text(remote_link_state());
        bool machine_changed = next != view_;
        // The panel shows tenths of a second: a finer time would redraw it every slice. The
        // clocks alone moving is no sign of activity.
        next.virtual_time = session_.now() - session_.now() % shown_time_step;
        std::int64_t time_of_day = session_.machine().time_of_day_hundredths();
        next.time_of_day_hundredths = time_of_day - time_of_day % 100;
        if (next == view_) return Change::none;
        view_ = std::move(next);
        return machine_changed ? Change::machine : Change::clock_only;
    }

    std::string serial_state() const {
        std::string state;
        if (!serial_.failure().empty())
            state = "FAILED: " + serial_.failure();
        else if (serial_.connected())
            state = "PC connected";
        else if (serial_.kind() == SerialEndpoint::Kind::pty)
            state = "no PC (open it as 8N1)";
        else
            state = "no PC";
        state += "  sent " + std::to_string(loop_.bytes_to_pc()) + ", dropped " +
                 std::to_string(serial_.dropped()) + ", received " +
                 std::to_string(loop_.bytes_from_pc());
        if (serial_.lost_from_pc() > 0)
            state +=
                ", lost " + std::to_string(serial_.lost_from_pc()) + " (left by a PC that went)";
        if (serial_.refused() > 0)
            state += ", turned away " + std::to_string(serial_.refused()) + " (one PC at a time)";
        return state;
    }

    bool event_due_soon() const {
        const sim::Clock& clock = session_.machine().clock;
        sim::Nanos next = clock.next_event_time();
        return next >= 0 &&
               next - clock.now() <= static_cast<sim::Nanos>(Pacer::idle_slice * pacing_.speed());
    }

    bool too_small() const {
        return terminal_->columns() < min_panel_columns || terminal_->rows() < min_panel_rows;
    }

    // True when the terminal was resized: the panel is drawn whole again.
    bool take_keys() {
        bool resized = false;
        for (int key = terminal_->key(); key >= 0; key = terminal_->key()) {
            if (key == KEY_RESIZE) {
                resized = true;
                continue;
            }
            PanelAction action = panel_action(pc_key(key));
            // The operator cannot see the panel: only quitting works.
            if (too_small() && action.kind != PanelAction::Kind::quit) continue;
            keys_taken_ = true;
            act(action);
        }
        return resized;
    }

    void act(const PanelAction& action) {
        sim::Machine& machine = session_.machine();
        switch (action.kind) {
            case PanelAction::Kind::none:
                break;
            case PanelAction::Kind::keypad:
                machine.keypad.press(sim::KeypadQueue::key_number(action.keypad_key));
                break;
            case PanelAction::Kind::toggle_slide:
                if (machine.seeds.slide_lifted())
                    machine.seeds.slide_down();
                else
                    machine.seeds.slide_up();
                break;
            case PanelAction::Kind::load_seeds:
                machine.seeds.load(action.seeds);
                break;
            case PanelAction::Kind::toggle_remote:
                machine.card.set_remote_select(!machine.card.remote_select());
                break;
            case PanelAction::Kind::toggle_operator:
                machine.person.set_active(!machine.person.active());
                break;
            case PanelAction::Kind::power_cycle:
                loop_.trace().append("\n--- power cycle ---\n");
                session_.power_cycle();
                break;
            case PanelAction::Kind::quit:
                quitting_ = true;
                break;
        }
    }

    SerialEndpoint& serial_;
    SerialEndpoint* balance_;
    FrontPanelOptions options_;
    Session session_;
    RealtimePacing pacing_;
    DriverLoop loop_;
    PanelView view_;
    Terminal* terminal_ = nullptr;  // while running
    bool quitting_ = false;
    bool keys_taken_ = false;
};

}  // namespace

void power_on_for_panel(Session& session, const FrontPanelOptions& options) {
    session.power_on();
    session.machine().person.set_active(options.operator_auto);
    // The panel shows the latest few packets and the count of all: a list of every packet
    // would grow for as long as the panel runs.
    session.machine().seeds.keep_packets(kept_packets);
}

int run_front_panel(const FrontPanelOptions& options) {
    QuitSignals signals;
    try {
        std::string error;
        auto serial = SerialEndpoint::open(options.serial, error);
        if (!serial) {
            std::cerr << "seedcounter: serial line " << options.serial << ": " << error << "\n";
            return 1;
        }
        // Said before the panel takes the terminal over, so that it can be copied from here.
        std::cout << "seedcounter: serial line on " << serial->describe() << std::endl;
        if (!serial->warning().empty()) std::cerr << "seedcounter: " << serial->warning() << "\n";
        std::unique_ptr<SerialEndpoint> balance;
        if (!options.balance.empty()) {
            balance = SerialEndpoint::open(options.balance == "pty" ? "" : options.balance, error);
            if (!balance) {
                std::cerr << "seedcounter: balance line " << options.balance << ": " << error
                          << "\n";
                return 1;
            }
            std::cout << "seedcounter: balance line on " << balance->describe() << std::endl;
            if (!balance->warning().empty())
                std::cerr << "seedcounter: balance: " << balance->warning() << "\n";
        }
        FrontPanel panel(options, *serial, balance.get());
        return panel.run(signals);
    } catch (const std::exception& error) {
        std::cerr << "seedcounter: " << error.what() << "\n";
        return 1;
    }
}

}  // namespace app
