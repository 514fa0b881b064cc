// The crop that the editing screens work on, as chosen on the crop list.
#pragma once

// False for -1 (a line without a crop chosen on the crop list) and for an entry emptied by
// deletion: there is then nothing to edit or delete.
bool has_current_crop();
// Tells the operator there was no crop to work on and waits for a key.
void show_no_crop_chosen();
