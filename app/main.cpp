// seedcounter: the controller program on its simulated machine, with a front panel in the
// terminal, or headless running a scenario.
#include <arpa/inet.h>

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "app/panel/front_panel.h"
#include "app/runtime/data_folder.h"
#include "app/runtime/demo.h"
#include "app/scenario/scenario.h"
#include "sim/drive.h"

namespace {

// The status that exit_codes promises for bad use. refuse and bad_usage both return it, so the
// number and the help text must change together.
constexpr int bad_use = 2;

const char* const description =
    "Runs the seed counter's control program on a simulated machine, with its front\n"
    "panel in this terminal.";

const char* const exit_codes =
    "exit status: 0 done (with --script: every command held); 1 the serial line is\n"
    "there but cannot be opened as one, or the panel failed (with --script: a command\n"
    "failed); 2 bad use: an unknown option, an option without its value or with a bad\n"
    "one (a --serial that names no line), a data folder that cannot be used, a\n"
    "scenario that cannot be read; 128+N when signal N ended it.\n";

// What each option with a value needs, said when it has none or a bad one.
struct Need {
    const char* option;
    const char* need;
};
// Each `need` ends the sentence "OPTION needs ...", and needs_of finds it by the exact option
// name, dashes included. A limit named here is enforced elsewhere: the 1000 for --speed in
// speed_of, the two modes in check_values.
constexpr Need needs[] = {
    {"--data-dir", "a folder"},
    {"--speed", "a factor above 0 and at most 1000"},
    {"--serial", "/dev/ttyX or tcp:PORT"},
    {"--operator", "auto or off"},
    {"--script", "a scenario file"},
};

std::string needs_of(std::string_view option) {
    for (const Need& entry : needs)
        if (option == entry.option) return std::string(entry.option) + " needs " + entry.need;
    return std::string(option) + " is not understood";
}

// For a refusal after the options themselves have passed check_values: a combination that makes no
// sense, or a folder that cannot be used. It leaves out the pointer to --help that bad_usage adds.
int refuse(const std::string& why) {
    std::cerr << "seedcounter: " << why << "\n";
    return bad_use;
}

int bad_usage(const std::string& why) {
    std::cerr << "seedcounter: " << why << " (seedcounter --help lists the options)\n";
    return bad_use;
}

// The parser's own complaint in the program's words: "--speed: 1 required TEXT missing" is
// "--speed needs a factor ...".
std::string said_of(const CLI::ParseError& error) {
    const std::string said = error.what();
    const std::size_t colon = said.find(':');
    // Only a message that opens with an option's name and a colon is reworded through needs_of;
    // any other complaint of the parser passes through as it is.
    if (said.starts_with("--") && colon != std::string::npos)
        return needs_of(said.substr(0, colon));
    return said;
}

std::optional<double> speed_of(const std::string& text) {
    char* end = nullptr;
    const double speed = std::strtod(text.c_str(), &end);
    // The whole text must be a number: "2x" stops at the x and is refused. Written as !(speed >
    // 0), the test also turns away "nan", which compares false with everything; "inf" falls to the
    // upper limit.
    if (text.empty() || *end != 0 || !(speed > 0) || speed > 1000) return std::nullopt;
    return speed;
}

// True for a whole decimal number from 0 to 65535. from_chars takes no leading blank or plus sign,
// stops at the first character that is no digit ("80x" fails on `end`) and reports a number too
// big for int through `failed`.
bool is_port(std::string_view text) {
    int port = -1;
    auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), port);
    return failed == std::errc() && end == text.data() + text.size() && port >= 0 && port <= 65535;
}

// Why a --serial value names no line ("" when it names one): a TCP address must be one, a
// device must be there. One that is there but cannot be opened as a line is said later (1).
std::string serial_fault(const std::string& line, const std::string& option = "--serial") {
    constexpr std::string_view tcp = "tcp:";
    // No value is no fault: an empty --serial stands for a pseudo-terminal and an empty --balance
    // for no line at all.
    if (line.empty()) return {};
    if (line.starts_with(tcp)) {
        const std::string where = line.substr(tcp.size());
        const std::size_t colon = where.rfind(':');
        in_addr address{};
        // inet_pton takes only a dotted IPv4 address, so a host name such as "localhost" is
        // refused, and so is the empty host of "tcp::5000". `address` is needed for the call alone
        // and is not used afterwards.
        const bool host_ok = colon == std::string::npos ||
                             inet_pton(AF_INET, where.substr(0, colon).c_str(), &address) == 1;
        const bool port_ok = is_port(colon == std::string::npos ? where : where.substr(colon + 1));
        if (host_ok && port_ok) return {};
        return option + " " + line +
               " is no TCP address (tcp:PORT, or tcp:HOST:PORT with HOST as in 127.0.0.1)";
    }
    std::error_code failed;
    // With an error code given, exists() does not throw; a path that cannot be examined yields
    // false and is reported as no such line.
    if (!std::filesystem::exists(line, failed)) return option + " " + line + ": no such line";
    return {};
}

