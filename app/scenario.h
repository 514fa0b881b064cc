// Scenarios: a machine run headless in fast time from a script of commands and conditions,
// with a transcript of what happened at which simulated time.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>

namespace app {

struct ScenarioOptions {
    // Drive F; a fresh temporary folder, removed afterwards, when empty.
    std::filesystem::path data_folder;
};

// Exit status: 0 when every command held, 1 at the first that failed, 2 for a script that
// cannot be read.
int run_scenario_file(const std::filesystem::path& script, std::ostream& transcript,
                      const ScenarioOptions& options = {});
int run_scenario_text(std::string_view script, std::ostream& transcript,
                      const ScenarioOptions& options = {});

}  // namespace app
