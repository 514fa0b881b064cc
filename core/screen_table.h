// The screens of independent mode by number, and the functions that draw them.
#pragma once

class cSerial_Comm;

// Screen numbers of independent mode and the special values of `next_screen`. Every screen
// and every route names its screens from here.
namespace screen {
enum : int {
    deferred = 0,  // the screen at the front of the deferred-screen queue
    start_menu = 1,
    crop_list = 2,
    crop_check = 4,
    totalize_speed = 5,
    totalize = 6,
    new_gate = 10,
    new_sensitivity = 11,
    other_menu = 12,
    last_program = 13,
    program_list_editing = 14,
    same_seeds_question = 15,
    fill_steps = 16,
    clean_out = 17,
    after_clean_out = 18,
    packages_per_lot = 19,
    high_feed_speed = 23,
    low_feed_speed = 24,
    program_ready = 25,
    batch_run = 26,
    counting_paused = 27,
    seeds_per_package = 28,
    save_before_leaving = 29,
    resave_settings = 30,
    manual_packet = 33,
    seed_lot_question = 34,
    save_identifier = 40,
    stored_programs = 50,
    crop_editing = 60,
    add_crop = 61,
    crop_valve_delay = 62,
    crop_gate = 63,
    crop_sensitivity = 64,
    delete_crop = 65,
    delete_programs = 70,
    program_delete_list = 71,
    clean_out_method = 72,
    halt_program = 80,
    count_percentage = 81,
    run_options = 82,
    mode_menu = 100,       // leave the screen loop for the mode menu
    end_program = 101,     // 101 or more: leave the screen loop and end the program
    program_halted = 102,  // the halt of screen 80
};
}  // namespace screen

// Runs screen `number`; false when there is no such screen.
bool run_screen(int number, cSerial_Comm* COM);

// The screens built so far; each joins the table in screen_table.cpp.
void s1();
void s2();
void s4();
void s5();
void s6(cSerial_Comm* COM);
void s10();
void s11();
void s12();
void s13();
void s14();
void s15();
void s16();
void s17();
void s18();
void s19();
void s23();
void s24();
void s25();
void s26(cSerial_Comm* COM);
void s27();
void s28();
void s29();
void s30();
void s33();
void s34();
void s40();
void s50();
void s60();
void s61();
void s62();
void s63();
void s64();
void s65();
void s70();
void s71();
void s72();
void s80();
void s81();
void s82();
