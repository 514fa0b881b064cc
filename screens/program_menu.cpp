// Screen 14, the program list menu: create a program or delete stored ones. A program created
// from here keeps the slot that current_program_number last held, so saving it may meet the
// overwrite question.
#include "console/keypad.h"
#include "console/page.h"
#include "core/dispatcher.h"
#include "core/screen_table.h"
#include "core/state.h"
#include "counting/batch_run.h"

namespace {
// Passes the way back to the first program question lives: the crop list and the check
// screen come first.
constexpr int new_program_route_life = 5;
}  // namespace

void s14() {
    draw_page("1 - Create program", "2 - Delete program", "3 - Done editing");
    selection = kp.wait_char();
    switch (selection) {
        case '1':
            // The new program's run starts at its first step, as from the start menu.
            mode = run_state::start;
            wait(screen::same_seeds_question, new_program_route_life);
            next_screen = screen::crop_list;
            break;
        case '2':
            next_screen = screen::delete_programs;
            break;
        case '3':
        case 'e':
            next_screen = screen::other_menu;
            break;
        default:
            next_screen = screen::program_list_editing;
            break;
    }
}
