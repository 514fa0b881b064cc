// Screens 23 and 24: the high and low feed turntable speeds of the working program. They are
// also reached from a running batch to change the speeds of the program in hand.
#include "console/keypad.h"
#include "console/page.h"
#include "console/scr4x40.h"
#include "core/screen_table.h"
#include "core/state.h"

namespace {

constexpr int slowest = 1;
constexpr int fastest = 200;
constexpr float offered_high_speed = 50.0f;
constexpr float low_speed_share = 3.0f;

// The offer is the speed in force cut to a whole number, so even Enter or Esc leaves one.
int enter_speed(float speed) {
    d.rc(3, 1);
    return kp.int_enter(static_cast<int>(speed), &d);
}

}  // namespace

// A typed number past 32767 comes back negative: below the slowest speed it is refused like 0.
void s23() {
    program_settings_changed_flag = 'Y';
    draw_page("Enter feed turntable high speed", "1 - slowest   200 - fastest");
    const int entered = enter_speed(feed_speed);
    feed_speed = static_cast<float>(entered);
    if (entered > fastest || entered < slowest) {
        feed_speed = offered_high_speed;
        next_screen = screen::high_feed_speed;
    } else if (escape_flag == 'E') {
        next_screen = screen::seeds_per_package;
    } else {
        next_screen = screen::low_feed_speed;
    }
}

// A low speed equal to the high speed is accepted.
void s24() {
    draw_page("Enter feed turntable low speed.", "Press enter to accept default.");
    low_feed_speed = feed_speed / low_speed_share;
    const int entered = enter_speed(low_feed_speed);
    low_feed_speed = static_cast<float>(entered);
    if (escape_flag == 'E') {
        next_screen = screen::high_feed_speed;
    } else if (entered < slowest || low_feed_speed > feed_speed) {
        low_feed_speed = feed_speed / low_speed_share;
        next_screen = screen::low_feed_speed;
    } else {
        next_screen = screen::clean_out_method;
    }
}
