// Screen 61: adds a crop. The name is typed by row and column; the new crop's settings follow
// on screens 62 to 64.
#include <cstring>
#include <string_view>

#include "console/page.h"
#include "console/string_enter.h"
#include "core/screen_table.h"
#include "core/state.h"
#include "tables/crops.h"
#include "tables/programs.h"

namespace {

constexpr int no_place = -1;

// A place for a new crop holds nothing but blanks and zero characters, as an entry freed by
// deletion (all zero) does.
bool is_free_place(int crop) {
    for (char c : crop_names[crop]) {
        if (c != ' ' && c != 0) return false;
    }
    return true;
}

int find_free_place() {
    for (int crop = 0; crop < crop_slots; ++crop) {
        if (is_free_place(crop)) return crop;
    }
    return no_place;
}

// A name ends at its zero character or after ten characters. The blank that name entry puts
// after the letters is not part of it: a nine-letter name keeps that blank in memory but
// comes back from the crops file without it, and must still be known as the same crop.
std::string_view name_of(const char* field) {
    std::size_t length = 0;
    while (length < crop_name_length && field[length] != 0) ++length;
    while (length > 0 && field[length - 1] == ' ') --length;
    return {field, length};
}

bool is_entered_already(const char* name) {
    for (int crop = 0; crop < crop_slots; ++crop) {
        if (crop_names[crop][0] != 0 && name_of(name) == name_of(crop_names[crop])) return true;
    }
    return false;
}

void show_table_full() {
    show_message("Too many crops.", "You will have to delete one if you",
                 "want to add.  Press any key.");
}

void show_duplicate() {
    show_message("This crop is already entered.", "Press any key to continue.");
}

}  // namespace

void s61() {
    next_screen = screen::crop_editing;
    const int place = find_free_place();
    if (place == no_place) {
        show_table_full();
        return;
    }
    char name[crop_name_length];
    // A name without letters would look like a free place and be taken over by the next crop
    // added, with its programs: it is no crop.
    if (string_enter("Enter crop name", name) <= 0) return;
    if (is_entered_already(name)) {
        show_duplicate();
        return;
    }
    // The settings already in the place stay: the defaults for a place never used or freed.
    std::memcpy(crop_names[place], name, crop_name_length);
    current_crop_number = place;
    current_program_number = first_empty_program();
    save_crop_info();
    next_screen = screen::crop_valve_delay;
}
