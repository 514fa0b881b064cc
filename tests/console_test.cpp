// The operator display's byte stream and number entry on the keypad.
#include <string>
#include <vector>

#include "console/keypad.h"
#include "console/page.h"
#include "console/scr4x40.h"
#include "core/state.h"
#include "support/fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

class DisplayBytes : public MachineTest {};

// The position byte is (row - 1) * 64 + (column - 1), so row 2, column 5 gives 64 + 4 = 0x44.
// Values past the screen are held at row 4 and column 40 before the sum: 6,50 gives 3 * 64 + 39 =
// 0xE7, the same as 4,40.
TEST_F(DisplayBytes, CursorPlacementIsRowTimes64PlusColumnHeldAtTheLastRowAndColumn) {
    struct Case {
        int row, column;
        std::uint8_t position;
    };
    for (Case c : {Case{1, 1, 0x00}, Case{2, 5, 0x44}, Case{4, 40, 0xE7}, Case{6, 50, 0xE7},
                   Case{1, 41, 0x27}, Case{5, 1, 0xC0}}) {
        SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.column));
        // Each pass expects only its own two bytes, so the record has to start empty at this call.
        auto& sent = record_display();
        d.rc(c.row, c.column);
        EXPECT_EQ(sent, (Bytes{0x1B, c.position}));
        // The note keeps the values as passed.
        EXPECT_EQ(d.get_r(), c.row);
        EXPECT_EQ(d.get_c(), c.column);
    }
}

