// How a run (or any talk with the machine) ended, said rather than printed, so that each front
// end shows it its own way: the terminal on stderr, the page in the machine's notes.
#pragma once

#include <string>

#include "host/run/exit_code.h"
#include "host/wire/link.h"

namespace host {

struct RunResult {
    // The word the ledger keeps (run_outcome); empty when the run never began: refused before
    // a byte went out, or the machine did not answer.
    std::string outcome;
    int code = exit_code::done;  // the program's exit code
    // Why it failed or was refused, in the words the user reads; empty when it ran its course.
    std::string message;
};

// The code and message for a wait that ended without the answer it waited for.
RunResult wait_failure(const Link& link, Link::Wait wait, const std::string& timed_out_message);

}  // namespace host
