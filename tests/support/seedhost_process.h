// seedhost, the PC's program, as a test on the controller's side of a real line runs it: a
// process of its own with its output gathered as it comes, the pacing that walks the machine in
// fast time and then follows the wall clock (seedhost's time-outs are wall-clock time-outs),
// and the rows of the CSV record it writes. Header only; the test defines SEEDHOST_PROGRAM.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/runtime/pacing.h"

extern char** environ;

namespace seedhost_test {

using WallClock = std::chrono::steady_clock;

// seedhost started with `args`, its output gathered as it comes.
class Seedhost {
  public:
    explicit Seedhost(const std::vector<std::string>& args) {
        int out[2], err[2];
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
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
    Seedhost(const Seedhost&) = delete;
    Seedhost& operator=(const Seedhost&) = delete;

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
inline bool wait_for_exit(
    Seedhost& seedhost, std::chrono::seconds limit,
    const std::function<void()>& each = [] { ::poll(nullptr, 0, 5); }) {
    const auto until = WallClock::now() + limit;
    while (seedhost.running()) {
        if (WallClock::now() > until) return false;
        each();
    }
    return true;
}

// Fast while the test walks the machine to where seedhost takes over, then realtime at `speed`
// times the wall clock.
class TestPacing final : public app::Pacing {
  public:
    void go_live(sim::Nanos now, double speed) {
        realtime_ = std::make_unique<app::RealtimePacing>(speed);
        realtime_->start(now);
    }
    sim::Nanos turn_end(sim::Nanos now) override {
        return realtime_ ? realtime_->turn_end(now) : fast_.turn_end(now);
    }
    sim::Nanos chunk() const override { return realtime_ ? realtime_->chunk() : fast_.chunk(); }
    bool keep_running() override { return realtime_ ? realtime_->keep_running() : true; }
    void note_turn(bool busy) override {
        if (realtime_) realtime_->note_turn(busy);
    }
    void wait(sim::Nanos now, sim::Nanos wake_at, std::vector<pollfd>& fds,
              const sigset_t* mask) override {
        if (realtime_) realtime_->wait(now, wake_at, fds, mask);
    }

  private:
    app::FastPacing fast_{sim::ms};
    std::unique_ptr<app::RealtimePacing> realtime_;
};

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

}  // namespace seedhost_test
