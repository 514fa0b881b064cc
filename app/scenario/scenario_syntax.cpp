/*
 * Turns the text of a scenario line into words and values, and bytes back into readable text.
 * split_line cuts a line into words and decodes escapes and byte names; a WordReader then walks
 * those words with one cursor, handing number and duration words to parse_number and
 * parse_duration. The free functions report bad input by an empty optional, while WordReader turns
 * it into a SyntaxError. One table of control names serves both decoding and visible().
 */
#include "app/scenario/scenario_syntax.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>

namespace app::scenario {

namespace {

const std::map<std::string_view, char>& control_names() {
    static const std::map<std::string_view, char> names = {
        {"STX", 0x02}, {"ETX", 0x03}, {"ENQ", 0x05}, {"ACK", 0x06},
        {"US", 0x1F},  {"NUL", 0x00}, {"LF", 0x0A},  {"CR", 0x0D},
    };
    return names;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A <NAME> at `at` (pointing at '<'); the byte and the length of the name, or nothing.
std::optional<std::pair<char, std::size_t>> control_byte(std::string_view line, std::size_t at) {
    // The '>' may lie beyond the closing quote; the name then contains that quote and matches
    // nothing. Names are case-sensitive.
    auto close = line.find('>', at);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view name = line.substr(at + 1, close - at - 1);
    if (auto found = control_names().find(name); found != control_names().end())
        return std::make_pair(found->second, close - at + 1);
    // The x must be lower case, the digits may be either: <x1B> gives 1 * 16 + 11 = 27. The length
    // returned counts both brackets, here 5, so that split_line can step over the whole name.
    if (name.size() == 3 && name[0] == 'x' && hex_digit(name[1]) >= 0 && hex_digit(name[2]) >= 0)
        return std::make_pair(static_cast<char>(hex_digit(name[1]) * 16 + hex_digit(name[2])),
                              close - at + 1);
    return std::nullopt;
}

}  // namespace

std::optional<sim::Nanos> parse_duration(std::string_view word, std::string* why) {
    struct Unit {
        std::string_view suffix;
        double nanos;
    };
    // "ms" and "us" must come before "s": "250ms" also ends in "s", which would leave "250m" as
    // the number and refuse it.
    static constexpr Unit units[] = {
        {"ms", 1e6}, {"us", 1e3}, {"min", 60e9}, {"s", 1e9}, {"h", 3600e9}};
    auto fail = [why](const char* reason) -> std::optional<sim::Nanos> {
        if (why) *why = reason;
        return std::nullopt;
    };
    for (const Unit& unit : units) {
        if (word.size() <= unit.suffix.size() || !word.ends_with(unit.suffix)) continue;
        std::string number(word.substr(0, word.size() - unit.suffix.size()));
        char* end = nullptr;
        double value = std::strtod(number.c_str(), &end);
        // strtod also reads "inf" and "nan", hence the finite test. A suffix that matched with a
        // bad number ends the search, and the general message is given.
        if (end != number.c_str() + number.size() || !std::isfinite(value) || value < 0) break;
        // The cast below truncates, so 0.5 rounds to the nearest nanosecond. The limit is tested
        // while the value is still a double, because casting one too large for the integer is
        // undefined.
        double nanos = value * unit.nanos + 0.5;
        if (nanos > static_cast<double>(longest_duration))
            return fail("a duration is at most 2400h");
        return static_cast<sim::Nanos>(nanos);
    }
    return fail("expected a duration such as 250ms, 2s, 1.5s or 2min");
}

std::optional<long> parse_number(std::string_view word) {
    long value = 0;
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    // Overflow arrives as an error code, and the end test refuses trailing characters, as in
    // "12x". An empty word fails too.
    if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
    return value;
}

std::optional<std::vector<Word>> split_line(std::string_view line, std::string& error) {
    std::vector<Word> words;
    std::size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        // Taking '\r' as a blank lets lines with CRLF endings through.
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '#') {
            // A '#' opens a comment only where a word could start; in a#b it is part of the word.
            break;
        } else if (c == '"') {
            Word word{{}, true};
            ++i;
            for (;;) {
                if (i >= line.size()) {
                    error = "unterminated string";
                    return std::nullopt;
                }
                char s = line[i];
                if (s == '"') {
                    ++i;
                    break;
                }
                if (s == '\\') {
                    // A backslash as the last character of the line is refused here as well,
                    // before line[i + 1] is read.
                    if (i + 1 >= line.size() || (line[i + 1] != '"' && line[i + 1] != '\\')) {
                        error = "unknown escape \"" + std::string(line.substr(i, 2)) +
                                "\" (only \\\" and \\\\; control bytes by name, <CR>)";
                        return std::nullopt;
                    }
                    word.text.push_back(line[i + 1]);
                    i += 2;
                } else if (s == '<') {
                    auto named = control_byte(line, i);
                    if (!named) {
                        // Up to the name's '>' (or a few characters), never into the quote.
                        auto end = line.find_first_of(">\"", i + 1);
                        // Without a '>' or quote, end is npos and end - i is huge, so the minimum
                        // caps the excerpt at 8 characters.
                        auto shown = end != std::string_view::npos && line[end] == '>'
                                         ? line.substr(i, end - i + 1)
                                         : line.substr(i, std::min<std::size_t>(end - i, 8));
                        error = "unknown byte name \"" + std::string(shown) + "\"";
                        return std::nullopt;
                    }
                    word.text.push_back(named->first);
                    i += named->second;
                } else {
                    word.text.push_back(s);
                    ++i;
                }
            }
            words.push_back(std::move(word));
        } else {
            // A plain word runs to the next blank, so a quote or '#' inside it is kept as it is.
            std::size_t start = i;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
            words.push_back({std::string(line.substr(start, i - start)), false});
        }
    }
    return words;
}

