/*
 * Turns a scenario script into a list of steps, runs them in order on one simulated machine,
 * writes a transcript and gives back an exit status. Two tables tie the leading words of a line to
 * a Runner member, which reads the rest of that line and returns closures that do the work later.
 * The whole script is parsed before the machine is powered on, so a mistake on the last line stops
 * the run before the first command. The closures ask the session for its machine each time they
 * run, because a power cycle replaces it. The printed reference and the syntax check are built on
 * the same tables.
 */
#include "app/scenario/scenario.h"

#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iomanip>
#include <optional>
#include <ostream>
#include <span>
#include <sstream>
#include <utility>
#include <vector>

#include "app/runtime/data_folder.h"
#include "app/runtime/demo.h"
#include "app/runtime/driver_loop.h"
#include "app/runtime/session.h"
#include "app/scenario/display_text.h"
#include "app/scenario/scenario_syntax.h"
#include "sim/keypad_queue.h"
#include "sim/seed_masses.h"

namespace app {

namespace {

using scenario::SyntaxError;
using scenario::Word;
using scenario::WordReader;

// `press 123` puts its keys at 0, 100 and 200 ms and runs for 300 ms, so the last key gets the
// same time to act as the others.
constexpr sim::Nanos key_spacing = 100 * sim::ms;
constexpr sim::Nanos default_until = 60 * sim::sec;
// Used twice by `slide cycle`, once after the slide goes up and once after it comes down, so a
// cycle takes 2 s of simulated time.
constexpr sim::Nanos slide_cycle_hold = 1 * sim::sec;
// The most seeds one `load` pours; sums of many stay far inside a long.
constexpr long largest_lot = 1'000'000'000;
// `not not not ...`: more than a reader can follow, and each one a level of the parser.
constexpr int deepest_not = 8;

// Both closures look at the machine when they are called, not when the line was parsed. One
// Condition can therefore be tested over and over while time passes. `explain` describes the state
// at the moment of its own call, so it is to be called straight after the test that failed.
struct Condition {
    std::function<bool()> holds;
    // Why it does not hold, for the failure report.
    std::function<std::string()> explain;
};

// A command returns what went wrong, or nothing when it held.
using Action = std::function<std::optional<std::string>()>;

// `line` and `text` serve the transcript and the failure report only; what happens is held in
// `run`. The closure points back to the Runner that parsed it, so a step must not outlive that
// Runner.
struct Step {
    int line = 0;
    std::string text;
    Action run;
};

// Declared ahead because Form names a pointer to a member of Runner, while Runner's own definition
// comes further down.
class Runner;

// One form of a command or condition: the words it starts with, how it is written and what it
// does (the reference), and the member of the runner that reads the rest of its line.
template <typename Result>
struct Form {
    // May be several words with one space between them, as in "host send". find_form compares it
    // word by word, so "packet", "packets" and "packet-mass" are three separate names and not
    // beginnings of one another.
    std::string_view name;
    // Written with Markdown backquotes. The Markdown reference prints it as it stands; error
    // messages and the plain text reference pass it through plain_usage first.
    std::string_view usage;
    std::string_view meaning;
    // Called once the words of the name have been taken, so the member starts at the first word
    // after them. It throws SyntaxError for a line it cannot read.
    Result (Runner::*parse)(WordReader&);
};
using CommandForm = Form<Action>;
using ConditionForm = Form<Condition>;

// Reads the script and runs it: each command member checks its words at once and returns an
// Action, each condition member a Condition. The closures capture `this`, so the steps must be run
// by the Runner that parsed them. A Runner can parse without any machine; the machine exists from
// run() on, and a member that touched machine() while parsing would reach through a null pointer.
class Runner {
  public:
    // Fixture files (`file NAME from "PATH"`) are read from `fixtures`; without it they are
    // only checked for their syntax.
    Runner(std::ostream& out, const std::filesystem::path& data_folder, bool idle_skip,
           std::optional<std::filesystem::path> fixtures = std::nullopt)
        : out_(out),
          fixtures_(std::move(fixtures)),
          drive_(data_folder),
          session_({data_folder, 8LL * 3600 * 100, idle_skip}),
          loop_(session_, pacing_) {
        // Subscribed here, before the first power-on, because the session announces every new
        // machine through this list. After a power cycle the replacement is hooked up the same
        // way, and its bytes are added behind those of the machine before it.
        session_.new_machine.add([this](sim::Machine& machine) {
            machine.events.byte_to_pc.add(
                [this](std::uint8_t byte) { host_received_.push_back(static_cast<char>(byte)); });
            machine.events.balance_reply.add(
                [this](std::string_view line) { balance_received_ += line; });
        });
    }

    // Throws SyntaxError naming the line.
    std::vector<Step> parse(std::string_view script);
    int run(const std::vector<Step>& steps, bool operator_auto);

    // Commands.
    Action press(WordReader& words);
    Action wait(WordReader& words);
    Action until(WordReader& words);
    Action expect(WordReader& words);
    Action slide(WordReader& words);
    Action load(WordReader& words);
    Action next_lot(WordReader& words);
    Action seed_type(WordReader& words);
    Action balance_send(WordReader& words);
    Action balance_clear(WordReader& words);
    Action balance_fault(WordReader& words);
    Action remote_select(WordReader& words);
    Action host_send(WordReader& words);
    Action host_clear(WordReader& words);
    Action host_reconnect(WordReader& words);
    Action file_write(WordReader& words);
    Action power_cycle(WordReader& words);
    Action operator_mode(WordReader& words);
    Action set(WordReader& words);
    Action show(WordReader& words);

    // Conditions.
    Condition row(WordReader& words);
    Condition screen_has(WordReader& words);
    Condition motor(WordReader& words);
    Condition feed_count(WordReader& words);
    Condition valve(WordReader& words);
    Condition packets(WordReader& words);
    Condition packet(WordReader& words);
    Condition dumped(WordReader& words);
    Condition mixed_packets(WordReader& words);
    Condition host_got(WordReader& words);
    Condition pan(WordReader& words);
    Condition packet_mass(WordReader& words);
    Condition balance_got(WordReader& words);
    Condition console_has(WordReader& words);
    Condition file_check(WordReader& words);
    Condition halted(WordReader& words);
    Condition negation(WordReader& words);

  private:
    // Finds the form of the next condition and lets it read its words; negation() calls it again
    // for the condition behind a `not`.
    Condition condition(WordReader& words);
    // Takes a file name off the line and returns it with the drive in front, the form in which
    // drive_ is addressed here: "LOG.TXT" becomes "f:LOG.TXT".
    std::string drive_name(WordReader& words);

