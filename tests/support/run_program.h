// Runs the seedcounter program as a user would, and gives back what it said and how it ended.
#pragma once

#include <string>
#include <vector>

struct ProgramRun {
    int status = -1;  // exit status; -1 when it did not exit by itself
    std::string out;
    std::string err;
};

// seedcounter with `args`, standard input empty; waits for it to end.
ProgramRun run_seedcounter(const std::vector<std::string>& args);
