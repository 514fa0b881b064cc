// send, query, clear and watch: one message (or a few) and the answer.
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>

#include "host/cli/commands.h"
#include "host/cli/connection.h"
#include "host/cli/flags.h"
#include "host/cli/subcommands.h"
#include "host/store/csv.h"
#include "host/store/json_text.h"
#include "host/store/record.h"

namespace host {

namespace {

using std::chrono::milliseconds;

// `repeated`: how many in a row, when more than one. The question goes on a line of its own,
// so that neither wraps at 80 columns.
std::string query_timed_out(const Link& link, milliseconds limit, int repeated = 1) {
    // The count is added from the second timeout on: `repeated` 3 gives "(3 in a row)", 1 gives
    // nothing.
    return "no answer to the query within " + seconds_text(limit) + " on " + link.line().name() +
           (repeated > 1 ? " (" + std::to_string(repeated) + " in a row)" : std::string()) +
           ":\nis the machine on the totalize screen, or in the clean-out menu of a batch run?";
}

// Sends the query and waits for the report line; other messages are passed over.
Link::Wait ask(Link& link, milliseconds limit, ReportLine& answer) {
    // `answer` is written only when the result is Wait::message; on a timeout, an interrupt or a
    // lost line it keeps what it held.
    if (!link.send(std::string(query_message))) return Link::Wait::lost;
    // The deadline is fixed once, before the loop, so that a machine sending other messages cannot
    // stretch the wait beyond `limit`.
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

// The steps tell the two screens apart: none means a plain count, as in "count 120". Steps of 3
// packets of 50 and 1 of 20 with a count of 4 give "last lot: 3 packets of 50, 1 packet of 20; 4
// seeds dumped".
std::string readable(const ReportLine& line) {
    if (line.steps.empty()) return "count " + std::to_string(line.count);
    // The batch run's clean-out menu: the steps of the lot just finished, and what was dumped.
    std::string text = "last lot:";
    // `step` must stay a reference: the last step is recognised by its address, and a copy would
    // never match it, leaving a comma where the semicolon belongs.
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
    // The text passed to wait_failed describes a timeout; where only a lost line or an interrupt
    // can be reported, the callers here pass an empty one.
    if (auto wait = ask(*link, options.timeout, answer); wait != Link::Wait::message)
        return wait_failed(*link, wait, query_timed_out(*link, options.timeout));
    if (json) {
        // Started as an array so that a plain count prints "steps" as an empty list and not as
        // null. The ordered type keeps "steps" ahead of "count" in the output.
        nlohmann::ordered_json steps = nlohmann::json::array();
        for (const Batch& step : answer.steps)
            steps.push_back({{"packets", step.packets}, {"seeds", step.seeds}});
        std::cout << json_text(nlohmann::ordered_json{{"steps", steps}, {"count", answer.count}})
                  << "\n";
    } else {
        std::cout << readable(answer) << "\n";
    }
    return exit_code::done;
}

// The clear is judged by its effect, with one query before it and one after: 120 then 0 or 3
// passes as cleared, while 120 then 120 or more means the machine kept its count. An `after` of 0
// passes whatever came before, so clearing a count already at zero succeeds.
int clear_command(const LineOptions& options) {
    auto link = open_link(options);
    if (!link) return exit_code::no_connection;
    link->send_line_clear();
    ReportLine before, after;
    if (auto wait = ask(*link, options.timeout, before); wait != Link::Wait::message)
        return wait_failed(*link, wait, query_timed_out(*link, options.timeout));
    // Sent only once the first query was answered, so a machine that is not listening is reported
    // before anything is changed.
    if (!link->send(std::string(clear_message))) return wait_failed(*link, Link::Wait::lost, "");
    // The machine keeps one message at a time: let it take the clear before asking again (its
    // screen may be in the pause after a redraw of the count).
    if (auto wait = link->listen(milliseconds(400));
        wait == Link::Wait::interrupted || wait == Link::Wait::lost)
        return wait_failed(*link, wait, "");
    // A timeout here leaves the outcome unknown: the clear was sent, but no second count came to
    // check it against.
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

// Polls until `polls` queries are made, or without end when it is 0 or less. Queries without an
// answer count too: 5 polls with 2 timeouts print 3 rows. Ctrl-C ends with exit code done even if
// the machine never answered.
int watch_command(const LineOptions& options, milliseconds interval, long polls,
                  const std::string& csv_out, FileMode mode) {
    const std::string header = "time,steps,count";
    std::optional<RecordFile> file;
    if (!csv_out.empty()) {
        // The file is checked before the line is opened, so a bad --out is refused before the
        // machine is asked anything; open() follows with the first answer.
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
        // The first query goes out at once, and the pause comes before each later one. A round
        // that timed out pauses as well, so queries lie `interval` plus the time of the last
        // answer or timeout apart.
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
        // Only timeouts in a row are counted, so any answer starts the count afresh.
        unanswered = 0;
        answered = true;
        // The file is made with the first answer: a watch that never hears the machine
        // leaves none.
        if (file && !file->is_open())
            if (auto error = file->open(); !error.empty()) return fail(exit_code::problem, error);
        const std::string row = csv::join(
            {iso_time(WallClock::now()), steps_text(answer), std::to_string(answer.count)});
        // Flushed row by row, so that a program reading the output through a pipe gets each count
        // as it comes. The row is shown before it is written, so it is on the screen even when the
        // file fails.
        std::cout << row << "\n" << std::flush;
        if (file && !file->write_row(row))
            return fail(exit_code::problem, "cannot write " + csv_out + " (disk full?)");
    }
    // Reached only when the number of polls is used up. One answer is enough for success; none at
    // all counts as no connection.
    return answered ? exit_code::done : exit_code::no_connection;
}

// Refuses an unknown command before the line is opened. Otherwise it makes the handshake or, when
// the machine is connected already, only the line clear, then sends the command and prints each
// message until the time is up.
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
    // Disconnect waits for its answer up to the line's timeout and ignores `listen`; the other
    // commands just show what arrives within `listen`. Messages that come in do not move the
    // deadline.
    const auto until = Link::Clock::now() + (disconnecting ? options.timeout : listen);
    for (;;) {
        Message message;
        const Link::Wait wait = link->next_by(until, message);
        // Silence is no failure for an ordinary command, so the end of the listening time is its
        // normal way out. For Disconnect the same timeout falls through to the error below.
        if (wait == Link::Wait::timed_out && !disconnecting) return exit_code::done;
        if (wait != Link::Wait::message)
            return wait_failed(*link, wait,
                               "the machine did not answer Disconnect within " +
                                   seconds_text(options.timeout) + " on " + link->line().name());
        std::cout << describe(message) << "\n";
        // Only a status frame with exactly this text confirms it. Other messages, such as ones
        // already on their way, are printed and the wait goes on.
        if (disconnecting && message == Message{StatusFrame{"Disconnect"}}) {
            std::cerr << "disconnected\n";
            return exit_code::done;
        }
    }
}

namespace {

void add_send_command(CLI::App& app, int& result) {
    struct Flags {
        LineFlags line;
        std::string command;
        bool no_handshake = false;
        // A machine just connected prepares its valves for two seconds before it takes a
        // command.
        double listen_s = 3;
    };
    // Shared with the callback, which runs during the parse, when this function's locals are gone;
    // the other commands below keep their flags the same way.
    auto flags = std::make_shared<Flags>();
    auto* send_cmd = app.add_subcommand(
        "send",
        "send one command: Start, Stop, Zero, Dump, Reset, Recycle, Disconnect or "
        "M<speed>; shows what the machine answers");
    flags->line.add_to(*send_cmd);
    send_cmd->add_option("command", flags->command, "the command, as in Stop or M40")->required();
    send_cmd->add_flag("--no-handshake", flags->no_handshake,
                       "the machine is connected already (its earlier PC made the handshake)");
    // The default stands both here and in the field's initialiser, so change them together. The
    // range lets 0 through but no negative time.
    send_cmd
        ->add_option("--listen", flags->listen_s, "seconds to show what the machine sends after it")
        ->default_val(3)
        ->check(CLI::Range(0.0, 3600.0));
    // The flag is negative and the parameter positive, hence the "!": without --no-handshake the
    // handshake is made.
    send_cmd->callback([flags, &result] {
        result = send_command(flags->line.options(), flags->command, !flags->no_handshake,
                              milliseconds_of(flags->listen_s));
    });
}

void add_query_command(CLI::App& app, int& result) {
    struct Flags {
        LineFlags line;
        bool json = false;
    };
    auto flags = std::make_shared<Flags>();
    auto* query_cmd = app.add_subcommand(
        "query",
        "ask for the count in independent mode (totalize screen, or the clean-out menu "
        "of a batch run) and print the report line");
    flags->line.add_to(*query_cmd);
    query_cmd->add_flag("--json", flags->json, "print the answer as JSON");
    query_cmd->callback(
        [flags, &result] { result = query_command(flags->line.options(), flags->json); });
}

void add_clear_command(CLI::App& app, int& result) {
    auto line = std::make_shared<LineFlags>();
    auto* clear_cmd = app.add_subcommand(
        "clear", "zero the count of the totalize screen, and check that it was zeroed");
    line->add_to(*clear_cmd);
    // The line options are read inside the callback, because LineFlags has its values only once
    // the command line is parsed.
    clear_cmd->callback([line, &result] { result = clear_command(line->options()); });
}

void add_watch_command(CLI::App& app, int& result) {
    struct Flags {
        LineFlags line;
        double interval_s = 2;
        long polls = 0;
        std::string out;
        FileFlags files;
    };
    auto flags = std::make_shared<Flags>();
    auto* watch_cmd = app.add_subcommand(
        "watch",
        "ask for the count at an interval and log it as CSV (time,steps,count) until "
        "Ctrl-C");
    flags->line.add_to(*watch_cmd);
    // The lower bound keeps the pause from being zero, which would send queries back to back.
    watch_cmd->add_option("--interval", flags->interval_s, "seconds between queries")
        ->default_val(2)
        ->check(CLI::Range(0.1, 86400.0));
    // Negative counts are refused here, though watch_command would take them as no limit, like 0.
    watch_cmd->add_option("--count", flags->polls, "stop after this many queries (0: until Ctrl-C)")
        ->default_val(0)
        ->check(CLI::NonNegativeNumber);
    watch_cmd->add_option("--out", flags->out, "also write the CSV to this file");
    flags->files.add_to(*watch_cmd);
    watch_cmd->callback([flags, &result] {
        result = watch_command(flags->line.options(), milliseconds_of(flags->interval_s),
                               flags->polls, flags->out, flags->files.mode());
    });
}

}  // namespace

// Each subcommand's callback leaves its exit code in the same `result`, which must therefore live
// until the parse is over.
void add_line_commands(CLI::App& app, int& result) {
    add_send_command(app, result);
    add_query_command(app, result);
    add_clear_command(app, result);
    add_watch_command(app, result);
}

}  // namespace host
