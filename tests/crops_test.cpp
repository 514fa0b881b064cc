/*
 * Checks how the crop table is loaded from and saved to the "crops" file, and how the search for
 * the next named crop walks it. The table lives in four global arrays that the load, save and
 * search functions share, so the helpers here set or read one crop across all four at once. File
 * tests fill the table with junk before a load, which makes any entry the load leaves untouched
 * fail the comparison. The damaged-file cases pin down where reading resumes after a bad value,
 * since that decides which later lines become names and which become numbers.
 */
#include "tables/crops.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/state.h"
#include "support/fixture.h"

namespace {

// One crop's row, gathered from the four parallel arrays so that it can be set and compared as a
// unit.
struct crop_entry {
    std::string name;  // the 10-byte field, zero characters included
    int valve_delay;
    int gate;
    int sens;
};

// What an entry holds when the file gives nothing for it: an all-zero name, valve delay 1, gate 5
// and sensitivity 5.
const crop_entry default_entry{std::string(10, '\0'), 1, 5, 5};

// The field as given, zero characters after it.
std::string field(std::string_view name) {
    std::string bytes(name);
    // The resize pads a short name with zeros and would cut a longer one to the field's length.
    bytes.resize(crop_name_length, '\0');
    return bytes;
}

void set_crop(int crop, const crop_entry& entry) {
    std::memcpy(crop_names[crop], entry.name.data(), crop_name_length);
    valve_delays[crop] = entry.valve_delay;
    gate_settings[crop] = entry.gate;
    sens_settings[crop] = entry.sens;
}

crop_entry crop_at(int crop) {
    // The explicit length keeps the zero characters in the string, so a comparison also covers
    // what follows the name's end.
    return {std::string(crop_names[crop], crop_name_length), valve_delays[crop],
            gate_settings[crop], sens_settings[crop]};
}

void expect_crop(int crop, const crop_entry& expected) {
    const crop_entry actual = crop_at(crop);
    EXPECT_EQ(actual.name, expected.name) << "crop " << crop;
    EXPECT_EQ(actual.valve_delay, expected.valve_delay) << "crop " << crop;
    EXPECT_EQ(actual.gate, expected.gate) << "crop " << crop;
    EXPECT_EQ(actual.sens, expected.sens) << "crop " << crop;
}

// Something in every place, so that a load that forgets to set an entry shows.
void fill_with_junk() {
    // The name fills all ten places, and 77, 88 and 99 differ from the defaults 1, 5 and 5.
    for (int crop = 0; crop < crop_slots; ++crop) set_crop(crop, {"JUNKJUNKJU", 77, 88, 99});
}

std::string empty_record() {
    // Eleven bytes: an empty name line of two and three one-digit lines of three. Twenty such
    // records make the 220 bytes of an empty table.
    return "\r\n1\r\n5\r\n5\r\n";
}

class CropsFileTest : public MachineTest {};

TEST_F(CropsFileTest, MissingFileGivesDefaultsAndWritesThe220ByteEmptyTable) {
    fill_with_junk();
    load_crop_array();
    for (int crop = 0; crop < crop_slots; ++crop) expect_crop(crop, default_entry);

    save_crop_info();
    std::string expected;
    for (int crop = 0; crop < crop_slots; ++crop) expected += empty_record();
    EXPECT_EQ(stored_file("crops").size(), 220u);
    EXPECT_EQ(stored_file("crops"), expected);

    // This second load reads the file just saved, where the first found none; both have to give
    // the same table.
    fill_with_junk();
    load_crop_array();
    for (int crop = 0; crop < crop_slots; ++crop) expect_crop(crop, default_entry);
}

TEST_F(CropsFileTest, WrittenTableReadsBack) {
    // With no file yet, this load puts every entry at its defaults, which the size check below
    // relies on.
    load_crop_array();
    // Names as name entry leaves them: letters, a blank, the terminator, blanks.
    set_crop(0, {"OATS \0    ", 250, 5, 5});
    set_crop(4, {"WHEAT \0   ", 1200, 3, 9});
    set_crop(19, {"RYE \0     ", -20, 0, 12});
    save_crop_info();

    const std::string file = stored_file("crops");
    EXPECT_EQ(file.substr(0, 18), "OATS \r\n250\r\n5\r\n5\r\n");
    // Seventeen untouched entries take 11 bytes each. OATS takes 7 + 5 + 3 + 3 = 18, WHEAT 8 + 6 +
    // 3 + 3 = 20 and RYE 6 + 5 + 3 + 4 = 18.
    EXPECT_EQ(file.size(), 17 * 11u + 18 + 20 + 18);

    fill_with_junk();
    load_crop_array();
    expect_crop(0, {field("OATS "), 250, 5, 5});
    expect_crop(4, {field("WHEAT "), 1200, 3, 9});
    expect_crop(19, {field("RYE "), -20, 0, 12});
    for (int crop : {1, 2, 3, 5, 10, 18}) expect_crop(crop, default_entry);
}

TEST_F(CropsFileTest, NineLetterNameIsWrittenWholeAndReadBackAsItsLetters) {
    load_crop_array();
    // Nine letters and the blank fill the field: no terminator.
    set_crop(0, {"ABCDEFGHI ", 30, 2, 3});
    set_crop(1, {"NEXT \0    ", 40, 4, 6});
    save_crop_info();

    EXPECT_EQ(stored_file("crops").substr(0, 29), "ABCDEFGHI \r\n30\r\n2\r\n3\r\nNEXT \r\n");

    load_crop_array();
    // Reading takes at most nine characters of a name, so the blank written in the tenth place
    // comes back as a zero.
    expect_crop(0, {field("ABCDEFGHI"), 30, 2, 3});
    expect_crop(1, {field("NEXT "), 40, 4, 6});
}

struct file_case {
    const char* what;
    std::string file;
    std::vector<crop_entry> first_entries;  // the rest are defaults
};

// GoogleTest finds this by argument type and shows the case's description in place of a dump of
// its bytes.
void PrintTo(const file_case& c, std::ostream* os) {
    *os << c.what;
}

class CropsFileReadingTest : public MachineTest, public ::testing::WithParamInterface<file_case> {};

TEST_P(CropsFileReadingTest, ReadsWhatTheFileHoldsAndDefaultsTheRest) {
    const file_case& c = GetParam();
    store_file("crops", c.file);
    fill_with_junk();
    load_crop_array();
    for (int crop = 0; crop < crop_slots; ++crop) {
        // Only the leading entries are listed in a case; every crop after them is expected at its
        // defaults.
        const bool given = crop < static_cast<int>(c.first_entries.size());
        expect_crop(crop, given ? c.first_entries[crop] : default_entry);
    }
}

// A bad value leaves the remaining fields of its entry at their defaults, while those read before
// it stay. In the overlong case the rest of the first line is dropped, so entry 1 takes "5" as its
// name, 6 and 7 as its numbers, and keeps sensitivity 5 because the file ends.
INSTANTIATE_TEST_SUITE_P(
    Files, CropsFileReadingTest,
    ::testing::Values(
        file_case{"two records",
                  "WHEAT \r\n250\r\n3\r\n4\r\nBARLEY \r\n100\r\n6\r\n7\r\n",
                  {{field("WHEAT "), 250, 3, 4}, {field("BARLEY "), 100, 6, 7}}},
        file_case{"empty name lines are empty entries, not failures",
                  "\r\n1\r\n5\r\n5\r\nOATS\r\n9\r\n8\r\n7\r\n",
                  {default_entry, {field("OATS"), 9, 8, 7}}},
        file_case{"record cut after its valve delay",
                  "WHEAT \r\n250\r\n",
                  {{field("WHEAT "), 250, 5, 5}}},
        // The bad valve delay fails the rest of entry 0. The next entry starts on the line
        // after it: its name is the gate line "3", its valve delay the sensitivity 4, and its
        // gate the name OATS, which fails again. Entry 2 starts after OATS's line.
        file_case{"bad value shifts the reading",
                  "WHEAT \r\nabc\r\n3\r\n4\r\nOATS \r\n20\r\n6\r\n7\r\n",
                  {{field("WHEAT "), 1, 5, 5}, {field("3"), 4, 5, 5}, {field("20"), 6, 7, 5}}},
        file_case{"value beyond 16 bits cannot be read",
                  "WHEAT \r\n70000\r\n3\r\n4\r\nOATS \r\n20\r\n6\r\n7\r\n",
                  {{field("WHEAT "), 1, 5, 5}, {field("3"), 4, 5, 5}, {field("20"), 6, 7, 5}}},
        file_case{"overlong name line",
                  "ABCDEFGHIJKL\r\n5\r\n6\r\n7\r\n",
                  // Nine characters are the name; "JKL" is no number.
                  {{field("ABCDEFGHI"), 1, 5, 5}, {field("5"), 6, 7, 5}}}),
    [](const ::testing::TestParamInfo<file_case>& info) {
        std::string name;
        for (const char* p = info.param.what; *p; ++p) {
            // GoogleTest allows no blanks or punctuation in these names, so "two records" becomes
            // "tworecords"; descriptions must still differ once stripped. The cast is needed
            // because isalnum is undefined for negative char values.
            if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
        }
        return name;
    });

TEST(FlushTest, DropsTheRestOfTheLineOnlyOnceSomethingHasBeenRead) {
    std::istringstream fresh("first\nsecond\n");
    // Nothing has been extracted yet, so the first line must survive.
    fresh >> FLUSH;
    std::string line;
    std::getline(fresh, line);
    EXPECT_EQ(line, "first");

    std::istringstream failed("12 x\nnext\n");
    int value;
    // The first read takes 12 and the second fails at the 'x'. The flush then has to clear the
    // failure before it can drop the rest of that line.
    failed >> value >> value;
    ASSERT_TRUE(failed.fail());
    failed >> FLUSH;
    EXPECT_FALSE(failed.fail());
    std::getline(failed, line);
    EXPECT_EQ(line, "next");
}

struct next_crop_case {
    int this_crop;
    // Crops already listed, with -1 for an unused place.
    int list_start[5];
    int expected;
};

class FindNextCropTest : public MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        set_crop(3, {field("OATS "), 1, 5, 5});
        set_crop(7, {field("RYE "), 1, 5, 5});
    }
};

