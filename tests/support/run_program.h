// Runs the seedcounter program as a user would, and gives back what it said and how it ended.
#pragma once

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
    // Run as an ordinary user (nobody) when the test runs as root, so that file modes hold.
    bool unprivileged = false;
};

// seedcounter with `args`, standard input empty; waits for it to end.
ProgramRun run_seedcounter(const std::vector<std::string>& args, ProgramLimits limits = {});
