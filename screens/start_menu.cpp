// Screen 1, the start menu: every piece of work in independent mode begins here. The menu only
// plans the route (deferred screens and forced transitions); the crop list and the check screen
// that follow do not know where they lead.
#include "console/keypad.h"
#include "console/page.h"
#include "core/dispatcher.h"
#include "core/screen_table.h"
#include "core/state.h"
#include "counting/endcalc.h"
#include "tables/programs.h"

namespace {

constexpr int first_program_step = 10;
// Passes each route of the menu lives: the crop list, the check screen and perhaps the gate
// and sensitivity screens come first, after which an abandoned route lapses.
constexpr int totalize_route_life = 15;
constexpr int new_program_route_life = 10;
constexpr int stored_program_route_life = 5;

// Parameters of the single call to the predictor made when the last program is recalled.
constexpr long recall_limit = 20;
constexpr float recall_detect_time = 30.0f;

void draw_start_menu() {
    draw_page("What do you want to do? 1-Totalize count.", "2-New program for batch count.",
              "3-Run stored program. 4-Last program.", "5-Other. E-Exit");
}

// The gate of the crop in use; a crop number outside the table (none chosen) reads as gate 0
// rather than indexing past the table.
int current_gate() {
    if (current_crop_number < 0 || current_crop_number >= crop_slots) return 0;
    return gate_settings[current_crop_number];
}

void recall_last_program() {
    current_program_number = last_program;
    set_program_variables();
    save_program_array();
    ttec.approach_limit(recall_limit, recall_detect_time, feed_speed, count, current_gate());
    next_screen = screen::last_program;
}

}  // namespace

void s1() {
    draw_start_menu();
    selection = kp.wait_char();
    packet_count = 1;
    switch (selection) {
        case '1':
            next_screen = screen::crop_list;
            wait(screen::totalize_speed, totalize_route_life);
            break;
        case '2':
            // May be -1 when every slot is taken; program creation deals with that.
            current_program_number = first_empty_program();
            mode = first_program_step;
            next_screen = screen::crop_list;
            wait(screen::same_seeds_question, new_program_route_life);
            break;
        case '3':
            force(screen::crop_list, screen::stored_programs, stored_program_route_life);
            next_screen = screen::crop_list;
            break;
        case '4':
            recall_last_program();
            break;
        case '5':
            next_screen = screen::other_menu;
            break;
        case 'e':
            next_screen = screen::mode_menu;
            break;
        default:
            break;
    }
}
