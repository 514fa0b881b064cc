/*
 * Tests the crop number's range before its name, so -1 never indexes crop_names; the message is
 * separate.
 */
#include "screens/crop_choice.h"

#include "console/page.h"
#include "core/state.h"

bool has_current_crop() {
    return current_crop_number >= 0 && current_crop_number < crop_slots &&
           crop_names[current_crop_number][0] != 0;
}

void show_no_crop_chosen() {
    show_message("No crop chosen.", "Press any key.");
}
