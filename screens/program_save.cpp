// Screens 40, 29 and 30: storing the working program in the program table and its file.
// Screen 40 saves under the program's identifier; screens 29 and 30 stand before the start menu
// and offer to save a program never saved, or one whose settings changed. Where a save leads
// was put aside by the screen that asked for it.
#include "console/keypad.h"
#include "console/page.h"
#include "console/scr4x40.h"
#include "core/dispatcher.h"
#include "core/screen_table.h"
#include "core/state.h"
#include "tables/crops.h"
#include "tables/programs.h"

namespace {

// Passes the way to the start menu lives while the program is saved under its identifier.
constexpr int save_route_life = 4;

using program_column::packages;
using program_column::seeds;

void print_working_step(int line) {
    d.print(program[line][packages]);
    d.print("-");
    d.print(program[line][seeds]);
}

// The identifier without the crop name, taken from the working program.
void print_working_identifier() {
    print_working_step(0);
    if (program[1][packages] == 0) return;
    d.print(", ");
    print_working_step(1);
    if (program[2][packages] != 0) d.print("...");
}

void draw_save_page() {
    d.clear();
    d.print("Program will be saved under ");
    print_crop_name(current_crop_number);
    d.print(".");
    d.rc(2, 1);
    d.print("Identifier is ");
    print_working_identifier();
    d.rc(3, 1);
    d.print("Press any key to continue");
    d.rc(4, 1);
    d.print("or esc to cancel.");
}

bool holds_program(int slot) {
    return program_store[0][packages][slot] != 0;
}

// Returns the key that answered: '1' overwrite, '2' record new, 'e' cancel.
char ask_overwrite(int slot) {
    d.clear();
    d.print("Do you wish to overwrite previous");
    d.rc(2, 1);
    d.print("program, which is");
    d.rc(3, 1);
    generate_program_id(slot);
    d.rc(4, 1);
    d.print("1-Overwrite   2-Record new program");
    return wait_for_one_of("12e");
}

void store_working_program(int slot) {
    for (int line = 0; line < program_lines; ++line) {
        program_store[line][packages][slot] = program[line][packages];
        program_store[line][seeds][slot] = program[line][seeds];
    }
    program_crops[slot] = current_crop_number;
    // Speeds changed during a run can have fractions; the table keeps whole numbers.
    program_feed_speed[slot] = static_cast<int>(feed_speed);
    program_low_feed_speed[slot] = static_cast<int>(low_feed_speed);
    program_clean_out_procedure[slot] = clean_out_procedure;
    last_program = slot;
    save_program_array();
}

// With a full table there is no slot to save into: nothing is stored and the program stays
// in hand on the program-ready screen.
void refuse_full_table(bool already_told) {
    if (!already_told) show_too_many_programs();
    next_screen = screen::program_ready;
}

void save_into_slot() {
    if (!is_program_slot(current_program_number)) {
        refuse_full_table(false);
        return;
    }
    if (holds_program(current_program_number)) {
        switch (ask_overwrite(current_program_number)) {
            case '2':
                current_program_number = first_empty_program();
                if (!is_program_slot(current_program_number)) {
                    refuse_full_table(true);
                    return;
                }
                break;
            case 'e':
                // The save page comes again.
                return;
            default:
                break;
        }
    }
    store_working_program(current_program_number);
    next_screen = screen::deferred;
}

// Screens 29 and 30 answer alike: '1' saves and the start menu follows the save, '2' goes there
// unsaved, Esc goes to the paused-run menu whichever screen came before.
void answer_save_question(int this_screen) {
    selection = kp.wait_char();
    switch (selection) {
        case '1':
            wait(screen::start_menu, save_route_life);
            next_screen = screen::save_identifier;
            break;
        case '2':
            next_screen = screen::start_menu;
            break;
        case 'e':
            next_screen = screen::counting_paused;
            break;
        default:
            next_screen = this_screen;
            break;
    }
}

}  // namespace

void s40() {
    draw_save_page();
    selection = kp.wait_char();
    if (selection == 'e') {
        next_screen = screen::program_ready;
        return;
    }
    save_into_slot();
}

void s29() {
    if (saved_flag == 'Y') {
        next_screen =
            program_settings_changed_flag == 'Y' ? screen::resave_settings : screen::start_menu;
        return;
    }
    draw_page("Do you wish to save this program?", "1  Yes   2  No");
    answer_save_question(screen::save_before_leaving);
}

void s30() {
    draw_page("You have changed some settings for this", "program.  Do you want to re-save it",
              "with the new settings?", "1 - yes    2 - no");
    answer_save_question(screen::resave_settings);
}
