// Screen 25: the working program is complete. A program that is stored unchanged runs at once;
// otherwise the operator saves it first, runs it unsaved, or adjusts the first seed lot's count.
#include "console/keypad.h"
#include "console/page.h"
#include "core/dispatcher.h"
#include "core/screen_table.h"
#include "core/state.h"

namespace {
// Passes the way to the run lives while the program is saved under its identifier.
constexpr int save_route_life = 5;
}  // namespace

void s25() {
    if (saved_flag == 'Y') {
        next_screen = screen::batch_run;
        return;
    }
    draw_page("Program ready to save", "1 - Save program now",
              "2 - Run program. (You can save later)", "3 - Adjust count on first seed lot");
    selection = kp.wait_char();
    switch (selection) {
        case '1':
            wait(screen::batch_run, save_route_life);
            next_screen = screen::save_identifier;
            break;
        case '2':
            next_screen = screen::batch_run;
            break;
        case '3':
            next_screen = screen::count_percentage;
            break;
        case 'e':
            next_screen = screen::low_feed_speed;
            break;
        default:
            next_screen = screen::program_ready;
            break;
    }
}
