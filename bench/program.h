// A program of this build started by a bench, its first line of output read; ended (SIGTERM)
// when the object goes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

class Program {
  public:
    explicit Program(std::vector<std::string> args) {
        // Its input stays open while it lives: the simulated machine ends at its end.
        int out[2], in[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(in[0]);
        in_ = in[1];
        out_ = ::fdopen(out[0], "r");
        char line[512] = {};
        if (out_ && std::fgets(line, sizeof line, out_)) first_line_ = line;
    }
    ~Program() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        if (out_) std::fclose(out_);
        if (in_ >= 0) ::close(in_);
    }
    pid_t pid() const { return pid_; }
    const std::string& first_line() const { return first_line_; }

  private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
    int in_ = -1;
    std::string first_line_;
};

}  // namespace bench
