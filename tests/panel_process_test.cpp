// The front panel as a process on a terminal: it ends promptly when its terminal goes or a
// quit signal comes, whatever it is doing, and takes the demonstration folder with it.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/runtime/demo.h"
#include "support/run_program.h"

namespace {

constexpr int patience_ms = 5000;  // only reached when something is wrong
constexpr int ends_within_ms = 1000;

// A panel started with --demo on a terminal, its temporary folders kept in one of the test's.
class PanelProcess : public ::testing::Test {
  protected:
    void start(bool quit_signals_blocked = false) {
        seen.clear();
        pid = start_seedcounter_on_terminal({"--demo"}, 100, 30,
                                            {"TMPDIR=" + temporary.path().string()},
                                            quit_signals_blocked, terminal);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(shows("Drive F")) << "the panel never drew";
        ASSERT_FALSE(demo_folder_gone()) << "the demonstration folder is in the test's";
        keep_reading();
    }
    // True once the terminal has shown `text` (as curses wrote it, in one piece).
    bool shows(const std::string& text) {
        char chunk[4096];
        pollfd output{terminal, POLLIN, 0};
        // A panel that keeps drawing keeps the terminal readable: the wait is bounded in all.
        const auto give_up =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(patience_ms);
        while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < give_up &&
               ::poll(&output, 1, patience_ms) == 1) {
            ssize_t n = ::read(terminal, chunk, sizeof chunk);
            if (n <= 0) return false;
            seen.append(chunk, static_cast<std::size_t>(n));
        }
        return seen.find(text) != std::string::npos;
    }
    // True once the panel has read all that was typed (the terminal holds none of it).
    bool typed_keys_read() const {
        const auto give_up =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(patience_ms);
        int waiting = 1;
        while (::ioctl(terminal, TIOCOUTQ, &waiting) == 0 && waiting > 0 &&
               std::chrono::steady_clock::now() < give_up)
            std::this_thread::yield();
        return waiting == 0;
    }
    // From here on the terminal is read as a terminal does, until it goes.
    void keep_reading() {
        reader = std::thread([this] {
            char sink[4096];
            while (!closed && ::read(terminal, sink, sizeof sink) > 0) {
            }
        });
    }
    void TearDown() override {
        if (reader.joinable()) reader.join();
        if (terminal >= 0 && !closed) ::close(terminal);
    }
    bool demo_folder_gone() const { return std::filesystem::is_empty(temporary.path()); }

    app::TemporaryFolder temporary{"seedcounter-panel-test"};
    pid_t pid = -1;
    int terminal = -1;
    std::string seen;
    std::atomic<bool> closed{false};
    std::thread reader;
};

TEST_F(PanelProcess, EndsWhenItsTerminalCloses) {
    ASSERT_NO_FATAL_FAILURE(start());
    closed = true;
    ::close(terminal);  // as a terminal window closing, or a killed tmux session
    reader.join();
    EXPECT_GE(wait_for_end(pid, ends_within_ms), 0) << "still running a second later";
    EXPECT_TRUE(demo_folder_gone());
}

// A terminal that goes shows its hang-up first and sends SIGHUP after, to the shell and the
// panel that it runs: a quit signal that comes while the panel ends must not end the program
// before it has removed its folder. SIGHUP sent over and over stands for one at any moment.
TEST_F(PanelProcess, AQuitSignalWhileItEndsStillTakesTheFolderWithIt) {
    ASSERT_NO_FATAL_FAILURE(start());
    closed = true;
    ::close(terminal);
    reader.join();
    int watch = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    ASSERT_GE(watch, 0);
    pollfd ended{watch, POLLIN, 0};
    for (int sent = 0; sent < 100000 && ::poll(&ended, 1, 0) == 0; ++sent) ::kill(pid, SIGHUP);
    ::close(watch);
    EXPECT_GE(wait_for_end(pid, ends_within_ms), 0) << "still running a second later";
    EXPECT_TRUE(demo_folder_gone());
}

// Also when it was started with them blocked, as some parents leave them.
TEST_F(PanelProcess, EndsOnEachQuitSignal) {
    for (auto [signal, blocked] : {std::pair{SIGTERM, false},
                                   {SIGINT, false},
                                   {SIGHUP, false},
                                   {SIGTERM, true},
                                   {SIGHUP, true}}) {
        SCOPED_TRACE(std::string(strsignal(signal)) + (blocked ? ", blocked at start" : ""));
        ASSERT_NO_FATAL_FAILURE(start(blocked));
        ::kill(pid, signal);
        EXPECT_EQ(wait_for_end(pid, ends_within_ms), 128 + signal);
        closed = true;
        ::close(terminal);
        reader.join();
        closed = false;
        terminal = -1;
        EXPECT_TRUE(demo_folder_gone());
    }
}

// The controller does not look at whether a save worked; the panel says it when one fails.
TEST_F(PanelProcess, AFailedSaveIsAWarningOnThePanel) {
    auto data = temporary.path() / "data";
    std::filesystem::create_directory(data);
    std::ofstream(data / "crops", std::ios::binary) << "BARLEY\r\n2\r\n3\r\n4\r\n";
    // A disk that is full past 100 bytes: the lock file fits, the crop table does not.
    pid = start_seedcounter_on_terminal({"--data-dir", data.string(), "--speed", "20"}, 100, 30, {},
                                        false, terminal, {.file_size = 100});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(shows("Drive F"));
    // Independent mode, totalize, the first crop, a new gate of 8: the keypad queue holds the
    // keys until each screen takes its own.
    const std::string keys = "21128n";
    ASSERT_EQ(::write(terminal, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    EXPECT_TRUE(shows("WARNING: cannot save crops: File too large; the old file is kept"));
    ::kill(pid, SIGTERM);
    keep_reading();
    EXPECT_EQ(wait_for_end(pid, ends_within_ms), 128 + SIGTERM);
    closed = true;
    ::close(terminal);
    reader.join();
    terminal = -1;
}

// The operator cannot see a panel too small to be drawn: keys do nothing there but quit.
TEST_F(PanelProcess, KeysOnATerminalTooSmallDoNothing) {
    pid = start_seedcounter_on_terminal({"--demo"}, 60, 20, {"TMPDIR=" + temporary.path().string()},
                                        false, terminal);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(shows("Terminal too small"));
    const std::string pour_seeds = "l";
    ASSERT_EQ(::write(terminal, pour_seeds.data(), 1), 1);
    ASSERT_TRUE(typed_keys_read()) << "before the terminal grows";
    winsize larger{};
    larger.ws_col = 100;
    larger.ws_row = 30;
    seen.clear();
    ::ioctl(terminal, TIOCSWINSZ, &larger);  // the panel is drawn whole, as it now fits
    // The hopper's row comes before the serial line's.
    ASSERT_TRUE(shows("Serial line"));
    EXPECT_EQ(seen.find("1000 seeds"), std::string::npos) << "the key poured seeds";
    EXPECT_NE(seen.find("0 seeds, 0 in flight"), std::string::npos);
    const std::string quit = "q";
    ASSERT_EQ(::write(terminal, quit.data(), 1), 1);
    keep_reading();
    EXPECT_EQ(wait_for_end(pid, ends_within_ms), 0);
    closed = true;
    ::close(terminal);
    reader.join();
    terminal = -1;
}

}  // namespace
