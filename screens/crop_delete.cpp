// Screen 65: deletes the current crop with its stored programs. The crops after it move one
// place down and their programs follow them.
#include "console/keypad.h"
#include "console/scr4x40.h"
#include "core/screen_table.h"
#include "core/state.h"
#include "screens/crop_choice.h"
#include "tables/crops.h"
#include "tables/programs.h"

namespace {

void draw_question(int crop) {
    d.clear();
    d.print("Are you sure you want to delete");
    d.rc(2, 1);
    d.print("the crop ");
    print_crop_name(crop);
    d.print("?  (Any programs");
    d.rc(3, 1);
    d.print("for this crop will also be deleted.)");
    d.rc(4, 1);
    d.print("1 - delete   2 - do not delete");
}

void copy_crop(int from, int to) {
    for (int i = 0; i < crop_name_length; ++i) crop_names[to][i] = crop_names[from][i];
    valve_delays[to] = valve_delays[from];
    sens_settings[to] = sens_settings[from];
    gate_settings[to] = gate_settings[from];
}

void delete_crop(int crop) {
    for (int slot = 0; slot < program_slots; ++slot) {
        if (program_crops[slot] == crop) delete_program(slot);
    }
    for (int k = crop; k < crop_slots - 1; ++k) {
        copy_crop(k + 1, k);
        change_program_crop_numbers(k + 1, k);
    }
    set_crop_defaults(crop_slots - 1);
}

}  // namespace

void s65() {
    next_screen = screen::crop_editing;
    if (!has_current_crop()) {
        show_no_crop_chosen();
        return;
    }
    draw_question(current_crop_number);
    selection = kp.wait_char();
    if (selection == '1') delete_crop(current_crop_number);
    // Both files are written and the current crop moves down whatever the answer.
    save_crop_info();
    save_program_array();
    if (current_crop_number > 0) --current_crop_number;
}
