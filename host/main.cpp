// seedhost: the PC side of the seed counter's serial link. Its commands, in the order --help
// lists them; each sets up its own options and runs as its own callback.
#include <CLI/CLI.hpp>
#include <csignal>
#include <iostream>

#include "host/cli/help_format.h"
#include "host/cli/subcommands.h"
#include "host/run/exit_code.h"
#include "host/run/version.h"
#include "host/serve/serve_command.h"

namespace {

CLI::App* find_command(CLI::App& parent, const std::string& name) {
    for (CLI::App* command : parent.get_subcommands({}))
        if (command->get_name() == name) return command;
    return nullptr;
}

// The command the arguments name (brapi push as push), or null.
CLI::App* named_command(CLI::App& app, int argc, char** argv, int& first_argument) {
    CLI::App* command = nullptr;
    for (first_argument = 1; first_argument < argc; ++first_argument) {
        CLI::App* sub = find_command(command ? *command : app, argv[first_argument]);
        if (!sub) break;
        command = sub;
    }
    return command;
}

// An unknown command or option is named as such, before any other complaint (a required
// option missing because its name was mistyped). Empty, or the complaint.
std::string unknown_argument(CLI::App& app, int argc, char** argv) {
    if (argc < 2) return "";
    const std::string first = argv[1];
    int at = 1;
    CLI::App* command = named_command(app, argc, argv, at);
    if (!command) {
        if (first.starts_with("-")) return "";
        return "unknown command \"" + first + "\": seedhost help lists the commands";
    }
    for (; at < argc; ++at) {
        const std::string arg = argv[at];
        if (arg == "--") break;
        if (arg.size() < 2 || arg[0] != '-' || (arg[1] >= '0' && arg[1] <= '9')) continue;
        const std::string name = arg.substr(0, arg.find('='));
        if (name.starts_with("--") ? !command->get_option_no_throw(name)
                                   : !command->get_option_no_throw(name.substr(0, 2)))
            return "unknown option " + name + " for seedhost " + command->get_name() +
                   ": seedhost help " + command->get_name() + " lists its options";
    }
    return "";
}

void add_help_command(CLI::App& app, int& result) {
    auto names = std::make_shared<std::vector<std::string>>();
    auto* help = app.add_subcommand("help", "show the help of seedhost or of one command");
    help->add_option("command", *names, "the command, as in labels or brapi push");
    help->callback([&app, names, &result] {
        CLI::App* command = &app;
        std::string prefix;
        for (const std::string& name : *names) {
            prefix += (prefix.empty() ? "" : " ") + command->get_name();
            command = find_command(*command, name);
            if (!command) {
                std::cerr << "seedhost: no command \"" << name << "\": seedhost help lists them\n";
                result = host::exit_code::bad_use;
                return;
            }
        }
        // Straight from the formatter: the app's own help() would show the help command's.
        const std::string name = (prefix.empty() ? "" : prefix + " ") + command->get_name();
        std::cout << command->get_formatter()->make_help(command, name, CLI::AppFormatMode::Normal);
        result = host::exit_code::done;
    });
}

}  // namespace

int main(int argc, char** argv) {
    using namespace host;
    // A file grown past its size limit is a failed write seedhost says and ends the run on,
    // not a signal that kills it with a row half written.
    std::signal(SIGXFSZ, SIG_IGN);
    CLI::App app{
        "seedhost: the PC side of the seed counter. Runs batch lists in remote mode with "
        "a record of every packet tied to its seed lot, asks the machine for its count "
        "in independent mode, and reports recorded runs.",
        "seedhost"};
    app.formatter(std::make_shared<HelpFormatter>());
    app.set_version_flag("--version", std::string("seedhost ") + seedhost_version);
    app.require_subcommand(1);

    int result = exit_code::done;
    add_run_command(app, result);
    add_line_commands(app, result);
    add_report_command(app, result);
    add_ledger_commands(app, result);
    add_export_commands(app, result);
    add_brapi_command(app, result);
    add_log_command(app, result);
    add_tsw_command(app, result);
    add_weight_commands(app, result);
    add_ledger_transfer_commands(app, result);
    add_serve_command(app, result);
    add_help_command(app, result);
    set_exit_code_footers(app);

    if (const std::string unknown = unknown_argument(app, argc, argv); !unknown.empty()) {
        std::cerr << "seedhost: " << unknown << "\n";
        return exit_code::bad_use;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int code = app.exit(error);
        return code == 0 ? exit_code::done : exit_code::bad_use;
    }
    return result;
}
