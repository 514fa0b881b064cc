/*
 * Turns one key code into the action it stands for and supplies the legend texts. panel_action
 * only describes an action and changes nothing; the caller carries it out. The legends are written
 * by hand, so a changed key must be changed there too.
 */
#include "app/panel/front_panel_keys.h"

#include <array>

namespace app {

namespace {

PanelAction keypad(char key) {
    return {PanelAction::Kind::keypad, key, 0};
}
PanelAction machine(PanelAction::Kind kind, long seeds = 0) {
    return {kind, 0, seeds};
}

}  // namespace

PanelAction panel_action(int key) {
    using Kind = PanelAction::Kind;
    // Digits go through unchanged as their own keypad character.
    if (key >= '0' && key <= '9') return keypad(static_cast<char>(key));
    switch (key) {
        case static_cast<int>(PcKey::escape):
        case 'e':
            return keypad('e');
        case static_cast<int>(PcKey::enter):
        // Enter may come as '\n' (PcKey::enter) or '\r', and likewise backspace as 0x7F or '\b';
        // both spellings are taken.
        case '\r':
        case 'n':
            return keypad('n');
        case static_cast<int>(PcKey::backspace):
        case '\b':
        case 'b':
            return keypad('b');
        case '*':
        case 'h':
        case ' ':
            return keypad(static_cast<char>(key));
        case 's':
            return machine(Kind::toggle_slide);
        case 'l':
            return machine(Kind::load_seeds, small_seed_lot);
        case 'L':
            // Case matters: 'l' pours 1000 seeds, 'L' 10000. Other capitals are not folded, so 'Q'
            // does nothing.
            return machine(Kind::load_seeds, large_seed_lot);
        case 'r':
            return machine(Kind::toggle_remote);
        case 'o':
            return machine(Kind::toggle_operator);
        case 'p':
            return machine(Kind::power_cycle);
        case 'q':
        case static_cast<int>(PcKey::f10):
            return machine(Kind::quit);
        default:
            // The default action has kind `none`, so an unknown code, -1 included, is harmless.
            return {};
    }
}

std::string_view keypad_legend_line(int row) {
    // The keypad's 16 keys in the order of their key numbers, four to a row.
    static constexpr std::array<std::string_view, 4> rows{
        "[7] [8] [9] [E]",
        "[4] [5] [6] [b]",
        "[1] [2] [3] [h]",
        "[0] [ ] [*] [n]",
    };
    // A row outside 0-3 gives an empty text instead of reading past the array.
    return row >= 0 && row < 4 ? rows[row] : std::string_view{};
}

std::string_view pc_keys_legend() {
    return "keypad: 0-9  Esc=E  Enter=n  Backspace=b  *  h  space";
}

std::string_view machine_keys_legend() {
    return "s slide  l/L load 1000/10000  o operator  r remote  p power cycle  q/F10 quit";
}

}  // namespace app
