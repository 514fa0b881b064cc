// Runs the seedcounter program as a user would, and gives back what it said and how it ended.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct ProgramRun {
    int status = -1;  // exit status; -1 when it did not exit by itself
    std::string out;
    std::string err;
};

struct ProgramLimits {
    // Largest file the program may write, in bytes (a disk that fills up); 0 for no limit.
    long file_size = 0;
    // When the test runs as root, run without root's power over file modes, so that they hold.
    bool unprivileged = false;
};

// seedcounter with `args`, standard input empty; waits for it to end.
ProgramRun run_seedcounter(const std::vector<std::string>& args, ProgramLimits limits = {});

// seedcounter started in the background with NAME=VALUE `environment` added, its output
// dropped; its pid (-1 on failure).
pid_t start_seedcounter(const std::vector<std::string>& args,
                        const std::vector<std::string>& environment);
// seedcounter started with a new pseudo-terminal of `columns` x `rows` as its terminal, with
// NAME=VALUE `environment` added, and SIGINT, SIGTERM and SIGHUP blocked as a parent may leave
// them when `quit_signals_blocked`; its pid (-1 on failure) and the terminal's master end in
// `terminal`.
pid_t start_seedcounter_on_terminal(const std::vector<std::string>& args, int columns, int rows,
                                    const std::vector<std::string>& environment,
                                    bool quit_signals_blocked, int& terminal,
                                    ProgramLimits limits = {});
// Waits at most `limit_ms` of wall time for the process to end; its exit status (128 + the
// signal for one that killed it), or -1 when it is still running (it is then killed).
int wait_for_end(pid_t pid, int limit_ms);
