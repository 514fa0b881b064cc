#include "core/screen_table.h"

#include <algorithm>
#include <iterator>

namespace {

struct screen_entry {
    int number;
    void (*plain)();
    void (*with_port)(cSerial_Comm*);
};

// Screens join this table as they are built; a number without a screen leads to the start menu.
constexpr screen_entry screens[] = {
    {1, s1, nullptr},   {2, s2, nullptr},   {4, s4, nullptr},   {5, s5, nullptr},
    {6, nullptr, s6},   {10, s10, nullptr}, {11, s11, nullptr}, {60, s60, nullptr},
    {61, s61, nullptr}, {62, s62, nullptr}, {63, s63, nullptr}, {64, s64, nullptr},
    {65, s65, nullptr},
};

}  // namespace

bool run_screen(int number, cSerial_Comm* COM) {
    auto found = std::find_if(std::begin(screens), std::end(screens),
                              [number](const screen_entry& e) { return e.number == number; });
    if (found == std::end(screens)) return false;
    if (found->with_port)
        found->with_port(COM);
    else
        found->plain();
    return true;
}
