// The crop table's file "f:crops" and the walk through the table for the crop list.
#pragma once

#include <istream>

// An empty entry: name all zero characters, valve delay 1, gate 5, sensitivity 5.
void set_crop_defaults(int crop);
void load_crop_array();
// Prints a crop's name at the cursor: up to its zero character, or all ten characters of a
// nine-letter name, which has none. Nothing for a number outside the table.
void print_crop_name(int crop);
void save_crop_info();
int find_next_crop(int this_crop, int* list_start);
// Skips the rest of the current line when characters are waiting in the stream.
std::istream& FLUSH(std::istream& stream);
