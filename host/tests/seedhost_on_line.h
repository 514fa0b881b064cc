// The test's end of seedhost on a real line: seedhost started as a process of its own, its
// output gathered as it comes, and the controller on its simulated machine on the other end,
// walked to a screen in fast time and then paced to the wall clock (seedhost's time-outs are
// wall-clock time-outs) while seedhost runs.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/runtime/driver_loop.h"
#include "app/runtime/pacing.h"
#include "app/runtime/serial_endpoint.h"
#include "app/runtime/session.h"
#include "sim/machine.h"
#include "support/controller_on_line.h"
#include "support/test_pacing.h"
#include "support/totalize_route.h"

extern char** environ;

namespace {

using namespace std::string_literals;
using WallClock = std::chrono::steady_clock;

const std::string crops_file = "WHEAT \r\n70\r\n3\r\n4\r\n";

// seedhost started with `args`, its output gathered as it comes.
class Seedhost {
  public:
    // `input`: its standard input, when not the test's.
    explicit Seedhost(const std::vector<std::string>& args, int input = -1) {
        int out[2], err[2];
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        if (input >= 0) posix_spawn_file_actions_adddup2(&actions, input, 0);
        std::vector<std::string> all = {SEEDHOST_PROGRAM};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& arg : all) argv.push_back(arg.data());
        argv.push_back(nullptr);
        started_ = WallClock::now();
        EXPECT_EQ(posix_spawn(&pid_, SEEDHOST_PROGRAM, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
        fcntl(out_, F_SETFL, O_NONBLOCK);
        fcntl(err_, F_SETFL, O_NONBLOCK);
    }
    ~Seedhost() {
        if (running()) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
        ::close(err_);
    }

    bool running() {
        collect();
        if (exited_) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            took_ = WallClock::now() - started_;
            code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            collect();
        }
        return !exited_;
    }
    void interrupt() { ::kill(pid_, SIGINT); }
    void kill() { ::kill(pid_, SIGKILL); }
    pid_t pid() const { return pid_; }
    int exit_code() const { return code_; }
    std::chrono::duration<double> took() const { return took_; }
    const std::string& out() const { return out_text_; }
    const std::string& err() const { return err_text_; }

  private:
    void collect() {
        char chunk[4096];
        for (auto [fd, text] : {std::pair{out_, &out_text_}, std::pair{err_, &err_text_}}) {
            ssize_t got;
            while ((got = ::read(fd, chunk, sizeof chunk)) > 0)
                text->append(chunk, static_cast<std::size_t>(got));
        }
    }

    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    bool exited_ = false;
    int code_ = -1;
    WallClock::time_point started_;
    std::chrono::duration<double> took_{};
    std::string out_text_, err_text_;
};

// Waits for seedhost to end, running `each` meanwhile; false if it has not ended in `limit`.
bool wait_for_exit(
    Seedhost& seedhost, std::chrono::seconds limit,
    const std::function<void()>& each = [] { ::poll(nullptr, 0, 5); }) {
    const auto until = WallClock::now() + limit;
    while (seedhost.running()) {
        if (WallClock::now() > until) return false;
        each();
    }
    return true;
}

// The rows of a CSV file, each split at its commas (the tests' lots hold none).
inline std::vector<std::vector<std::string>> csv_rows(const std::filesystem::path& file) {
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields(1);
        for (char c : line) {
            if (c == ',')
                fields.emplace_back();
            else
                fields.back().push_back(c);
        }
        rows.push_back(fields);
    }
    return rows;
}

// The operator's pours, lot by lot as a plan runs them: the first lot at once, and each next
// one once the machine has dumped the one before (its "Self Clean..." over, the machine waits
// for the next lot's frame), each pour of the lot it names.
class LotPours {
  public:
    struct Pour {
        std::string lot;
        long seeds;
    };
    LotPours(sim::Machine& machine, std::vector<Pour> pours)
        : machine_(machine), pours_(std::move(pours)) {}
    // After every turn of the machine; the first lot is poured on the first.
    void look() {
        if (next_ == 0) pour_next();
        const std::string row2 = machine_.display.row_trimmed(2);
        if (row2 == "    Self Clean...") cleaning_ = true;
        if (cleaning_ && row2 == "    Wait to Start... !") {
            cleaning_ = false;
            pour_next();
        }
    }
    std::size_t poured() const { return next_; }

  private:
    void pour_next() {
        if (next_ >= pours_.size()) return;
        machine_.seeds.load(pours_[next_].seeds, pours_[next_].lot);
        ++next_;
    }

    sim::Machine& machine_;
    std::vector<Pour> pours_;
    std::size_t next_ = 0;
    bool cleaning_ = false;
};

