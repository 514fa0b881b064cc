#include "app/panel/front_panel_layout.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/panel/front_panel_keys.h"

namespace app {

namespace {

constexpr int display_left = 1;
constexpr int display_top = 2;
constexpr int display_right = display_left + sim::Display::visible_columns + 2;
constexpr int machine_left = display_right + 2;
constexpr int machine_value = 9;  // where a machine line's value starts, after its label
constexpr int keypad_top = 9;
constexpr int drive_top = 13;  // under the keypad, left of the machine
constexpr int legend_top = 14;
constexpr int warning_top = 1;
constexpr int serial_top = 16;   // where the line goes and whether a PC holds it
constexpr int counts_top = 17;   // what went each way
constexpr int label_width = 12;  // "Serial line ", "Drive F     "
constexpr int balance_top = 18;  // the balance beside the machine and its line
constexpr int console_top = 20;

// A page of blanks that texts are put on, cut at its edges.
class Canvas {
  public:
    Canvas(int columns, int rows) : columns_(columns), lines_(rows) {}
    void put(int row, int column, std::string_view text) {
        if (row < 0 || row >= static_cast<int>(lines_.size()) || column >= columns_) return;
        std::string& line = lines_[row];
        if (static_cast<int>(text.size()) > columns_ - column)
            text = text.substr(0, columns_ - column);
        if (line.size() < column + text.size()) line.resize(column + text.size(), ' ');
        line.replace(column, text.size(), text);
    }
    std::vector<std::string> lines() && {
        for (auto& line : lines_)
            while (!line.empty() && line.back() == ' ') line.pop_back();
        return std::move(lines_);
    }