// The strings receive the raw command line text. check_values turns them into `panel`, which holds
// its defaults until then.
struct Options {
    app::FrontPanelOptions panel;
    std::string data_dir;
    std::string speed;
    std::string serial;
    std::string balance;
    // The default is a valid mode, so check_values can test the mode without asking whether the
    // option was given.
    std::string operator_mode = "off";
    std::string script;
    bool demo = false;
    bool no_idle_skip = false;
};

// Where the help puts an option's meaning, and how wide its lines are at most.
constexpr std::size_t meaning_column = 22;
constexpr std::size_t help_width = 80;

// A meaning broken into lines that fit beside the options' column.
std::string wrapped(std::string_view meaning) {
    std::string text, line;
    std::size_t start = 0;
    while (start < meaning.size()) {
        std::size_t end = meaning.find(' ', start);
        if (end == std::string_view::npos) end = meaning.size();
        const std::string_view word = meaning.substr(start, end - start);
        // The 1 is the blank before the word. With 22 columns taken of 80, a line holds at most 58
        // characters; a longer word is not split but gets a line of its own.
        if (!line.empty() && meaning_column + line.size() + 1 + word.size() > help_width) {
            text += line + "\n";  // the help's formatter indents what follows
            line.clear();
        }
        if (!line.empty()) line += ' ';
        line += word;
        start = end + 1;
    }
    return text + line;
}

// The parser keeps references to the fields of `options` and writes them during parse, so
// `options` must outlive that call.
void add_options(CLI::App& command, Options& options) {
    command.get_formatter()->column_width(meaning_column);
    // An option given twice takes its last value instead of being an error. New options copy these
    // defaults when they are added, so this has to come before the first add_option.
    command.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    command.set_help_flag("-h,--help", "this text");
    const struct {
        const char* name;
        std::string* value;
        const char* value_name;
        const char* meaning;
    } valued[] = {
        {"--data-dir", &options.data_dir, "DIR",
         "drive F, where \"crops\" and \"programs\" live (default: $SEEDCOUNTER_DATA, else "
         "$XDG_DATA_HOME/seedcounter, else ~/.local/share/seedcounter)"},
        {"--speed", &options.speed, "X",
         "run the machine X times as fast as the wall clock (default 1)"},
        {"--serial", &options.serial, "LINE",
         "the serial line to the PC: a pseudo-terminal when not given, /dev/ttyX for a real "
         "line (9600 7O1), tcp:PORT for TCP on 127.0.0.1, tcp:HOST:PORT on another address "
         "(said when other computers can reach it)"},
        {"--balance", &options.balance, "LINE",
         "the lab balance's own line: pty for a pseudo-terminal, /dev/ttyX, tcp:PORT or "
         "tcp:HOST:PORT (default: none; the balance still weighs what the operator puts on it)"},
        {"--operator", &options.operator_mode, "MODE",
         "auto: the simulated operator takes the packets out and places the dump container, "
         "from power-on (also for --script); off (default): the slide is yours (key o switches "
         "the operator on the panel)"},
        {"--script", &options.script, "FILE",
         "run a scenario headless in fast time, print its transcript and exit (0 all held, 1 a "
         "command failed, 2 the scenario cannot be read); with --demo it starts on the "
         "demonstration files"},
    };
    for (const auto& option : valued)
        command.add_option(option.name, *option.value, wrapped(option.meaning))
            ->type_name(option.value_name);
    command.add_flag("--demo", options.demo,
                     wrapped("start on a fresh data folder holding a few crops and stored "
                             "programs"));
    command.add_flag("--no-idle-skip", options.no_idle_skip,
                     wrapped("run every turn of the program's idle polling instead of skipping "
                             "past it (slower; what the program does is the same)"));
}

