// The front panel's parts that need no terminal: the key table, the console trace and the
// layout of the panel.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/panel/front_panel_keys.h"
#include "app/panel/front_panel_layout.h"
#include "app/runtime/console_trace.h"
#include "app/runtime/session.h"
#include "sim/keypad_queue.h"
#include "sim/machine.h"
#include "support/fixture.h"

namespace {

using app::PanelAction;
using Kind = PanelAction::Kind;

TEST(PanelKeysTest, EveryKeypadKeyHasAPcKey) {
    // substr(1) skips the first character of the layout, which stands at key number 0 and so means
    // "no key". Of the others, each must come back from panel_action as itself, so the front panel
    // can press the whole keypad.
    for (char key : sim::KeypadQueue::layout.substr(1)) {
        PanelAction action = app::panel_action(key);
        EXPECT_EQ(action.kind, Kind::keypad) << "key '" << key << "'";
        EXPECT_EQ(action.keypad_key, key);
    }
}

// The table fixes the whole action, not just its kind: the keypad key and the seed lot are
// compared too. Case matters, since 'l' and 'L' pour different lots and 'h' is a keypad key while
// 'H' does nothing. An unmapped key, -1 and 0 included, gives the default action.
TEST(PanelKeysTest, PcKeysMapToTheirKeypadKeysOrMachineActions) {
    struct Case {
        int key;
        PanelAction action;
    };
    const Case cases[] = {
        {static_cast<int>(app::PcKey::escape), {Kind::keypad, 'e', 0}},
        {static_cast<int>(app::PcKey::enter), {Kind::keypad, 'n', 0}},
        {'\r', {Kind::keypad, 'n', 0}},
        {static_cast<int>(app::PcKey::backspace), {Kind::keypad, 'b', 0}},
        {'\b', {Kind::keypad, 'b', 0}},
        {' ', {Kind::keypad, ' ', 0}},
        {'h', {Kind::keypad, 'h', 0}},
        {'s', {Kind::toggle_slide, 0, 0}},
        {'l', {Kind::load_seeds, 0, app::small_seed_lot}},
        {'L', {Kind::load_seeds, 0, app::large_seed_lot}},
        {'r', {Kind::toggle_remote, 0, 0}},
        {'o', {Kind::toggle_operator, 0, 0}},
        {'p', {Kind::power_cycle, 0, 0}},
        {'q', {Kind::quit, 0, 0}},
        {static_cast<int>(app::PcKey::f10), {Kind::quit, 0, 0}},
        // 'x' is the key map's "no key": pressing it would queue key number 0.
        {'x', {}},
        {'a', {}},
        {'H', {}},
        {-1, {}},
        {0, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(app::panel_action(c.key), c.action) << "key " << c.key;
}

// These seven letters work the simulated machine, so none of them may also be a key of its keypad.
// key_number answers 0 for a character the keypad lacks; if the layout ever gained one of these
// letters, one press would have two meanings.
TEST(PanelKeysTest, MachineKeysAreNoKeypadKeys) {
    for (char key : std::string("slLrpqo")) {
        EXPECT_NE(app::panel_action(key).kind, Kind::keypad) << key;
        EXPECT_EQ(sim::KeypadQueue::key_number(key), 0) << key;
    }
}

TEST(ConsoleTraceTest, KeepsTheLastLinesWithTheOneBeingWritten) {
    app::ConsoleTrace trace;
    trace.append("\nREVISION 4\n");
    // The carriage return and the bell leave no trace, and the tab becomes one space, so
    // "\tcount\x07 7" is kept as " count 7". The text has no newline at its end, yet last()
    // already lists it.
    trace.append("12 packets collected\r\n\tcount\x07 7");
    EXPECT_EQ(trace.last(10),
              (std::vector<std::string>{"", "REVISION 4", "12 packets collected", " count 7"}));
    // The line still being written counts as one of the two asked for.
    EXPECT_EQ(trace.last(2), (std::vector<std::string>{"12 packets collected", " count 7"}));
    EXPECT_TRUE(trace.last(0).empty());
}

// Each write is a message: one that follows a line left open starts a line of its own.
TEST(ConsoleTraceTest, TwoMessagesNeverRunTogether) {
    app::ConsoleTrace trace;
    trace.append("\n2 packets collected = 17");
    // The message before it ended without a newline, so this one must not be joined to "= 17". The
    // last message below starts with its own newline after a closed line, and that is where the
    // empty entry before "1 packets" comes from.
    trace.append("No of Character 18\n");
    trace.append("1,2,10,8\n\r");
    trace.append("\n1 packets collected = 1");
    EXPECT_EQ(trace.last(10),
              (std::vector<std::string>{"", "2 packets collected = 17", "No of Character 18",
                                        "1,2,10,8", "", "1 packets collected = 1"}));
}

TEST(ConsoleTraceTest, ForgetsTheOldestLinesBeyondWhatItKeeps) {
    app::ConsoleTrace trace;
    // Fifty lines more than the trace keeps, so the oldest must go. Numbering starts at 0, which
    // makes the last one kept_lines + 49.
    for (std::size_t n = 0; n < app::ConsoleTrace::kept_lines + 50; ++n)
        trace.append("line " + std::to_string(n) + "\n");
    auto lines = trace.last(app::ConsoleTrace::kept_lines * 2);
    // The last append closed its line, so the line now being written is empty and is not listed.
    // What comes back is one fewer than kept_lines, even though twice that number was asked for.
    ASSERT_EQ(lines.size(), app::ConsoleTrace::kept_lines - 1);
    EXPECT_EQ(lines.back(), "line " + std::to_string(app::ConsoleTrace::kept_lines + 49));
}

TEST(ConsoleTraceTest, CountsChanges) {
    app::ConsoleTrace trace;
    auto before = trace.version();
    // An empty append changes nothing that could be shown, so the version must stay the same; one
    // character is enough to move it.
    trace.append("");
    EXPECT_EQ(trace.version(), before);
    trace.append("x");
    EXPECT_NE(trace.version(), before);
}

// A view with display rows of exactly 40 characters, the width of the frame: 13 + 27 in the second
// row, 11 + 28 + 1 in the last. The fields not set here keep their defaults, and several tests
// below rely on those, such as the empty hopper and the closed remote link.
app::PanelView sample_view() {
    app::PanelView view;
    view.display_rows = {std::string(40, 'A'), "2-New program" + std::string(27, ' '),
                         std::string(40, ' '), "last column" + std::string(28, ' ') + "Z"};
    view.serial_line = "/dev/pts/7";
    view.serial_state = "no PC";
    view.console = {"REVISION 4"};
    return view;
}

TEST(PanelLayoutTest, DrawsTheDisplayInAFrameExactly) {
    auto view = sample_view();
    // Bytes outside printable ASCII, placed in the first and last columns, must each be drawn as
    // one '?', or the right edge of the frame would shift.
    view.display_rows[2][0] = '\x7F';
    view.display_rows[2][39] = '\xE4';
    auto lines = app::panel_lines(view, 80, 24);
    const std::string edge = " +" + std::string(40, '-') + "+";
    // The frame takes rows 2 to 7 and the first 43 columns: a space, an edge, 40 characters and an
    // edge. What stands to the right of it belongs to the machine's state and is not compared
    // here.
    EXPECT_EQ(lines[2].substr(0, 43), edge);
    EXPECT_EQ(lines[3].substr(0, 43), " |" + std::string(40, 'A') + "|");
    EXPECT_EQ(lines[4].substr(0, 43), " |2-New program" + std::string(27, ' ') + "|");
    EXPECT_EQ(lines[5].substr(0, 43), " |?" + std::string(38, ' ') + "?|");
    EXPECT_EQ(lines[6].substr(0, 43), " |last column" + std::string(28, ' ') + "Z|");
    EXPECT_EQ(lines[7].substr(0, 43), edge);
}

TEST(PanelLayoutTest, TheBalanceUnderTheSerialLine) {
    auto view = sample_view();
    // With nothing set, the balance reads zero, stable, with no line. The fault is named only once
    // there is one, between the motion and the line.
    EXPECT_EQ(app::panel_lines(view, 80, 24)[18], " Balance     0.000 g stable, line none");
    view.balance_reading = 11.203;
    view.balance_stable = false;
    view.balance_fault = "never_settles";
    view.balance_line = "tcp:127.0.0.1:5742";
    EXPECT_EQ(app::panel_lines(view, 80, 24)[18],
              " Balance     11.203 g moving, FAULT never_settles, line tcp:127.0.0.1:5742");
}

TEST(PanelLayoutTest, RemoteStateBesideTheSerialLine) {
    auto view = sample_view();
    EXPECT_EQ(app::panel_lines(view, 80, 24)[19], " Console") << "nothing outside remote mode";
    // The remote state shares the "Console" heading's row and starts at column 45: 8 characters of
    // heading and 37 spaces. An empty text, which is also what the state "off" gives, leaves the
    // heading alone.
    view.remote_state = app::remote_state_text(remote_link::counting);
    EXPECT_EQ(app::panel_lines(view, 80, 24)[19],
              " Console" + std::string(37, ' ') + "Remote mode: counting");
    EXPECT_EQ(app::remote_state_text(remote_link::waiting_for_connection),
              "waiting for connection");
    EXPECT_EQ(app::remote_state_text(remote_link::off), "");
}

TEST(PanelLayoutTest, FitsEveryTerminalOrSaysItIsTooSmall) {
    struct Case {
        int columns, rows;
        bool fits;
    };
    const Case cases[] = {
        {80, 24, true},  {200, 60, true}, {79, 24, false},
        {80, 23, false}, {20, 3, false},  {1, 1, false},
    };
    auto view = sample_view();
    for (int n = 0; n < 100; ++n) view.console.push_back(std::string(300, 'c'));
    view.last_packets.assign(app::shown_packets, 123456789);
    for (const auto& c : cases) {
        view.console.resize(app::console_rows(c.rows));
        auto lines = app::panel_lines(view, c.columns, c.rows);
        // Even a terminal that is too small gets exactly as many lines as it has rows, none wider
        // than its columns.
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(c.rows)) << c.columns << "x" << c.rows;
        for (const auto& line : lines) EXPECT_LE(line.size(), static_cast<std::size_t>(c.columns));
        std::string all;
        for (const auto& line : lines) all += line + "\n";
        if (c.fits) {
            EXPECT_NE(all.find("/dev/pts/7  no PC"), std::string::npos) << all;
            EXPECT_NE(all.find(std::string(app::machine_keys_legend())), std::string::npos) << all;
            EXPECT_NE(all.find(std::string(app::pc_keys_legend())), std::string::npos) << all;
        } else {
            std::string message = "Terminal too small (" + std::to_string(c.columns) + "x" +
                                  std::to_string(c.rows) + ").";
            // The message itself is cut to the width: 79x24 shows all of it, 20x3 just "Terminal
            // too small (" and 1x1 a single "T".
            EXPECT_EQ(lines[0], message.substr(0, c.columns));
        }
    }
}

TEST(PanelLayoutTest, ShowsTheMachineAsReadFromIt) {
    sim::Machine machine;
    machine.seeds.load(1000);
    machine.seeds.slide_up();
    // The select input is active low: false is the level that forces remote mode, and the panel
    // shows it as "on".
    machine.card.set_remote_select(false);
    // One character sent to the display lands in the first cell, and the 39 cells after it read as
    // blanks. The clock is not advanced in this test and the motor is off, so the hopper still
    // holds all 1000 seeds.
    machine.display.receive('H');
    app::PanelView view = sample_view();
    app::read_machine(machine, view);
    EXPECT_EQ(view.display_rows[0], "H" + std::string(39, ' '));
    EXPECT_EQ(view.hopper, 1000);
    EXPECT_TRUE(view.slide_lifted);
    EXPECT_FALSE(view.remote_select);
    EXPECT_FALSE(view.motor_on);

    std::string all;
    for (const auto& line : app::panel_lines(view, 100, 30)) all += line + "\n";
    for (const char* text :
         {"Hopper   1000 seeds", "Slide    UP", "Remote   on: remote mode forced", "Motor    off",
          "Valve    closed  coils: none"})
        EXPECT_NE(all.find(text), std::string::npos) << text << "\n" << all;
}

// What the machine took out, as its seed path knows it: the dump container is no packet,
// and a packet of two lots shows each lot's seeds.
TEST(PanelLayoutTest, TellsPacketsFromTheDumpContainerAndMarksAMixedPacket) {
    sim::Machine machine;
    // The valve open and the feed on, as the program sets them.
    machine.card.write(sim::CounterCard::ppi_control, 0x98);
    // 0x36 makes the timer take its count as two bytes, low then high, so the writes of 16 and 0
    // below give a count of 16, which is speed 200. The PPI's mode word comes first because
    // setting the mode resets the outputs of port C.
    machine.card.write(sim::CounterCard::feed_timer + sim::CounterCard::timer_control, 0x36);
    machine.card.write(sim::CounterCard::feed_timer, 16);
    machine.card.write(sim::CounterCard::feed_timer, 0);
    machine.card.write(sim::CounterCard::ppi_port_c, sim::CounterCard::open_coil_bit);
    // This write starts the motor and releases the open coil at once. The valve needs no current
    // to stay open, so the seeds poured from here on fall through.
    machine.card.write(sim::CounterCard::ppi_port_c, sim::CounterCard::motor_bit);
    // Pours a lot, gives it two seconds to fall to the end valve, then lifts and lowers the slide
    // so that what has gathered goes into one container of the given kind.
    auto pour_and_take = [&](long seeds, const char* lot, sim::SeedPath::Under under) {
        machine.seeds.load(seeds, lot);
        machine.clock.advance_to(machine.clock.now() + 2 * sim::sec);
        machine.seeds.slide_up(under);
        machine.seeds.slide_down();
    };
    pour_and_take(5, "A", sim::SeedPath::Under::packet);
    // No time passes between this pour and the one in the helper, so 2 seeds of lot A and 3 of lot
    // B reach the end valve together and leave as one packet of 5.
    machine.seeds.load(2, "A");
    pour_and_take(3, "B", sim::SeedPath::Under::packet);
    pour_and_take(7, "B", sim::SeedPath::Under::dump_container);
    app::PanelView view = sample_view();
    app::read_machine(machine, view);
    EXPECT_EQ(view.packets_taken, 2u);
    // Newest first: the mixed packet leads, with its lots listed as 2 and 3, and the packet of a
    // single lot has an empty list. The 7 dumped seeds appear in neither list nor in the count of
    // packets.
    EXPECT_EQ(view.last_packets, (std::vector<long>{5, 5}));
    EXPECT_EQ(view.last_packet_lots, (std::vector<std::vector<long>>{{2, 3}, {}}));
    EXPECT_EQ(view.mixed_packets, 1);
    EXPECT_EQ(view.dumped, 7);
    std::string all;
    for (const auto& line : app::panel_lines(view, 80, 24)) all += line + "\n";
    EXPECT_NE(all.find("Packets  2 taken, 1 MIXED: 2+3 5\n"), std::string::npos) << all;
    EXPECT_NE(all.find("Dumped   7 seeds\n"), std::string::npos) << all;
}

TEST(PanelLayoutTest, ShowsWhatTheOperatorDoes) {
    sim::Machine machine;
    app::PanelView view = sample_view();
    // Reads the machine afresh on each call and returns the panel's text from "Operator" to the
    // end of that line. If no line holds the word, the empty string makes the comparison fail.
    auto operator_line = [&] {
        app::read_machine(machine, view);
        for (const auto& line : app::panel_lines(view, 100, 30))
            if (auto at = line.find("Operator"); at != std::string::npos) return line.substr(at);
        return std::string();
    };
    EXPECT_EQ(operator_line(), "Operator off (o: set to work)");
    machine.person.set_active(true);
    EXPECT_EQ(operator_line(), "Operator AT WORK: watching");
    machine.seeds.load(10);
    machine.seeds.slide_up();
    // A slide found lifted is a container to the operator; with nothing asking for one, it
    // goes away.
    machine.person.set_active(false);
    machine.person.set_active(true);
    EXPECT_EQ(operator_line(), "Operator AT WORK: taking the container away");
}

TEST(PanelLayoutTest, ListsTheNewestPacketsFirst) {
    app::PanelView view = sample_view();
    view.packets_taken = 12;
    // The panel prints the list in the order given, so it is up to whoever fills the view to put
    // the newest packet first. The total of 12 is a separate field and does not follow from the
    // list's length.
    view.last_packets = {100, 99, 101};
    view.motor_on = true;
    view.feed_count = 32;
    view.feed_speed = 100;
    std::string all;
    for (const auto& line : app::panel_lines(view, 120, 30)) all += line + "\n";
    EXPECT_NE(all.find("Packets  12 taken, last: 100 99 101"), std::string::npos) << all;
    EXPECT_NE(all.find("Motor    on, speed 100.0 (feed count 32)"), std::string::npos) << all;
    EXPECT_NE(all.find("Machine  feeding seeds"), std::string::npos) << all;
}

// On the narrowest terminal a machine line too wide goes on in the row below, so that no count
// is cut off; the packets listed are whole numbers.
TEST(PanelLayoutTest, NoMachineCountIsCutOffOnTheNarrowestTerminal) {
    app::PanelView view = sample_view();
    view.motor_on = true;
    view.close_coil = true;
    view.feed_count = 17;
    // Speed and count belong together as 3200 / count: 3200 / 17 is 188.2.
    view.feed_speed = 188.2;
    view.held_in_valve = 123;
    view.in_end_valve = 4567;
    view.slide_lifted = true;
    view.packet_in_progress = 321;
    view.hopper = 8839;
    view.in_flight = 14;
    view.packets_taken = 19;
    // The machine's side is 35 columns wide at 80. "Packets  19 taken, last: 561 80 80" takes 34
    // of them, and another " 80" would need 37, so the list ends there instead of cutting a
    // number.
    view.last_packets = {561, 80, 80, 80, 80, 80, 80, 40};
    view.operator_active = true;
    view.operator_doing = "taking a packet out";
    view.remote_select = false;
    std::string machine;
    // The machine's side starts at column 45; a line no longer than that has nothing on it. Taking
    // just this side lets the "\n" in the texts below mark the end of a machine line.
    for (const auto& line : app::panel_lines(view, 80, 24))
        if (line.size() > 45) machine += line.substr(45) + "\n";
    for (const char* whole : {"(feed count 17)", "4567 in end valve", "UP, 321 seeds out",
                              "8839 seeds", "taking a packet out", "closing the valve",
                              "on: remote mode forced", "last: 561 80 80\n"})
        EXPECT_NE(machine.find(whole), std::string::npos) << whole << "\n" << machine;
    std::string wide;
    for (const auto& line : app::panel_lines(view, 120, 40)) wide += line + "\n";
    EXPECT_NE(wide.find("Seeds    123 held in valve, 4567 in end valve"), std::string::npos)
        << wide;
}

// The widest the panel's lines get in use, on the smallest terminal: every word and count of
// each is there whole, in every state of the machine, the program and the link.
TEST(PanelLayoutTest, EveryLineIsWholeAt80x24InEveryState) {
    // Each state is a change made to one common view. The texts in "whole" must be found unbroken
    // in the drawn panel; one that ends in "\n" also fixes that nothing follows it on its line.
    struct State {
        const char* what;
        std::function<void(app::PanelView&)> set;
        std::vector<std::string> whole;
    };
    const State states[] = {
        {"counting with the operator at work",
         [](app::PanelView& view) {
             view.motor_on = true;
             // With both coils and the motor on, the machine's state has three candidates; the
             // closing coil wins over the others, and the coils themselves are both still listed.
             view.open_coil = view.close_coil = true;
             view.feed_count = 16;
             view.feed_speed = 200;
             view.held_in_valve = 12345;
             view.in_end_valve = 12345;
             view.slide_lifted = true;
             view.packet_in_progress = 12345;
             view.remote_select = false;
             view.hopper = 99999;
             view.in_flight = 99;
             view.packets_taken = 123456;
             view.last_packets.assign(app::shown_packets, 1234);
             view.operator_active = true;
             view.operator_doing = "taking the container away";
         },
         {"closing the valve", "speed 200.0", "(feed count 16)", "coils: open close",
          "12345 held in valve", "12345 in end valve", "UP, 12345 seeds out",
          "on: remote mode forced", "Hopper   99999 seeds, 99 in flight", "123456 taken",
          "AT WORK:", "taking the container away", "clock 23:59:59", "x0.333333"}},
        // More lines too wide than rows to spare: the seeds, the motor and the operator keep
        // theirs, the hopper's line is cut at the edge.
        {"more lines too wide than rows",
         [](app::PanelView& view) {
             view.motor_on = true;
             view.feed_count = 16;
             view.feed_speed = 200;
             view.in_end_valve = 12345;
             // "Hopper   1000000 seeds, 99 in flight" is 36 characters, one more than the 35
             // columns on this side, while the 99999 seeds of the state above still fit with 34.
             view.hopper = 1000000;
             view.in_flight = 99;
             view.operator_active = true;
             view.operator_doing = "taking the container away";
         },
         {"12345 in end valve", "(feed count 16)", "taking the container away",
          "Hopper   1000000 seeds,"}},
        {"remote mode, each of its states",
         [](app::PanelView& view) {
             view.remote_state = app::remote_state_text(remote_link::waiting_for_connection);
         },
         {"Remote mode: waiting for connection"}},
        {"remote mode connected",
         [](app::PanelView& view) {
             // This text is 41 characters long, so it cannot start at column 45 as "counting" does
             // and stay within 80 columns; it has to begin further left to be whole.
             view.remote_state = app::remote_state_text(remote_link::connected);
         },
         {"Remote mode: connected, waiting for Start"}},
        {"the program ended",
         [](app::PanelView& view) { view.halted = true; },
         {"time 2400:00:00.0", "PROGRAM ENDED (p: power cycle)"}},
        {"a dump, and a packet of two lots among the newest",
         [](app::PanelView& view) {
             view.packets_taken = 18;
             view.mixed_packets = 1;
             view.last_packets = {80, 80, 80};
             // The lots run parallel to last_packets, and an empty list means a packet of one lot.
             // The second packet, 4 + 76 = 80, is printed by its lots. The line is then exactly 35
             // characters, so the third packet is left out.
             view.last_packet_lots = {{}, {4, 76}, {}};
             // After more than one dump the size of the last is shown beside the total; a single
             // dump shows the total alone.
             view.dumps = 2;
             view.dumped = 1229;
             view.last_dump = 829;
         },
         {"Packets  18 taken, 1 MIXED: 80 4+76\n", "Dumped   1229 seeds, last 829\n"}},
        {"the dump container under the slide",
         [](app::PanelView& view) {
             view.slide_lifted = true;
             // The same count of seeds under the lifted slide is labelled as the dump container's
             // here, so it is not taken for a packet in progress.
             view.dump_container_under = true;
             view.packet_in_progress = 12345;
         },
         {"Slide    UP, dump container: 12345\n"}},
        {"the feed running on an empty hopper",
         [](app::PanelView& view) {
             view.motor_on = true;
             view.feed_count = 64;
             view.feed_speed = 50;
             // The hopper is left at its default of 0, which together with a running motor calls
             // for the hint to pour seeds. The hint fills the line, so the seeds in flight are
             // looked for as a text of their own.
             view.in_flight = 3;
         },
         {"Hopper   EMPTY (l: pour seeds),", "3 in flight", "l/L load 1000/10000"}},
        {"remote mode chosen at the mode menu, counting",
         [](app::PanelView& view) {
             view.remote_state = app::remote_state_text(remote_link::counting);
         },
         {"Remote   ON (chosen)\n", "Remote mode: counting"}},
        {"remote mode forced by the switch",
         [](app::PanelView& view) {
             // The switch and the program's mode are told apart: a remote state without the switch
             // reads "ON (chosen)", with it "ON (switch forces it)", and the switch without a
             // remote state "on: remote mode forced".
             view.remote_select = false;
             view.remote_state = app::remote_state_text(remote_link::connected);
         },
         {"Remote   ON (switch forces it)\n"}},
        {"a number being typed",
         [](app::PanelView& view) {
             view.display_rows[1] = "Enter number of seeds in packet.";
             view.cursor_row = 1;
             // The cursor is marked on the frame, not in the text: '>' replaces the left edge of
             // its row, and '^' stands in the bottom edge above or below which column 3, counted
             // from 0, lies.
             view.cursor_column = 3;
         },
         {" >Enter number", " +---^---"}},
        {"a busy link",
         [](app::PanelView& view) {
             view.serial_line = "tcp:127.0.0.1:45678";
             view.serial_state =
                 "PC connected  sent 1234567, dropped 123456, received 123456, lost 1234 (PC "
                 "too fast)";
         },
         {"Serial line tcp:127.0.0.1:45678  PC connected", "sent 1234567", "dropped 123456",
          "received 123456", "lost 1234"}},
        {"a failed save",
         [](app::PanelView& view) {
             // With its heading this warning would be 87 characters long. The part after the
             // semicolon goes as a whole, which leaves 65 and keeps the reason readable.
             view.drive_warning =
                 "cannot save programs: Too many levels of symbolic links; the old file is kept";
         },
         {"WARNING: cannot save programs: Too many levels of symbolic links\n"}},
        {"a damaged file kept aside",
         [](app::PanelView& view) {
             view.drive_warning =
                 "programs was damaged: kept as programs.damaged-20261225-161400-2";
         },
         {"WARNING: programs was damaged: kept as programs.damaged-20261225-161400-2"}},
    };
    for (const State& state : states) {
        app::PanelView view = sample_view();
        // Set for all states before their own changes, so that the status line is at its widest
        // too: 2400 hours of machine time, a speed of 1/3 printed as x0.333333, and 23:59:59 held
        // as 8639900 hundredths of a second.
        view.virtual_time = 2400LL * 3600 * sim::sec;
        view.speed = 1.0 / 3;
        view.time_of_day_hundredths = (23 * 3600 + 59 * 60 + 59) * 100LL;
        state.set(view);
        const auto lines = app::panel_lines(view, 80, 24);
        std::string all;
        for (const auto& line : lines) {
            EXPECT_LE(line.size(), 80u) << line;
            all += line + "\n";
        }
        for (const auto& text : state.whole)
            EXPECT_NE(all.find(text), std::string::npos) << state.what << ": " << text << "\n"
                                                         << all;
    }
}

// A console line wider than the terminal goes on in the row below; the newest rows are shown.
TEST(PanelLayoutTest, ALongConsoleLineGoesOnInTheRowBelow) {
    app::PanelView view = sample_view();
    const std::string said =
        "drive F: programs holds a value that cannot be read; kept aside as "
        "programs.damaged-20261225-161400";
    view.console = {"older", "REVISION 4", said, "last", "newest"};
    const auto lines = app::panel_lines(view, 80, 24);
    // The text is 99 characters long. Each console row has an indent of 2, so 78 fit in the first
    // row and 21 go on in the next. With four console rows at this size, "older" and "REVISION 4"
    // are no longer shown.
    EXPECT_EQ(lines[20], "  " + said.substr(0, 78));
    EXPECT_EQ(lines[20] + lines[21].substr(2), "  " + said);
    EXPECT_EQ(lines[22], "  last");
    EXPECT_EQ(lines[23], "  newest");
    view.console.push_back("newer still");
    // Rows are dropped, not whole console lines: one more line pushes out the first half of the
    // long text and leaves its second half at the top.
    EXPECT_EQ(app::panel_lines(view, 80, 24)[20], "  " + said.substr(78))
        << "the oldest row goes first";
}

// On a narrow terminal the link's counts stay whole; the explanations beside them go first.
TEST(PanelLayoutTest, TheLinksCountsStayWholeOnANarrowTerminal) {
    app::PanelView view = sample_view();
    // The two spaces separate the link's state from its counts. The state stays beside the line's
    // name and the counts go to the row below, indented by 13. With the explanation that row is 74
    // characters, so here nothing has to go.
    view.serial_state =
        "no PC (open it as 8N1)  sent 14049, dropped 14, received 560, lost 1234 (PC too fast)";
    auto lines = app::panel_lines(view, 80, 24);
    EXPECT_EQ(lines[16], " Serial line /dev/pts/7  no PC (open it as 8N1)");
    EXPECT_EQ(lines[17],
              "             sent 14049, dropped 14, received 560, lost 1234 (PC too fast)");
    view.serial_line = "tcp:192.168.1.20:45678 (reachable from other computers)";
    view.serial_state =
        "PC connected  sent 123456, dropped 1234, received 1234, lost 123 "
        "(PC too fast), turned away 12 (one PC at a time)";
    lines = app::panel_lines(view, 80, 24);
    // The remark about other computers is dropped from the line's name. The counts with both
    // explanations would need 112 columns; without them they take 79.
    EXPECT_EQ(lines[16], " Serial line tcp:192.168.1.20:45678  PC connected");
    EXPECT_EQ(lines[17],
              "             sent 123456, dropped 1234, received 1234, lost 123, turned away 12");
    lines = app::panel_lines(view, 200, 40);
    EXPECT_EQ(lines[16], " Serial line " + view.serial_line + "  PC connected");
    // substr(14) skips "PC connected" and the two spaces after it. At 200 columns no explanation
    // is left out.
    EXPECT_EQ(lines[17], "             " + view.serial_state.substr(14));
}

// A program halted from the "Other" menu keeps its message on the display; the panel's status
// line says that the program has ended and offers the power cycle.
TEST(PanelLayoutTest, ShowsAHaltedProgramWithItsMessage) {
    auto folder = make_temp_folder("seedcounter-halt");
    {
        // The session lives in a block of its own so that it is destroyed before its folder is
        // removed.
        app::Session session({folder});
        session.power_on();
        // Independent mode, "5-Other.", "5-Halt program.", "1-Halt program".
        for (char key : std::string("2551"))
            session.machine().keypad.press(sim::KeypadQueue::key_number(key));
        // The key presses are queued before the program gets to run and are taken as its menus ask
        // for them. The 60 seconds are an upper limit; the run ends as soon as the session reports
        // the halt.
        session.run_until(60 * sim::sec, [&] { return session.halted(); });
        ASSERT_TRUE(session.halted());
        app::PanelView view = sample_view();
        app::read_machine(session.machine(), view);
        // read_machine sees just the machine, and that the program has ended is known to the
        // session, so the flag has to be copied by hand.
        view.halted = session.halted();
        std::string all;
        for (const auto& line : app::panel_lines(view, 100, 30)) all += line + "\n";
        EXPECT_NE(all.find("|DAR-7 program is halted. You can        |"), std::string::npos) << all;
        EXPECT_NE(all.find("|turn power off, wait 5 sec., then on.   |"), std::string::npos) << all;
        EXPECT_NE(all.substr(0, all.find('\n')).find("PROGRAM ENDED (p: power cycle)"),
                  std::string::npos)
            << all;
    }
    std::filesystem::remove_all(folder);
}

TEST(PanelLayoutTest, ShowsWhereDriveFIsAndWarnsWhenWhatIsChangedIsNotKept) {
    app::PanelView view = sample_view();
    // The folder as short as it goes beside the machine: the home folder as ~, only the last
    // part of a folder too long even then.
    const char* home = std::getenv("HOME");
    ASSERT_TRUE(home && *home);
    const struct {
        std::string folder, shown;
    } folders[] = {
        {"/srv/seedcounter", "/srv/seedcounter"},
        {std::string(home) + "/.local/share/seedcounter", "~/.local/share/seedcounter"},
        {"/media/op/USB STICK/machines/counter 3/drive-f", ".../machines/counter 3/drive-f"},
    };
    // The name has 31 columns, from 13 up to the machine's side. The third folder is 46 characters
    // long; "..." and its last three parts take 30, and one part more would make 40. The cut falls
    // between folders, not inside a name.
    for (const auto& f : folders) {
        view.drive_folder = f.folder;
        EXPECT_EQ(app::panel_lines(view, 80, 24)[13].substr(0, 44),
                  (" Drive F     " + f.shown).substr(0, 44))
            << f.folder;
        EXPECT_NE(app::panel_lines(view, 80, 24)[13].find(f.shown), std::string::npos);
    }
    auto lines = app::panel_lines(view, 80, 24);
    // The warning's row is there even when empty, so the display frame below does not move when a
    // warning appears.
    EXPECT_EQ(lines[1], "");
    view.drive_warning = "cannot save crops: No space left on device; the old file is kept";
    lines = app::panel_lines(view, 80, 24);
    EXPECT_EQ(lines[1],
              " WARNING: cannot save crops: No space left on device; the old file is kept");
}

}  // namespace
