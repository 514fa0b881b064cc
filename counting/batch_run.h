// The batch run, screen 26: one polling loop whose state is the shared `mode`. The loop and the
// run keys live in s26.cpp; each group of states in a file of its own (packet cycle, seed-lot
// end and dump, clean-out, over-limit re-count, manual packet). The menus reached from the run
// (screens 27, 33, 34, 81, 82) use the display functions and the step load declared here.
#pragma once

class cSerial_Comm;

// Run states (values of `mode`).
namespace run_state {
enum : int {
    start = 10,
    hold_next_packet = 30,
    high_feed = 40,
    feed_stopped = 50,
    low_feed = 60,
    over_limit_warning = 72,
    over_limit_choice = 73,
    empty_end_valve = 74,
    clean_over_full_packet = 75,
    recount = 76,
    dump_feed = 80,
    dump_feed_stopped = 90,
    dump_asked = 99,
    dumping = 100,
    clean_out_menu = 110,
    next_lot_wait = 120,
    valve_stroke_clean = 130,
    manual_clean = 140,
    manual_cleaning = 150,
    manual_packet_start = 300,
    manual_high_feed = 310,
    manual_low_feed = 320,
    sample_lift = 330,
    sample_lower = 340,
    clean_lift = 350,
    clean_lower = 360,
    resume = 1000,
};
}  // namespace run_state

// What the work of a state tells the loop: go on with the next pass, or leave the screen (the
// state has set next_screen).
enum class pass_end { next_pass, leave };

// Draws the run screen; code 1 while counting, 2 for a packet just completed ("Sample ready.").
void s26_display(long shown_seed_limit, int shown_packet_limit, int shown_packet_count, int code);
// Draws the count on the run screen when it has changed.
void update_count();
// Clears the display; code 1 asks for the dump container, any other code says it is dumping.
void dump_display(char code);

// Limits of the step at program_line, the seeds per packet raised by the count adjustment.
void step_load();
// The seeds per packet of line `line`, raised by the count adjustment.
int adjusted_seed_limit(int line);
// The feed timer at the high, the low and the fixed clean-out speed.
void high_feed();
void low_feed();
void clean_out_feed();
// Blocking wait of the current crop's valve delay.
void valve_delay();
// Gate setting of the current crop, for the approach-limit calculator.
int current_gate();
// Opens the valve and waits until it has.
void open_valve_fully();
// The slide cycle of the end valve: true on the pass that completes it (slide lowered after a
// lift).
bool slide_cycle_done();
// The run keys "1-Faster." and "2-Slower.": both speeds by faster_step or slower_step, held
// within 1 to 200, and the feed timer at the speed the feed runs at now.
void change_run_speeds(double step);

// s26_display with the limits and packet of the current step.
void show_run_screen(int code = 1);

// Work of the states, one pass each; the table in s26.cpp maps `mode` to them.
pass_end hold_next_packet(cSerial_Comm*);
pass_end high_feed_state(cSerial_Comm*);
pass_end feed_stopped_state(cSerial_Comm*);
pass_end low_feed_state(cSerial_Comm*);
pass_end over_limit_warning(cSerial_Comm*);
pass_end over_limit_choice(cSerial_Comm*);
pass_end empty_end_valve(cSerial_Comm*);
pass_end clean_over_full_packet(cSerial_Comm*);
pass_end recount(cSerial_Comm*);
pass_end dump_feed(cSerial_Comm*);
pass_end dump_feed_stopped(cSerial_Comm*);
pass_end dump_asked(cSerial_Comm*);
pass_end dumping(cSerial_Comm*);
pass_end clean_out_menu(cSerial_Comm*);
pass_end next_lot_wait(cSerial_Comm* COM);
pass_end valve_stroke_clean(cSerial_Comm*);
pass_end manual_clean(cSerial_Comm* COM);
pass_end manual_cleaning(cSerial_Comm*);
pass_end manual_packet_start(cSerial_Comm*);
pass_end manual_high_feed(cSerial_Comm*);
pass_end manual_low_feed(cSerial_Comm*);
pass_end sample_lift(cSerial_Comm*);
pass_end sample_lower(cSerial_Comm*);
pass_end clean_lift(cSerial_Comm*);
pass_end clean_lower(cSerial_Comm*);

// The approach to the end of a packet of `limit` seeds, shared by program and manual packets:
// at high feed the feed slows to its low speed once the end is near (true on the pass it
// does); at low feed the calculator goes on learning the flow.
bool slowed_near(long limit);
void follow_at_low_feed(long limit);

// Opens the valve onto the emptied end valve and counts the packet released, with the console
// line "\n<which> packets collected = <packets_collected>".
void release_held_packet(const char* which);

// "Place container to empty valve.": the container lifts the slide, the valve opens into
// it, and the slide is released; the end valve is then to be sampled afresh.
void empty_valve_into_container();

// The end of a seed lot, run on the pass that completed the last packet.
void end_of_lot();
// The clock tick of the dump-progress check that follows one at tick `now`.
long next_count_check(long now);
