// A "crops" or "programs" file that did not read cleanly: the tables take from it what the
// reading gives, and the file itself is moved aside whole before any save can take its place,
// under a name that says so, with a word on the console and on the panel's warning line.
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/state.h"
#include "support/fixture.h"
#include "support/program_table.h"
#include "tables/crops.h"
#include "tables/programs.h"

namespace {

constexpr const char* cut_short = "is cut short: it ends inside an entry";

// Columns the panel's warning line has after its "WARNING: " on an 80-column terminal.
constexpr std::size_t warning_room = 80 - 1 - 9;

// High bytes only: no digit, blank or line break, so that what the reading takes is known.
std::string random_bytes(std::size_t count) {
    std::mt19937 random(19);
    std::string bytes;
    for (std::size_t i = 0; i < count; ++i) bytes += static_cast<char>(0x80 | (random() & 0x7F));
    return bytes;
}

// `head` at the start of a file of `size` bytes, the rest a hole of zero bytes.
std::string large(const std::string& head, std::size_t size) {
    std::string bytes = head;
    bytes.resize(size, '\0');
    return bytes;
}

struct crop_entry {
    std::string name;  // up to the first zero character
    int valve_delay;
    int gate;
    int sens;
    bool operator==(const crop_entry&) const = default;
};

std::vector<crop_entry> crop_table() {
    std::vector<crop_entry> table;
    for (int crop = 0; crop < crop_slots; ++crop)
        table.push_back({std::string(crop_names[crop], strnlen(crop_names[crop], crop_name_length)),
                         valve_delays[crop], gate_settings[crop], sens_settings[crop]});
    return table;
}

// The first entries as given, the rest at their defaults.
std::vector<crop_entry> crops_then_defaults(std::vector<crop_entry> first) {
    first.resize(crop_slots, {"", 1, 5, 5});
    return first;
}

std::string empty_crops() {
    std::string text;
    for (int crop = 0; crop < crop_slots; ++crop) text += "\r\n1\r\n5\r\n5\r\n";
    return text;
}

std::string zeros(int values) {
    std::string text;
    for (int i = 0; i < values; ++i) text += "0 ";
    return text;
}

// A table of 50 deleted slots as the program writes it, slot 0 holding crop 3.
std::string programs_file(const std::string& after_first_value = "") {
    std::string text = "\r\n3 " + after_first_value + zeros(60) + " 0 0 1";
    for (int slot = 1; slot < program_slots; ++slot) text += "\r\n-1 " + zeros(60) + " 0 0 1";
    return text + "\r\n0";
}

// The program table as entering independent mode leaves it before the file is read, with the
// first values changed.
std::vector<int> programs_after(const std::vector<int>& first) {
    std::vector<int> values;
    for (int slot = 0; slot < program_slots; ++slot) {
        values.push_back(-1);
        values.insert(values.end(), 2 * program_lines + 2, 0);
        values.push_back('1');
    }
    values.push_back(0);
    std::copy(first.begin(), first.end(), values.begin());
    return values;
}

// As at power-on, then as entering independent mode leaves it.
void reset_program_table() {
    reset_table();
    for (auto& line : program_store)
        for (auto& column : line)
            for (int& value : column) value = 0;
    last_program = 0;
}

struct table_case {
    const char* what;
    std::string file;
    const char* why;  // what the console says about it; nullptr when it read cleanly
    std::vector<crop_entry> crops;
    std::vector<int> programs;
};

class DamagedTables : public MachineTest {
  protected:
    std::vector<std::string> kept_aside(const std::string& name) const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(data_dir)) {
            const std::string file = entry.path().filename().string();
            if (file.starts_with(name + ".damaged-")) found.push_back(file);
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    // Loads `c.file` as `name`, checks the table with `table_is_as_read`, and what became of
    // the file; then saves the table and loads the same damage once more.
    void check(const std::string& name, const table_case& c, const std::function<void()>& load,
               const std::function<void()>& save, const std::function<void()>& table_is_as_read) {
        SCOPED_TRACE(name + ": " + c.what);
        std::filesystem::remove(data_dir / name);
        for (const auto& old : kept_aside(name)) std::filesystem::remove(data_dir / old);
        const std::size_t said_before = machine->console.text().size();
        auto said = [&] { return machine->console.text().substr(said_before); };
        store_file(name, c.file);
        load();
        table_is_as_read();
        const std::vector<std::string> aside = kept_aside(name);
        if (!c.why) {
            EXPECT_TRUE(aside.empty()) << aside.front();
            EXPECT_EQ(stored_file(name), c.file);
            EXPECT_EQ(said(), "");
            return;
        }
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(stored_file(aside[0]), c.file) << "kept whole, byte for byte";
        EXPECT_FALSE(std::filesystem::exists(data_dir / name));
        EXPECT_EQ(said(), "drive F: " + name + " " + c.why + "; kept aside as " + aside[0] + "\n");
        EXPECT_EQ(machine->drive.damage_note(), name + " was damaged: kept as " + aside[0]);

        save();
        EXPECT_EQ(stored_file(aside[0]), c.file) << "a save leaves it as it is";
        store_file(name, c.file);
        load();
        const std::vector<std::string> both = kept_aside(name);
        ASSERT_EQ(both.size(), 2u) << "the second damaged file takes a name of its own";
        for (const auto& file : both) EXPECT_EQ(stored_file(file), c.file) << file;
        EXPECT_LE(machine->drive.damage_note().size(), warning_room)
            << machine->drive.damage_note();
    }
};

TEST_F(DamagedTables, ACropsFileThatDidNotReadCleanlyIsKeptAsideWhole) {
    const std::string two_records = "WHEAT \r\n250\r\n3\r\n4\r\nBARLEY \r\n100\r\n6\r\n7\r\n";
    const table_case cases[] = {
        {"the program's own file", empty_crops(), nullptr, crops_then_defaults({}), {}},
        {"the first records only",
         two_records,
         nullptr,
         crops_then_defaults({{"WHEAT ", 250, 3, 4}, {"BARLEY ", 100, 6, 7}}),
         {}},
        // The bad value fails the rest of entry 0; the next entry starts on the line after it.
        {"a bad number",
         "WHEAT \r\n2x0\r\n3\r\n4\r\nOATS \r\n20\r\n6\r\n7\r\n",
         "holds a value that cannot be read",
         crops_then_defaults({{"WHEAT ", 2, 5, 5}, {"3", 4, 5, 5}, {"20", 6, 7, 5}}),
         {}},
        {"random bytes",
         random_bytes(600),
         "holds a value that cannot be read",
         crops_then_defaults({{random_bytes(9), 1, 5, 5}}),
         {}},
        {"an over-long line",
         std::string(5000, 'A') + "\r\n250\r\n5\r\n5\r\n",
         "holds a value that cannot be read",
         crops_then_defaults({{std::string(9, 'A'), 1, 5, 5}, {"250", 5, 5, 5}}),
         {}},
        // A copy broken off or a save that never finished: whatever it read, the rest is lost.
        {"cut off in a number",
         "WHEAT \r\n25",
         cut_short,
         crops_then_defaults({{"WHEAT ", 25, 5, 5}}),
         {}},
        {"cut off after a name",
         two_records + "OATS \r\n",
         cut_short,
         crops_then_defaults({{"WHEAT ", 250, 3, 4}, {"BARLEY ", 100, 6, 7}, {"OATS ", 1, 5, 5}}),
         {}},
        {"the last line break missing",
         empty_crops().substr(0, empty_crops().size() - 2),
         cut_short,
         crops_then_defaults({}),
         {}},
        {"a record after the table",
         empty_crops() + "RYE \r\n9\r\n9\r\n9\r\n",
         "holds more than a table",
         crops_then_defaults({}),
         {}},
        {"blank lines beyond any table",
         empty_crops() + std::string(1000, '\n'),
         "is longer than any table",
         crops_then_defaults({}),
         {}},
        // Not read at all: as for a missing file, every entry keeps its defaults.
        {"an oversized file",
         large(two_records, 2 << 20),
         "is too large to be a table: left unread",
         crops_then_defaults({}),
         {}},
    };
    for (const table_case& c : cases) {
        check(
            "crops", c, [] { load_crop_array(); }, [] { save_crop_info(); },
            [&] {
                for (int crop = 0; crop < crop_slots; ++crop)
                    EXPECT_EQ(crop_table()[crop], c.crops[crop]) << "crop " << crop;
            });
    }
}

TEST_F(DamagedTables, AProgramsFileThatDidNotReadCleanlyIsKeptAsideWhole) {
    const table_case cases[] = {
        {"the program's own file", programs_file(), nullptr, {}, programs_after({3})},
        {"the first records only",
         "\r\n3 10 50 " + zeros(58) + " 0 0 1\r\n-1 " + zeros(60) + " 0 0 1",
         nullptr,
         {},
         programs_after({3, 10, 50})},
        {"cut off inside a record", "\r\n3 10 50 ", cut_short, {}, programs_after({3, 10, 50})},
        {"cut off halfway, in a number",
         programs_file().substr(0,
                                programs_file().find("\r\n-1 ", programs_file().size() / 2) + 10),
         cut_short,
         {},
         programs_after({3})},
        {"cut off before the clean-out procedure",
         "\r\n3 " + zeros(60) + " 0 0 ",
         cut_short,
         {},
         programs_after({3})},
        {"a bad number",
         "\r\n3 10 2x0 7 8",
         "holds a value that cannot be read",
         {},
         programs_after({3, 10, 2})},
        {"random bytes",
         random_bytes(600),
         "holds a value that cannot be read",
         {},
         programs_after({})},
        {"an over-long line",
         "\r\n3 10 " + std::string(5000, '7'),
         "holds a value that cannot be read",
         {},
         programs_after({3, 10})},
        {"a value after the table",
         programs_file() + " 7",
         "holds more than a table",
         {},
         programs_after({3})},
        {"blanks beyond any table",
         programs_file(std::string(30000, ' ')),
         "is longer than any table",
         {},
         programs_after({3})},
        // Not read at all: the table keeps its values, as for a missing file.
        {"an oversized file",
         large(programs_file(), 2 << 20),
         "is too large to be a table: left unread",
         {},
         programs_after({})},
    };
    for (const table_case& c : cases) {
        check(
            "programs", c,
            [] {
                reset_program_table();
                load_program_array();
            },
            [] { save_program_array(); }, [&] { EXPECT_EQ(program_table_values(), c.programs); });
    }
}

TEST_F(DamagedTables, SomethingThatCannotBeReadIsKeptAsideAsItIs) {
    std::filesystem::create_directory(data_dir / "crops");
    std::ofstream(data_dir / "crops" / "inside") << "kept";
    load_crop_array();
    EXPECT_EQ(crop_table(), crops_then_defaults({}));
    ASSERT_EQ(kept_aside("crops").size(), 1u);
    std::ifstream inside(data_dir / kept_aside("crops")[0] / "inside");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(inside), {}), "kept");
    EXPECT_EQ(machine->console.text(),
              "drive F: crops cannot be read; kept aside as " + kept_aside("crops")[0] + "\n");
    save_crop_info();
    EXPECT_EQ(stored_file("crops"), empty_crops());
}

TEST_F(DamagedTables, AMissingFileIsNoDamage) {
    load_crop_array();
    load_program_array();
    EXPECT_EQ(machine->console.text(), "");
    EXPECT_EQ(machine->drive.damage_note(), "");
}

}  // namespace
