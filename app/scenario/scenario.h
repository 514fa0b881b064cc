// Scenarios: a machine run headless in fast time from a script of commands and conditions,
// with a transcript of what happened at which simulated time.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace app {

struct ScenarioOptions {
    // Drive F; a fresh temporary folder, removed afterwards, when empty.
    std::filesystem::path data_folder;
    // Start on the demonstration crops and programs.
    bool demo = false;
    // The simulated operator at work from power-on, as after `operator auto`.
    bool operator_auto = false;
    // Skip the program's idle polling; the transcript is the same either way.
    bool idle_skip = true;
};

// Exit status: 0 when every command held, 1 at the first that failed, 2 for a script that
// cannot be read (or a fixture it names, or a drive F that cannot be used), said in one line
// on `errors`. A script's fixtures are found from its own folder; from the working folder for
// a script given as text.
int run_scenario_file(const std::filesystem::path& script, std::ostream& transcript,
                      std::ostream& errors, const ScenarioOptions& options = {});
int run_scenario_text(std::string_view script, std::ostream& transcript, std::ostream& errors,
                      const ScenarioOptions& options = {});

namespace scenario {

// Reads a script as the runner would before running it: true when it can be run, else false
// with the line and the reason in `error`. Nothing runs and no folder is touched.
bool check(std::string_view script, std::string& error);

// One line of the language's reference: how a command or condition is written, what it does.
struct Reference {
    std::string usage;
    std::string meaning;
};
// Drawn from the tables the runner reads scripts with, so that the README and --help cannot
// drift from what the runner accepts.
std::vector<Reference> command_reference();
std::vector<Reference> condition_reference();
// Both as the two Markdown tables of the README, and as plain text for --help.
std::string reference_markdown();
std::string reference_text();

}  // namespace scenario

}  // namespace app
