/*
 * Turns a wait that brought no answer into a RunResult with an empty outcome, its code and message
 * chosen by how the wait ended.
 */
#include "host/run/run_result.h"

namespace host {

RunResult wait_failure(const Link& link, Link::Wait wait, const std::string& timed_out_message) {
    switch (wait) {
        case Link::Wait::interrupted:
            return {"", exit_code::problem, "interrupted"};
        case Link::Wait::lost:
            return {"", exit_code::no_connection,
                    "lost the line " + link.line().name() + ":\n" + link.line().failure()};
        // Only here is the caller's own text used.
        default:
            return {"", exit_code::no_connection, timed_out_message};
    }
}

}  // namespace host
