// Screen 2, the crop list: the operator picks the crop to work with. A page lists up to five
// crops in table order from the current one; each page avoids repeats only within itself, so
// with more than five crops the pages cycle through the table.
#include "console/keypad.h"
#include "console/scr4x40.h"
#include "core/dispatcher.h"
#include "core/screen_table.h"
#include "core/state.h"
#include "tables/crops.h"

namespace {

constexpr int no_crop = -1;
constexpr int page_lines = 5;
// Passes the way back to the list lives while crops are edited.
constexpr int editing_route_life = 10;

bool is_listable(int crop) {
    return crop >= 0 && crop < crop_slots && crop_names[crop][0] != 0;
}

// The crop the first page starts from: the current one, or the next one in the table.
int first_crop() {
    int crop = current_crop_number;
    if (!is_listable(crop)) {
        int nothing_listed[page_lines] = {no_crop, no_crop, no_crop, no_crop, no_crop};
        crop = find_next_crop(crop, nothing_listed);
    }
    return crop;
}

// "N  " and the name as its full field of 10 characters: 13 columns a line.
void print_line(int line, int crop) {
    d.print(static_cast<char>('0' + line));
    d.print("  ");
    for (int namepos = 0; namepos < crop_name_length; ++namepos) d.print(crop_names[crop][namepos]);
}

void list_crop(int line, int crop, int* crops_displayed) {
    if (crop == no_crop) return;
    print_line(line, crop);
    crops_displayed[line - 1] = crop;
}

// Draws the page that starts with `crop` (line 1 empty when it is no_crop) and returns the crop
// the next page starts with.
int draw_page(int crop, int* crops_displayed) {
    d.clear();
    for (int line = 0; line < page_lines; ++line) crops_displayed[line] = no_crop;
    d.print("Select crop");
    d.rc(2, 1);
    list_crop(1, crop, crops_displayed);
    for (int line = 2; line <= page_lines; ++line) {
        if (line == 4) d.rc(3, 1);
        crop = find_next_crop(crop, crops_displayed);
        list_crop(line, crop, crops_displayed);
    }
    crop = find_next_crop(crop, crops_displayed);
    d.print("6  more crops");
    d.rc(4, 1);
    d.print("7  add, edit, or delete crop");
    return crop;
}

}  // namespace

void s2() {
    int crops_displayed[page_lines];
    int crop = first_crop();
    for (;;) {
        crop = draw_page(crop, crops_displayed);
        next_screen = screen::crop_check;
        selection = kp.wait_char();
        if (selection >= '1' && selection <= '5') {
            current_crop_number = crops_displayed[selection - '1'];
        } else if (selection == '7') {
            next_screen = screen::crop_editing;
            wait(screen::crop_list, editing_route_life);
            return;
        } else if (selection == 'e') {
            next_screen = screen::start_menu;
        }
        // A line without a crop chose none: the list comes back.
        if (current_crop_number == no_crop) next_screen = screen::crop_list;
        if (selection != '6') return;
    }
}
