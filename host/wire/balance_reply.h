// A lab balance's command set, as most balances speak it over RS-232 or Ethernet: one command a
// line ("S", "SI", "Z", "T", "@", "I4", ended by CR LF), one reply a line. A weight reply is
// "S S     12.345 g" (stable) or "S D     12.340 g" (still moving, from SI); "S I" busy,
// "S +" / "S -" over or under the range; "ES", "ET", "EL" the balance's own errors (syntax,
// transmission, logic). Only a reply read stable is ever a weight to record.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace host {

struct BalanceReply {
    enum class Kind {
        weight,              // S S / S D / T S ...: `grams`, `stable`
        done,                // Z A, @ A: the command was carried out
        serial,              // I4 A "...": `serial`
        busy,                // X I: the balance cannot do it now (settling, another command)
        over_range,          // X +
        under_range,         // X -
        syntax_error,        // ES: the balance did not know the command
        transmission_error,  // ET: the bytes were damaged on the way
        logic_error,         // EL: the command cannot be done (e.g. tare on an empty pan)
        garbage,             // anything else: not a reply of this command set
    };
    Kind kind = Kind::garbage;
    std::string command;  // the reply's command word: S, SI, Z, T, I4, @ (empty for E*)
    double grams = 0;
    bool stable = false;
    std::string serial;

    bool stable_weight() const { return kind == Kind::weight && stable; }
};

// One reply line, with or without its CR LF. Units g, mg and kg are read as grams; any other
// unit (ct, oz, a user unit) is garbage, never a weight.
BalanceReply parse_balance_reply(std::string_view line);

// What a reply means for the operator, as a clause ("the balance is over its range").
std::string describe(const BalanceReply& reply);

}  // namespace host
