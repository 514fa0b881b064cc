/*
 * Reads the machine keypad through the BIOS printer call and turns key numbers into characters
 * with a lookup string. Number entry and the wait for chosen keys both build on the blocking read.
 * Number entry echoes on the display and leaves word of an 'e' or '*' ending in the shared
 * escape_flag.
 */
#include "console/keypad.h"

#include <cstdlib>
#include <cstring>

#include "console/scr4x40.h"
#include "core/int16.h"
#include "core/state.h"
#include "platform/platform.h"

namespace {

constexpr int keypad_function = 3;
constexpr int keypad_read = 1;
constexpr int printer_port = 0;
constexpr int highest_key = 16;
// The entry holds nine characters and its terminator.
constexpr int entry_size = 10;

int read_key_number() {
    int key = dos::bios_printer(keypad_function, keypad_read, printer_port);
    // The firmware reports 1 to 16; anything above is no key the map knows.
    return key >= 0 && key <= highest_key ? key : 0;
}

int value_of(const char* text) {
    // Typing 70000 gives 4464, the value left after wrapping to 16 bits.
    return to_int16(std::atol(text));
}

}  // namespace

keypad::keypad() {
    // The key number is the index: 1 gives '7', 16 gives 'n', and 0, no key, gives 'x'.
    std::strcpy(keychars, "x789e456b123h0 *n");
}

char keypad::wait_char() {
    int key;
    while ((key = read_key_number()) == 0) {
    }
    return keychars[key];
}

// Does not wait; with no key down it returns 'x'.
char keypad::get_char() {
    return keychars[read_key_number()];
}

int keypad::int_enter(int initial_value, scr4x40* display) {
    char entry[entry_size] = {};
    int i = 0;
    int row = display->get_r();
    int col = display->get_c();
    display->print(initial_value);
    display->rc(row, col);
    int number_of_chars_entered = 0;
    for (;;) {
        char key = wait_char();
        ++number_of_chars_entered;
        switch (key) {
            case 'n':
                // Every key counts here, 'b' included, so 'b' then 'n' returns 0 from the empty
                // entry, not the initial value.
                return number_of_chars_entered == 1 ? initial_value : value_of(entry);
            case 'e':
                escape_flag = 'E';
                return initial_value;
            case '*':
                escape_flag = '*';
                // Goes by the characters still held, so an entry erased completely gives the
                // initial value.
                return i == 0 ? initial_value : value_of(entry);
            case 'b':
                if (i > 0) entry[--i] = 0;
                break;
            default:
                // A tenth character has no place in the entry and is ignored.
                if (i < entry_size - 1) entry[i++] = key;
                break;
        }
        display->rc(row, col);
        display->print("     ");
        display->rc(row, col);
        display->print(entry);
    }
}

char wait_for_one_of(const char* keys) {
    for (;;) {
        selection = kp.wait_char();
        for (const char* key = keys; *key; ++key) {
            if (selection == *key) return selection;
        }
    }
}
