// The words of a scenario line: durations, quoted strings with named control bytes, numbers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/clock.h"

namespace app::scenario {

// "250ms", "2s", "1.5s", "100us" as virtual time.
std::optional<sim::Nanos> parse_duration(std::string_view word);
std::optional<long> parse_number(std::string_view word);

// A line cut into words; a double-quoted string is one word, returned unquoted and with its
// escapes (\" \\ <STX> <ETX> <ENQ> <ACK> <US> <NUL> <LF> <CR> <xHH>) turned into bytes.
struct Word {
    std::string text;
    bool quoted = false;
};
// Empty optional with `error` set for a line that cannot be cut (an open quote, a bad name).
std::optional<std::vector<Word>> split_line(std::string_view line, std::string& error);

// Bytes shown for a reader: printable as they are, the rest by name.
std::string visible(std::string_view bytes);

}  // namespace app::scenario
