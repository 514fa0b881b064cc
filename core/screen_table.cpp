/*
 * Maps screen numbers to the functions that run them. The dispatcher hands run_screen a number;
 * the table is searched for it, and the function found runs to its end before control goes back.
 * Screens that use the serial port receive the caller's port object, the others take no argument.
 * A number missing from the table runs nothing and is reported to the caller, which then picks
 * another screen.
 */
#include "core/screen_table.h"

#include <algorithm>
#include <iterator>

namespace {

// Each row fills exactly one of the two function pointers and leaves the other null; run_screen
// relies on this, since it calls plain without a check whenever with_port is null.
struct screen_entry {
    int number;
    void (*plain)();
    void (*with_port)(cSerial_Comm*);
};

// Screens join this table as they are built; a number without a screen leads to the start menu.
// clang-format off
constexpr screen_entry screens[] = {
    {screen::start_menu, s1, nullptr},
    {screen::crop_list, s2, nullptr},
    {screen::crop_check, s4, nullptr},
    {screen::totalize_speed, s5, nullptr},
    {screen::totalize, nullptr, s6},
    {screen::new_gate, s10, nullptr},
    {screen::new_sensitivity, s11, nullptr},
    {screen::other_menu, s12, nullptr},
    {screen::last_program, s13, nullptr},
    {screen::program_list_editing, s14, nullptr},
    {screen::same_seeds_question, s15, nullptr},
    {screen::fill_steps, s16, nullptr},
    {screen::clean_out, s17, nullptr},
    {screen::after_clean_out, s18, nullptr},
    {screen::packages_per_lot, s19, nullptr},
    {screen::high_feed_speed, s23, nullptr},
    {screen::low_feed_speed, s24, nullptr},
    {screen::program_ready, s25, nullptr},
    {screen::batch_run, nullptr, s26},
    {screen::counting_paused, s27, nullptr},
    {screen::seeds_per_package, s28, nullptr},
    {screen::save_before_leaving, s29, nullptr},
    {screen::resave_settings, s30, nullptr},
    {screen::manual_packet, s33, nullptr},
    {screen::seed_lot_question, s34, nullptr},
    {screen::save_identifier, s40, nullptr},
    {screen::stored_programs, s50, nullptr},
    {screen::crop_editing, s60, nullptr},
    {screen::add_crop, s61, nullptr},
    {screen::crop_valve_delay, s62, nullptr},
    {screen::crop_gate, s63, nullptr},
    {screen::crop_sensitivity, s64, nullptr},
    {screen::delete_crop, s65, nullptr},
    {screen::delete_programs, s70, nullptr},
    {screen::program_delete_list, s71, nullptr},
    {screen::clean_out_method, s72, nullptr},
    {screen::halt_program, s80, nullptr},
    {screen::count_percentage, s81, nullptr},
    {screen::run_options, s82, nullptr},
};
// clang-format on

}  // namespace

bool run_screen(int number, cSerial_Comm* COM) {
    // The search goes by number, not by position, so rows can stand in any order and numbers may
    // have gaps. If a number stood twice, the first row would win.
    auto found = std::find_if(std::begin(screens), std::end(screens),
                              [number](const screen_entry& e) { return e.number == number; });
    if (found == std::end(screens)) return false;
    if (found->with_port)
        found->with_port(COM);
    else
        found->plain();
    // Tells only that a screen was found and ran; where to go next is left in the shared state.
    return true;
}