// From 7 the walk wraps round to 3; with 3 listed, the result is -1. A listed crop ends the search
// and is not skipped, and a match in the fifth place counts like one in the first.
TEST_F(FindNextCropTest, WalksTheTableAndStopsAtAListedCrop) {
    // The last three wrap past 19, start over at 0 above the table, and look at nothing
    // outside the table below -1.
    const next_crop_case cases[] = {
        {-1, {-1, -1, -1, -1, -1}, 3}, {7, {3, 7, -1, -1, -1}, -1},  {3, {3, -1, -1, -1, -1}, 7},
        {3, {-1, -1, -1, -1, 7}, -1},  {7, {-1, -1, -1, -1, -1}, 3}, {25, {-1, -1, -1, -1, -1}, 3},
        {-9, {-1, -1, -1, -1, -1}, 3},
    };
    // Each case is copied, so the call gets an array of its own and the const table stays as
    // written.
    for (next_crop_case c : cases) {
        EXPECT_EQ(find_next_crop(c.this_crop, c.list_start), c.expected) << "from " << c.this_crop;
    }
}

TEST_F(FindNextCropTest, OnlyCropFoundAgainFromItself) {
    // With crop 7 emptied, the walk from 3 goes all the way round and comes back to 3, which is
    // returned because it is not listed.
    set_crop(7, default_entry);
    int list[5] = {-1, -1, -1, -1, -1};
    EXPECT_EQ(find_next_crop(3, list), 3);
}

// Built on the plain file fixture, since the other one names crops 3 and 7. With no name to stop
// at, the walk has to end by itself from starts inside and outside the table.
TEST_F(CropsFileTest, FindNextCropOnAnEmptyTableFindsNothing) {
    int list[5] = {-1, -1, -1, -1, -1};
    for (int this_crop : {-1, 0, 5, 19, 20}) {
        EXPECT_EQ(find_next_crop(this_crop, list), -1) << "from " << this_crop;
    }
}

}  // namespace
