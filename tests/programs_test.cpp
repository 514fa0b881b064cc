/*
 * Checks the table of stored programs in memory and its text form on disk. The tests fill the
 * global table through `store_program`, call the saving, loading, deleting, renumbering or
 * recalling function, then compare the table, the flags, the display or the exact bytes of the
 * file. Both table fixtures call `reset_table` after the base set-up, because the table is global
 * and would carry one test's programs into the next. Expected file sizes follow from 50 slots of
 * 30 lines with two numbers each, so a change to either dimension or to the spacing changes the
 * byte counts here.
 */
#include "tables/programs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "console/scr4x40.h"
#include "core/state.h"
#include "support/fixture.h"
#include "support/program_table.h"

namespace {

struct step {
    int packages;
    int seeds;
};

// Changes the table in memory only; no file exists until something saves. The store is indexed by
// line, then field (0 packages, 1 seeds), then slot. Lines past the given steps are set to 0, so
// nothing of an earlier program stays behind, and steps beyond `program_lines` are dropped.
void store_program(int slot, int crop, const std::vector<step>& steps, int high, int low,
                   char procedure) {
    program_crops[slot] = crop;
    for (int line = 0; line < program_lines; ++line) {
        const bool given = line < static_cast<int>(steps.size());
        program_store[line][0][slot] = given ? steps[line].packages : 0;
        program_store[line][1][slot] = given ? steps[line].seeds : 0;
    }
    program_feed_speed[slot] = high;
    program_low_feed_speed[slot] = low;
    program_clean_out_procedure[slot] = procedure;
}

// Something in every place, so that a value the reading should not touch shows.
void fill_with_junk() {
    for (int slot = 0; slot < program_slots; ++slot) {
        store_program(slot, 7, std::vector<step>(program_lines, {33, 44}), 55, 66, '9');
    }
    last_program = 12;
}

std::string zeros(int values) {
    std::string text;
    for (int i = 0; i < values; ++i) text += "0 ";
    return text;
}

// 131 bytes: 2 for the line break, 3 for "-1 ", 120 for the sixty zeros with their blanks, and 6
// for the two speeds and the clean-out character. `zeros` already ends in a blank, so two blanks
// stand before the first speed.
const std::string empty_record = "\r\n-1 " + zeros(60) + " 0 0 1";

// Slot s's record in a file written with CR LF: from its line break up to the next.
std::string record_of(const std::string& file, int slot) {
    // Each record begins with its line break, so slot s starts at the break numbered s, counting
    // from 0. Later searches start 2 bytes on, or they would find the same break again. The last
    // slot also has an end, since the last-program number follows on a line of its own.
    std::size_t start = 0;
    for (int s = 0; s <= slot; ++s) start = file.find("\r\n", s == 0 ? 0 : start + 2);
    const std::size_t end = file.find("\r\n", start + 2);
    return file.substr(start, end - start);
}

class ProgramsFileTest : public MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        reset_table();
    }
};

TEST_F(ProgramsFileTest, EmptyTableIs6553BytesAndMarksTheProgramStored) {
    // Both flags start at the opposite of what a save must leave, so the checks at the end cannot
    // pass by default.
    saved_flag = 'N';
    program_settings_changed_flag = 'Y';
    save_program_array();

    std::string expected;
    for (int slot = 0; slot < program_slots; ++slot) expected += empty_record;
    expected += "\r\n0";
    // 50 records of 131 bytes are 6550, and the line break with the single digit of the last
    // program adds 3.
    EXPECT_EQ(stored_file("programs").size(), 6553u);
    EXPECT_EQ(stored_file("programs"), expected);
    EXPECT_EQ(saved_flag, 'Y');
    EXPECT_EQ(program_settings_changed_flag, 'N');
}

TEST_F(ProgramsFileTest, SlotRecordLayout) {
    store_program(0, 2, {{10, 50}, {5, 100}}, 120, 40, '2');
    save_program_array();
    const std::string record = record_of(stored_file("programs"), 0);
    EXPECT_EQ(record, "\r\n2 10 50 5 100 " + zeros(56) + " 120 40 2");
    EXPECT_EQ(record.size(), 137u);
}