    sim::Machine& machine() { return session_.machine(); }
    // The result is empty in every case; it has an Action's result type so that commands can end
    // with `return run_for(...)`.
    std::optional<std::string> run_for(sim::Nanos span);
    void print_display();

    std::string fixture_bytes(const std::string& path) const;

    std::ostream& out_;
    std::optional<std::filesystem::path> fixtures_;
    // The scenario's own access to the folder that the session's machines also use as their drive.
    // File commands and conditions go through it and do not need the machine.
    sim::DriveF drive_;
    Session session_;
    FastPacing pacing_;
    // Built from references to session_ and pacing_, and members are built in the order they are
    // declared, so it has to stay below both.
    DriverLoop loop_;
    // Everything the machine has sent to the PC since the start or the last `host clear`. It
    // belongs to the Runner, so a power cycle does not empty it. balance_received_ is kept the
    // same way for the balance's answers.
    std::string host_received_;
    std::string balance_received_;
    // How many `not` are being parsed inside one another on the current line. parse() sets it back
    // to 0 for each line.
    int nots_ = 0;
};

// --- the language -----------------------------------------------------------------------

const CommandForm command_forms[] = {
    {"press", "`press K...`",
     "keypad keys in order, 100 ms apart, then 100 ms more (`0`-`9` `e` `n` `b` `*` `h` "
     "`space`)",
     &Runner::press},
    {"wait", "`wait D`", "let D pass", &Runner::wait},
    {"until", "`until COND [within D]`", "run until COND holds; fails after D (default 60s)",
     &Runner::until},
    {"expect", "`expect COND`", "COND must hold now", &Runner::expect},
    {"slide", "`slide up` / `slide up container` / `slide down` / `slide cycle`",
     "move the end valve's slide (lifted by a packet's bag, or by the dump container); cycle = "
     "up, 1s, down, 1s",
     &Runner::slide},
    {"load", "`load N` / `load N lot NAME`",
     "pour N seeds onto the turntable (at most 1000000000 at a time): of lot NAME, else of the "
     "lot named next, else of a lot of their own (`\"pour 3\"` for the third pour)",
     &Runner::load},
    {"next-lot", "`next-lot NAME` / `next-lot none`",
     "the lot that pours without a lot go to from now on, as the PC or the operator names it; "
     "none: a lot of its own each pour again",
     &Runner::next_lot},
    {"seed-type", "`seed-type NAME`",
     "the seed type (its seeds' masses, see Seed masses) of lots poured for the first time from "
     "now on; a lot keeps the type it was first poured as (default WHEAT)",
     &Runner::seed_type},
    {"remote-select", "`remote-select 0` / `remote-select 1`",
     "the remote-select input reads 0 (remote forced) or 1", &Runner::remote_select},
    {"host send", "`host send \"BYTES\"`", "the PC sends these bytes", &Runner::host_send},
    {"host clear", "`host clear`", "forget what the PC has received so far", &Runner::host_clear},
    {"host reconnect", "`host reconnect`",
     "the PC closes the line and another opens it: the carrier drops and comes back before the "
     "next bytes sent",
     &Runner::host_reconnect},
    {"balance send", "`balance send \"BYTES\"`",
     "the balance's PC sends these bytes (a command ends with `<CR><LF>`)", &Runner::balance_send},
    {"balance clear", "`balance clear`", "forget what the balance has answered so far",
     &Runner::balance_clear},
    {"balance fault", "`balance fault none` / `never_settles` / `garbage` / `unplugged`",
     "the balance works, or its reading never settles, it answers garbage, it answers nothing",
     &Runner::balance_fault},
    {"file", "`file NAME write \"TEXT\"` / `file NAME from \"PATH\"`",
     "put a file on drive F: TEXT as stored (CR LF included), or the bytes of the file at PATH "
     "(from the scenario's folder)",
     &Runner::file_write},
    {"power cycle", "`power cycle`",
     "power off and on; drive F, the remote-select switch and the seeds where they lie are kept",
     &Runner::power_cycle},
    {"operator", "`operator auto` / `operator off`",
     "the simulated operator takes the packets out and places the dump container, or not",
     &Runner::operator_mode},
    {"set", "`set NAME VALUE`", "a setting of the simulated machine (listed below)", &Runner::set},
    {"show", "`show`", "print the display into the transcript", &Runner::show},
};
// find_form and reference_of deduce their Result from a span, and template deduction does not
// convert an array into one. Passing the array itself would not compile.
const std::span<const CommandForm> commands(command_forms);

// A table apart from the commands, so "file" can name a command in one and a condition in the
// other. The order of the entries sets the order of the reference; find_form goes by the length of
// the match.
const ConditionForm condition_forms[] = {
    {"row", "`row N is \"TEXT\"` / `row N has \"TEXT\"`",
     "row N (columns 1-40, trailing blanks dropped) is / contains TEXT", &Runner::row},
    {"screen has", "`screen has \"TEXT\"`", "some row contains TEXT", &Runner::screen_has},
    {"motor", "`motor on` / `motor off`", "the motor bit", &Runner::motor},
    {"feed-count", "`feed-count N`", "the feed timer's count (3200 / speed)", &Runner::feed_count},
    {"valve", "`valve open` / `valve closed`", "the valve's physical position", &Runner::valve},
    {"packets", "`packets N`",
     "packets taken out, and the dump container each time it came away with seeds",
     &Runner::packets},
    {"packet",
     "`packet K seeds N` / `packet K lot NAME N` / `packet K lots \"A\"...` / `packet K "
     "dump`",
     "the K-th taken out held N seeds / N seeds of lot NAME / seeds of exactly these lots (each "
     "quoted), in the order they came / was the dump container, not a packet",
     &Runner::packet},
    {"packet-mass", "`packet-mass K G`",
     "the seeds of the K-th taken out weigh G grams (to the balance's 0.001 g)",
     &Runner::packet_mass},
    {"dumped", "`dumped N` / `dumped lot NAME N`",
     "the dump container has taken away N seeds in all / N of lot NAME", &Runner::dumped},
    {"mixed-packets", "`mixed-packets N`", "packets taken out with seeds of more than one lot",
     &Runner::mixed_packets},
    {"host got", "`host got \"BYTES\"`",
     "the PC received these bytes in a row since the last `host clear`", &Runner::host_got},
    {"pan", "`pan G` / `pan empty`",
     "what lies on the balance's pan weighs G grams (to its 0.001 g) / nothing lies on it",
     &Runner::pan},
    {"balance got", "`balance got \"BYTES\"`",
     "the balance answered these bytes in a row since the last `balance clear`",
     &Runner::balance_got},
    {"console has", "`console has \"TEXT\"`", "the console trace contains TEXT",
     &Runner::console_has},
    {"file", "`file NAME size N` / `file NAME has \"TEXT\"`", "a file on drive F",
     &Runner::file_check},
    {"halted", "`halted`", "the program has ended", &Runner::halted},
    {"not", "`not COND`", "COND does not hold (at most 8 in a row)", &Runner::negation},
};
const std::span<const ConditionForm> conditions(condition_forms);

// Splits at each single space: "host send" gives "host" and "send". The parts are views into
// `name`, which must stay alive as long as they are used; the tables' names are string literals.
std::vector<std::string_view> name_words(std::string_view name) {
    std::vector<std::string_view> words;
    while (!name.empty()) {
        auto space = name.find(' ');
        words.push_back(name.substr(0, space));
        name = space == std::string_view::npos ? std::string_view() : name.substr(space + 1);
    }
    return words;
}

// The usage without its Markdown quotes.
std::string plain_usage(std::string_view usage) {
    std::string text;
    for (char c : usage)
        if (c != '`') text.push_back(c);
    return text;
}

// The form whose name the next words spell (the longest when several do); the words of the
// name are taken. Throws for a word no form starts with, or a start no form finishes.
template <typename Result>
const Form<Result>& find_form(std::span<const Form<Result>> forms, WordReader& words,
                              std::string_view kind) {
    auto head = words.peek_plain();
    if (!head) throw SyntaxError("expected " + std::string(kind));
    const Form<Result>* found = nullptr;
    std::size_t found_length = 0;
    // Gathers the usage of every form that shares the first word, for the message when none of
    // them fits. `host foo` is answered with the three host forms joined by "or".
    std::string starting_so;
    for (const Form<Result>& form : forms) {
        auto name = name_words(form.name);
        // The first word alone decides whether a form is a candidate. Its remaining words are
        // compared below.
        if (name.front() != *head) continue;
        starting_so += (starting_so.empty() ? "" : " or ") + plain_usage(form.usage);
        // Counts how many words of the name the line repeats. Only a name matched to its last word
        // can win, and the strict comparison leaves the earlier entry standing when two are
        // equally long.
        std::size_t matched = 0;
        while (matched < name.size() && words.peek_plain(matched) == name[matched]) ++matched;
        if (matched == name.size() && matched > found_length) {
            found = &form;
            found_length = matched;
        }
    }
    // No form begins with this word, so there is no usage to suggest and the word itself is quoted
    // back.
    if (starting_so.empty())
        throw SyntaxError("unknown " + std::string(kind) + " \"" + std::string(*head) + "\"");
    // The first word is known but what follows completes no name, as with `power on`, where the
    // table has only "power cycle".
    if (!found) throw SyntaxError("expected " + starting_so);
    // Takes exactly the words of the name; looking ahead with peek_plain above has taken none.
    words.skip(found_length);
    return *found;
}

// One of `choices` as the next word.
std::string choice(WordReader& words, std::initializer_list<std::string_view> choices,
                   std::string_view usage) {
    // `usage` serves both when no plain word is there and when the word is none of the choices.
    // The word is returned so that the caller can compare it with the one it is interested in.
    std::string word = words.plain(usage);
    for (std::string_view c : choices)
        if (word == c) return word;
    throw SyntaxError("expected " + std::string(usage));
}

// Weights as the balance resolves them: whole milligrams.
long in_milligrams(double grams) {
    // Rounding to a whole number lets two weights be compared with ==. As doubles, 0.1 + 0.2 and
    // 0.3 differ in their last bits; here both are 300.
    return std::lround(grams * 1000);
}

// Three decimals, the same resolution as in_milligrams, so a report shows what the comparison saw:
// 0.0304 g is compared as 30 and printed as 0.030.
std::string grams_text(double grams) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", grams);
    return text;
}

std::string shown_quoted(std::string_view bytes) {
    return "\"" + scenario::visible(bytes) + "\"";
}

// --- conditions -------------------------------------------------------------------------

Condition Runner::condition(WordReader& words) {
    // The returned Condition keeps nothing of `words`, so the reader may go once the line is
    // parsed.
    const ConditionForm& form = find_form(conditions, words, "condition");
    return (this->*form.parse)(words);
}

Condition Runner::negation(WordReader& words) {
    // Counted before going deeper, so the eighth `not` passes and the ninth throws. This bounds
    // the recursion between negation() and condition() whatever the length of the line.
    if (++nots_ > deepest_not) throw SyntaxError("more than 8 \"not\" in a row");
    Condition inner = condition(words);
    --nots_;
    // The inner explanation tells why the inner condition fails, which is no help when it holds,
    // so a failed `not` just says that it holds.
    return {[inner] { return !inner.holds(); }, [] { return std::string("it holds"); }};
}

Condition Runner::row(WordReader& words) {
    long n = words.number("a row number", 1, 4);
    bool exact = choice(words, {"is", "has"}, "is or has after the row") == "is";
    std::string text = words.quoted("the text");
    // Fetches the row afresh at each call. Both closures below carry a copy of this lambda, so the
    // test and the report read the row in the same way.
    auto row = [this, n] { return machine().display.row_view(static_cast<int>(n)); };
    return {[row, exact, text] {
                // The view points into the display, so it is used at once and not kept beyond this
                // call.
                const std::string_view shown = row();
                return exact ? shown == text : shown.find(text) != std::string_view::npos;
            },
            [row] { return "row shows " + shown_quoted(row()); }};
}

// The text has to lie within one row: words that wrap from the end of row 1 to the start of row 2
// are not found.
Condition Runner::screen_has(WordReader& words) {
    std::string text = words.quoted("the text");
    return {[this, text] {
                for (int r = 1; r <= 4; ++r)
                    if (machine().display.row(r).find(text) != std::string::npos) return true;
                return false;
            },
            [] { return std::string("no row has it"); }};
}

Condition Runner::motor(WordReader& words) {
    bool on = choice(words, {"on", "off"}, "motor on or motor off") == "on";
    return {
        [this, on] { return machine().card.motor_on() == on; },
        [this] { return std::string("motor is ") + (machine().card.motor_on() ? "on" : "off"); }};
}

Condition Runner::feed_count(WordReader& words) {
    // Takes the full range of a long, so a count that the card cannot have is no syntax error; the
    // condition then simply does not hold.
    long n = words.number("a count", LONG_MIN, LONG_MAX);
    return {[this, n] { return machine().card.feed_count() == n; },
            [this] { return "feed count is " + std::to_string(machine().card.feed_count()); }};
}

Condition Runner::valve(WordReader& words) {
    bool open = choice(words, {"open", "closed"}, "valve open or valve closed") == "open";
    return {[this, open] { return machine().seeds.valve_open() == open; },
            [this] {
                return std::string("valve is ") +
                       (machine().seeds.valve_open() ? "open" : "closed");
            }};
}

Condition Runner::packets(WordReader& words) {
    long n = words.number("a number of packets", 0, LONG_MAX);
    // Tests for exactly n, not at least n: once a fourth packet is out, `packets 3` no longer
    // holds.
    return {[this, n] { return static_cast<long>(machine().seeds.packets().size()) == n; },
            [this] { return std::to_string(machine().seeds.packets().size()) + " packets taken"; }};
}

// "A 3, B 47": a packet's lots with their seeds.
std::string lots_text(const sim::SeedPath::LotCounts& lots) {
    std::string text;
    for (const auto& [lot, seeds] : lots)
        text += (text.empty() ? "" : ", ") + shown_quoted(lot) + " " + std::to_string(seeds);
    // A packet or container without seeds has an empty list; the words stand in for it so that a
    // report does not end in nothing.
    return text.empty() ? "no seeds" : text;
}

// Four conditions share this form, told apart by the word after the packet's number. All of them
// fail while the K-th packet has not been taken, so `until packet 3 ...` can wait for a packet
// still to come.
Condition Runner::packet(WordReader& words) {
    long k = words.number("a packet number", 1, LONG_MAX);
    const std::string what =
        choice(words, {"seeds", "lot", "lots", "dump"},
               "packet K seeds N, packet K lot NAME N, packet K lots \"A\"... or packet K dump");
    // Turns the script's number, which starts at 1, into an index starting at 0, or nothing when
    // so many have not been taken yet. It is worked out at each call because the list grows during
    // the run.
    auto index = [this, k]() -> std::optional<std::size_t> {
        if (k > static_cast<long>(machine().seeds.packets().size())) return std::nullopt;
        return static_cast<std::size_t>(k - 1);
    };
    // Wraps an explanation so that it is called only with an index that exists; otherwise the
    // report says there is no such packet.
    auto no_such = [index](auto explain) {
        return [index, explain] {
            return index() ? explain(*index()) : std::string("no such packet yet");
        };
    };
    // Shared by the dump, lots and lot variants, so a failure of any of them lists everything the
    // packet held and not just the lot asked for.
    auto lots_held = no_such([this](std::size_t at) {
        return "it held " + lots_text(machine().seeds.packet_lots(at)) +
               (machine().seeds.dump_container(at) ? " (the dump container)" : "");
    });
    if (what == "dump") {
        return {[this, index] { return index() && machine().seeds.dump_container(*index()); },
                lots_held};
    }
    if (what == "lots") {
        // Reads names as long as quoted words follow. A plain word ends the list and is left on
        // the line for the caller.
        std::vector<std::string> lots;
        while (!words.at_end() && !words.peek_plain()) lots.push_back(words.quoted("a lot's name"));
        if (lots.empty()) throw SyntaxError("expected the lots' names in double quotes");
        return {[this, index, lots] {
                    if (!index()) return false;
                    const auto held = machine().seeds.packet_lots(*index());
                    // Number, names and order must all agree. If the packet got "A" first and then
                    // "B", `lots "A" "B"` holds, while `lots "B" "A"` and `lots "A"` do not.
                    if (held.size() != lots.size()) return false;
                    for (std::size_t i = 0; i < lots.size(); ++i)
                        if (held[i].first != lots[i]) return false;
                    return true;
                },
                lots_held};
    }
    if (what == "lot") {
        std::string lot = words.any("a lot's name");
        long n = words.number("a number of seeds", 0, LONG_MAX);
        return {[this, index, lot, n] {
                    if (!index()) return false;
                    // A lot missing from the packet counts as 0 seeds, so `packet 2 lot "B" 0`
                    // says that the second packet is free of B. The check above makes it fail, all
                    // the same, while there is no second packet.
                    long seeds = 0;
                    for (const auto& [name, count] : machine().seeds.packet_lots(*index()))
                        if (name == lot) seeds = count;
                    return seeds == n;
                },
                lots_held};
    }
    long n = words.number("a number of seeds", LONG_MIN, LONG_MAX);
    auto seeds_of = [this, index]() -> std::optional<long> {
        if (!index()) return std::nullopt;
        return machine().seeds.packets()[*index()];
    };
    // Compares an optional with a number: an empty optional equals no number, so a packet not yet
    // taken fails without a test of its own.
    return {[seeds_of, n] { return seeds_of() == n; },
            [seeds_of] {
                auto seeds = seeds_of();
                return seeds ? "it held " + std::to_string(*seeds)
                             : std::string("no such packet yet");
            }};
}

Condition Runner::dumped(WordReader& words) {
    // Gives the total and every lot in either variant, so a wrong count for one lot can be traced
    // to where the seeds went.
    auto explain = [this] {
        return "dumped " + std::to_string(machine().seeds.dumped()) + ": " +
               lots_text(machine().seeds.dumped_lots());
    };
    // `lot` is looked at without being taken, since in the other variant the number stands in this
    // place.
    if (words.peek_plain() == "lot") {
        words.skip(1);
        std::string lot = words.any("a lot's name");
        long n = words.number("a number of seeds", 0, LONG_MAX);
        return {[this, lot, n] { return machine().seeds.dumped(lot) == n; }, explain};
    }
    long n = words.number("a number of seeds", 0, LONG_MAX);
    return {[this, n] { return machine().seeds.dumped() == n; }, explain};
}

Condition Runner::mixed_packets(WordReader& words) {
    long n = words.number("a number of packets", 0, LONG_MAX);
    return {[this, n] { return machine().seeds.mixed_packets() == n; },
            [this] { return std::to_string(machine().seeds.mixed_packets()) + " mixed"; }};
}

Condition Runner::packet_mass(WordReader& words) {
    const long k = words.number("a packet number", 1, LONG_MAX);
    const long milligrams = in_milligrams(words.real("a weight in grams"));
    // Empty until the K-th has been taken, and the tests below check that before they read the
    // weight.
    auto grams = [this, k]() -> std::optional<double> {
        if (k > static_cast<long>(machine().seeds.packets().size())) return std::nullopt;
        return machine().seeds.packet_grams(static_cast<std::size_t>(k - 1));
    };
    return {[grams, milligrams] {
                const auto held = grams();
                return held && in_milligrams(*held) == milligrams;
            },
            [grams] {
                const auto held = grams();
                return held ? "it weighs " + grams_text(*held) + " g"
                            : std::string("no such packet yet");
            }};
}

Condition Runner::pan(WordReader& words) {
    auto explain = [this] {
        return "the pan holds " + grams_text(machine().balance.on_pan()) + " g";
    };
    if (words.peek_plain() == "empty") {
        words.skip(1);
        // Exact zero, not zero after rounding: with 0.0004 g on the pan `pan 0` holds, because
        // that rounds to 0 mg, but `pan empty` does not.
        return {[this] { return machine().balance.on_pan() == 0; }, explain};
    }
    const long milligrams = in_milligrams(words.real("a weight in grams, or empty"));
    return {[this, milligrams] { return in_milligrams(machine().balance.on_pan()) == milligrams; },
            explain};
}

Condition Runner::balance_got(WordReader& words) {
    std::string bytes = words.quoted("the bytes");
    // The bytes must follow one another but may stand anywhere in what has been collected, so an
    // old answer still satisfies the condition until `balance clear` drops it.
    return {[this, bytes] { return balance_received_.find(bytes) != std::string::npos; },
            [this] { return "the balance answered " + shown_quoted(balance_received_); }};
}

Condition Runner::host_got(WordReader& words) {
    std::string bytes = words.quoted("the bytes");
    // Searches everything since the last clear. To wait for a second copy of the same reply, a
    // script has to say `host clear` in between, or the first copy satisfies the condition at
    // once.
    return {[this, bytes] { return host_received_.find(bytes) != std::string::npos; },
            [this] { return "the PC got " + shown_quoted(host_received_); }};
}

Condition Runner::console_has(WordReader& words) {
    std::string text = words.quoted("the text");
    return {[this, text] { return machine().console.text().find(text) != std::string::npos; },
            [this] { return "console: " + shown_quoted(machine().console.text()); }};
}

std::string Runner::drive_name(WordReader& words) {
    std::string name = words.plain("a file name");
    std::string dos_name = "f:" + name;
    // resolve() gives an empty path for a name the drive does not accept, so a bad name is
    // reported with its line before anything runs.
    if (drive_.resolve(dos_name).empty()) throw SyntaxError("not a plain file name: " + name);
    return dos_name;
}

Condition Runner::file_check(WordReader& words) {
    std::string dos_name = drive_name(words);
    // Reads the file anew at each call, so the test sees what the program has written since. A
    // missing file gives nothing, which is different from an empty file: `size 0` holds for the
    // second and not for the first.
    auto contents = [this, dos_name]() -> std::optional<std::string> {
        std::string bytes;
        if (!drive_.read(dos_name, bytes)) return std::nullopt;
        return bytes;
    };
    auto explain = [contents] {
        auto bytes = contents();
        // The size is that of the whole file, while the text stops after 200 bytes to keep the
        // report readable. What is searched for may therefore lie beyond the part shown.
        return bytes ? std::to_string(bytes->size()) +
                           " bytes: " + shown_quoted(bytes->substr(0, 200))
                     : std::string("no such file");
    };
    const char* usage = "file NAME size N or file NAME has \"TEXT\"";
    if (choice(words, {"size", "has"}, usage) == "size") {
        long n = words.number("a size", 0, LONG_MAX);
        return {[contents, n] {
                    auto bytes = contents();
                    return bytes && static_cast<long>(bytes->size()) == n;
                },
                explain};
    }
    std::string text = words.quoted("the text");
    return {[contents, text] {
                auto bytes = contents();
                return bytes && bytes->find(text) != std::string::npos;
            },
            explain};
}

Condition Runner::halted(WordReader&) {
    // True only for a program that ended by itself. A power cycle starts the program again, and
    // the condition stops holding.
    return {[this] { return session_.halted(); }, [] { return std::string("the program runs"); }};
}

// --- commands ---------------------------------------------------------------------------

std::optional<std::string> Runner::run_for(sim::Nanos span) {
    // Without a condition to wait for there is nothing to fail, so the loop's own result is not
    // looked at.
    loop_.run_for(span);
    return std::nullopt;
}

// Each letter of a word is a key of its own, so `press 12e`, `press 1 2 e` and `press 1 2e` give
// the same three keys. All keys are looked up while parsing, and an unknown one is an error before
// the run.
Action Runner::press(WordReader& words) {
    std::vector<int> keys;
    while (!words.at_end()) {
        std::string word = words.plain("keys");
        // Blanks separate the words of a line, so the space key needs a name. It counts only as a
        // whole word; inside a longer word its letters are looked up one by one.
        if (word == "space") {
            keys.push_back(sim::KeypadQueue::key_number(' '));
            continue;
        }
        for (char key : word) {
            int number = sim::KeypadQueue::key_number(key);
            // key_number gives 0 for a character that is not on the keypad.
            if (number == 0) throw SyntaxError(std::string("no key '") + key + "' on the keypad");
            keys.push_back(number);
        }
    }
    if (keys.empty()) throw SyntaxError("press needs keys");
    return [this, keys]() -> std::optional<std::string> {
        // Read once, before any key is placed, so that all keys are measured from the same moment.
        // It is the machine's own clock and not the session's time, which also counts the time
        // before earlier power cycles.
        sim::Nanos start = machine().clock.now();
        for (std::size_t i = 0; i < keys.size(); ++i) {
            int key = keys[i];
            // The presses are set on the clock in advance and happen while run_for lets time pass.
            // The callback holds its own copy of the key because it runs later than this loop.
            machine().clock.at(start + static_cast<sim::Nanos>(i) * key_spacing,
                               [this, key] { machine().keypad.press(key); });
        }
        return run_for(static_cast<sim::Nanos>(keys.size()) * key_spacing);
    };
}

Action Runner::wait(WordReader& words) {
    sim::Nanos span = words.duration();
    words.end();
    return [this, span] { return run_for(span); };
}

Action Runner::until(WordReader& words) {
    Condition held = condition(words);
    // Stays in force when the line ends after the condition; `within D` replaces it.
    sim::Nanos limit = default_until;
    if (!words.at_end()) {
        choice(words, {"within"}, "within D after the condition");
        limit = words.duration();
        words.end();
    }
    return [this, held, limit]() -> std::optional<std::string> {
        // True as soon as the condition held, so the command takes only as much simulated time as
        // was needed. False means the limit passed first.
        if (loop_.run_for(limit, held.holds)) return std::nullopt;
        // The limit is shown in whole milliseconds: the default of 60 s reads as 60000 ms. The
        // explanation is taken now, so it describes the machine at the end of the wait.
        return "did not hold within " + std::to_string(limit / sim::ms) + " ms (" + held.explain() +
               ")";
    };
}

Action Runner::expect(WordReader& words) {
    Condition held = condition(words);
    words.end();
    // Tests once without letting time pass; `until` is the command for something that has yet to
    // happen.
    return [held]() -> std::optional<std::string> {
        if (held.holds()) return std::nullopt;
        return "does not hold (" + held.explain() + ")";
    };
}

Action Runner::slide(WordReader& words) {
    std::string how = choice(words, {"up", "down", "cycle"}, "slide up, down or cycle");
    // What lifts the slide unless the script says `slide up container`. The word is accepted after
    // `up` only; `down` and `cycle` take nothing more.
    auto under = sim::SeedPath::Under::packet;
    if (how == "up" && !words.at_end()) {
        choice(words, {"container"}, "slide up container");
        under = sim::SeedPath::Under::dump_container;
    }
    words.end();
    if (how == "up")
        return [this, under] {
            machine().seeds.slide_up(under);
            return run_for(0);
        };
    if (how == "down")
        return [this] {
            machine().seeds.slide_down();
            return run_for(0);
        };
    // What is left is `cycle`. Its four parts are one step, so the transcript has one line for
    // them and no condition can be tested in between.
    return [this] {
        machine().seeds.slide_up();
        run_for(slide_cycle_hold);
        machine().seeds.slide_down();
        return run_for(slide_cycle_hold);
    };
}

Action Runner::load(WordReader& words) {
    long seeds = words.number("a number of seeds", 0, largest_lot);
    // Kept optional up to the run, because a pour without a lot is a call of its own that leaves
    // the choice of lot to the seed path.
    std::optional<std::string> lot;
    if (!words.at_end()) {
        choice(words, {"lot"}, "load N lot NAME");
        lot = words.any("a lot's name");
        if (lot->empty()) throw SyntaxError("a lot's name may not be empty");
    }
    words.end();
    return [this, seeds, lot] {
        if (lot)
            machine().seeds.load(seeds, *lot);
        else
            machine().seeds.load(seeds);
        return run_for(0);
    };
}

Action Runner::next_lot(WordReader& words) {
    // Has to be asked before any() takes the word: peek_plain gives nothing for a word in quotes,
    // and afterwards the difference is gone.
    const bool quoted = !words.peek_plain();
    std::string lot = words.any("a lot's name, or none");
    // An empty name is what tells name_next_lot that no lot is named, so a script may not write
    // one itself.
    if (lot.empty()) throw SyntaxError("a lot's name may not be empty");
    // Only the bare word switches naming off; `next-lot "none"` names a lot that is really called
    // none.
    if (!quoted && lot == "none") lot.clear();
    words.end();
    return [this, lot]() -> std::optional<std::string> {
        machine().seeds.name_next_lot(lot);
        return std::nullopt;
    };
}

Action Runner::seed_type(WordReader& words) {
    const std::string name = words.any("a seed type");
    const int type = sim::seed_type_number(name);
    // A negative number means the name is unknown. The message then lists the known types, taken
    // from the simulation's own table so that a new type appears there by itself.
    if (type < 0) {
        std::string known;
        for (const sim::SeedType& seed : sim::seed_types)
            known += (known.empty() ? "" : ", ") + std::string(seed.name);
        throw SyntaxError("no seed type \"" + name + "\" (" + known + ")");
    }
    words.end();
    return [this, type]() -> std::optional<std::string> {
        machine().seeds.name_next_seed_type(type);
        return std::nullopt;
    };
}

Action Runner::balance_send(WordReader& words) {
    std::string bytes = words.quoted("the bytes");
    words.end();
    return [this, bytes] {
        // All bytes are handed over in order before run_for is called, so the script sets no pause
        // between them.
        for (char byte : bytes) machine().balance.receive(byte);
        return run_for(0);
    };
}

Action Runner::balance_clear(WordReader& words) {
    words.end();
    return [this]() -> std::optional<std::string> {
        // Touches the Runner's record only; the balance itself is not told.
        balance_received_.clear();
        return std::nullopt;
    };
}

Action Runner::balance_fault(WordReader& words) {
    sim::Balance::Fault fault{};
    const std::string name = words.plain("a fault");
    // fault_named fills `fault` when it knows the name and returns false when it does not, so the
    // value is used only after this test.
    if (!sim::Balance::fault_named(name, fault))
        throw SyntaxError("expected balance fault none, never_settles, garbage or unplugged");
    words.end();
    return [this, fault]() -> std::optional<std::string> {
        machine().balance.set_fault(fault);
        return std::nullopt;
    };
}

Action Runner::remote_select(WordReader& words) {
    long level = words.number("the level", 0, 1);
    words.end();
    return [this, level] {
        machine().card.set_remote_select(level == 1);
        return run_for(0);
    };
}

Action Runner::host_send(WordReader& words) {
    std::string bytes = words.quoted("the bytes");
    words.end();
    return [this, bytes] {
        // A char may be signed. Going through uint8_t keeps a byte such as 0xFF at 255 instead of
        // -1.
        for (char byte : bytes) machine().uart.receive(static_cast<std::uint8_t>(byte));
        return run_for(0);
    };
}

Action Runner::host_reconnect(WordReader& words) {
    words.end();
    return [this] {
        machine().uart.carrier_cycled();
        return run_for(0);
    };
}

Action Runner::host_clear(WordReader& words) {
    words.end();
    return [this]() -> std::optional<std::string> {
        host_received_.clear();
        return std::nullopt;
    };
}

// The fixture is read with the script, so that one missing makes the script unreadable
// rather than failing halfway through the run.
std::string Runner::fixture_bytes(const std::string& path) const {
    // The syntax check has no fixtures folder, so the file's contents count as empty there and a
    // missing fixture is no error.
    if (!fixtures_) return {};
    // A relative path starts at the fixtures folder. An absolute one replaces it altogether, which
    // is how the path operator joins the two.
    const std::filesystem::path file = *fixtures_ / path;
    // A folder, a device or a pipe is no fixture (and /dev/zero would never end).
    std::error_code failed;
    // A path that does not exist passes this test on purpose and fails at the opening below, which
    // has the fitting message.
    if (std::filesystem::exists(file, failed) && !std::filesystem::is_regular_file(file, failed))
        throw SyntaxError("cannot read the fixture " + file.string() + ": not a plain file");
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    // Copying an empty file sets the fail state of `bytes`, not of `in`. The test below therefore
    // looks at `in`, and an empty fixture is accepted as empty text.
    if (in) bytes << in.rdbuf();
    if (!in || in.bad())
        throw SyntaxError("cannot read the fixture " + file.string() + ": cannot be opened");
    return bytes.str();
}

Action Runner::file_write(WordReader& words) {
    std::string dos_name = drive_name(words);
    // Both variants end in the same step: the bytes are held in the closure either way, so a
    // fixture changed on the host after parsing does not alter the run.
    const bool from_fixture =
        choice(words, {"write", "from"}, "file NAME write \"TEXT\" or file NAME from \"PATH\"") ==
        "from";
    std::string text =
        from_fixture ? fixture_bytes(words.quoted("the fixture's path")) : words.quoted("the text");
    words.end();
    return [this, dos_name, text]() -> std::optional<std::string> {
        // The drive's own reason becomes the step's failure and ends the scenario with status 1.
        if (!drive_.write(dos_name, text)) return "drive F: " + drive_.last_failure();
        return std::nullopt;
    };
}

Action Runner::power_cycle(WordReader& words) {
    words.end();
    return [this]() -> std::optional<std::string> {
        // Destroys no Runner state, but machine() refers to a new machine from here on. References
        // to the old one taken before this call must not be used afterwards.
        session_.power_cycle();
        return std::nullopt;
    };
}

Action Runner::operator_mode(WordReader& words) {
    const bool active = choice(words, {"auto", "off"}, "operator auto or operator off") == "auto";
    words.end();
    return [this, active] {
        machine().person.set_active(active);
        return run_for(0);
    };
}

Action Runner::set(WordReader& words) {
    std::string name = words.plain("a setting");
    // Looked up on the class and not on a machine, because none is powered on while the script is
    // parsed.
    const sim::SeedPath::SettingInfo* setting = sim::Machine::setting(name);
    if (!setting) throw SyntaxError("no setting \"" + name + "\"");
    double value = words.real("the value of " + name);
    words.end();
    // Checked here so that a value out of range is reported with its line before the run. The
    // upper limit itself is not allowed, hence "up to below" in the message.
    if (!setting->accepts(value)) {
        std::ostringstream range;
        // With the default of six digits a floating-point limit of 1000000000 would be printed as
        // 1e+09.
        range << std::setprecision(12) << name << " takes "
              << (setting->whole ? "whole numbers " : "") << "from " << setting->lowest
              << " up to below " << setting->below;
        throw SyntaxError(range.str());
    }
    return [this, name, value]() -> std::optional<std::string> {
        // Sets the machine that is powered at this step; the name is looked up again there.
        machine().set(name, value);
        return std::nullopt;
    };
}

Action Runner::show(WordReader& words) {
    words.end();
    return [this]() -> std::optional<std::string> {
        print_display();
        return std::nullopt;
    };
}

// --- a run ------------------------------------------------------------------------------

std::vector<Step> Runner::parse(std::string_view script) {
    std::vector<Step> steps;
    int line_number = 0;
    std::size_t start = 0;
    // The test includes the script's own length, so text after the last line break is read as a
    // line. For "wait 1s\n" (8 bytes) the second turn starts at 8, finds an empty line and moves
    // start to 9, which ends the loop.
    while (start <= script.size()) {
        std::size_t end = script.find('\n', start);
        if (end == std::string_view::npos) end = script.size();
        std::string_view line = script.substr(start, end - start);
        // Counted before anything can skip the line, so that blank lines count and the number
        // matches an editor's.
        ++line_number;
        start = end + 1;
        try {
            std::string error;
            auto words = scenario::split_line(line, error);
            if (!words) throw SyntaxError(error);
            // A line without words gives no step; leaving here is safe because start has already
            // been moved on.
            if (words->empty()) continue;
            std::string text(line);
            // Trims the line for the transcript only; the words were split from the full line. A
            // comment is cut off when no quote stands before its " #": `wait 1s # settle` is shown
            // as `wait 1s`. After a quote the # may belong to the text, as in `"A #1"`, so
            // everything stays.
            if (auto hash = text.find(" #"); hash != std::string::npos && text.find('"') > hash)
                text.erase(hash);
            while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
            WordReader reader(*words);
            // Each line starts its own count of `not`, independent of how the line before it
            // ended.
            nots_ = 0;
            const CommandForm& form = find_form(commands, reader, "command");
            steps.push_back({line_number, text, (this->*form.parse)(reader)});
        } catch (const SyntaxError& e) {
            // The members throw without knowing their line, so it is added here, once for all of
            // them. The first bad line ends the parsing.
            throw SyntaxError("line " + std::to_string(line_number) + ": " + e.what());
        }
    }
    return steps;
}

void Runner::print_display() {
    out_ << display_box(machine().display);
}

int Runner::run(const std::vector<Step>& steps, bool operator_auto) {
    // Comes after the parsing and before anything that uses machine(), which needs a powered
    // machine.
    session_.power_on();
    machine().person.set_active(operator_auto);
    for (const Step& step : steps) {
        char stamp[32];
        // The session's time, which goes on across power cycles. The stamp is made before the step
        // runs, so it shows when the step began: 1.5 s is printed as 1.500s, padded to a width of
        // ten digits.
        std::snprintf(stamp, sizeof stamp, "%10.3fs  ",
                      static_cast<double>(session_.now()) / sim::sec);
        out_ << stamp << step.text << "\n";
        // The line is already in the transcript by now, so a step that takes long or throws can be
        // seen there as the last one.
        if (auto failure = step.run()) {
            out_ << "FAILED at line " << step.line << ": " << step.text << "\n  " << *failure
                 << "\n";
            // Shows the display as it stood when the step failed, since the later steps are not
            // run.
            print_display();
            return 1;
        }
    }
    out_ << "passed: " << steps.size() << " commands\n";
    return 0;
}

int run_with_folder(std::string_view script, std::ostream& transcript, std::ostream& errors,
                    const std::string& script_name, const std::filesystem::path& folder,
                    const std::filesystem::path& fixtures, bool operator_auto, bool idle_skip) {
    // Declared before the steps and so destroyed after them, which keeps the pointers inside their
    // closures valid.
    Runner runner(transcript, folder, idle_skip, fixtures);
    std::vector<Step> steps;
    try {
        steps = runner.parse(script);
    } catch (const SyntaxError& e) {
        errors << "seedcounter: " << script_name << " " << e.what() << "\n";
        // Status 2 means the script could not be read and the machine was not started; a command
        // that fails during the run gives 1.
        return 2;
    }
    return runner.run(steps, operator_auto);
}

int run_named(std::string_view script, const std::string& script_name,
              const std::filesystem::path& fixtures, std::ostream& transcript, std::ostream& errors,
              const ScenarioOptions& options) {
    std::filesystem::path folder = options.data_folder;
    // Lives to the end of this function, because its destructor deletes the folder with all it
    // holds. Putting it inside the `if` would remove the folder before the run.
    std::optional<TemporaryFolder> temporary;
    if (folder.empty()) {
        temporary.emplace("seedcounter-scenario");
        folder = temporary->path();
        // An empty path is how TemporaryFolder tells that the folder could not be made.
        if (folder.empty()) {
            errors << "seedcounter: cannot make a temporary data folder\n";
            return 2;
        }
    }
    std::string error;
    // Held until the run is over. It is declared after `temporary`, so it is let go before the
    // temporary folder is removed.
    auto drive = open_drive(folder, temporary ? &*temporary : nullptr, options.demo, error);
    if (!drive) {
        errors << "seedcounter: " << error << "\n";
        return 2;
    }
    // A warning is passed on to the user but does not stop the run.
    if (!drive->warning().empty())
        errors << "seedcounter: " << drive->warning() << " (" << folder.string() << ")\n";
    return run_with_folder(script, transcript, errors, script_name, folder, fixtures,
                           options.operator_auto, options.idle_skip);
}

void markdown_table(std::ostringstream& out, std::string_view head,
                    const std::vector<scenario::Reference>& rows) {
    // `head` brings its own bar between the two titles, so "command | meaning" makes a row of two
    // cells to match the two below it.
    out << "| " << head << " |\n|---|---|\n";
    for (const auto& row : rows) out << "| " << row.usage << " | " << row.meaning << " |\n";
}

// Usage in a column of its own, meaning beside it, wrapped to stay within 80 columns.
void text_table(std::ostringstream& out, const std::vector<scenario::Reference>& rows) {
    constexpr std::size_t indent = 2, meaning_at = 40, width = 80;
    for (const auto& row : rows) {
        std::string usage = plain_usage(row.usage);
        std::string line = std::string(indent, ' ') + usage;
        // Writes out the current line and starts the next one at the column of the meanings.
        auto new_line = [&] {
            out << line << "\n";
            line.assign(meaning_at, ' ');
        };
        // The usage shares its line with the meaning only if a blank fits between them. With the
        // indent of 2, a usage of 37 characters still does; one of 38 gets the line to itself.
        if (line.size() + 1 > meaning_at) new_line();
        line.resize(meaning_at, ' ');
        // Read word by word, so the wrapping falls between words and runs of blanks shrink to one.
        std::istringstream meaning(plain_usage(row.meaning));
        std::string word;
        bool first = true;
        while (meaning >> word) {
            // A line of 75 characters and a word of 5 would make 81 with the blank, so the word
            // moves down. The first word of a line is not moved, however long it is, since a new
            // line would give it no more room.
            if (!first && line.size() + 1 + word.size() > width) {
                new_line();
                first = true;
            }
            if (!first) line += ' ';
            line += word;
            first = false;
        }
        // The last line is still waiting to be written when the words run out; for an empty
        // meaning it is the usage alone.
        out << line << "\n";
    }
}

template <typename Result>
std::vector<scenario::Reference> reference_of(std::span<const Form<Result>> forms) {
    std::vector<scenario::Reference> rows;
    for (const auto& form : forms)
        rows.push_back({std::string(form.usage), std::string(form.meaning)});
    return rows;
}

// Joins the settings of the three parts of the simulation into one list, the seed path's first,
// then the operator's and the machine's. A setting added to one of those lists appears in the
// reference without a change here.
std::vector<scenario::Reference> setting_reference() {
    std::vector<scenario::Reference> rows;
    for (const auto& setting : sim::SeedPath::setting_list)
        rows.push_back({"`" + std::string(setting.name) + "`", std::string(setting.meaning)});
    for (const auto& setting : sim::Operator::setting_list)
        rows.push_back({"`" + std::string(setting.name) + "`", std::string(setting.meaning)});
    for (const auto& setting : sim::Machine::setting_list)
        rows.push_back({"`" + std::string(setting.name) + "`", std::string(setting.meaning)});
    return rows;
}

}  // namespace

