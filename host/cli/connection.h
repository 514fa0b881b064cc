// What the commands share: opening the line named on the command line (with Ctrl-C stopping
// the waits on it), and failing with a message on stderr and an exit code.
#pragma once

#include <memory>
#include <string>

#include "host/cli/run_options.h"
#include "host/run/run_result.h"
#include "host/wire/link.h"

namespace host {

// Takes the link out of reach of the Ctrl-C handler before it goes.
struct LinkCloser {
    void operator()(Link* link) const;
};
using OpenLink = std::unique_ptr<Link, LinkCloser>;

// Null (with the message printed) when the line cannot be opened. Until it is closed, Ctrl-C
// (SIGINT, SIGTERM) interrupts this link's waits.
OpenLink open_link(const LineOptions& options);
// Prints "seedhost: message" on stderr and gives the code back.
int fail(int code, const std::string& message);
// Prints the result's message, if any, and gives its code back.
int report(const RunResult& result);
// The exit code, with its message printed, for a wait that ended without the answer it
// waited for.
int wait_failed(const Link& link, Link::Wait wait, const std::string& timed_out_message);

}  // namespace host