TEST_F(ProgramsFileTest, WrittenTableReadsBack) {
    store_program(0, 2, {{10, 50}, {5, 100}}, 120, 40, '2');
    // The largest 16-bit value and a negative one on all thirty lines, for the highest crop
    // number, show that neither width nor sign is lost on the way through text.
    store_program(1, 19, std::vector<step>(program_lines, {32767, -5}), 200, 1, '3');
    store_program(2, 0, {{1, 1}}, 50, 0, '1');
    // Deleted slots keep their clean-out character.
    store_program(3, -1, {}, 0, 0, '3');
    store_program(49, -1, {}, 0, 0, '2');
    last_program = 49;
    save_program_array();
    const std::vector<int> written = program_table_values();

    // Without the junk, a load that did nothing would pass, as the table would still hold what was
    // written.
    fill_with_junk();
    load_program_array();
    EXPECT_EQ(program_table_values(), written);
}

TEST_F(ProgramsFileTest, MissingFileLeavesTheTable) {
    store_program(5, 3, {{8, 9}}, 10, 11, '2');
    last_program = 5;
    const std::vector<int> before = program_table_values();
    load_program_array();
    EXPECT_EQ(program_table_values(), before);
}

TEST_F(ProgramsFileTest, ValuesAreTakenUpToTheFirstThatFails) {
    // Loading does not undo what it took before a failure: values up to the bad one replace the
    // table's, the rest keep the junk. With "3 10 50 7 x5 9", slot 0 gets crop 3 and the steps
    // 10-50 and 7 packages, while the seeds of the second step stay 44; the 9 after the bad value
    // is not taken.
    struct damaged_case {
        const char* what;
        std::string file;
        std::vector<int> taken;  // the first values, in the order of program_table_values()
    };
    const damaged_case cases[] = {
        {"short file", "\r\n3 10 50 ", {3, 10, 50}},
        {"blanks and line breaks anywhere", "\r\n3\r\n10   50\r\n\r\n 4", {3, 10, 50, 4}},
        {"bad value", "\r\n3 10 50 7 x5 9", {3, 10, 50, 7}},
        {"value beyond 16 bits", "\r\n3 10 50 7 40000 9", {3, 10, 50, 7}},
    };
    for (const damaged_case& c : cases) {
        fill_with_junk();
        std::vector<int> expected = program_table_values();
        std::copy(c.taken.begin(), c.taken.end(), expected.begin());
        store_file("programs", c.file);
        load_program_array();
        EXPECT_EQ(program_table_values(), expected) << c.what;
    }
}

TEST_F(ProgramsFileTest, CleanOutValueIsTheNextCharacterThatIsNotWhiteSpace) {
    // The clean-out value is stored as a character, not a number, hence the comparison with '3'.
    // Blanks and line breaks before it must be skipped, or a blank would be taken as the
    // procedure.
    store_file("programs", "\r\n2 " + zeros(60) + "\r\n 120 \r\n 40 \r\n  3");
    load_program_array();
    EXPECT_EQ(program_feed_speed[0], 120);
    EXPECT_EQ(program_low_feed_speed[0], 40);
    EXPECT_EQ(program_clean_out_procedure[0], '3');
}

TEST_F(ProgramsFileTest, OutOfRangeNumbersAreNotKeptAsIndexes) {
    // Crops run from -1 (none) to 19 and the last program from 0 to 49. Anything outside becomes
    // -1 for a crop and 0 for the last program, so 20 reads as no crop and 50 as slot 0. Unlike a
    // value that fails to parse, it does not end the reading: the last-program number after the
    // bad crop is still taken.
    struct range_case {
        const char* crop_text;
        int crop;
        const char* last_text;
        int last;
    };
    const range_case cases[] = {
        {"19", 19, "49", 49}, {"0", 0, "0", 0},    {"-1", -1, "17", 17},
        {"20", -1, "50", 0},  {"-2", -1, "-1", 0}, {"999", -1, "1000", 0},
    };
    for (const range_case& c : cases) {
        std::string file;
        for (int slot = 0; slot < program_slots; ++slot) {
            file += slot == 4 ? "\r\n" + std::string(c.crop_text) + " " + zeros(60) + " 0 0 1"
                              : empty_record;
        }
        file += "\r\n" + std::string(c.last_text);
        store_file("programs", file);
        load_program_array();
        EXPECT_EQ(program_crops[4], c.crop) << "crop " << c.crop_text;
        EXPECT_EQ(last_program, c.last) << "last program " << c.last_text;
    }
}

class ProgramTableTest : public MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        reset_table();
    }
};

