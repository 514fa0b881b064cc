/*
 * Runs string_enter against a simulated machine with its keys queued beforehand, then checks the
 * return value, the raw bytes of the caller's field and the display. A table of key sequences
 * drives one parameterised test, and two plain tests look at the screen layout and at the
 * program's `selection`. The keys must end in 'n' or 'e', or the call would go on waiting.
 */
#include "console/string_enter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "core/state.h"
#include "support/fixture.h"

namespace {

const std::string grid_row_4 = "3STUVWXYZ_";

struct entry_case {
    const char* what;
    const char* keys;
    int result;
    std::string field;       // the 10 characters of the caller's field
    std::string name_shown;  // row 4, columns 1-20, trailing blanks dropped
};

void PrintTo(const entry_case& c, std::ostream* os) {
    *os << c.what;
}

// MachineTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class StringEnterTest : public MachineTest, public ::testing::WithParamInterface<entry_case> {
  protected:
    // The caller's 10-character field and a guard byte after it.
    char buffer[11];
    static constexpr char guard = '#';

    int enter(const char* keys) {
        // The whole buffer starts as guard characters, so a field position left unwritten shows up
        // as '#', and so does an intact byte 10.
        std::fill(std::begin(buffer), std::end(buffer), guard);
        press(keys);
        return string_enter("Enter crop name", buffer);
    }
    // The length is given because the field may hold a zero byte, which would otherwise cut the
    // string short.
    std::string field() const { return std::string(buffer, 10); }
};

TEST_P(StringEnterTest, BuildsTheNameFromRowAndColumnDigits) {
    const entry_case& c = GetParam();
    EXPECT_EQ(enter(c.keys), c.result);
    EXPECT_EQ(field(), c.field);
    EXPECT_EQ(buffer[10], guard) << "written past the field";
    std::string shown = c.name_shown;
    shown.resize(20, ' ');
    EXPECT_EQ(row(4), shown + grid_row_4);
    EXPECT_TRUE(machine->keypad.empty()) << "keys left over";
}

using namespace std::string_literals;

// A row digit and a column digit pick one character: 2 then 3 is L. After 'n' the zero byte sits
// at index result + 1 with a blank before it: one letter puts it at 2, eight at 9. Nine would need
// index 10, outside the field, so none is written. In "112b31n" the back-space drops both the
// pending 2 and the A, and 31 then gives S. The grid's '_' (39) is stored as a blank.
INSTANTIATE_TEST_SUITE_P(
    Keys, StringEnterTest,
    ::testing::Values(entry_case{"OneLetter", "23n", 1, "L \0       "s, "L"},
                      entry_case{"EnterAtOnce", "n", 0, " \0        "s, ""},
                      entry_case{"RowDigitOutsideTheGridIgnored", "4023n", 1, "L \0       "s, "L"},
                      entry_case{"ColumnDigitZeroIgnored", "20331n", 2, "LS \0      "s, "LS"},
                      entry_case{"OtherKeysIgnored", "h2*3 n", 1, "L \0       "s, "L"},
                      entry_case{"BackSpaceThenNewLetter", "11b29n", 1, "R \0       "s, "R"},
                      entry_case{"BackSpaceForgetsARowDigit", "112b31n", 1, "S \0       "s, "S"},
                      entry_case{"BackSpaceWithNothingEnteredIgnored", "2b3n", 1, "L \0       "s,
                                 "L"},
                      entry_case{"BlankFromTheGrid", "1139n", 2, "A  \0      "s, "A"},
                      entry_case{"NineCharactersFillTheField",
                                 "111213141516171819"
                                 "2323n",
                                 9, "ABCDEFGHI ", "ABCDEFGHI"},
                      entry_case{"BackSpaceAfterNineCharacters",
                                 "111213141516171819"
                                 "b25n",
                                 9, "ABCDEFGHN ", "ABCDEFGHN"},
                      entry_case{"EightCharactersEndWithTheTerminator", "1112131415161718n", 8,
                                 "ABCDEFGH \0"s, "ABCDEFGH"},
                      entry_case{"EscapeWritesNoTerminator", "1112e", -1, "AB        ", "AB"},
                      entry_case{"EscapeAfterNineCharacters",
                                 "111213141516171819"
                                 "e",
                                 -1, "ABCDEFGHI ", "ABCDEFGHI"}),
    [](const ::testing::TestParamInfo<entry_case>& info) { return info.param.what; });

TEST_F(StringEnterTest, DrawsThePromptAndTheGrid) {
    enter("n");
    EXPECT_EQ(row(1), "Enter crop name      123456789");
    EXPECT_EQ(row(2), "Press row,column.   1ABCDEFGHI");
    EXPECT_EQ(row(3), "Eg. 23 = L          2JKLMNOPQR");
    EXPECT_EQ(row(4), "                    3STUVWXYZ_");
}

TEST_F(StringEnterTest, KeysAreTakenIntoSelection) {
    // Escape is the last key queued, so `selection` must hold the final key taken and not an
    // earlier digit.
    enter("2b3e");
    EXPECT_EQ(selection, 'e');
}

}  // namespace
