// Screens 13 and 50: running a stored program. Screen 13 offers the last program, screen 50
// the programs stored for the current crop, two at a time. A program chosen stands recalled in
// the working program; the check screen follows, then the batch run put aside here.
#include "console/keypad.h"
#include "console/page.h"
#include "console/scr4x40.h"
#include "core/dispatcher.h"
#include "core/screen_table.h"
#include "core/state.h"
#include "counting/batch_run.h"
#include "platform/platform.h"
#include "tables/crops.h"
#include "tables/programs.h"

namespace {

constexpr unsigned refusal_pause_ms = 1000;
constexpr int no_slot = -1;
// Passes the way to the run lives while the check screen (and perhaps the settings) is shown,
// and the way from the crop list to the crop's stored programs.
constexpr int run_route_life = 5;
constexpr int stored_program_route_life = 5;

// The run starts the program at its first step, whatever state an earlier run was left in (a
// pause, a manual packet) when the operator went back to the startup screen. The check screen
// comes first, then the batch run put aside here.
void run_recalled_program() {
    mode = run_state::start;
    wait(screen::batch_run, run_route_life);
    next_screen = screen::crop_check;
}

void use_program(int slot) {
    current_program_number = slot;
    set_program_variables();
    last_program = slot;
    // The write records last_program.
    save_program_array();
    run_recalled_program();
}

int programs_of_crop(int crop) {
    int found = 0;
    for (int slot = 0; slot < program_slots; ++slot) {
        if (is_listed_for_crop(slot, crop)) ++found;
    }
    return found;
}

// The first slot of the crop from `start` on, going round from slot 49 to slot 0.
int next_program_of_crop(int start, int crop) {
    for (int i = 0; i < program_slots; ++i) {
        const int slot = (start + i) % program_slots;
        if (is_listed_for_crop(slot, crop)) return slot;
    }
    return no_slot;
}

void print_crop_and_stop(int crop) {
    print_crop_name(crop);
    d.print(".");
}

void show_no_program(int crop) {
    d.clear();
    d.print("There are no saved programs for ");
    print_crop_and_stop(crop);
    d.rc(2, 1);
    d.print("Press any key to exit.");
    selection = kp.wait_char();
    next_screen = screen::start_menu;
}

// Esc leaves the slot in current_program_number.
void offer_one_program(int crop) {
    const int slot = next_program_of_crop(0, crop);
    current_program_number = slot;
    d.clear();
    d.print("There is one saved program for ");
    d.rc(2, 1);
    print_crop_and_stop(crop);
    d.rc(3, 1);
    d.print("It is ");
    generate_program_id(slot);
    d.rc(4, 1);
    d.print("1 - Use    ESC - Don't use ");
    if (wait_for_one_of("1e") == '1')
        use_program(slot);
    else
        next_screen = screen::start_menu;
}

void show_choice_line(int row, const char* key, int slot) {
    d.rc(row, 1);
    d.print("                                       ");
    d.rc(row, 1);
    d.print(key);
    generate_program_id(slot);
}

// Two programs a page; "3 More" searches on from the second, round the end of the table.
void offer_programs(int crop, int found) {
    d.clear();
    d.print(found);
    d.print(" saved programs for ");
    print_crop_and_stop(crop);
    int start = 0;
    for (;;) {
        const int first_prog = next_program_of_crop(start, crop);
        const int second_prog = next_program_of_crop(first_prog + 1, crop);
        show_choice_line(2, "1   ", first_prog);
        show_choice_line(3, "2   ", second_prog);
        if (found > 2) {
            d.rc(4, 1);
            d.print("3 More");
        }
        switch (wait_for_one_of("123e")) {
            case '1':
                use_program(first_prog);
                return;
            case '2':
                use_program(second_prog);
                return;
            case '3':
                start = second_prog + 1;
                break;
            default:
                next_screen = screen::start_menu;
                return;
        }
    }
}

}  // namespace

// The start menu has recalled the last program already. A slot without a crop (deleted, or
// never saved) is refused.
void s13() {
    const int slot = current_program_number;
    draw_page("Last program was");
    d.rc(2, 1);
    generate_program_id(slot);
    d.rc(3, 1);
    d.print("1-Use. 2-Select another program.");
    d.rc(4, 1);
    d.print("3-Startup screen");
    selection = kp.wait_char();
    switch (selection) {
        case '1':
            if (!is_program_slot(slot) || program_crops[slot] == -1) {
                d.rc(2, 1);
                d.print("No Saved Program !");
                dos::delay_ms(refusal_pause_ms);
                next_screen = screen::last_program;
            } else {
                run_recalled_program();
            }
            break;
        case '2':
            force(screen::crop_list, screen::stored_programs, stored_program_route_life);
            next_screen = screen::crop_list;
            break;
        case '3':
        case 'e':
            next_screen = screen::start_menu;
            break;
        default:
            next_screen = screen::last_program;
            break;
    }
}

// Entered through a forced transition after the crop list, whatever ended it: with no crop
// chosen (-1) there is no program to offer.
void s50() {
    const int crop = current_crop_number;
    const int found = programs_of_crop(crop);
    if (found == 0)
        show_no_program(crop);
    else if (found == 1)
        offer_one_program(crop);
    else
        offer_programs(crop, found);
}
