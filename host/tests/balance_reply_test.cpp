// The balance's replies as a table: every weight is read in grams whatever its unit and
// spacing, only "S S" is stable, and nothing that is not a reply of the command set becomes a
// weight.
#include "host/wire/balance_reply.h"

#include <gtest/gtest.h>

namespace host {
namespace {

using Kind = BalanceReply::Kind;

// Covers the stable and the changing form of a weight, signs, tabs, a missing line end and three
// units: 1234.5 mg is 1.2345 g, and 0.0421 kg is 42.1 g.
TEST(BalanceReply, WeightsInGramsWhateverTheUnitAndSpacing) {
    const struct {
        const char* line;
        double grams;
        bool stable;
    } cases[] = {
        {"S S     12.345 g\r\n", 12.345, true},
        {"S S 12.345 g", 12.345, true},
        {"S D     12.340 g\r\n", 12.340, false},
        {"SI D    0.004 g", 0.004, false},
        {"SI S    0.004 g", 0.004, true},
        {"S S    -0.012 g", -0.012, true},
        {"S S    +3.5 g", 3.5, true},
        {"S S   1234.5 mg", 1.2345, true},
        {"S S   0.0421 kg", 42.1, true},
        {"T S     5.000 g", 5.0, true},
        {"S\tS\t7.25\tg", 7.25, true},
    };
    for (const auto& c : cases) {
        const BalanceReply reply = parse_balance_reply(c.line);
        // Stops the test at the first row that is no weight, since its grams and stability would
        // then say nothing.
        ASSERT_EQ(reply.kind, Kind::weight) << c.line;
        // Compared with a tolerance because converting a unit can leave a rounding error in a
        // double.
        EXPECT_NEAR(reply.grams, c.grams, 1e-9) << c.line;
        EXPECT_EQ(reply.stable, c.stable) << c.line;
        EXPECT_EQ(reply.stable_weight(), c.stable) << c.line;
    }
}

// The sign after the command decides the kind, and the command is kept beside it. ES, ET and EL
// name no command, so theirs stays empty.
TEST(BalanceReply, StatesAndErrorsAreNeverAWeight) {
    const struct {
        const char* line;
        Kind kind;
        const char* command;
    } cases[] = {
        {"S I\r\n", Kind::busy, "S"},
        {"SI I", Kind::busy, "SI"},
        {"S +", Kind::over_range, "S"},
        {"S -", Kind::under_range, "S"},
        {"Z A", Kind::done, "Z"},
        {"Z I", Kind::busy, "Z"},
        {"Z +", Kind::over_range, "Z"},
        {"T I", Kind::busy, "T"},
        {"@ A", Kind::done, "@"},
        {"ES", Kind::syntax_error, ""},
        {"ET\r\n", Kind::transmission_error, ""},
        {"EL", Kind::logic_error, ""},
    };
    for (const auto& c : cases) {
        const BalanceReply reply = parse_balance_reply(c.line);
        EXPECT_EQ(reply.kind, c.kind) << c.line;
        EXPECT_EQ(reply.command, c.command) << c.line;
        EXPECT_FALSE(reply.stable_weight()) << c.line;
    }
}

// "I4 A" followed by a quoted text is a kind of its own, unlike the bare "A" after Z or @, which
// means done.
TEST(BalanceReply, TheSerialNumberComesWithoutItsQuotes) {
    const BalanceReply reply = parse_balance_reply("I4 A \"B012345678\"\r\n");
    EXPECT_EQ(reply.kind, Kind::serial);
    EXPECT_EQ(reply.serial, "B012345678");
}

TEST(BalanceReply, GarbageIsNeverAWeight) {
    // Many of these are near misses of a good reply: the unit missing or unknown, a decimal comma,
    // an exponent, a second point, an unknown status or command, words after the unit, a quote
    // left open. Reading any of them leniently could record a wrong weight.
    for (const char* line :
         {"", "\r\n", "S", "S S", "S S 12.345", "S S 12.345 ct", "S S 12.345 oz", "S S 12,345 g",
          "S S 1e3 g", "S S 12.3.4 g", "S X 12.345 g", "Q S 12.345 g", "S S 12.345 g extra",
          "ES ES", "I4 A \"unterminated", "S S\x01 12.345 g", "\xff\xfe", "hello"}) {
        const BalanceReply reply = parse_balance_reply(line);
        EXPECT_EQ(reply.kind, Kind::garbage) << line;
        EXPECT_FALSE(reply.stable_weight()) << line;
        // Garbage too must have a description, so that a message built from it is not blank.
        EXPECT_FALSE(describe(reply).empty());
    }
}

}  // namespace
}  // namespace host
