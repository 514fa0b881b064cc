// seedcounter: the controller program on its simulated machine, with a front panel in the
// terminal, or headless running a scenario.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "app/runtime/data_folder.h"
#include "app/runtime/demo.h"
#include "app/panel/front_panel.h"
#include "app/scenario/scenario.h"
#include "sim/drive.h"

namespace {

const char* const usage =
    "usage: seedcounter [options]\n"
    "\n"
    "Runs the seed counter's control program on a simulated machine, with its front panel in\n"
    "this terminal.\n"
    "\n"
    "options:\n"
    "  --data-dir DIR    drive F, where \"crops\" and \"programs\" live (default: "
    "$SEEDCOUNTER_DATA,\n"
    "                    else $XDG_DATA_HOME/seedcounter, else ~/.local/share/seedcounter)\n"
    "  --demo            start on a fresh data folder holding a few crops and stored programs\n"
    "  --speed X         run the machine X times as fast as the wall clock (default 1)\n"
    "  --serial LINE     the serial line to the PC: a pseudo-terminal when not given,\n"
    "                    /dev/ttyX for a real line (9600 7O1), tcp:PORT for TCP on 127.0.0.1,\n"
    "                    tcp:HOST:PORT on another address (said when other computers can\n"
    "                    reach it)\n"
    "  --operator MODE   auto: the simulated operator takes the packets out and places the\n"
    "                    dump container, from power-on (also for --script); off (default):\n"
    "                    the slide is yours (key o switches the operator on the panel)\n"
    "  --script FILE     run a scenario headless in fast time, print its transcript and exit\n"
    "                    (0 all held, 1 a command failed, 2 the scenario cannot be read);\n"
    "                    with --demo it starts on the demonstration files\n"
    "  --no-idle-skip    run every turn of the program's idle polling instead of skipping\n"
    "                    past it (slower; what the program does is the same)\n"
    "  --help            this text\n";

int refuse(const std::string& why) {
    std::cerr << "seedcounter: " << why << "\n";
    return 2;
}

int bad_usage(const std::string& why) {
    std::cerr << "seedcounter: " << why << " (seedcounter --help lists the options)\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    app::FrontPanelOptions panel;
    std::string script;
    bool demo = false;
    bool data_dir_given = false;
    bool speed_given = false;
    bool idle_skip = true;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--help" || arg == "-h") {
            std::cout << usage << "\n" << app::scenario::reference_text();
            return 0;
        } else if (arg == "--demo") {
            demo = true;
        } else if (arg == "--no-idle-skip") {
            idle_skip = false;
        } else if (arg == "--data-dir") {
            const char* dir = value();
            if (!dir) return bad_usage("--data-dir needs a folder");
            panel.data_folder = dir;
            data_dir_given = true;
        } else if (arg == "--speed") {
            const char* text = value();
            char* end = nullptr;
            double speed = text ? std::strtod(text, &end) : 0;
            if (!text || *end != 0 || !(speed > 0) || speed > 1000)
                return bad_usage("--speed needs a factor above 0 and at most 1000");
            panel.speed = speed;
            speed_given = true;
        } else if (arg == "--serial") {
            const char* line = value();
            if (!line) return bad_usage("--serial needs /dev/ttyX or tcp:PORT");
            panel.serial = line;
        } else if (arg == "--operator") {
            const char* mode = value();
            if (!mode || (std::strcmp(mode, "auto") != 0 && std::strcmp(mode, "off") != 0))
                return bad_usage("--operator needs auto or off");
            panel.operator_auto = std::strcmp(mode, "auto") == 0;
        } else if (arg == "--script") {
            const char* file = value();
            if (!file) return bad_usage("--script needs a scenario file");
            script = file;
        } else {
            return bad_usage("unknown option " + std::string(arg));
        }
    }

    if (!script.empty()) {
        if (speed_given)
            return refuse(
                "--speed makes no sense with --script: a scenario runs in simulated "
                "time, as fast as it can");
        if (!panel.serial.empty())
            return refuse(
                "--serial makes no sense with --script: the scenario's host commands "
                "are its PC");
        app::ScenarioOptions options;
        if (data_dir_given) options.data_folder = panel.data_folder;
        options.demo = demo;
        options.operator_auto = panel.operator_auto;
        options.idle_skip = idle_skip;
        // A scenario cut short by ^C still takes its temporary drive F with it.
        app::RemoveTemporaryFoldersOnSignal cleanup;
        return app::run_scenario_file(script, std::cout, std::cerr, options);
    }
    std::optional<app::TemporaryFolder> demo_folder;
    if (demo && !data_dir_given) {
        demo_folder.emplace("seedcounter-demo");
        panel.data_folder = demo_folder->path();
        if (panel.data_folder.empty())
            return refuse("cannot make a folder for the demonstration data");
    }
    if (panel.data_folder.empty()) panel.data_folder = sim::default_data_folder();
    std::string error;
    auto drive = app::DataFolder::open(panel.data_folder, error);
    if (drive && demo && !app::copy_demo_files(panel.data_folder, error)) drive.reset();
    if (!drive) return refuse(error);
    panel.drive_warning = drive->warning();
    panel.idle_skip = idle_skip;
    return app::run_front_panel(panel);
}
