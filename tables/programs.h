// The program table, its file "f:programs" and the operations the screens use on it.
#pragma once

void load_program_array();
void save_program_array();
int first_empty_program();
void delete_program(int slot);
void change_program_crop_numbers(int oldnum, int newnum);
void set_program_variables();
void generate_program_id(int program_number);

// A slot of the table (0 to 49): the -1 of a full table is none.
bool is_program_slot(int slot);
// The slot holds a program of `crop`. No slot is listed for a crop outside the table, so a
// current crop of -1 lists nothing, not the deleted slots.
bool is_listed_for_crop(int slot, int crop);
// The message of a full table; waits for any key.
void show_too_many_programs();
