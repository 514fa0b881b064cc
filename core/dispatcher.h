// The independent-mode screen loop, the deferred-screen queue and the forced transition.
#pragma once

class cSerial_Comm;

void wait(int screen_number, int start_life);
void wait_remove(int removepos);
void wait_maintain();
void force(int ffrom, int fto, int flife);
void force_maintain();

// Runs screen `number`; false when there is no such screen.
using screen_runner = bool (*)(int number, cSerial_Comm* COM);

// One pass of the screen loop: runs the screen named by next_screen through `run` and ages
// the queue and the forced transition.
void dispatcher_pass(cSerial_Comm* COM, screen_runner run);
// Passes until a screen sets next_screen to 100 or more.
void run_screen_loop(cSerial_Comm* COM);
