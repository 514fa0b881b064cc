// The width of the controller's int. On its machine an int is 16 bits; here ints are held in
// the host's wider int, and a value that comes in from outside (number entry, a file, a
// computed timer count) is brought to 16 bits where it enters, so that an out-of-range value
// reads as it does on the machine.
#pragma once

#include <cstdint>

using int16 = std::int16_t;

// `value` wrapped into -32768..32767, as a 16-bit store keeps it.
constexpr int to_int16(long value) {
    return static_cast<int16>(value);
}
