/*
 * Turns one line of a balance's text into a typed reply, and a typed reply into a clause for the
 * operator. A line loses its line end, is checked for control characters, is split into words and
 * is then matched on its first two words and on the number of words. Whatever fits no pattern
 * exactly ends as garbage, so a damaged line is not read as a weight by guesswork. Nothing is kept
 * between calls.
 */
#include "host/wire/balance_reply.h"

#include <cctype>
#include <charconv>
#include <vector>

namespace host {

namespace {

// The line's words, split at blanks; a quoted text ("...") is one word, without its quotes.
std::optional<std::vector<std::string>> words_of(std::string_view line) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < line.size()) {
        if (line[at] == ' ' || line[at] == '\t') {
            ++at;
            continue;
        }
        if (line[at] == '"') {
            // A quote that is never closed spoils the whole line, so a serial number cut short is
            // not taken for a full one. With both quotes, I4 A "B 12" gives three words, the last
            // being B 12 with its blank.
            const auto end = line.find('"', at + 1);
            if (end == std::string_view::npos) return std::nullopt;
            words.emplace_back(line.substr(at + 1, end - at - 1));
            at = end + 1;
            continue;
        }
        auto end = line.find_first_of(" \t", at);
        if (end == std::string_view::npos) end = line.size();
        words.emplace_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

std::optional<double> number_of(const std::string& text) {
    // from_chars takes no leading '+'; a balance may write one.
    std::string_view digits = text;
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    // from_chars would also read "inf", "nan" and "1e3"; this check lets only digits, points and
    // minus signs through to it.
    for (char c : digits)
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.' && c != '-')
            return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The number must use up the whole text: from_chars stops after "1.2" in "1.2.3" without an
    // error, and only the end pointer shows it.
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::optional<double> grams_per(const std::string& unit) {
    if (unit == "g") return 1.0;
    if (unit == "mg") return 0.001;
    if (unit == "kg") return 1000.0;
    return std::nullopt;
}

bool weighs(const std::string& command) {
    return command == "S" || command == "SI" || command == "T";
}

BalanceReply with_kind(BalanceReply::Kind kind, std::string command = {}) {
    BalanceReply reply;
    reply.kind = kind;
    reply.command = std::move(command);
    return reply;
}

}  // namespace

BalanceReply parse_balance_reply(std::string_view line) {
    using Kind = BalanceReply::Kind;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // A tab may stay because words_of splits at it; a CR or NUL inside the line makes it garbage.
    // The cast keeps bytes from 0x80 up from counting as negative, and so as below 0x20, where
    // char is signed.
    for (char c : line)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return with_kind(Kind::garbage);
    const auto words = words_of(line);
    if (!words || words->empty()) return with_kind(Kind::garbage);
    const std::vector<std::string>& w = *words;
    if (w.size() == 1) {
        if (w[0] == "ES") return with_kind(Kind::syntax_error);
        if (w[0] == "ET") return with_kind(Kind::transmission_error);
        if (w[0] == "EL") return with_kind(Kind::logic_error);
        return with_kind(Kind::garbage);
    }
    // The balance answers "S S" to SI too when the weight happens to be stable.
    const std::string& command = w[0];
    // There are at least two words from here on, since the empty and the one-word lines have
    // already returned.
    const std::string& status = w[1];
    if (status == "I" && w.size() == 2) return with_kind(Kind::busy, command);
    if (status == "+" && w.size() == 2) return with_kind(Kind::over_range, command);
    if (status == "-" && w.size() == 2) return with_kind(Kind::under_range, command);
    if (command == "I4" && status == "A" && w.size() == 3) {
        auto reply = with_kind(Kind::serial, command);
        reply.serial = w[2];
        return reply;
    }
    if ((command == "Z" || command == "@") && status == "A" && w.size() == 2)
        return with_kind(Kind::done, command);
    // "S D   -500 mg" has four words and gives -0.5 g, not stable: the sign is kept and the unit
    // turned into grams. A missing or unknown unit makes the reply garbage, because the number
    // alone could be off by a factor of a thousand.
    if (weighs(command) && (status == "S" || status == "D") && w.size() == 4) {
        const auto value = number_of(w[2]);
        const auto unit = grams_per(w[3]);
        if (!value || !unit) return with_kind(Kind::garbage, command);
        auto reply = with_kind(Kind::weight, command);
        reply.grams = *value * *unit;
        reply.stable = status == "S";
        return reply;
    }
    return with_kind(Kind::garbage, command);
}

std::string describe(const BalanceReply& reply) {
    using Kind = BalanceReply::Kind;
    // There is no default case, so a compiler that checks enum switches can point out a kind added
    // later. The clauses have no capital or full stop because callers put them after words such as
    // "zero: ".
    switch (reply.kind) {
        case Kind::weight:
            return reply.stable ? "a stable weight" : "a weight still moving";
        case Kind::done:
            return "done";
        case Kind::serial:
            return "serial number " + reply.serial;
        case Kind::busy:
            return "the balance is busy";
        case Kind::over_range:
            return "the balance is over its range";
        case Kind::under_range:
            return "the balance is under its range";
        case Kind::syntax_error:
            return "the balance did not know the command";
        case Kind::transmission_error:
            return "the balance got damaged bytes";
        case Kind::logic_error:
            return "the balance cannot do that now";
        case Kind::garbage:
            break;
    }
    return "not a balance's reply";
}

}  // namespace host
