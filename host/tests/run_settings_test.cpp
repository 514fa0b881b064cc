// A run's settings kept in the ledger come back on --resume; what the resuming command gives
// itself between lots wins.
#include "host/cli/run_settings.h"

#include <gtest/gtest.h>

namespace host {
namespace {

// Passes a run's options through settings_json and take_settings and checks what arrives in a
// second RunOptions. One helper fills in the options, so both round-trip tests start from the same
// known values and differ only in between_lots. The text is laid over options that already exist:
// batches and speed are taken from it, while a between_lots set beforehand stays.
RunOptions started_with(const std::string& between_lots) {
    RunOptions options;
    options.batches = "3x50,2x100";
    options.lot = "W-2026-014";
    options.seed_type = "WHEAT";
    options.gaps = "3,4";
    options.sensitivity = "5";
    options.speed = 25;
    options.packet_id_template = "{lot}/{packet}";
    options.between_lots = between_lots;
    return options;
}

TEST(RunSettings, AResumedRunTakesEverySettingItBeganWith) {
    for (const std::string between_lots : {"go", "ask", ""}) {
        SCOPED_TRACE("--between-lots " + between_lots);
        const RunOptions first = started_with(between_lots);
        RunOptions resumed;
        take_settings(settings_json(first), resumed);
        EXPECT_EQ(resumed.batches, first.batches);
        EXPECT_EQ(resumed.lot, first.lot);
        EXPECT_EQ(resumed.seed_type, first.seed_type);
        EXPECT_EQ(resumed.gaps, first.gaps);
        EXPECT_EQ(resumed.sensitivity, first.sensitivity);
        EXPECT_EQ(resumed.speed, first.speed);
        EXPECT_EQ(resumed.packet_id_template, first.packet_id_template);
        EXPECT_EQ(resumed.between_lots, between_lots);
    }
}

TEST(RunSettings, BetweenLotsGivenOnTheResumeWins) {
    RunOptions resumed;
    resumed.between_lots = "ask";
    take_settings(settings_json(started_with("go")), resumed);
    EXPECT_EQ(resumed.between_lots, "ask");
}

TEST(RunSettings, SettingsOfAnOlderSeedhostOrDamagedOnesLeaveTheDefaults) {
    RunOptions resumed;
    take_settings(R"({"batches":"2x10","speed":30})", resumed);
    EXPECT_EQ(resumed.batches, "2x10");
    EXPECT_EQ(resumed.speed, 30);
    EXPECT_EQ(resumed.between_lots, "");
    // The text breaks off and cannot be parsed. The call must still return without throwing, and
    // the 2x10 taken from the earlier text must survive it.
    take_settings("{not json", resumed);
    EXPECT_EQ(resumed.batches, "2x10");
}

}  // namespace
}  // namespace host
