/*
 * Draws whole pages through the shared display object, and holds a message page until the shared
 * keypad delivers a key.
 */
#include "console/page.h"

#include "console/keypad.h"
#include "console/scr4x40.h"
#include "core/state.h"

void draw_page(const char* row1, const char* row2, const char* row3, const char* row4) {
    // The clear code leaves the cursor at row 1, column 1.
    d.clear();
    const char* rows[] = {row1, row2, row3, row4};
    for (int row = 1; row <= 4; ++row) {
        // A null text is skipped, so its row stays as the clear left it.
        if (!rows[row - 1]) continue;
        if (row > 1) d.rc(row, 1);
        d.print(rows[row - 1]);
    }
}

void show_message(const char* row1, const char* row2, const char* row3) {
    draw_page(row1, row2, row3);
    kp.wait_char();
}