// The text comes from no file, so messages call it "scenario" and its fixtures are looked for in
// the current folder.
int run_scenario_text(std::string_view script, std::ostream& transcript, std::ostream& errors,
                      const ScenarioOptions& options) {
    return run_named(script, "scenario", ".", transcript, errors, options);
}

int run_scenario_file(const std::filesystem::path& script, std::ostream& transcript,
                      std::ostream& errors, const ScenarioOptions& options) {
    std::error_code failed;
    // Tested apart because opening a folder as a file can succeed on Linux and fail only when it
    // is read, which would give a misleading message.
    if (std::filesystem::is_directory(script, failed)) {
        errors << "seedcounter: cannot read the scenario " << script.string()
               << ": it is a folder, not a file\n";
        return 2;
    }
    // Binary keeps the bytes as they are; a carriage return at a line's end is trimmed later, for
    // the transcript.
    std::ifstream in(script, std::ios::binary);
    std::stringstream text;
    // An empty file leaves `in` in good state, so it is a readable scenario with no commands and
    // passes.
    if (in) text << in.rdbuf();
    if (!in || in.bad()) {
        errors << "seedcounter: cannot read the scenario " << script.string()
               << ": cannot be opened\n";
        return 2;
    }
    // Fixtures are found beside the script, wherever the program is started from. A bare file name
    // has no parent path, and the current folder stands in for it.
    const std::filesystem::path folder = script.parent_path();
    return run_named(text.str(), script.string(), folder.empty() ? "." : folder, transcript, errors,
                     options);
}

