// The routes the screens build through the deferred-screen queue and the forced transition:
// every screen and key of the table below driven through the real dispatcher and the real
// screens, one pass each, with the screen it leads to and the queue entry or forced transition
// it leaves behind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/dispatcher.h"
#include "core/screen_table.h"
#include "core/state.h"
#include "counting/batch_run.h"
#include "counting/endcalc.h"
#include "devices/ctcard.h"
#include "remote/s_comm.h"
#include "support/fixture.h"

namespace {

using program_column::packages;
using program_column::seeds;

struct Route {
    const char* name;
    int screen;
    const char* keys;
    int next;
    // The entry put aside (screen and lifetime), 0 when the route puts none aside.
    int wait_screen, wait_life;
    // The forced transition armed (from, to, lifetime), from 0 when none.
    int force_from, force_to, force_life;
    // What the screen needs to take the route, beyond the crops and the stored program.
    void (*prepare)() = nullptr;
};

// Screen 26: the over-full packet of the over-limit warning has just been cleaned out (its
// slide lowered) and new speeds were asked for.
void over_full_packet_cleaned_out() {
    mode = run_state::clean_over_full_packet;
    adjust_count_speeds = 'y';
    end_valve_state = 'O';
}

void program_not_saved() {
    saved_flag = 'N';
}

// The screen-route table. Lifetimes are as the screens give them; one pass ages each once.
const Route routes[] = {
    {"totalize", 1, "1", 2, 5, 15, 0, 0, 0},
    {"new program", 1, "2", 2, 15, 10, 0, 0, 0},
    {"stored program", 1, "3", 2, 0, 0, 2, 50, 5},
    {"edit crops", 2, "7", 60, 2, 10, 0, 0, 0},
    {"edit settings", 4, "2", 10, 4, 5, 0, 0, 0},
    {"quit counting", 6, "4", 17, 0, 0, 18, 1, 10},
    {"use the last program", 13, "1", 4, 26, 5, 0, 0, 0},
    {"select another program", 13, "2", 2, 0, 0, 2, 50, 5},
    {"create a program", 14, "1", 2, 15, 5, 0, 0, 0},
    // Four, not three: the entry has to outlive the crop list's pass and the check screen's,
    // so that the check screen's "1 - OK" still finds it.
    {"back to the same-seeds question", 15, "e", 2, 15, 4, 0, 0, 0},
    {"save program now", 25, "1", 40, 26, 5, 0, 0, 0, program_not_saved},
    {"speeds before the re-count", 26, "", 23, 0, 0, 24, 26, 4, over_full_packet_cleaned_out},
    {"save before leaving", 29, "1", 40, 1, 4, 0, 0, 0, program_not_saved},
    {"re-save changed settings", 30, "1", 40, 1, 4, 0, 0, 0},
    {"program chosen", 50, "1", 4, 26, 5, 0, 0, 0},
    {"delete a crop", 60, "2", 2, 0, 0, 2, 65, 3},
    {"edit crop settings", 60, "3", 2, 0, 0, 2, 62, 3},
    {"delete programs of a crop", 70, "1", 2, 0, 0, 2, 71, 4},
    {"valve delay of the crop", 82, "3", 62, 0, 0, 62, 82, 3},
};

class ScreenRoutes : public SerialLineTest {
  protected:
    // Two crops and one stored program of the first, as the files would give them.
    void stock_tables() {
        std::strcpy(crop_names[0], "WHEAT");
        std::strcpy(crop_names[1], "OATS");
        for (int crop : {0, 1}) {
            valve_delays[crop] = 250;
            gate_settings[crop] = 5;
            sens_settings[crop] = 5;
        }
        for (int& crop : program_crops) crop = -1;
        program_crops[0] = 0;
        program_store[0][packages][0] = 3;
        program_store[0][seeds][0] = 50;
        program_feed_speed[0] = 50;
        program_low_feed_speed[0] = 16;
        program_clean_out_procedure[0] = '1';
        current_crop_number = 0;
        current_program_number = 0;
        last_program = 0;
        ev.init();
        ttec.init();
    }
    std::vector<std::pair<int, int>> queue() const {
        std::vector<std::pair<int, int>> pairs;
        for (int i = 0; i < 5; ++i) pairs.emplace_back(wait_array[i], wait_lifetimes[i]);
        return pairs;
    }
};

TEST_F(ScreenRoutes, EveryRouteOfTheTable) {
    for (const Route& route : routes) {
        SCOPED_TRACE(std::string(route.name) + " (screen " + std::to_string(route.screen) + ")");
        power_on();
        machine->keypad.clear();
        stock_tables();
        if (route.prepare) route.prepare();
        press(route.keys);
        next_screen = route.screen;
        dispatcher_pass(COM.get(), run_screen);
        EXPECT_EQ(last_screen, route.screen);
        EXPECT_EQ(next_screen, route.next);
        std::vector<std::pair<int, int>> expected(5, {1, 0});
        if (route.wait_screen != 0) expected[0] = {route.wait_screen, route.wait_life - 1};
        EXPECT_EQ(queue(), expected);
        EXPECT_EQ(force_from, route.force_from);
        if (route.force_from != 0) {
            EXPECT_EQ(force_to, route.force_to);
            EXPECT_EQ(force_life, route.force_life - 1);
        }
    }
}

}  // namespace
