// Screens 70 and 71: deleting stored programs. The operator chooses the crop, then steps
// through its programs, deleting or leaving each; the ones left are offered again until none
// is left or the operator is done.
#include "console/keypad.h"
#include "console/page.h"
#include "console/scr4x40.h"
#include "core/dispatcher.h"
#include "core/screen_table.h"
#include "core/state.h"
#include "tables/crops.h"
#include "tables/programs.h"

namespace {

// Passes the way from the crop list to the delete list lives.
constexpr int delete_route_life = 4;

enum class answer { deleted, left, done };

answer offer_for_deletion(int slot) {
    d.rc(2, 1);
    d.print("                         ");
    d.rc(2, 1);
    generate_program_id(slot);
    selection = kp.wait_char();
    switch (selection) {
        case '1':
            // Each deletion writes the file at once.
            delete_program(slot);
            return answer::deleted;
        case '3':
        case 'e':
            return answer::done;
        default:
            return answer::left;
    }
}

// One pass over the table; false when the operator is done.
bool delete_pass(int crop, int& programs_left) {
    programs_left = 0;
    for (int slot = 0; slot < program_slots; ++slot) {
        if (!is_listed_for_crop(slot, crop)) continue;
        const answer given = offer_for_deletion(slot);
        if (given == answer::done) return false;
        if (given == answer::left) ++programs_left;
    }
    return true;
}

void show_nothing_left(int crop) {
    d.clear();
    d.print("There are no programs for ");
    print_crop_name(crop);
    d.print(".");
    d.rc(2, 1);
    d.print("Press any key.");
    kp.wait_char();
}

}  // namespace

void s70() {
    draw_page("Delete programs from which crop?", "(1 - Select crop  2 - Cancel)");
    selection = kp.wait_char();
    switch (selection) {
        case '1':
            force(screen::crop_list, screen::program_delete_list, delete_route_life);
            next_screen = screen::crop_list;
            break;
        case '2':
        case 'e':
            next_screen = screen::program_list_editing;
            break;
        default:
            next_screen = screen::delete_programs;
            break;
    }
}

// Entered through a forced transition after the crop list: with no crop chosen (-1) nothing is
// listed, and the screen says there is nothing to delete.
void s71() {
    const int crop = current_crop_number;
    draw_page("Program identifier:", nullptr, "1 - delete   2 - leave  3 - done");
    int programs_left = 0;
    bool going_on = true;
    do {
        going_on = delete_pass(crop, programs_left);
    } while (going_on && programs_left > 0);
    if (going_on) show_nothing_left(crop);
    save_program_array();
    next_screen = screen::program_list_editing;
}
