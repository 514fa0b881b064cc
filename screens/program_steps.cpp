// Screens 15, 16, 19 and 28: the steps of the working program. Screen 15 asks whether every
// package gets the same number of seeds; a one-step program is then entered on screens 19 and
// 28, a program of several steps on screen 16's grid.
#include "console/keypad.h"
#include "console/page.h"
#include "console/scr4x40.h"
#include "core/dispatcher.h"
#include "core/screen_table.h"
#include "core/state.h"

namespace {

using program_column::packages;
using program_column::seeds;
constexpr int last_step = program_lines - 1;
// Screen 16 shows two steps, on rows 3 and 4.
constexpr int top_step_row = 3;
constexpr int bottom_step_row = 4;
constexpr int step_number_column = 6;
constexpr int field_columns[2] = {12, 24};
// The question waits out the crop list's pass and the check screen's; with a life of 3 it
// would lapse at the end of the check screen's pass, before "1 - OK" could take it.
constexpr int back_after_crop_choice = 4;

void clear_steps_after_first() {
    for (int line = 1; line < program_lines; ++line) {
        program[line][packages] = 0;
        program[line][seeds] = 0;
    }
}

// Where screen 16's entry stands: the step on row 3, the step being entered, its row and its
// field (packages or seeds).
struct grid_position {
    int first_on_view = 0;
    int step = 0;
    int row = top_step_row;
    int field = packages;
};

void draw_step(int row, int step) {
    d.rc(row, 1);
    d.print("step    :       pkgs,       seeds each");
    d.rc(row, step_number_column);
    d.print(step + 1);
    d.rc(row, field_columns[packages]);
    d.print(program[step][packages]);
    d.rc(row, field_columns[seeds]);
    d.print(program[step][seeds]);
}

// Moves on by one field after an entry, or back by one after an escape, scrolling the view
// when the entry would leave rows 3 and 4. Past step 30 the entry stays on step 30.
void move(grid_position& at, int by) {
    at.field += by;
    if (at.field > seeds) {
        at.field = packages;
        ++at.step;
        ++at.row;
    } else if (at.field < packages) {
        at.field = seeds;
        --at.step;
        --at.row;
    }
    if (at.row > bottom_step_row) {
        at.row = bottom_step_row;
        ++at.first_on_view;
    } else if (at.row < top_step_row) {
        at.row = top_step_row;
        --at.first_on_view;
    }
    if (at.step > last_step) {
        at.step = last_step;
        --at.first_on_view;
    }
}

}  // namespace

void s15() {
    draw_page("Are all packages to have same number", "of seeds?", "1 - yes    2 - no");
    selection = kp.wait_char();
    switch (selection) {
        case '1':
            next_screen = screen::packages_per_lot;
            break;
        case '2':
            next_screen = screen::fill_steps;
            break;
        case 'e':
            wait(screen::same_seeds_question, back_after_crop_choice);
            next_screen = screen::crop_list;
            break;
        default:
            next_screen = screen::same_seeds_question;
            break;
    }
}

void s19() {
    saved_flag = 'N';
    draw_page("Enter number of packages from each", "seed lot");
    d.rc(3, 1);
    program[0][packages] = kp.int_enter(program[0][packages], &d);
    if (escape_flag == 'E') {
        next_screen = screen::same_seeds_question;
    } else if (program[0][packages] == 0) {
        next_screen = screen::packages_per_lot;
    } else {
        clear_steps_after_first();
        next_screen = screen::seeds_per_package;
    }
}

void s28() {
    saved_flag = 'N';
    draw_page("Enter number of seeds in each package");
    d.rc(2, 1);
    program[0][seeds] = kp.int_enter(program[0][seeds], &d);
    if (escape_flag == 'E') {
        next_screen = screen::packages_per_lot;
    } else if (program[0][seeds] == 0) {
        next_screen = screen::seeds_per_package;
    } else {
        next_screen = screen::high_feed_speed;
    }
}

// The whole grid is one call: every entry starts on step 1's packages.
void s16() {
    draw_page("Fill in the blanks.  Enter - next space.", "esc. - go back. * - done. 0 - delete");
    grid_position at;
    for (;;) {
        draw_step(top_step_row, at.first_on_view);
        draw_step(bottom_step_row, at.first_on_view + 1);
        d.rc(at.row, field_columns[at.field]);
        int& value = program[at.step][at.field];
        value = kp.int_enter(value, &d);
        if (escape_flag == 'E') {
            escape_flag = 'N';
            move(at, -1);
        } else {
            move(at, +1);
        }
        if (escape_flag == '*') {
            saved_flag = 'N';
            next_screen = screen::high_feed_speed;
            return;
        }
        if (at.step < 0) {
            next_screen = screen::same_seeds_question;
            return;
        }
    }
}
