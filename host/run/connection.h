// What the commands share: opening the line named on the command line, and failing with a
// message and an exit code.
#pragma once

#include <memory>
#include <string>

#include "host/run/run_options.h"
#include "host/wire/link.h"

namespace host {

// Null (with the message printed) when the line cannot be opened.
std::unique_ptr<Link> open_link(const LineOptions& options);
// Prints "seedhost: message" on stderr and gives the code back.
int fail(int code, const std::string& message);
// The exit code and message for a wait that ended without the answer it waited for.
int wait_failed(const Link& link, Link::Wait wait, const std::string& timed_out_message);

}  // namespace host
