/*
 * Opens the line to the machine and turns a failed open or wait into an exit code, with the
 * messages going through fail() so that they share one prefix and stay off stdout.
 */
#include "host/run/connection.h"

#include <iostream>

namespace host {

int fail(int code, const std::string& message) {
    std::cerr << "seedhost: " << message << "\n";
    return code;
}

std::unique_ptr<Link> open_link(const LineOptions& options) {
    std::string error;
    auto line = Line::open(options.line, error);
    if (!line) {
        fail(exit_code::no_connection, error);
        return nullptr;
    }
    auto link = std::make_unique<Link>(std::move(line));
    if (options.trace)
        link->trace = [](const std::string& direction, const std::string& bytes) {
            std::cerr << direction << " " << bytes << "\n";
        };
    // Reached only with an open line; a failed open returns before the handler is touched.
    install_interrupt_handler();
    return link;
}

// The caller rules out success first: any wait that is neither interrupted nor lost is reported
// with the time-out message.
int wait_failed(const Link& link, Link::Wait wait, const std::string& timed_out_message) {
    switch (wait) {
        case Link::Wait::interrupted:
            return fail(exit_code::problem, "interrupted");
        case Link::Wait::lost:
            return fail(exit_code::no_connection,
                        "lost the line " + link.line().name() + ":\n" + link.line().failure());
        default:
            return fail(exit_code::no_connection, timed_out_message);
    }
}

}  // namespace host
