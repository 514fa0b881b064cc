// Whole pages of text on the operator display.
#pragma once

// Clears the display and prints each text at column 1 of its row, row 1 first; a row without
// a text stays blank.
void draw_page(const char* row1, const char* row2 = nullptr, const char* row3 = nullptr,
               const char* row4 = nullptr);

// A message page that the operator acknowledges with any key.
void show_message(const char* row1, const char* row2 = nullptr, const char* row3 = nullptr);