// The values given, checked: the first bad one, "" when all are good.
std::string check_values(const CLI::App& command, Options& options) {
    // count() tells an option not given from one given an empty value. Without --speed the text is
    // empty, which speed_of would refuse, and the panel keeps its default of 1.
    if (command.count("--speed")) {
        auto speed = speed_of(options.speed);
        if (!speed) return needs_of("--speed");
        options.panel.speed = *speed;
    }
    if (options.operator_mode != "auto" && options.operator_mode != "off")
        return needs_of("--operator");
    options.panel.operator_auto = options.operator_mode == "auto";
    if (command.count("--data-dir") && options.data_dir.empty()) return needs_of("--data-dir");
    if (command.count("--script") && options.script.empty()) return needs_of("--script");
    options.panel.serial = options.serial;
    options.panel.balance = options.balance;
    if (command.count("--balance") && options.balance.empty()) return needs_of("--balance");
    // "pty" is a word of this option, not a path, and would fail the check that a device exists.
    if (options.balance != "pty")
        if (auto fault = serial_fault(options.balance, "--balance"); !fault.empty()) return fault;
    options.panel.data_folder = options.data_dir;
    options.panel.idle_skip = !options.no_idle_skip;
    return serial_fault(options.serial);
}

int run_script(const CLI::App& command, const Options& options) {
    // The test is whether the option was given, not its value, so even --speed 1 is refused here.
    if (command.count("--speed"))
        return refuse(
            "--speed makes no sense with --script: a scenario runs in simulated "
            "time, as fast as it can");
    if (command.count("--balance"))
        return refuse(
            "--balance makes no sense with --script: the scenario's balance commands are "
            "the balance's PC");
    if (command.count("--serial"))
        return refuse(
            "--serial makes no sense with --script: the scenario's host commands "
            "are its PC");
    app::ScenarioOptions scenario;
    // Still empty when --data-dir was not given: unlike run_panel, this path puts no default
    // folder in its place.
    scenario.data_folder = options.panel.data_folder;
    scenario.demo = options.demo;
    scenario.operator_auto = options.panel.operator_auto;
    scenario.idle_skip = options.panel.idle_skip;
    // A scenario cut short by ^C still takes its temporary drive F with it.
    app::RemoveTemporaryFoldersOnSignal cleanup;
    // The result is computed before `cleanup` goes, so the signal handling covers the whole run.
    return app::run_scenario_file(options.script, std::cout, std::cerr, scenario);
}

int run_panel(const CLI::App& command, Options& options) {
    app::FrontPanelOptions& panel = options.panel;
    // Declared outside the `if` so that the folder lasts until the panel has ended; it is removed
    // when this function returns. It stays unset without --demo, and also when --data-dir names
    // the folder to use.
    std::optional<app::TemporaryFolder> demo_folder;
    if (options.demo && !command.count("--data-dir")) {
        // Built in place, since a TemporaryFolder cannot be copied.
        demo_folder.emplace("seedcounter-demo");
        panel.data_folder = demo_folder->path();
        if (panel.data_folder.empty())
            return refuse("cannot make a folder for the demonstration data");
    }
    // Reached with an empty folder only when neither --data-dir nor a demonstration folder has
    // supplied one.
    if (panel.data_folder.empty()) panel.data_folder = sim::default_data_folder();
    std::string error;
    // `drive` is declared after `demo_folder` and so is destroyed before it, while the folder is
    // still there. Both outlive run_front_panel.
    auto drive = app::open_drive(panel.data_folder, demo_folder ? &*demo_folder : nullptr,
                                 options.demo, error);
    if (!drive) return refuse(error);
    panel.drive_warning = drive->warning();
    return app::run_front_panel(panel);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App command{description, "seedcounter"};
    command.footer(std::string("\n") + exit_codes + "\n" + app::scenario::reference_text());
    // Anything else is said in the program's own words below.
    command.allow_extras();
    Options options;
    add_options(command, options);
    try {
        command.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << command.help();
        return 0;
    } catch (const CLI::ParseError& error) {
        return bad_usage(said_of(error));
    }
    if (!command.remaining().empty()) return bad_usage("unknown option " + command.remaining()[0]);
    if (std::string fault = check_values(command, options); !fault.empty()) return bad_usage(fault);
    // The values are checked and options.panel is filled by now. The status of whichever run is
    // chosen becomes the program's own.
    return command.count("--script") ? run_script(command, options) : run_panel(command, options);
}
