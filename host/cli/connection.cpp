/*
 * Opens the line a command talks over and lets SIGINT and SIGTERM end the waits on it. open_link
 * publishes the new link in one global atomic pointer, the signal handler calls interrupt()
 * through that pointer, and LinkCloser withdraws it before deleting the link. Failures become a
 * stderr message and an exit code.
 */
#include "host/cli/connection.h"

#include <atomic>
#include <csignal>
#include <iostream>

namespace host {

namespace {

// The link that Ctrl-C stops: the command's own, one at a time.
std::atomic<Link*> interrupted_link{nullptr};
static_assert(std::atomic<Link*>::is_always_lock_free, "the signal handler stores nothing else");

extern "C" void on_interrupt(int) {
    if (Link* link = interrupted_link.load()) link->interrupt();
}

void interrupt_on_ctrl_c(Link& link) {
    interrupted_link = &link;
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a poll in progress ends with EINTR
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // With the signal ignored, writing to a closed socket fails with EPIPE instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

void LinkCloser::operator()(Link* link) const {
    Link* expected = link;
    // Cleared only if it still names this link, so closing an older link leaves a newer one within
    // the handler's reach.
    interrupted_link.compare_exchange_strong(expected, nullptr);
    delete link;
}

int fail(int code, const std::string& message) {
    std::cerr << "seedhost: " << message << "\n";
    return code;
}

int report(const RunResult& result) {
    if (!result.message.empty()) fail(result.code, result.message);
    return result.code;
}

OpenLink open_link(const LineOptions& options) {
    std::string error;
    auto line = Line::open(options.line, error);
    if (!line) {
        fail(exit_code::no_connection, error);
        return nullptr;
    }
    OpenLink link(new Link(std::move(line)));
    if (options.trace)
        link->trace = [](const std::string& direction, const std::string& bytes) {
            std::cerr << direction << " " << bytes << "\n";
        };
    interrupt_on_ctrl_c(*link);
    return link;
}

int wait_failed(const Link& link, Link::Wait wait, const std::string& timed_out_message) {
    return report(wait_failure(link, wait, timed_out_message));
}

}  // namespace host
