// The program table, its file "f:programs" and the operations the screens use on it.
#pragma once

void load_program_array();
void save_program_array();
int first_empty_program();
void delete_program(int slot);
void change_program_crop_numbers(int oldnum, int newnum);
void set_program_variables();
void generate_program_id(int program_number);
