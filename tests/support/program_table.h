// The program table and last_program as one list of values, to compare tables whole.
#pragma once

#include <vector>

#include "core/state.h"

inline std::vector<int> program_table_values() {
    std::vector<int> values;
    for (int slot = 0; slot < program_slots; ++slot) {
        values.push_back(program_crops[slot]);
        for (int line = 0; line < program_lines; ++line) {
            values.push_back(program_store[line][0][slot]);
            values.push_back(program_store[line][1][slot]);
        }
        values.push_back(program_feed_speed[slot]);
        values.push_back(program_low_feed_speed[slot]);
        values.push_back(program_clean_out_procedure[slot]);
    }
    values.push_back(last_program);
    return values;
}

// The program table as entering independent mode leaves it before the file is read; the
// steps are left as they are.
inline void reset_table() {
    for (int slot = 0; slot < program_slots; ++slot) {
        program_crops[slot] = -1;
        program_feed_speed[slot] = 0;
        program_low_feed_speed[slot] = 0;
        program_clean_out_procedure[slot] = '1';
    }
}