namespace scenario {

// Parses with the Runner that real runs use and drops the steps, so both accept the same language.
// No machine is powered on and fixtures are not read, so a script that passes here can still be
// refused for a missing fixture. `error` is written only when the result is false.
bool check(std::string_view script, std::string& error) {
    std::ostringstream nowhere;
    // A folder's name only, for the file names to be checked against; nothing is opened.
    Runner runner(nowhere, "/nonexistent/drive-f", false);
    try {
        runner.parse(script);
    } catch (const SyntaxError& e) {
        error = e.what();
        return false;
    }
    return true;
}

// Built from the table that the parser searches, so a form cannot be accepted without being
// listed.
std::vector<Reference> command_reference() {
    return reference_of(commands);
}

std::vector<Reference> condition_reference() {
    return reference_of(conditions);
}

// Three tables with a blank line between them, which Markdown needs to keep them apart.
std::string reference_markdown() {
    std::ostringstream out;
    markdown_table(out, "command | meaning", command_reference());
    out << "\n";
    markdown_table(out, "condition | holds when", condition_reference());
    out << "\n";
    markdown_table(out, "setting | meaning", setting_reference());
    return out.str();
}

// The same three lists as in the Markdown form, in the same order, laid out for a terminal and
// without the backquotes.
std::string reference_text() {
    std::ostringstream out;
    out << "scenario commands:\n";
    text_table(out, command_reference());
    out << "conditions:\n";
    text_table(out, condition_reference());
    out << "settings (set NAME VALUE):\n";
    text_table(out, setting_reference());
    return out.str();
}

}  // namespace scenario

}  // namespace app
