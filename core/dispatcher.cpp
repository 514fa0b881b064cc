/*
 * Runs the independent mode one screen per pass. A screen picks its successor in next_screen, or
 * leaves 0 to take the front of the deferred queue. After the screen returns, the queue is aged,
 * and a forced transition may then replace the successor it chose.
 */
#include "core/dispatcher.h"

#include <cstdio>
#include <cstring>

#include "core/screen_table.h"
#include "core/state.h"
#include "platform/platform.h"

namespace {

constexpr int queue_places = 5;
constexpr int filler_screen = 1;
constexpr int filler_life = 0;

// A number without a screen leads to the start menu; the console says which number it was, so
// that a route gone astray shows where.
void fall_back(int missing) {
    // The text takes 35 characters and a 32-bit number at most 11, so 47 with the terminator fit.
    char line[48];
    std::snprintf(line, sizeof line, "no screen %d: back to the start menu\n", missing);
    dos::console_write(line);
    next_screen = screen::start_menu;
}

}  // namespace

// The newest entry goes to the front and is taken first; the entry in the last place drops out.
void wait(int screen_number, int start_life) {
    for (int index = queue_places - 1; index >= 1; --index) {
        wait_array[index] = wait_array[index - 1];
        wait_lifetimes[index] = wait_lifetimes[index - 1];
    }
    wait_array[0] = screen_number;
    wait_lifetimes[0] = start_life;
}

void wait_remove(int removepos) {
    if (removepos < 0 || removepos >= queue_places) return;
    for (int index = removepos; index < queue_places - 1; ++index) {
        wait_array[index] = wait_array[index + 1];
        wait_lifetimes[index] = wait_lifetimes[index + 1];
    }
    wait_array[queue_places - 1] = filler_screen;
    wait_lifetimes[queue_places - 1] = filler_life;
}

void wait_maintain() {
    for (int index = 0; index < queue_places; ++index) {
        --wait_lifetimes[index];
        // Ageing also runs at the end of the pass that queued the entry: life 1 is gone before the
        // next pass, while life 2 can still be taken there.
        if (wait_lifetimes[index] <= 0 && wait_array[index] > 0) wait_remove(index);
    }
}

void force(int ffrom, int fto, int flife) {
    force_from = ffrom;
    force_to = fto;
    force_life = flife;
}

void force_maintain() {
    if (force_life > 0)
        --force_life;
    else
        force_from = 0;
}

void dispatcher_pass(cSerial_Comm* COM, screen_runner run) {
    // Cleared so that a screen does not see how number entry ended in an earlier pass.
    escape_flag = 'N';
    if (next_screen == 0) {
        next_screen = wait_array[0];
        wait_remove(0);
    }
    // Kept before the run, because the screen overwrites next_screen and the forced transition is
    // matched against the screen that ran.
    last_screen = next_screen;
    const int crop_before = current_crop_number;
    if (!run(next_screen, COM)) fall_back(next_screen);
    wait_maintain();
    if (last_screen == force_from) {
        next_screen = force_to;
        force_from = 0;
    }
    // Comes after the match, so a force with life 1 covers the pass that set it and the next one.
    force_maintain();
    // A working program belongs to its crop: choosing another crop starts it afresh.
    if (current_crop_number != crop_before) std::memset(program, 0, sizeof program);
}

void run_screen_loop(cSerial_Comm* COM) {
    while (next_screen < screen::mode_menu) dispatcher_pass(COM, run_screen);
}