TEST_F(DisplayBytes, CharactersTextsAndNumbers) {
    struct Case {
        const char* what;
        std::function<void()> print;
        std::string expected;
    };
    // The argument's type picks the print overload, so the char '\0', the int 0 and the long need
    // separate cases.
    const Case cases[] = {
        {"zero character as a blank", [] { d.print('\0'); }, " "},
        {"empty text", [] { d.print(""); }, ""},
        {"negative int", [] { d.print(-5); }, "-5"},
        {"zero", [] { d.print(0); }, "0"},
        {"long beyond 16 bits", [] { d.print(123456789L); }, "123456789"},
        {"text with a line feed", [] { d.print("1.Remote Mode\n"); }, "1.Remote Mode\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto& sent = record_display();
        c.print();
        EXPECT_EQ(sent, bytes_of(c.expected));
    }
}

TEST_F(DisplayBytes, ClearSendsOneByteAndResetsTheNoteAndTheTopFlag) {
    d.rc(3, 7);
    d.set_topflag(0);
    auto& sent = record_display();
    d.clear();
    EXPECT_EQ(sent, Bytes{0x15});
    EXPECT_EQ(d.get_r(), 1);
    EXPECT_EQ(d.get_c(), 1);
    // The record is emptied here so that the check below sees only what clear_topline sends.
    sent.clear();
    d.clear_topline();
    EXPECT_TRUE(sent.empty()) << "the top flag is 1 after clear";
}

// The clear leaves the cursor at row 1, so a page places it only for the rows after the first;
// a row without a text costs no bytes.
TEST_F(DisplayBytes, APageSendsTheClearAndACursorCommandForEachLaterRowWithAText) {
    auto& sent = record_display();
    draw_page("AB", nullptr, "C");
    // 0x80 is row 3, column 1: 2 * 64 + 0. Row 2 has no text, so its position 0x40 does not
    // appear.
    EXPECT_EQ(sent, (Bytes{0x15, 'A', 'B', 0x1B, 0x80, 'C'}));
}

TEST_F(DisplayBytes, ClearTopLineBlanksRowOneWithACursorCommandPerColumn) {
    d.clear();
    d.print("What do you want to do?");
    // This has to follow the clear, which sets the flag to 1; with the flag at 1, clear_topline
    // sends nothing.
    d.set_topflag(0);
    auto& sent = record_display();
    d.clear_topline();
    // Forty columns at three bytes each: the command byte, the position and a blank.
    ASSERT_EQ(sent.size(), 120u);
    for (int c = 0; c < 40; ++c) {
        EXPECT_EQ(sent[3 * c], 0x1B);
        EXPECT_EQ(sent[3 * c + 1], c);
        EXPECT_EQ(sent[3 * c + 2], ' ');
    }
    EXPECT_EQ(row(1), "");
    // Printing holds the noted column at 39, whereas rc notes even column 50 as passed.
    EXPECT_EQ(d.get_c(), 39);
}

TEST_F(DisplayBytes, LongTextIsSentWholeAndTheColumnNoteHoldsAt39) {
    d.clear();
    const std::string text = "What do you want to do? 1-Totalize count.";  // 41 characters
    auto& sent = record_display();
    d.print(text.c_str());
    EXPECT_EQ(sent, bytes_of(text));
    EXPECT_EQ(d.get_c(), 39);
    EXPECT_EQ(row(1), text.substr(0, 40));
}

// --- number entry -------------------------------------------------------------------------

class NumberEntry : public MachineTest {
  protected:
    // The keys are queued before the entry starts, so int_enter finds them waiting. The cursor is
    // set after the clear, which would move it back to row 1; the echo therefore lands in row 3.
    int enter(std::string_view keys, int offered) {
        press(keys);
        d.clear();
        d.rc(3, 1);
        return kp.int_enter(offered, &d);
    }
};

// Once a key has edited the text, 'n' returns the text's value, so an entry erased to nothing
// gives 0 and not the offered value. With '*' an empty text gives the offered value, and 'e' gives
// it whatever was typed. Reading stops at the first character that is no digit, so "1h2" is 1.
// 70000 - 65536 leaves 4464, and 40000 - 65536 leaves -25536.
TEST_F(NumberEntry, EndingKeysAndTheTextsValue) {
    struct Case {
        const char* keys;
        int offered;
        int result;
        char escape;
    };
    const Case cases[] = {
        {"n", 37, 37, 'N'},
        {"12n", 50, 12, 'N'},
        {"1bn", 50, 0, 'N'},
        {"bn", 50, 0, 'N'},
        {"12e", 50, 50, 'E'},
        {"e", 50, 50, 'E'},
        {"*", 50, 50, '*'},
        {"4*", 50, 4, '*'},
        {"1b*", 50, 50, '*'},
        {"1h2n", 50, 1, 'N'},
        {" 7n", 50, 7, 'N'},
        {"h5n", 50, 0, 'N'},
        // Values that need more than 16 bits keep their low 16 bits.
        {"70000n", 50, 4464, 'N'},
        {"40000n", 50, -25536, 'N'},
        {"32767n", 50, 32767, 'N'},
        // Nine characters fill the entry; the tenth is ignored.
        {"0000000015n", 50, 1, 'N'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        // Put back for each case, so that an 'E' or '*' left by the case before cannot pass for
        // this one's result.
        escape_flag = 'N';
        EXPECT_EQ(enter(c.keys, c.offered), c.result);
        EXPECT_EQ(escape_flag, c.escape);
        EXPECT_TRUE(machine->keypad.empty()) << "every key is taken, none more";
    }
}

TEST_F(NumberEntry, OfferedValueStaysShownWhenEnterComesFirst) {
    enter("n", 150);
    EXPECT_EQ(row(3), "150");
}

TEST_F(NumberEntry, EchoBlanksFiveColumnsAndShowsTheTextSoFar) {
    d.clear();
    d.print("Enter feed turntable speed");
    d.rc(1, 30);
    press("7");
    press("b");
    press("9");
    press("n");
    auto& sent = record_display();
    // The offered 12345 fills all five columns, so a digit left over from it would show in the row
    // check below.
    int value = kp.int_enter(12345, &d);
    EXPECT_EQ(value, 9);
    EXPECT_EQ(row(1), "Enter feed turntable speed   9");
    // After the '7': cursor to (1,30), five blanks, cursor back, the text.
    const Bytes after_seven = {0x1B, 29, ' ', ' ', ' ', ' ', ' ', 0x1B, 29, '7'};
    // The run is searched for because the record also holds the echoes of the later keys.
    auto found = std::search(sent.begin(), sent.end(), after_seven.begin(), after_seven.end());
    EXPECT_NE(found, sent.end());
}

TEST_F(NumberEntry, PollingWithNoKeyGivesX) {
    EXPECT_EQ(kp.get_char(), 'x');
}

TEST_F(NumberEntry, KeyNumbersMapToTheKeypadCharacters) {
    // Index 0 is a filler so that key numbers index the string directly: key 1 is '7', key 14 the
    // blank and key 16 'n'.
    const std::string layout = "x789e456b123h0 *n";
    for (int key = 1; key <= 16; ++key) {
        machine->keypad.press(key);
        EXPECT_EQ(kp.wait_char(), layout[key]) << key;
    }
    // A key number the map does not know is no key.
    machine->keypad.press(17);
    EXPECT_EQ(kp.get_char(), 'x');
}

}  // namespace
