#include "tables/programs.h"

#include <string>

#include "console/page.h"
#include "console/scr4x40.h"
#include "core/state.h"
#include "platform/platform.h"
#include "tables/crops.h"
#include "tables/table_file.h"

namespace {

constexpr const char* programs_file = "f:programs";
constexpr int no_crop = -1;
using program_column::packages;
using program_column::seeds;

bool is_crop(int crop) {
    return crop >= 0 && crop < crop_slots;
}

// A slot's record: its line break, the crop and the 60 step values each with a blank after
// it, a blank, the two speeds each after a blank, and the clean-out character after a blank,
// every number as wide as it can be; then the trailer's line break and last program.
constexpr std::size_t longest_record =
    1 + (1 + 2 * program_lines) * (widest_number + 1) + 1 + 2 * (1 + widest_number) + 2;
constexpr std::size_t longest_programs_text = program_slots * longest_record + 1 + widest_number;

// A crop number from the file indexes the crop table later on; one that could not come from
// this program (damaged file) is taken as no crop.
void read_crop(table_file& file, int slot) {
    file.read_number(program_crops[slot]);
    if (program_crops[slot] != no_crop && !is_crop(program_crops[slot])) {
        program_crops[slot] = no_crop;
    }
}

void read_slot(table_file& file, int slot) {
    file.begin_entry();
    read_crop(file, slot);
    for (int line = 0; line < program_lines; ++line) {
        file.read_number(program_store[line][packages][slot]);
        file.read_number(program_store[line][seeds][slot]);
    }
    file.read_number(program_feed_speed[slot]);
    file.read_number(program_low_feed_speed[slot]);
    char procedure = program_clean_out_procedure[slot];
    file.read_character(procedure);
    program_clean_out_procedure[slot] = procedure;
}

void read_last_program(table_file& file) {
    file.begin_entry();
    file.read_number(last_program, true);
    if (!is_program_slot(last_program)) last_program = 0;
}

void write_slot(std::string& text, int slot) {
    text += '\n' + std::to_string(program_crops[slot]) + ' ';
    for (int line = 0; line < program_lines; ++line) {
        text += std::to_string(program_store[line][packages][slot]) + ' ';
        text += std::to_string(program_store[line][seeds][slot]) + ' ';
    }
    text += ' ' + std::to_string(program_feed_speed[slot]);
    text += ' ' + std::to_string(program_low_feed_speed[slot]);
    text += ' ';
    text += program_clean_out_procedure[slot];
}

bool is_empty_slot(int slot) {
    return program_store[0][packages][slot] == 0;
}

void print_step(int line, int slot) {
    d.print(", ");
    d.print(program_store[line][packages][slot]);
    d.print("-");
    d.print(program_store[line][seeds][slot]);
}

}  // namespace

void load_program_array() {
    table_file file(programs_file, longest_programs_text);
    // A file that cannot be read gives nothing: the table keeps its values.
    if (file.stream()) {
        for (int slot = 0; slot < program_slots; ++slot) read_slot(file, slot);
        read_last_program(file);
    }
    file.close();
}

void save_program_array() {
    std::string text;
    for (int slot = 0; slot < program_slots; ++slot) write_slot(text, slot);
    text += '\n' + std::to_string(last_program);
    dos::write_text_file(programs_file, text);
    saved_flag = 'Y';
    program_settings_changed_flag = 'N';
}

int first_empty_program() {
    for (int slot = 0; slot < program_slots; ++slot) {
        if (is_empty_slot(slot)) return slot;
    }
    show_too_many_programs();
    return -1;
}

// A slot outside the table (the -1 of a full table) is no slot: nothing is deleted or written.
void delete_program(int slot) {
    if (!is_program_slot(slot)) return;
    program_crops[slot] = no_crop;
    program_feed_speed[slot] = 0;
    program_low_feed_speed[slot] = 0;
    for (int line = 0; line < program_lines; ++line) {
        program_store[line][packages][slot] = 0;
        program_store[line][seeds][slot] = 0;
    }
    save_program_array();
}

void change_program_crop_numbers(int oldnum, int newnum) {
    for (int slot = 0; slot < program_slots; ++slot) {
        if (program_crops[slot] == oldnum) program_crops[slot] = newnum;
    }
}

// With a full table current_program_number can be -1; there is then no program to recall.
void set_program_variables() {
    const int slot = current_program_number;
    if (!is_program_slot(slot)) return;
    for (int line = 0; line < program_lines; ++line) {
        program[line][packages] = program_store[line][packages][slot];
        program[line][seeds] = program_store[line][seeds][slot];
    }
    feed_speed = static_cast<float>(program_feed_speed[slot]);
    low_feed_speed = static_cast<float>(program_low_feed_speed[slot]);
    saved_flag = 'Y';
    program_settings_changed_flag = 'N';
}

bool is_program_slot(int slot) {
    return slot >= 0 && slot < program_slots;
}

bool is_listed_for_crop(int slot, int crop) {
    return is_program_slot(slot) && is_crop(crop) && program_crops[slot] == crop;
}

void show_too_many_programs() {
    show_message("Too many programs. Press any key.");
}

void generate_program_id(int program_number) {
    const int slot = program_number;
    if (!is_program_slot(slot)) return;
    print_crop_name(program_crops[slot]);
    print_step(0, slot);
    if (program_store[1][packages][slot] == 0) return;
    print_step(1, slot);
    if (program_store[2][packages][slot] != 0) d.print("...");
}
