// The width of the controller's int. On its machine an int is 16 bits; here ints are held in
// the host's wider int, and a value that comes in from outside (number entry, a file, a
// computed timer count, a number the PC sends) is brought to 16 bits where it enters, so that
// an out-of-range value reads as it does on the machine. Its long is 32 bits, and a float is
// cut to one as its floating-point unit does it.
#pragma once

#include <cstdint>

using int16 = std::int16_t;

// `value` wrapped into -32768..32767, as a 16-bit store keeps it.
constexpr int to_int16(long value) {
    return static_cast<int16>(value);
}

// A decimal text read as atoi reads it (leading white space skipped, an optional sign, the
// digits up to the first other character, 0 when there are none) into the controller's
// 16-bit int. The digits are gathered modulo 2^16, as the machine's int wraps, so a text of
// any length gives the machine's value and never overflows on the way.
constexpr int atoi16(const char* text) {
    auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (blank(*text)) ++text;
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    std::uint16_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        value = static_cast<std::uint16_t>(value * 10u + static_cast<unsigned>(*text - '0'));
    if (negative) value = static_cast<std::uint16_t>(0u - value);
    return static_cast<int16>(value);
}

// `value` cut toward zero to the controller's 32-bit long. A value outside that range, an
// infinity or a NaN (a speed of 0 from a damaged file gives an infinite period) stores as the
// unit's one "integer indefinite" pattern, the lowest long, rather than as whatever the host's
// undefined conversion would give.
constexpr long truncate_to_long(float value) {
    constexpr float long_range_end = 2147483648.0f;  // 2^31
    constexpr long integer_indefinite = -2147483647L - 1;
    if (!(value >= -long_range_end && value < long_range_end)) return integer_indefinite;
    return static_cast<long>(value);
}
