// The front panel as a process on a terminal: it ends promptly when its terminal goes or a
// quit signal comes, whatever it is doing, and takes the demonstration folder with it.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "app/demo.h"
#include "support/run_program.h"

namespace {

constexpr int patience_ms = 5000;  // only reached when something is wrong
constexpr int ends_within_ms = 1000;

// A panel started with --demo on a terminal, its temporary folders kept in one of the test's.
class PanelProcess : public ::testing::Test {
  protected:
    void start(bool quit_signals_blocked = false) {
        pid = start_seedcounter_on_terminal({"--demo"}, 100, 30,
                                            {"TMPDIR=" + temporary.path().string()},
                                            quit_signals_blocked, terminal);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(has_drawn()) << "the panel never drew";
        ASSERT_FALSE(demo_folder_gone()) << "the demonstration folder is in the test's";
    }
    // True once the panel has drawn its title; the terminal is read on from there, as a
    // terminal does, until it goes.
    bool has_drawn() {
        std::string seen;
        char chunk[4096];
        pollfd output{terminal, POLLIN, 0};
        while (seen.find("Drive F") == std::string::npos && ::poll(&output, 1, patience_ms) == 1) {
            ssize_t n = ::read(terminal, chunk, sizeof chunk);
            if (n <= 0) return false;
            seen.append(chunk, static_cast<std::size_t>(n));
        }
        reader = std::thread([this] {
            char sink[4096];
            while (!closed && ::read(terminal, sink, sizeof sink) > 0) {
            }
        });
        return seen.find("Drive F") != std::string::npos;
    }
    void TearDown() override {
        if (reader.joinable()) reader.join();
        if (terminal >= 0 && !closed) ::close(terminal);
    }
    bool demo_folder_gone() const { return std::filesystem::is_empty(temporary.path()); }

    app::TemporaryFolder temporary{"seedcounter-panel-test"};
    pid_t pid = -1;
    int terminal = -1;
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

}  // namespace