// The packets taken out, the dump container's loads left out; and the lot of each ("mixed" for
// a packet of more than one lot).
inline std::vector<long> packets_taken(const sim::SeedPath& seeds) {
    std::vector<long> packets;
    for (std::size_t i = 0; i < seeds.packets().size(); ++i)
        if (!seeds.dump_container(i)) packets.push_back(seeds.packets()[i]);
    return packets;
}

inline std::vector<std::string> lots_of_packets(const sim::SeedPath& seeds) {
    std::vector<std::string> lots;
    for (std::size_t i = 0; i < seeds.packets().size(); ++i) {
        if (seeds.dump_container(i)) continue;
        const auto of = seeds.packet_lots(i);
        lots.push_back(of.size() == 1 ? of[0].first : "mixed");
    }
    return lots;
}

// The controller with its line open; the test walks it to a screen in fast time, then paces
// it to the wall clock while seedhost runs.
using seedhost_test::TestPacing;

class MachineOnTheLine : public ::testing::TestWithParam<Transport>, protected ControllerOnLine {
  protected:
    void SetUp() override {
        data_dir = std::filesystem::temp_directory_path() /
                   ("seedhost-line-" + std::to_string(::getpid()));
        std::filesystem::create_directories(data_dir);
        std::ofstream(data_dir / "crops", std::ios::binary) << crops_file;
        std::string error;
        open_line(data_dir, GetParam(), pacing, error);
        ASSERT_TRUE(line) << error;
    }
    void TearDown() override {
        close_line();
        std::error_code ignored;
        std::filesystem::remove_all(data_dir, ignored);
    }

    std::string line_name() const {
        return GetParam() == Transport::pty ? line->slave_path()
                                            : "tcp:127.0.0.1:" + std::to_string(line->tcp_port());
    }
    sim::Machine& machine() { return session->machine(); }
    std::string row(int n) const { return session->machine().display.row_trimmed(n); }
    void press(char key) { machine().keypad.press(sim::KeypadQueue::key_number(key)); }

    bool drive_until(const std::function<bool()>& holds, sim::Nanos limit) {
        return loop->run_for(limit, holds);
    }

    // seedhost with `args`, the machine paced to the wall clock `speed` times as fast until it
    // ends; `each` runs after every turn (the test's hands on the machine).
    Seedhost run_seedhost(const std::vector<std::string>& args, int expected_exit, double speed = 1,
                          const std::function<void()>& each = {},
                          std::chrono::seconds limit = std::chrono::seconds(20)) {
        pacing.go_live(session->now(), speed);
        Seedhost seedhost(args);
        EXPECT_TRUE(wait_for_exit(seedhost, limit, [&] {
            loop->turn();
            if (pours) pours->look();
            if (each) each();
            loop->wait();
        }));
        EXPECT_EQ(seedhost.exit_code(), expected_exit)
            << "stdout: " << seedhost.out() << "\nstderr: " << seedhost.err();
        return seedhost;
    }

    // Stored program 0 of `steps` (PACKETS SEEDS pairs, up to 30) at high speed 50, low 16 and
    // clean-out procedure 1, the only program of the programs file; then from the mode menu to
    // its run screen, the simulated operator at the end valve.
    void start_stored_program(const std::vector<std::pair<int, int>>& steps) {
        std::string programs = "\r\n0";
        for (const auto& [packets, seeds] : steps)
            programs += " " + std::to_string(packets) + " " + std::to_string(seeds);
        for (std::size_t i = steps.size(); i < 30; ++i) programs += " 0 0";
        programs += "  50 16 1\r\n";
        for (int slot = 1; slot < 50; ++slot) {
            programs += "-1";
            for (int i = 0; i < 60; ++i) programs += " 0";
            programs += "  0 0 1\r\n";
        }
        programs += "0";
        std::ofstream(data_dir / "programs", std::ios::binary) << programs;
        machine().person.set_active(true);
        const std::pair<std::string, char> route[] = {
            {"    2.Independent Mode", '2'},
            {"5-Other. E-Exit", '4'},
            {"3-Startup screen", '1'},
            {"2 - edit gate or sensitivity settings", '1'},
        };
        for (const auto& [shows, key] : route) {
            ASSERT_TRUE(
                drive_until([&] { return row(3) == shows || row(4) == shows; }, 5 * sim::sec))
                << shows << " / " << row(3) << " / " << row(4);
            press(key);
        }
        ASSERT_TRUE(drive_until([&] { return row(4) == "1-Faster. 2-Slower. 3-More options"; },
                                5 * sim::sec));
    }

    std::filesystem::path data_dir;
    TestPacing pacing;
    // The operator's pours of the plan's lots, when the test has them.
    std::unique_ptr<LotPours> pours;
};

}  // namespace
