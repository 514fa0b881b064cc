// Screen 60: the crop list editing menu. The crop to edit or delete is picked on the crop list,
// so both choices arm a forced transition from the list to their screen.
#include "console/keypad.h"
#include "console/page.h"
#include "core/dispatcher.h"
#include "core/screen_table.h"
#include "core/state.h"

namespace {

// The forced transition must outlast the pass that arms it and the crop list's own pass.
constexpr int force_passes = 3;

void draw_menu() {
    draw_page("1 Add a crop", "2 Delete a crop", "3 Edit valve delays, gate or ",
              "sensitivity settings  4 Done editing");
}

}  // namespace

void s60() {
    draw_menu();
    selection = kp.wait_char();
    switch (selection) {
        case '1':
            next_screen = screen::add_crop;
            break;
        case '2':
            force(screen::crop_list, screen::delete_crop, force_passes);
            next_screen = screen::crop_list;
            break;
        case '3':
            force(screen::crop_list, screen::crop_valve_delay, force_passes);
            next_screen = screen::crop_list;
            break;
        case '4':
        case 'e':
            next_screen = screen::deferred;
            break;
        default:
            next_screen = screen::crop_editing;
            break;
    }
}
