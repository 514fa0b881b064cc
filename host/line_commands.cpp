// send, query, clear and watch: one message (or a few) and the answer.
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>

#include "host/commands.h"
#include "host/connection.h"
#include "host/csv.h"
#include "host/record.h"

namespace host {

namespace {

using std::chrono::milliseconds;

// `repeated`: how many in a row, when more than one. The question goes on a line of its own,
// so that neither wraps at 80 columns.
std::string query_timed_out(const Link& link, milliseconds limit, int repeated = 1) {
    return "no answer to the query within " + seconds_text(limit) + " on " + link.line().name() +
           (repeated > 1 ? " (" + std::to_string(repeated) + " in a row)" : std::string()) +
           ":\nis the machine on the totalize screen, or in the clean-out menu of a batch run?";
}

// Sends the query and waits for the report line; other messages are passed over.
Link::Wait ask(Link& link, milliseconds limit, ReportLine& answer) {
    if (!link.send(std::string(query_message))) return Link::Wait::lost;
    const auto until = Link::Clock::now() + limit;
    for (;;) {
        Message message;
        const Link::Wait wait = link.next_by(until, message);
        if (wait != Link::Wait::message) return wait;
        if (auto* line = std::get_if<ReportLine>(&message)) {
            answer = *line;
            return Link::Wait::message;
        }
    }
}

std::string readable(const ReportLine& line) {
    if (line.steps.empty()) return "count " + std::to_string(line.count);
    // The batch run's clean-out menu: the steps of the lot just finished, and what was dumped.
    std::string text = "last lot:";
    for (const Batch& step : line.steps)
        text += " " + std::to_string(step.packets) + (step.packets == 1 ? " packet" : " packets") +
                " of " + std::to_string(step.seeds) + (&step == &line.steps.back() ? ";" : ",");
    return text + " " + std::to_string(line.count) + " seeds dumped";
}

}  // namespace

int query_command(const LineOptions& options, bool json) {
    auto link = open_link(options);
    if (!link) return exit_code::no_connection;
    link->send_line_clear();
    ReportLine answer;
    if (auto wait = ask(*link, options.timeout, answer); wait != Link::Wait::message)
        return wait_failed(*link, wait, query_timed_out(*link, options.timeout));
    if (json) {
        nlohmann::ordered_json steps = nlohmann::json::array();
        for (const Batch& step : answer.steps)
            steps.push_back({{"packets", step.packets}, {"seeds", step.seeds}});
        std::cout << nlohmann::ordered_json{{"steps", steps}, {"count", answer.count}}.dump()
                  << "\n";
    } else {
        std::cout << readable(answer) << "\n";
    }
    return exit_code::done;
}

int clear_command(const LineOptions& options) {
    auto link = open_link(options);
    if (!link) return exit_code::no_connection;
    link->send_line_clear();
    ReportLine before, after;
    if (auto wait = ask(*link, options.timeout, before); wait != Link::Wait::message)
        return wait_failed(*link, wait, query_timed_out(*link, options.timeout));
    if (!link->send(std::string(clear_message))) return wait_failed(*link, Link::Wait::lost, "");
    // The machine keeps one message at a time: let it take the clear before asking again (its
    // screen may be in the pause after a redraw of the count).
    if (auto wait = link->listen(milliseconds(400));
        wait == Link::Wait::interrupted || wait == Link::Wait::lost)
        return wait_failed(*link, wait, "");
    if (auto wait = ask(*link, options.timeout, after); wait != Link::Wait::message)
        return wait_failed(*link, wait, query_timed_out(*link, options.timeout));
    // The feed may run on and count a few seeds after the clear.
    if (after.count != 0 && after.count >= before.count)
        return fail(exit_code::problem, "the machine kept its count (" +
                                            std::to_string(after.count) +
                                            "): only the totalize screen clears it");
    std::cout << "count cleared: was " << before.count << ", now " << after.count << "\n";
    return exit_code::done;
}

int watch_command(const LineOptions& options, milliseconds interval, long polls,
                  const std::string& csv_out, FileMode mode) {
    const std::string header = "time,steps,count";
    std::optional<RecordFile> file;
    if (!csv_out.empty()) {
        file.emplace(csv_out, mode, header);
        if (auto error = file->check(); !error.empty()) return fail(exit_code::bad_use, error);
    }
    auto link = open_link(options);
    if (!link) return exit_code::no_connection;
    link->send_line_clear();
    std::cout << header << "\n" << std::flush;
    long unanswered = 0;
    bool answered = false;
    for (long poll = 0; polls <= 0 || poll < polls; ++poll) {
        if (poll > 0) {
            const Link::Wait wait = link->listen(interval);
            if (wait == Link::Wait::interrupted) return exit_code::done;
            if (wait == Link::Wait::lost) return wait_failed(*link, wait, "");
        }
        ReportLine answer;
        const Link::Wait wait = ask(*link, options.timeout, answer);
        if (wait == Link::Wait::interrupted) return exit_code::done;
        if (wait == Link::Wait::lost) return wait_failed(*link, wait, "");
        if (wait == Link::Wait::timed_out) {
            // The operator may be between screens: the gap is said and the polling goes on.
            std::cerr << "seedhost: " << query_timed_out(*link, options.timeout, ++unanswered)
                      << "\n";
            continue;
        }
        unanswered = 0;
        answered = true;
        // The file is made with the first answer: a watch that never hears the machine
        // leaves none.
        if (file && !file->is_open())
            if (auto error = file->open(); !error.empty()) return fail(exit_code::problem, error);
        const std::string row = csv::join(
            {iso_time(WallClock::now()), steps_text(answer), std::to_string(answer.count)});
        std::cout << row << "\n" << std::flush;
        if (file && !file->write_row(row))
            return fail(exit_code::problem, "cannot write " + csv_out + " (disk full?)");
    }
    return answered ? exit_code::done : exit_code::no_connection;
}

int send_command(const LineOptions& options, const std::string& command, bool handshake,
                 milliseconds listen) {
    if (!is_known_command(command))
        return fail(exit_code::bad_use,
                    "unknown command \"" + command +
                        "\": one of Start, Stop, Zero, Dump, Reset, Recycle, Disconnect, "
                        "M<speed> (M40, speed 1 to 200)");
    auto link = open_link(options);
    if (!link) return exit_code::no_connection;
    if (handshake) {
        if (auto wait = link->handshake(options.timeout); wait != Link::Wait::message)
            return wait_failed(*link, wait, link->handshake_timed_out(options.timeout));
    } else {
        link->send_line_clear();
    }
    if (!link->send(command_frame(command))) return wait_failed(*link, Link::Wait::lost, "");
    const bool disconnecting = command == "Disconnect";
    const auto until = Link::Clock::now() + (disconnecting ? options.timeout : listen);
    for (;;) {
        Message message;
        const Link::Wait wait = link->next_by(until, message);
        if (wait == Link::Wait::timed_out && !disconnecting) return exit_code::done;
        if (wait != Link::Wait::message)
            return wait_failed(*link, wait,
                               "the machine did not answer Disconnect within " +
                                   seconds_text(options.timeout) + " on " + link->line().name());
        std::cout << describe(message) << "\n";
        if (disconnecting && message == Message{StatusFrame{"Disconnect"}}) {
            std::cout << "disconnected\n";
            return exit_code::done;
        }
    }
}

}  // namespace host