TEST_F(ProgramTableTest, FirstEmptyProgramTakesADeletedSlot) {
    store_program(0, 0, {{10, 50}}, 100, 30, '1');
    store_program(1, 1, {{20, 25}}, 100, 30, '1');
    store_program(2, 1, {{5, 5}}, 100, 30, '1');
    store_program(3, 2, {{7, 7}}, 100, 30, '1');
    // Leaves a gap with slot 3 still in use behind it; the answer must be the gap, not slot 4
    // after the last program.
    delete_program(2);
    EXPECT_EQ(first_empty_program(), 2);
}

// A slot counts as free when its first step has 0 packages, even with a crop number, seeds and a
// second step in place. Code that stores a program must therefore never leave the first line empty
// if the program is to be kept.
TEST_F(ProgramTableTest, FirstEmptyProgramTakesASlotWhoseFirstStepIsEmpty) {
    // Listed for crop 4, yet free to be stored over.
    store_program(0, 4, {{0, 50}, {3, 30}}, 100, 30, '1');
    EXPECT_EQ(first_empty_program(), 0);
}

TEST_F(ProgramTableTest, FullTableShowsTheMessageWaitsForOneKeyAndGivesNoSlot) {
    for (int slot = 0; slot < program_slots; ++slot) store_program(slot, 0, {{1, 1}}, 1, 1, '1');
    // Two keys are queued and one must remain: the message takes exactly one key, whichever it is,
    // and the next stays for the following screen.
    press("57");
    EXPECT_EQ(first_empty_program(), -1);
    EXPECT_EQ(row(1), "Too many programs. Press any key.");
    for (int n = 2; n <= 4; ++n) EXPECT_EQ(row(n), "");
    EXPECT_EQ(machine->keypad.size(), 1u);
}

TEST_F(ProgramTableTest, DeleteProgramEmptiesTheSlotAndWritesTheFileAtOnce) {
    store_program(4, 3, std::vector<step>(program_lines, {9, 99}), 150, 60, '3');
    store_program(5, 3, {{2, 20}}, 150, 60, '2');
    saved_flag = 'N';
    program_settings_changed_flag = 'Y';
    delete_program(4);

    const std::string file = stored_file("programs");
    // Slot 4 is back to the 131 bytes of an empty record, since its kept '3' is as long as a '1'.
    // Slot 5's record takes 134, so the file is 6556 bytes.
    ASSERT_EQ(file.size(), 6553u - 131 + 134);
    EXPECT_EQ(record_of(file, 4), "\r\n-1 " + zeros(60) + " 0 0 3");
    EXPECT_EQ(record_of(file, 5), "\r\n3 2 20 " + zeros(58) + " 150 60 2");
    EXPECT_EQ(saved_flag, 'Y');
    EXPECT_EQ(program_settings_changed_flag, 'N');
}

TEST_F(ProgramTableTest, DeletingNoSlotChangesAndWritesNothing) {
    store_program(0, 3, {{2, 20}}, 150, 60, '2');
    const std::vector<int> before = program_table_values();
    // One below and one above the valid slots 0 to 49; -1 is also what `first_empty_program` gives
    // when the table is full.
    delete_program(-1);
    delete_program(program_slots);
    EXPECT_EQ(program_table_values(), before);
    EXPECT_EQ(stored_file("programs"), "");
}

TEST_F(ProgramTableTest, DeletingACropDeletesItsProgramsAndRenumbersTheLaterOnes) {
    const int crops[] = {0, 1, 2, 3, 4, 5, 3, 5};
    for (int slot = 0; slot < 8; ++slot) store_program(slot, crops[slot], {{1, 1}}, 1, 1, '1');
    for (int slot = 0; slot < program_slots; ++slot) {
        if (program_crops[slot] == 3) delete_program(slot);
    }
    // The order matters. Crop 3's programs go first, or the old crop 4 would merge with them; then
    // 4 becomes 3 before 5 becomes 4. The other way round, the old 5s would become 4 and then 3,
    // mixing two crops. Here slots 5 and 7 end at 4, and slot 4 at 3.
    change_program_crop_numbers(4, 3);
    change_program_crop_numbers(5, 4);

    const int expected[] = {0, 1, 2, -1, 3, 4, -1, 4};
    for (int slot = 0; slot < 8; ++slot) EXPECT_EQ(program_crops[slot], expected[slot]) << slot;
    for (int slot = 8; slot < program_slots; ++slot) EXPECT_EQ(program_crops[slot], -1) << slot;
}

