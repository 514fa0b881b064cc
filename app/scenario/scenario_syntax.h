// The words of a scenario line: durations, quoted strings with named control bytes, numbers,
// and a reader that takes a line's words one by one as a command expects them.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sim/clock.h"

namespace app::scenario {

// The longest span a scenario may ask for in one go.
constexpr sim::Nanos longest_duration = 2400LL * 3600 * sim::sec;

// "250ms", "2s", "1.5s", "100us", "2min", "8h" as virtual time; nothing (with `why` set when
// given) for anything else, NaN included, or for more than longest_duration.
std::optional<sim::Nanos> parse_duration(std::string_view word, std::string* why = nullptr);
std::optional<long> parse_number(std::string_view word);

// A line cut into words; a double-quoted string is one word, returned unquoted and with its
// escapes (\" \\ <STX> <ETX> <ENQ> <ACK> <US> <NUL> <LF> <CR> <xHH>) turned into bytes.
struct Word {
    std::string text;
    bool quoted = false;
};
// Empty optional with `error` set for a line that cannot be cut (an open quote, a bad name,
// an unknown escape).
std::optional<std::vector<Word>> split_line(std::string_view line, std::string& error);

// Bytes shown for a reader: printable as they are, the rest by name.
std::string visible(std::string_view bytes);

// Why a line cannot be read.
class SyntaxError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A line's words taken in order, each as the command expects it; a word that is missing or
// of the wrong kind throws SyntaxError saying what was expected.
class WordReader {
  public:
    explicit WordReader(const std::vector<Word>& words) : words_(words) {}

    bool at_end() const { return at_ >= words_.size(); }
    // The word `ahead` of the next one when it is a plain word, without taking it.
    std::optional<std::string_view> peek_plain(std::size_t ahead = 0) const;
    void skip(std::size_t count) { at_ += count; }

    std::string plain(std::string_view what);
    std::string quoted(std::string_view what);
    // A plain word or a quoted string, as it is.
    std::string any(std::string_view what);
    // A whole number from `lowest` to `highest`.
    long number(std::string_view what, long lowest, long highest);
    double real(std::string_view what);
    sim::Nanos duration();
    // Nothing may follow.
    void end() const;

  private:
    const Word& next(std::string_view what);

    const std::vector<Word>& words_;
    std::size_t at_ = 0;
};

}  // namespace app::scenario