std::string visible(std::string_view bytes) {
    std::string shown;
    // Unsigned, so that bytes from 0x80 up do not turn negative in the range test or the hex
    // output.
    for (unsigned char c : bytes) {
        bool named = false;
        for (const auto& [name, byte] : control_names()) {
            if (static_cast<unsigned char>(byte) == c) {
                shown += "<" + std::string(name) + ">";
                named = true;
                break;
            }
        }
        if (named) continue;
        // Both characters are printable, so this test has to precede the range test to get them
        // escaped.
        if (c == '"' || c == '\\') {
            shown += '\\';
            shown += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            shown += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<x%02X>", c);
            shown += hex;
        }
    }
    return shown;
}

// --- WordReader -------------------------------------------------------------------------

const Word& WordReader::next(std::string_view what) {
    if (at_end()) throw SyntaxError("expected " + std::string(what));
    // The cursor moves before the caller checks the word's kind, so a word refused as quoted or
    // plain has already been taken. The reference points into the caller's vector, which must
    // outlive the reader.
    return words_[at_++];
}

std::optional<std::string_view> WordReader::peek_plain(std::size_t ahead) const {
    std::size_t at = at_ + ahead;
    // Past the end and a quoted word give the same empty answer.
    if (at >= words_.size() || words_[at].quoted) return std::nullopt;
    return words_[at].text;
}

std::string WordReader::plain(std::string_view what) {
    const Word& word = next(what);
    if (word.quoted) throw SyntaxError("expected " + std::string(what) + ", not a string");
    return word.text;
}

std::string WordReader::quoted(std::string_view what) {
    const Word& word = next(what);
    if (!word.quoted) throw SyntaxError("expected " + std::string(what) + " in double quotes");
    return word.text;
}

std::string WordReader::any(std::string_view what) {
    return next(what).text;
}

long WordReader::number(std::string_view what, long lowest, long highest) {
    std::string word = plain(what);
    auto value = parse_number(word);
    // A number too large for long ends up here, not at the range message.
    if (!value) throw SyntaxError("expected " + std::string(what) + " as a whole number");
    if (*value < lowest || *value > highest)
        throw SyntaxError(std::string(what) + " must be from " + std::to_string(lowest) + " to " +
                          std::to_string(highest));
    return *value;
}

double WordReader::real(std::string_view what) {
    std::string word = plain(what);
    char* end = nullptr;
    double value = std::strtod(word.c_str(), &end);
    // Unlike a duration, a negative value is accepted.
    if (end != word.c_str() + word.size() || !std::isfinite(value))
        throw SyntaxError("expected " + std::string(what) + " as a number");
    return value;
}

sim::Nanos WordReader::duration() {
    std::string why;
    auto value = parse_duration(plain("a duration"), &why);
    // parse_duration fills in the reason on every failure, so the message is never empty.
    if (!value) throw SyntaxError(why);
    return *value;
}

void WordReader::end() const {
    // Called once a command has taken all it expects; names the first word left over.
    if (!at_end()) throw SyntaxError("unexpected \"" + words_[at_].text + "\"");
}

}  // namespace app::scenario