// Only memory changes, so a caller that renumbers has to save the table itself for the file to
// agree.
TEST_F(ProgramTableTest, RenumberingWritesNoFile) {
    store_program(0, 4, {{1, 1}}, 1, 1, '1');
    change_program_crop_numbers(4, 3);
    EXPECT_EQ(program_crops[0], 3);
    EXPECT_EQ(stored_file("programs"), "");
}

TEST_F(ProgramTableTest, RecallBringsAllLinesAndSpeedsButNotCropOrCleanOut) {
    std::vector<step> steps;
    for (int line = 0; line < 12; ++line) steps.push_back({line + 1, 100 + line});
    store_program(6, 9, steps, 175, 35, '3');
    for (auto& line : program) line[0] = line[1] = 8;
    current_program_number = 6;
    // Crop and clean-out differ from the stored 9 and '3', so a recall that copied them would
    // show; the caller has to set them.
    current_crop_number = 2;
    clean_out_procedure = '2';
    saved_flag = 'N';
    program_settings_changed_flag = 'Y';

    set_program_variables();

    for (int line = 0; line < program_lines; ++line) {
        const step expected = line < 12 ? steps[line] : step{0, 0};
        EXPECT_EQ(program[line][0], expected.packages) << "line " << line;
        EXPECT_EQ(program[line][1], expected.seeds) << "line " << line;
    }
    EXPECT_EQ(feed_speed, 175.0f);
    EXPECT_EQ(low_feed_speed, 35.0f);
    EXPECT_EQ(current_crop_number, 2);
    EXPECT_EQ(clean_out_procedure, '2');
    EXPECT_EQ(saved_flag, 'Y');
    EXPECT_EQ(program_settings_changed_flag, 'N');
}

TEST_F(ProgramTableTest, RecallFromNoSlotChangesNothing) {
    for (auto& line : program) line[0] = line[1] = 8;
    feed_speed = 60.0f;
    saved_flag = 'N';
    current_program_number = -1;
    set_program_variables();
    EXPECT_EQ(program[0][0], 8);
    EXPECT_EQ(feed_speed, 60.0f);
    EXPECT_EQ(saved_flag, 'N');
}

struct id_case {
    const char* what;
    int crop;
    std::vector<step> steps;
    const char* expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on failure instead
// of the raw bytes of the struct.
void PrintTo(const id_case& c, std::ostream* os) {
    *os << c.what;
}

class ProgramIdTest : public MachineTest, public ::testing::WithParamInterface<id_case> {};

TEST_P(ProgramIdTest, PrintsAtTheCurrentPosition) {
    // Names are fixed fields of ten characters, so they are copied with `memcpy`, zeros included;
    // a string copy would stop at the first zero.
    std::memcpy(crop_names[0], "WHEAT\0\0\0\0\0", crop_name_length);
    // Nine letters and the blank: no terminator before the next name.
    std::memcpy(crop_names[1], "ABCDEFGHI ", crop_name_length);
    // As name entry leaves it: the letters, a blank, the terminator.
    std::memcpy(crop_names[2], "OATS \0    ", crop_name_length);
    const id_case& c = GetParam();
    store_program(8, c.crop, c.steps, 100, 30, '1');
    d.clear();
    // Column 4 leaves three blanks before the identifier, which shows that it is printed at the
    // cursor and not at the start of the row.
    d.rc(3, 4);
    generate_program_id(8);
    EXPECT_EQ(row(3), std::string("   ") + c.expected);
}

// At most two steps are printed, and "..." stands for a third. The list ends at the first step
// with 0 packages, so in SecondStepEmpty the third step is neither printed nor hinted at. The
// `what` texts become test names, so they must be unique and hold no blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Identifiers, ProgramIdTest,
    ::testing::Values(
        id_case{"ThreeSteps", 0, {{10, 50}, {5, 100}, {2, 200}}, "WHEAT, 10-50, 5-100..."},
        id_case{"OneStep", 0, {{20, 25}}, "WHEAT, 20-25"},
        id_case{"TwoSteps", 0, {{20, 25}, {3, 7}}, "WHEAT, 20-25, 3-7"},
        id_case{"SecondStepEmpty", 0, {{20, 25}, {0, 9}, {4, 40}}, "WHEAT, 20-25"},
        id_case{"NameFromNameEntry", 2, {{1, 2}}, "OATS , 1-2"},
        id_case{"TenCharacterName", 1, {{1, 2}}, "ABCDEFGHI , 1-2"},
        id_case{"NoCrop", -1, {{10, 50}}, ", 10-50"}),
    [](const ::testing::TestParamInfo<id_case>& info) { return info.param.what; });

}  // namespace
