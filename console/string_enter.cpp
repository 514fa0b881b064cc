#include "console/string_enter.h"

#include "console/keypad.h"
#include "console/page.h"
#include "console/scr4x40.h"
#include "core/state.h"

namespace {

constexpr int field_length = 10;
// Nine characters and the blank that follows them fill the field.
constexpr int most_characters = 9;
constexpr int grid_columns = 9;
constexpr int name_row = 4;
// The grid, row after row; the display shows the blank at row 3, column 9 as "_".
constexpr char alphabet[27] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N',
                               'O', 'P', 'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z', ' '};

void draw_grid(const char* message) {
    draw_page(message, "Press row,column.   1ABCDEFGHI", "Eg. 23 = L          2JKLMNOPQR",
              "                    3STUVWXYZ_");
    d.rc(1, 22);
    d.print("123456789");
}

// The name being typed: how far it has got and which digit of a pair comes next.
struct name_entry {
    char* entry;
    char row_column_flag = 'R';
    int position_counter = 0;
    int row = 0;
};

// Forgets the last character, and a row digit typed after it.
void back_space(name_entry& name) {
    if (name.position_counter == 0) return;
    --name.position_counter;
    name.entry[name.position_counter] = ' ';
    d.rc(name_row, name.position_counter + 1);
    d.print(' ');
    d.rc(name_row, name.position_counter + 1);
    name.row_column_flag = 'R';
}

// A row digit 1-3, then a column digit 1-9; any other key is passed over.
void take_digit(name_entry& name, char key) {
    if (name.position_counter >= most_characters) return;
    const int digit = key - '0';
    if (name.row_column_flag == 'R') {
        if (digit < 1 || digit > 3) return;
        name.row = digit;
        name.row_column_flag = 'C';
        return;
    }
    if (digit < 1 || digit > grid_columns) return;
    const char character = alphabet[(name.row - 1) * grid_columns + (digit - 1)];
    name.entry[name.position_counter++] = character;
    d.print(character);
    name.row_column_flag = 'R';
}

// The name is followed by a blank and the terminator. With nine characters the terminator's
// place lies past the field; the field then ends in the blank after the ninth character.
int finish(name_entry& name) {
    if (name.position_counter + 1 < field_length) name.entry[name.position_counter + 1] = 0;
    return name.position_counter;
}

}  // namespace

int string_enter(const char* message, char* entry) {
    name_entry name{entry};
    draw_grid(message);
    d.rc(name_row, 1);
    for (int i = 0; i < field_length; ++i) entry[i] = ' ';
    for (;;) {
        selection = kp.wait_char();
        if (selection == 'e') return -1;
        if (selection == 'n') return finish(name);
        if (selection == 'b') {
            back_space(name);
        } else {
            take_digit(name, selection);
        }
    }
}
