// seedhost: the PC side of the seed counter's serial link. Its commands, in the order --help
// lists them; each sets up its own options and runs as its own callback.
#include <CLI/CLI.hpp>
#include <csignal>

#include "host/cli/subcommands.h"
#include "host/run/exit_code.h"
#include "host/run/version.h"
#include "host/serve/serve_command.h"

namespace {

const char* const exit_codes =
    "exit codes: 0 done; 1 the machine reported a problem or the run was stopped; 2 bad use;\n"
    "3 no connection (the line cannot be opened, or nothing answered within its time-out)";

}  // namespace

int main(int argc, char** argv) {
    using namespace host;
    // A file grown past its size limit is a failed write seedhost says and ends the run on,
    // not a signal that kills it with a row half written.
    std::signal(SIGXFSZ, SIG_IGN);
    CLI::App app{
        "seedhost: the PC side of the seed counter. Runs batch lists in remote mode with "
        "a record of every packet tied to its seed lot, asks the machine for its count "
        "in independent mode, and reports recorded runs."};
    app.footer(exit_codes);
    app.set_version_flag("--version", std::string("seedhost ") + seedhost_version);
    app.require_subcommand(1);

    int result = exit_code::done;
    add_run_command(app, result);
    add_line_commands(app, result);
    add_report_command(app, result);
    add_ledger_commands(app, result);
    add_export_commands(app, result);
    add_log_command(app, result);
    add_serve_command(app, result);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int code = app.exit(error);
        return code == 0 ? exit_code::done : exit_code::bad_use;
    }
    return result;
}
