// The mode menu's choice, and the shipped demonstration files.
#include "core/mode_loop.h"

#include <filesystem>

#include "core/state.h"
#include "remote/link_state.h"
#include "support/fixture.h"
#include "tables/crops.h"
#include "tables/programs.h"

namespace {

class ModeMenu : public MachineTest {};

TEST_F(ModeMenu, RemoteSelectAtZeroChoosesRemoteWithoutReadingAKey) {
    machine->card.set_remote_select(false);
    press("2");
    EXPECT_EQ(Display_Start(), '1');
    EXPECT_EQ(selection, '1');
    EXPECT_EQ(machine->keypad.size(), 1u) << "the key stays unread";
    EXPECT_EQ(row(2), "    1.Remote Mode");
    EXPECT_EQ(row(3), "    2.Independent Mode");
}

TEST_F(ModeMenu, RemoteSelectAtOneWaitsForOneOrTwoIgnoringOtherKeys) {
    for (const char* keys : {"2", "e9n02", "*h 71"}) {
        SCOPED_TRACE(keys);
        machine->keypad.clear();
        press(keys);
        press("1");  // a spare key after the answer stays unread
        char expected = std::string_view(keys).back();
        EXPECT_EQ(Display_Start(), expected);
        EXPECT_EQ(selection, expected);
        EXPECT_EQ(machine->keypad.size(), 1u);
    }
}

// A power cut ends whatever remote mode was doing: the held feed and the link's state are part
// of the one power-on state like every other global.
TEST_F(ModeMenu, PowerOnResetsTheRemoteHoldAndTheLinkState) {
    iHold = 1;
    set_remote_link_state(remote_link::counting);
    power_on();
    EXPECT_EQ(iHold, 0);
    EXPECT_EQ(remote_link_state(), remote_link::off);
}

class DemoFiles : public MachineTest {};

TEST_F(DemoFiles, ShippedCropsAndProgramsLoad) {
    for (const char* name : {"crops", "programs"})
        std::filesystem::copy_file(std::filesystem::path(SEEDCOUNTER_DEMO_DIR) / name,
                                   data_dir / name);
    for (int& crop : program_crops) crop = -1;
    load_crop_array();
    load_program_array();
    EXPECT_STREQ(crop_names[0], "WHEAT ");
    EXPECT_EQ(valve_delays[0], 70);
    EXPECT_EQ(gate_settings[4], 7);
    EXPECT_EQ(crop_names[6][0], 0) << "the rest of the table is empty";
    EXPECT_EQ(program_crops[0], 0);
    EXPECT_EQ(program_store[1][1][0], 100);
    EXPECT_EQ(program_crops[2], 4);
    EXPECT_EQ(program_feed_speed[1], 100);
    EXPECT_EQ(program_clean_out_procedure[1], '2');
    EXPECT_EQ(program_crops[3], -1);
    EXPECT_EQ(first_empty_program(), 3);
    // Written back, the files are what was shipped.
    std::string shipped_programs = stored_file("programs");
    save_program_array();
    EXPECT_EQ(stored_file("programs"), shipped_programs);
    std::string shipped_crops = stored_file("crops");
    save_crop_info();
    EXPECT_EQ(stored_file("crops"), shipped_crops);
}

}  // namespace
