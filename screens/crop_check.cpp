// Screens 4, 10 and 11: the crop's gate and sensitivity settings are shown so that the operator
// sets them on the machine, or changes them. Where the route goes after "1 - OK" was planned by
// the start menu through the deferred-screen queue.
#include "console/keypad.h"
#include "console/scr4x40.h"
#include "core/dispatcher.h"
#include "core/screen_table.h"
#include "core/state.h"
#include "screens/crop_choice.h"
#include "tables/crops.h"

namespace {

// Passes the way back here lives while the new gate and sensitivity are entered.
constexpr int settings_route_life = 5;

// Reads a new value for one setting of the current crop; the file is written unless the entry
// was escaped, which leaves the offered value.
bool enter_setting(const char* prompt, int& setting) {
    d.clear();
    d.rc(1, 1);
    d.print(prompt);
    print_crop_name(current_crop_number);
    d.rc(2, 1);
    setting = kp.int_enter(setting, &d);
    if (escape_flag == 'E') return false;
    save_crop_info();
    return true;
}

}  // namespace

void s4() {
    if (!has_current_crop()) {
        next_screen = screen::crop_list;
        return;
    }
    d.clear();
    d.rc(1, 1);
    d.print("Set gate at ");
    d.print(gate_settings[current_crop_number]);
    d.rc(2, 1);
    d.print("Set sensitivity at ");
    d.print(sens_settings[current_crop_number]);
    d.rc(3, 1);
    d.print("1 - OK");
    d.rc(4, 1);
    d.print("2 - edit gate or sensitivity settings");
    selection = kp.wait_char();
    switch (selection) {
        case '1':
            next_screen = screen::deferred;
            break;
        case '2':
            wait(screen::crop_check, settings_route_life);
            next_screen = screen::new_gate;
            break;
        case 'e':
            next_screen = screen::crop_list;
            break;
        default:
            next_screen = screen::crop_check;
            break;
    }
}

void s10() {
    if (!has_current_crop()) {
        next_screen = screen::crop_list;
        return;
    }
    const bool entered =
        enter_setting("Enter new gate setting for ", gate_settings[current_crop_number]);
    next_screen = entered ? screen::new_sensitivity : screen::deferred;
}

void s11() {
    if (!has_current_crop()) {
        next_screen = screen::crop_list;
        return;
    }
    enter_setting("Enter new sensitivity setting for ", sens_settings[current_crop_number]);
    next_screen = screen::deferred;
}