  private:
    int columns_;
    std::vector<std::string> lines_;
};

std::string format(const char* pattern, auto... values) {
    char text[160];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

// The display module's character set beyond ASCII is its own; the terminal shows '?'.
std::string shown(std::string row) {
    for (char& c : row)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
    return row;
}

std::string on_off(bool on) {
    return on ? "on" : "off";
}

std::string clock_text(sim::Nanos time) {
    long long tenths = time / (100 * sim::ms);
    return format("%lld:%02lld:%02lld.%lld", tenths / 36000, tenths / 600 % 60, tenths / 10 % 60,
                  tenths % 10);
}

std::string time_of_day_text(std::int64_t hundredths) {
    long long seconds = hundredths / 100;
    return format("%02lld:%02lld:%02lld", seconds / 3600 % 24, seconds / 60 % 60, seconds % 60);
}

void draw_title(Canvas& page, const PanelView& view) {
    page.put(0, 1, "seedcounter");
    std::string status = "time " + clock_text(view.virtual_time);
    // An ended program has no use for the speed and the clock: its message needs the room.
    if (view.halted)
        status += "  PROGRAM ENDED (p: power cycle)";
    else
        status += "  x" + format("%g", view.speed) + "  clock " +
                  time_of_day_text(view.time_of_day_hundredths);
    page.put(0, 14, status);
}

// The cursor marked on the frame, '>' before its row and '^' under its column, so that the
// field being typed into is seen without hiding the character in it; an ended program types
// nothing.
void draw_display(Canvas& page, const PanelView& view) {
    const std::string edge = "+" + std::string(sim::Display::visible_columns, '-') + "+";
    const bool cursor = !view.halted && view.cursor_row >= 0 &&
                        view.cursor_row < sim::Display::rows && view.cursor_column >= 0 &&
                        view.cursor_column < sim::Display::visible_columns;
    page.put(display_top, display_left, edge);
    for (int r = 0; r < sim::Display::rows; ++r) {
        const char* left = cursor && r == view.cursor_row ? ">" : "|";
        page.put(display_top + 1 + r, display_left, left + shown(view.display_rows[r]) + "|");
    }
    std::string bottom = edge;
    if (cursor) bottom[1 + static_cast<std::size_t>(view.cursor_column)] = '^';
    page.put(display_top + 1 + sim::Display::rows, display_left, bottom);
}

std::string motor_text(const PanelView& view) {
    std::string text = "Motor    " + on_off(view.motor_on);
    if (view.feed_count > 0)
        text += format(", speed %.1f (feed count %d)", view.feed_speed, view.feed_count);
    else
        text += ", no speed set";
    return text;
}

std::string valve_text(const PanelView& view) {
    std::string coils;
    if (view.open_coil) coils += " open";
    if (view.close_coil) coils += " close";
    return std::string("Valve    ") + (view.valve_open ? "open  " : "closed") +
           "  coils:" + (coils.empty() ? " none" : coils);
}

std::string slide_text(const PanelView& view) {
    if (!view.slide_lifted) return "Slide    down";
    if (view.dump_container_under)
        return format("Slide    UP, dump container: %ld", view.packet_in_progress);
    return format("Slide    UP, %ld seeds out", view.packet_in_progress);
}

// A packet's seeds; one of several lots as the seeds of each lot, "46+4".
std::string packet_text(long seeds, const std::vector<long>& lots) {
    if (lots.size() < 2) return format("%ld", seeds);
    std::string text;
    for (long part : lots) text += (text.empty() ? "" : "+") + format("%ld", part);
    return text;
}

// As many of the newest packets as fit in `width`, each count whole.
std::string packets_text(const PanelView& view, int width) {
    std::string text = format("Packets  %zu taken", view.packets_taken);
    // With packets of two lots among them, "last" makes room for their count.
    if (view.mixed_packets > 0)
        text += format(", %ld MIXED%s", view.mixed_packets, view.last_packets.empty() ? "" : ":");
    else if (!view.last_packets.empty())
        text += ", last:";
    for (std::size_t i = 0; i < view.last_packets.size(); ++i) {
        static const std::vector<long> one_lot;
        const auto& lots = i < view.last_packet_lots.size() ? view.last_packet_lots[i] : one_lot;
        std::string next = " " + packet_text(view.last_packets[i], lots);
        if (static_cast<int>(text.size() + next.size()) > width) break;
        text += next;
    }
    return text;
}

std::string dumped_text(const PanelView& view) {
    if (view.dumps == 1) return format("Dumped   %ld seeds", view.dumped);
    return format("Dumped   %ld seeds, last %ld", view.dumped, view.last_dump);
}

// In remote mode it says so, whether the switch forced it or the mode menu chose it.
std::string remote_text(const PanelView& view) {
    if (!view.remote_state.empty())
        return std::string("Remote   ON (") + (view.remote_select ? "chosen" : "switch forces it") +
               ")";
    return std::string("Remote   ") +
           (view.remote_select ? "off (r forces it)" : "on: remote mode forced");
}

// An empty hopper while the turntable turns is said, with the key that pours.
std::string hopper_text(const PanelView& view) {
    if (view.hopper == 0 && view.motor_on) {
        std::string text = "Hopper   EMPTY (l: pour seeds)";
        if (view.in_flight > 0) text += format(", %ld in flight", view.in_flight);
        return text;
    }
    return format("Hopper   %ld seeds, %ld in flight", view.hopper, view.in_flight);
}

std::string operator_text(const PanelView& view) {
    if (!view.operator_active) return "Operator off (o: set to work)";
    return "Operator AT WORK: " + view.operator_doing;
}

std::string balance_text(const PanelView& view) {
    std::string text = format("Balance     %.3f g %s", view.balance_reading,
                              view.balance_stable ? "stable" : "moving");
    if (!view.balance_fault.empty()) text += ", FAULT " + view.balance_fault;
    return text + ", line " + (view.balance_line.empty() ? "none" : view.balance_line);
}

// What the machine is busy with, so that a display left blank while it works does not look
// like a hang.
std::string activity_text(const PanelView& view) {
    if (view.close_coil) return "closing the valve";
    if (view.open_coil) return "opening the valve";
    if (view.motor_on) return "feeding seeds";
    return "";
}

// A machine line too wide for `width` in two: broken before its last " (" or after its last
// ", " or ": " that leaves both parts fitting, else at its last blank that fits; the second
// part goes under the value column.
std::vector<std::string> broken(const std::string& text, int width) {
    auto parts = [&](std::size_t end, std::size_t resume) {
        return std::vector<std::string>{text.substr(0, end),
                                        std::string(machine_value, ' ') + text.substr(resume)};
    };
    auto fits = [&](std::size_t end, std::size_t resume) {
        return end > machine_value && static_cast<int>(end) <= width &&
               machine_value + static_cast<int>(text.size() - resume) <= width;
    };
    for (std::size_t at = text.size(); at-- > machine_value;) {
        bool before_bracket = text.compare(at, 2, " (") == 0;
        bool after_mark = text.compare(at, 2, ", ") == 0 || text.compare(at, 2, ": ") == 0;
        if (before_bracket && fits(at, at + 1)) return parts(at, at + 1);
        if (after_mark && fits(at + 1, at + 2)) return parts(at + 1, at + 2);
    }
    std::size_t blank = text.rfind(' ', width);
    if (blank == std::string::npos || blank <= machine_value) return {text};
    return parts(blank, blank + 1);
}

// The machine's lines, top to bottom.
enum machine_line {
    activity,
    motor,
    valve,
    seeds,
    slide,
    remote,
    hopper,
    packets,
    dumped,
    person,
    count
};

void draw_machine(Canvas& page, const PanelView& view, int columns) {
    const int width = columns - machine_left;
    std::vector<std::string> lines(count);
    lines[activity] = "Machine  " + activity_text(view);
    lines[motor] = motor_text(view);
    lines[valve] = valve_text(view);
    lines[seeds] = format("Seeds    %ld held in valve, %ld in end valve", view.held_in_valve,
                          view.in_end_valve);
    lines[slide] = slide_text(view);
    lines[remote] = remote_text(view);
    lines[hopper] = hopper_text(view);
    lines[packets] = packets_text(view, width);
    // Only once something was dumped, so as to keep rows for lines too wide.
    if (view.dumps > 0) lines[dumped] = dumped_text(view);
    lines[person] = operator_text(view);
    // On a narrow terminal a line too wide takes a second row while rows are left above the
    // keys' legend, the counts first; one left whole is cut at the edge.
    const machine_line order[] = {seeds, motor, person, hopper, activity, valve, slide};
    const auto shown_lines = std::count_if(lines.begin(), lines.end(),
                                           [](const std::string& line) { return !line.empty(); });
    int spare = legend_top - display_top - static_cast<int>(shown_lines);
    std::vector<std::vector<std::string>> rows(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (!lines[i].empty()) rows[i] = {lines[i]};
    for (machine_line i : order) {
        if (spare == 0) break;
        if (static_cast<int>(lines[i].size()) <= width) continue;
        rows[i] = broken(lines[i], width);
        spare -= static_cast<int>(rows[i].size()) - 1;
    }
    int row = display_top;
    for (const auto& line_rows : rows)
        for (const auto& text : line_rows) page.put(row++, machine_left, text);
}

void draw_keys(Canvas& page) {
    page.put(keypad_top - 1, display_left, "Keypad");
    for (int r = 0; r < 4; ++r) page.put(keypad_top + r, display_left + 1, keypad_legend_line(r));
    page.put(legend_top, display_left, pc_keys_legend());
    page.put(legend_top + 1, display_left, machine_keys_legend());
}

// The text cut from its end at its last "; " clauses until it fits `width`: the first clause
// is the news, what follows explains it.
std::string first_clauses(std::string text, int width) {
    for (std::size_t at;
         static_cast<int>(text.size()) > width && (at = text.rfind("; ")) != std::string::npos;)
        text.erase(at);
    return text;
}

// A folder as short as it goes: the home folder as ~, and only its last folders when even
// that is too long for `width`.
std::string folder_text(const std::string& folder, int width) {
    std::string text = folder;
    const char* home = std::getenv("HOME");
    const std::string home_folder = home ? home : "";
    if (home_folder.size() > 1 && text.starts_with(home_folder + "/"))
        text = "~" + text.substr(home_folder.size());
    if (static_cast<int>(text.size()) > width && width > 3) {
        std::string tail = text.substr(text.size() - (width - 3));
        // From a folder's name on, not from the middle of one.
        if (std::size_t slash = tail.find('/'); slash != std::string::npos) tail.erase(0, slash);
        text = "..." + tail;
    }
    return text;
}

void draw_drive(Canvas& page, const PanelView& view) {
    const int width = machine_left - 1 - display_left - label_width;
    page.put(drive_top, display_left, "Drive F     " + folder_text(view.drive_folder, width));
    if (!view.drive_warning.empty()) {
        const std::string mark = "WARNING: ";
        page.put(warning_top, display_left,
                 mark + first_clauses(view.drive_warning, min_panel_columns - display_left -
                                                              static_cast<int>(mark.size())));
    }
}

// The link's state without its explanations in brackets, "(open it as 8N1)" and the like.
std::string without_hints(std::string state) {
    for (std::size_t at; (at = state.find(" (")) != std::string::npos;) {
        std::size_t end = state.find(')', at);
        if (end == std::string::npos) break;
        state.erase(at, end + 1 - at);
    }
    return state;
}

// The link's state on its row, its counts on the row below, each under the label's column.
// On a narrow terminal the explanations in brackets go first, then the counts that come last.
void draw_serial(Canvas& page, const PanelView& view, int columns) {
    const std::string& state = view.serial_state;
    const std::size_t counts_at = state.find("  sent ");
    std::string where = view.serial_line + "  " + state.substr(0, counts_at);
    std::string counts = counts_at == std::string::npos ? "" : state.substr(counts_at + 2);
    const int width = columns - display_left - label_width;
    if (static_cast<int>(where.size()) > width) where = without_hints(where);
    if (static_cast<int>(counts.size()) > width) counts = without_hints(counts);
    while (static_cast<int>(counts.size()) > width && counts.rfind(", ") != std::string::npos)
        counts.erase(counts.rfind(", "));
    page.put(serial_top, display_left, "Serial line " + where);
    page.put(counts_top, display_left + label_width, counts);
    page.put(balance_top, display_left, balance_text(view));
    if (!view.remote_state.empty()) {
        // Under the machine, or as far left as it takes to stay whole.
        const std::string remote = "Remote mode: " + view.remote_state;
        page.put(console_top - 1, std::min(machine_left, columns - static_cast<int>(remote.size())),
                 remote);
    }
}

// The last lines of the console, each one too long for the terminal going on in the rows
// below it, so that nothing of it is cut off.
void draw_console(Canvas& page, const PanelView& view, int columns, int rows) {
    page.put(console_top - 1, display_left, "Console");
    const std::size_t width = static_cast<std::size_t>(columns - display_left - 1);
    std::vector<std::string> shown;
    for (const auto& line : view.console) {
        std::size_t at = 0;
        do shown.push_back(line.substr(at, width));
        while ((at += width) < line.size());
    }
    const std::size_t room = console_rows(rows);
    const std::size_t first = shown.size() > room ? shown.size() - room : 0;
    int row = console_top;
    for (std::size_t i = first; i < shown.size(); ++i) page.put(row++, display_left + 1, shown[i]);
}

std::vector<std::string> too_small(int columns, int rows) {
    Canvas page(columns, rows);
    page.put(0, 0, format("Terminal too small (%dx%d).", columns, rows));
    page.put(1, 0, format("The panel needs %dx%d.", min_panel_columns, min_panel_rows));
    page.put(2, 0, "q quits.");
    return std::move(page).lines();
}

}  // namespace

std::string remote_state_text(remote_link state) {
    switch (state) {
        case remote_link::waiting_for_connection:
            return "waiting for connection";
        case remote_link::connected:
            return "connected, waiting for Start";
        case remote_link::counting:
            return "counting";
        case remote_link::off:
            break;
    }
    return "";
}

void read_machine(const sim::Machine& machine, PanelView& view) {
    for (int r = 0; r < sim::Display::rows; ++r) view.display_rows[r] = machine.display.row(r + 1);
    const bool cursor_shown = machine.display.cursor_column() < sim::Display::visible_columns;
    view.cursor_row = cursor_shown ? machine.display.cursor_row() : -1;
    view.cursor_column = cursor_shown ? machine.display.cursor_column() : -1;
    const auto& card = machine.card;
    view.motor_on = card.motor_on();
    view.feed_count = card.feed_count();
    view.feed_speed = card.feed_speed();
    view.open_coil = card.open_coil();
    view.close_coil = card.close_coil();
    view.remote_select = card.remote_select();
    const auto& seeds = machine.seeds;
    view.valve_open = seeds.valve_open();
    view.held_in_valve = seeds.held_in_valve();
    view.in_end_valve = seeds.in_end_valve();
    view.in_flight = seeds.in_flight();
    view.slide_lifted = seeds.slide_lifted();
    view.packet_in_progress = seeds.packet_in_progress();
    view.dump_container_under = seeds.dump_container_under();
    view.hopper = seeds.hopper();
    view.packets_taken = static_cast<std::size_t>(seeds.packets_taken() - seeds.dumps());
    view.mixed_packets = seeds.mixed_packets();
    view.dumped = seeds.dumped();
    view.dumps = seeds.dumps();
    view.last_dump = seeds.last_dump();
    view.last_packets.clear();
    view.last_packet_lots.clear();
    const auto& packets = seeds.packets();
    for (std::size_t i = packets.size(); i-- > 0 && view.last_packets.size() < shown_packets;) {
        if (seeds.dump_container(i)) continue;
        view.last_packets.push_back(packets[i]);
        std::vector<long> lots;
        if (seeds.packet_mixed(i))
            for (const auto& lot : seeds.packet_lots(i)) lots.push_back(lot.second);
        view.last_packet_lots.push_back(std::move(lots));
    }
    view.operator_active = machine.person.active();
    view.operator_doing = machine.person.doing();
    view.balance_reading = machine.balance.reading();
    view.balance_stable = machine.balance.stable();
    view.balance_fault = machine.balance.fault() == sim::Balance::Fault::none
                             ? ""
                             : sim::Balance::fault_name(machine.balance.fault());
}

std::size_t console_rows(int rows) {
    return rows > console_top ? rows - console_top : 0;
}

std::vector<std::string> panel_lines(const PanelView& view, int columns, int rows) {
    if (columns < min_panel_columns || rows < min_panel_rows) return too_small(columns, rows);
    Canvas page(columns, rows);
    draw_title(page, view);
    draw_display(page, view);
    draw_machine(page, view, columns);
    draw_keys(page);
    draw_drive(page, view);
    draw_serial(page, view, columns);
    draw_console(page, view, columns, rows);
    return std::move(page).lines();
}

}  // namespace app
