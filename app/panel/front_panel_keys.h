// What a key typed on the PC does on the front panel: press a key of the machine's keypad, or
// work the machine around the controller. Terminal key codes are translated to PcKey first,
// so this table knows nothing of the terminal library.
#pragma once

#include <string_view>

namespace app {

enum class PcKey : int {
    escape = 0x1B,
    enter = '\n',
    backspace = 0x7F,
    f10 = 0x110,  // above every character code
};

struct PanelAction {
    enum class Kind {
        none,
        keypad,           // press the keypad key `keypad_key` (a character of the key map)
        toggle_slide,     // lift the end valve's slide, or lower it when lifted
        load_seeds,       // pour `seeds` into the hopper
        toggle_remote,    // flip the remote-select switch
        toggle_operator,  // set the simulated operator to work, or take it off
        power_cycle,
        quit,
    };
    Kind kind = Kind::none;
    char keypad_key = 0;
    long seeds = 0;
    bool operator==(const PanelAction&) const = default;
};

// The seed lots the load keys pour.
constexpr long small_seed_lot = 1000;
constexpr long large_seed_lot = 10000;

// `key` is a character code or a PcKey value.
PanelAction panel_action(int key);

// The legend lines, as the panel shows them.
std::string_view keypad_legend_line(int row);  // rows 0-3: the keypad as laid out on the machine
std::string_view pc_keys_legend();
std::string_view machine_keys_legend();

}  // namespace app
