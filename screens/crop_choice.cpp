#include "screens/crop_choice.h"

#include "core/state.h"

bool has_current_crop() {
    return current_crop_number >= 0 && current_crop_number < crop_slots &&
           crop_names[current_crop_number][0] != 0;
}

void show_no_crop_chosen() {
    d.clear();
    d.print("No crop chosen.");
    d.rc(2, 1);
    d.print("Press any key.");
    kp.wait_char();
}
