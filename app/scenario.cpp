/*
 * Turns a scenario script into a list of steps and plays them on a simulated machine, writing a
 * transcript. Runner::parse() checks the whole script and makes a closure of each command, so a
 * syntax error ends the scenario before the machine is powered on. Runner::run() calls the
 * closures in order and ends at the first that returns a failure text. They reach the session, the
 * drive and the received host bytes through the Runner, which must outlive them. The status is 0
 * when the commands held, 1 when one failed and 2 when the script could not be read or a temporary
 * folder made.
 */
#include "app/scenario.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <vector>

#include "app/display_text.h"
#include "app/scenario_syntax.h"
#include "app/session.h"
#include "sim/keypad_queue.h"

namespace app {

namespace {

using scenario::Word;

// Time from one key press to the next; the last key is followed by the same span.
constexpr sim::Nanos key_spacing = 100 * sim::ms;
// The limit for an until that has no within part.
constexpr sim::Nanos default_until = 60 * sim::sec;
// Virtual time that passes after each of the two movements of slide cycle, which therefore takes
// twice this.
constexpr sim::Nanos slide_cycle_hold = 1 * sim::sec;

// Both functions look at the state when they are called, not when the script is parsed. explain is
// asked only once a command has failed.
struct Condition {
    std::function<bool()> holds;
    // Why it does not hold, for the failure report.
    std::function<std::string()> explain;
};

// A command returns what went wrong, or nothing when it held.
using Action = std::function<std::optional<std::string>()>;

// One command ready to run. line counts from 1 and serves the failure report; text is the script's
// wording for the transcript and has no effect on what run does.
struct Step {
    int line = 0;
    std::string text;
    Action run;
};

// Thrown by the word readers and parsers without a place; Runner::parse() catches it and puts the
// line number in front. It does not derive from std::exception, so a handler has to name this
// type.
class ParseError {
  public:
    explicit ParseError(std::string why) : why_(std::move(why)) {}
    const std::string& why() const { return why_; }

  private:
    std::string why_;
};

// Holds what a scenario works on. The parsed steps capture its address, so it must neither move
// nor go away while they may still run. drive_ is given the same folder as the session, so file
// commands and conditions need not go through the machine.
class Runner {
  public:
    Runner(std::ostream& out, const std::filesystem::path& data_folder)
        : out_(out), drive_(data_folder), session_({data_folder, 8LL * 3600 * 100}) {
        // The receive callback belongs to one machine object, so it is attached through the
        // session's hook for new machines. The hook is in place before run() first switches the
        // power on.
        session_.on_new_machine = [this](sim::Machine& machine) {
            machine.on_host_receive = [this](std::uint8_t byte) {
                // The bytes are gathered in the Runner, not in the machine, so those from before a
                // power cycle stay until host clear.
                host_received_.push_back(static_cast<char>(byte));
            };
        };
    }

    std::vector<Step> parse(std::string_view script);
    int run(const std::vector<Step>& steps);

  private:
    Action parse_command(const std::vector<Word>& words);
    Condition parse_condition(const std::vector<Word>& words, std::size_t& at);
    Condition parse_whole_condition(const std::vector<Word>& words, std::size_t from);

    sim::Machine& machine() { return session_.machine(); }
    std::optional<std::string> run_for(sim::Nanos span);
    void print_display();

    std::ostream& out_;
    sim::DriveF drive_;
    Session session_;
    std::string host_received_;
};

// --- words ------------------------------------------------------------------------------

const Word& word_at(const std::vector<Word>& words, std::size_t at, const char* what) {
    // The readers below rely on this check: they may pass an index past the last word and get a
    // message that names what was due there.
    if (at >= words.size()) throw ParseError(std::string("expected ") + what);
    return words[at];
}

std::string plain_word(const std::vector<Word>& words, std::size_t at, const char* what) {
    const Word& w = word_at(words, at, what);
    // Quoting is part of the grammar: a keyword, name or number written in quotes is refused, just
    // as quoted_word() refuses a bare word.
    if (w.quoted) throw ParseError(std::string("expected ") + what + ", not a string");
    return w.text;
}

std::string quoted_word(const std::vector<Word>& words, std::size_t at, const char* what) {
    const Word& w = word_at(words, at, what);
    if (!w.quoted) throw ParseError(std::string("expected ") + what + " in double quotes");
    return w.text;
}

long number_word(const std::vector<Word>& words, std::size_t at, const char* what) {
    auto value = scenario::parse_number(plain_word(words, at, what));
    if (!value) throw ParseError(std::string("expected ") + what + " as a whole number");
    return *value;
}

sim::Nanos duration_word(const std::vector<Word>& words, std::size_t at) {
    auto value = scenario::parse_duration(plain_word(words, at, "a duration"));
    if (!value) throw ParseError("expected a duration such as 250ms, 2s or 1.5s");
    return *value;
}

void expect_end(const std::vector<Word>& words, std::size_t at) {
    // at is the index of the first word not used: a command that has read words 0 and 1 passes 2.
    if (at < words.size()) throw ParseError("unexpected \"" + words[at].text + "\"");
}

std::string shown_quoted(std::string_view bytes) {
    return "\"" + scenario::visible(bytes) + "\"";
}

// --- conditions -------------------------------------------------------------------------

Condition Runner::parse_whole_condition(const std::vector<Word>& words, std::size_t from) {
    std::size_t at = from;
    // parse_condition() moves at past the words it has used, so that expect_end() can refuse what
    // is left over.
    Condition condition = parse_condition(words, at);
    expect_end(words, at);
    return condition;
}

Condition Runner::parse_condition(const std::vector<Word>& words, std::size_t& at) {
    // Reads one condition from words[at] on and leaves at just behind it. Wrong syntax is thrown
    // here, while the closures returned only test and explain. They call machine() afresh each
    // time instead of keeping a reference, because a power cycle puts another machine in its
    // place.
    std::string head = plain_word(words, at++, "a condition");
    if (head == "not") {
        // The same function reads on with the same at, so not covers the whole condition after it
        // and may be repeated: not not halted holds when halted does. The inner explanation tells
        // why the inner condition fails, which is no reason here, hence the fixed text.
        Condition inner = parse_condition(words, at);
        return {[inner] { return !inner.holds(); }, [] { return std::string("it holds"); }};
    }
    if (head == "row") {
        long n = number_word(words, at++, "a row number");
        // Refused while parsing, so the closures never ask the display for a row outside 1 to 4.
        if (n < 1 || n > 4) throw ParseError("rows are 1 to 4");
        std::string how = plain_word(words, at++, "is or has");
        std::string text = quoted_word(words, at++, "the text");
        if (how != "is" && how != "has") throw ParseError("expected is or has after the row");
        bool exact = how == "is";
        // Shared by the test and the explanation, so the report shows the very text that was
        // compared. On a row showing READY 5, is "READY" fails and has "READY" holds.
        auto row = [this, n] { return machine().display.row_trimmed(static_cast<int>(n)); };
        return {[row, exact, text] {
                    std::string shown = row();
                    return exact ? shown == text : shown.find(text) != std::string::npos;
                },
                [row] { return "row shows " + shown_quoted(row()); }};
    }
    if (head == "screen") {
        if (plain_word(words, at++, "has") != "has") throw ParseError("expected screen has");
        std::string text = quoted_word(words, at++, "the text");
        return {[this, text] {
                    // Each row is searched by itself, so text that runs on from one row into the
                    // next is not found.
                    for (int r = 1; r <= 4; ++r)
                        if (machine().display.row(r).find(text) != std::string::npos) return true;
                    return false;
                },
                [] { return std::string("no row has it"); }};
    }
    if (head == "motor") {
        std::string state = plain_word(words, at++, "on or off");
        if (state != "on" && state != "off") throw ParseError("expected motor on or motor off");
        bool on = state == "on";
        // Comparing with the wanted state lets one closure serve both words: motor off holds when
        // motor_on() is false.
        return {[this, on] { return machine().card.motor_on() == on; },
                [this] {
                    return std::string("motor is ") + (machine().card.motor_on() ? "on" : "off");
                }};
    }
    if (head == "feed-count") {
        long n = number_word(words, at++, "a count");
        // This asks for equality, not for at least n: with the count at 6, feed-count 5 does not
        // hold.
        return {[this, n] { return machine().card.feed_count() == n; },
                [this] { return "feed count is " + std::to_string(machine().card.feed_count()); }};
    }
    if (head == "valve") {
        std::string state = plain_word(words, at++, "open or closed");
        if (state != "open" && state != "closed")
            throw ParseError("expected valve open or valve closed");
        bool open = state == "open";
        return {[this, open] { return machine().seeds.valve_open() == open; },
                [this] {
                    return std::string("valve is ") +
                           (machine().seeds.valve_open() ? "open" : "closed");
                }};
    }
    if (head == "packets") {
        long n = number_word(words, at++, "a number of packets");
        // The size is made signed first; in an unsigned comparison a negative n would turn into a
        // huge number.
        return {
            [this, n] { return static_cast<long>(machine().seeds.packets().size()) == n; },
            [this] { return std::to_string(machine().seeds.packets().size()) + " packets taken"; }};
    }
    if (head == "packet") {
        long k = number_word(words, at++, "a packet number");
        if (plain_word(words, at++, "seeds") != "seeds")
            throw ParseError("expected packet K seeds N");
        long n = number_word(words, at++, "a number of seeds");
        // The script numbers packets from 1, so packet 2 reads packets[1]. A packet that is not
        // there gives nothing instead of an error, which lets an until wait for one still to come.
        auto seeds_of = [this, k]() -> std::optional<long> {
            const auto& packets = machine().seeds.packets();
            if (k < 1 || k > static_cast<long>(packets.size())) return std::nullopt;
            return packets[static_cast<std::size_t>(k - 1)];
        };
        // An empty optional equals no number, so a packet not yet taken does not match even seeds
        // 0.
        return {[seeds_of, n] { return seeds_of() == n; },
                [seeds_of] {
                    auto seeds = seeds_of();
                    return seeds ? "it held " + std::to_string(*seeds)
                                 : std::string("no such packet yet");
                }};
    }
    if (head == "host") {
        if (plain_word(words, at++, "got") != "got") throw ParseError("expected host got");
        std::string bytes = quoted_word(words, at++, "the bytes");
        // Searches everything gathered since the start or the last host clear, so an earlier
        // answer with the same bytes counts too. A host clear before the request narrows the
        // search to what follows.
        return {[this, bytes] { return host_received_.find(bytes) != std::string::npos; },
                [this] { return "the PC got " + shown_quoted(host_received_); }};
    }
    if (head == "console") {
        if (plain_word(words, at++, "has") != "has") throw ParseError("expected console has");
        std::string text = quoted_word(words, at++, "the text");
        return {[this, text] { return machine().console.text().find(text) != std::string::npos; },
                [this] { return "console: " + shown_quoted(machine().console.text()); }};
    }
    if (head == "file") {
        std::string name = plain_word(words, at++, "a file name");
        std::string dos_name = "f:" + name;
        // An empty result from resolve() means the name is refused, and asking now reports it with
        // its line before anything runs.
        if (drive_.resolve(dos_name).empty()) throw ParseError("not a plain file name: " + name);
        std::string how = plain_word(words, at++, "size or has");
        // The file is read again at each call, so an until sees it appear or grow while the
        // machine runs.
        auto contents = [this, dos_name]() -> std::optional<std::string> {
            std::string bytes;
            if (!drive_.read(dos_name, bytes)) return std::nullopt;
            return bytes;
        };
        auto explain = [contents] {
            auto bytes = contents();
            // The size is that of the whole file but only the first 200 bytes are shown, which
            // keeps the report short for a large file.
            return bytes ? std::to_string(bytes->size()) +
                               " bytes: " + shown_quoted(bytes->substr(0, 200))
                         : std::string("no such file");
        };
        if (how == "size") {
            long n = number_word(words, at++, "a size");
            return {[contents, n] {
                        auto bytes = contents();
                        // A missing file fails here whatever n is, so size 0 means a file that
                        // exists and is empty.
                        return bytes && static_cast<long>(bytes->size()) == n;
                    },
                    explain};
        }
        if (how == "has") {
            std::string text = quoted_word(words, at++, "the text");
            return {[contents, text] {
                        auto bytes = contents();
                        return bytes && bytes->find(text) != std::string::npos;
                    },
                    explain};
        }
        throw ParseError("expected file NAME size N or file NAME has \"TEXT\"");
    }
    if (head == "halted") {
        return {[this] { return session_.halted(); },
                [] { return std::string("the program runs"); }};
    }
    throw ParseError("unknown condition \"" + head + "\"");
}

// --- commands ---------------------------------------------------------------------------

std::optional<std::string> Runner::run_for(sim::Nanos span) {
    // The deadline is in session time, hence now() plus the span. Reaching it is no failure, so
    // the result is empty in each case and a command can end by returning this call.
    session_.run_until(session_.now() + span);
    return std::nullopt;
}

Action Runner::parse_command(const std::vector<Word>& words) {
    std::string head = plain_word(words, 0, "a command");
    if (head == "press") {
        std::vector<int> keys;
        for (std::size_t at = 1; at < words.size(); ++at) {
            std::string word = plain_word(words, at, "keys");
            // The space key needs a name because a bare blank is no word. This comes before the
            // loop over single characters, which would otherwise take the word as the keys s, p,
            // a, c and e.
            if (word == "space") {
                keys.push_back(sim::KeypadQueue::key_number(' '));
                continue;
            }
            for (char key : word) {
                // key_number() gives 0 for a character that has no key, so 0 must not get into the
                // list.
                int number = sim::KeypadQueue::key_number(key);
                if (number == 0)
                    throw ParseError(std::string("no key '") + key + "' on the keypad");
                keys.push_back(number);
            }
        }
        if (keys.empty()) throw ParseError("press needs keys");
        return [this, keys]() -> std::optional<std::string> {
            // The presses are put on the machine's own clock, not on session time, which differs
            // from it after a power cycle. Three keys are pressed at start, start + 100 ms and
            // start + 200 ms.
            sim::Nanos start = machine().clock.now();
            for (std::size_t i = 0; i < keys.size(); ++i) {
                int key = keys[i];
                machine().clock.at(start + static_cast<sim::Nanos>(i) * key_spacing,
                                   [this, key] { machine().keypad.press(key); });
            }
            // Three keys run for 300 ms, so the last one has its full spacing before the next
            // command begins.
            return run_for(static_cast<sim::Nanos>(keys.size()) * key_spacing);
        };
    }
    if (head == "wait") {
        sim::Nanos span = duration_word(words, 1);
        expect_end(words, 2);
        return [this, span] { return run_for(span); };
    }
    if (head == "until") {
        // Starts as the end of the words, meaning no within part. In until row 1 has "OK" within
        // 5s it becomes 5: words 0 to 4 go to the condition and word 6 is the duration. Quoted
        // words are passed over, so a text may itself be "within"; of several bare ones the last
        // counts.
        std::size_t within = words.size();
        for (std::size_t at = 1; at < words.size(); ++at)
            if (!words[at].quoted && words[at].text == "within") within = at;
        sim::Nanos limit = default_until;
        std::vector<Word> condition_words(words.begin(), words.begin() + static_cast<long>(within));
        if (within < words.size()) {
            limit = duration_word(words, within + 1);
            expect_end(words, within + 2);
        }
        // Starts at 1 because the copied words still have until in front.
        Condition condition = parse_whole_condition(condition_words, 1);
        return [this, condition, limit]() -> std::optional<std::string> {
            // The condition is the session's stop test, so the command ends as soon as it holds
            // and the rest of the limit is not spent. On failure the explanation is made after the
            // run and tells how things stand at the end of the limit.
            if (session_.run_until(session_.now() + limit, condition.holds)) return std::nullopt;
            return "did not hold within " + std::to_string(limit / sim::ms) + " ms (" +
                   condition.explain() + ")";
        };
    }
    if (head == "expect") {
        Condition condition = parse_whole_condition(words, 1);
        return [condition]() -> std::optional<std::string> {
            // Tested once, with no machine time passing before it, unlike until.
            if (condition.holds()) return std::nullopt;
            return "does not hold (" + condition.explain() + ")";
        };
    }
    if (head == "slide") {
        std::string how = plain_word(words, 1, "up, down or cycle");
        expect_end(words, 2);
        if (how == "up")
            return [this] {
                // Running for 0 makes the present moment the deadline: the session gets a turn
                // after the change, but the command asks for no waiting time. Other commands that
                // act on the machine end the same way.
                machine().seeds.slide_up();
                return run_for(0);
            };
        if (how == "down")
            return [this] {
                machine().seeds.slide_down();
                return run_for(0);
            };
        if (how == "cycle")
            return [this] {
                // Up, 1 s, down, 1 s: the program has time to notice each position, and the
                // command takes 2 s of virtual time.
                machine().seeds.slide_up();
                run_for(slide_cycle_hold);
                machine().seeds.slide_down();
                return run_for(slide_cycle_hold);
            };
        throw ParseError("expected slide up, slide down or slide cycle");
    }
    if (head == "load") {
        long seeds = number_word(words, 1, "a number of seeds");
        expect_end(words, 2);
        // Caught while parsing, so the closure hands over zero or more.
        if (seeds < 0) throw ParseError("a seed lot cannot be negative");
        return [this, seeds] {
            machine().seeds.load(seeds);
            return run_for(0);
        };
    }
    if (head == "remote-select") {
        long level = number_word(words, 1, "0 or 1");
        expect_end(words, 2);
        if (level != 0 && level != 1)
            throw ParseError("expected remote-select 0 or remote-select 1");
        return [this, level] {
            machine().card.set_remote_select(level == 1);
            return run_for(0);
        };
    }
    if (head == "host") {
        std::string how = plain_word(words, 1, "send or clear");
        if (how == "send") {
            std::string bytes = quoted_word(words, 2, "the bytes");
            expect_end(words, 3);
            return [this, bytes] {
                // char may be signed, so the cast keeps the byte value: a byte of 0xE9 goes in as
                // 233 and not as -23.
                for (char byte : bytes) machine().uart.receive(static_cast<std::uint8_t>(byte));
                return run_for(0);
            };
        }
        if (how == "clear") {
            expect_end(words, 2);
            return [this]() -> std::optional<std::string> {
                // Only the gathered copy is emptied; the machine is not run, so host got
                // afterwards looks at bytes that arrive from later commands on.
                host_received_.clear();
                return std::nullopt;
            };
        }
        throw ParseError("expected host send \"BYTES\" or host clear");
    }
    if (head == "file") {
        std::string name = plain_word(words, 1, "a file name");
        if (plain_word(words, 2, "write") != "write")
            throw ParseError("expected file NAME write \"TEXT\"");
        std::string text = quoted_word(words, 3, "the text");
        expect_end(words, 4);
        std::string dos_name = "f:" + name;
        if (drive_.resolve(dos_name).empty()) throw ParseError("not a plain file name: " + name);
        return [this, dos_name, text]() -> std::optional<std::string> {
            // Goes through the Runner's own drive object while no run is under way, so the file is
            // complete before the program gets its next turn.
            if (!drive_.write(dos_name, text)) return "could not write " + dos_name;
            return std::nullopt;
        };
    }
    if (head == "power") {
        if (plain_word(words, 1, "cycle") != "cycle") throw ParseError("expected power cycle");
        expect_end(words, 2);
        return [this]() -> std::optional<std::string> {
            // The machine object is replaced here, which is why the closures must not hold on to
            // one. host_received_ is left as it was.
            session_.power_cycle();
            return std::nullopt;
        };
    }
    if (head == "operator") {
        std::string how = plain_word(words, 1, "auto or off");
        expect_end(words, 2);
        if (how != "auto" && how != "off")
            throw ParseError("expected operator auto or operator off");
        return []() -> std::optional<std::string> {
            return std::string("the simulated operator is not simulated yet");
        };
    }
    if (head == "set") {
        std::string name = plain_word(words, 1, "a setting");
        std::string value_text = plain_word(words, 2, "a value");
        expect_end(words, 3);
        char* end = nullptr;
        double value = std::strtod(value_text.c_str(), &end);
        // strtod() stops at the first character it cannot use, so the whole word must have been
        // taken: 1.5x ends at the x and is refused.
        if (end != value_text.c_str() + value_text.size())
            throw ParseError("expected a number for " + name);
        return [this, name, value]() -> std::optional<std::string> {
            // The number is checked while parsing but the name only here, since it is the seeds
            // model that knows its settings. An unknown name is thus a failed step with status 1,
            // not a syntax error with status 2.
            if (!machine().seeds.set(name, value)) return "no setting \"" + name + "\"";
            return std::nullopt;
        };
    }
    if (head == "show") {
        expect_end(words, 1);
        return [this]() -> std::optional<std::string> {
            print_display();
            return std::nullopt;
        };
    }
    throw ParseError("unknown command \"" + head + "\"");
}

std::vector<Step> Runner::parse(std::string_view script) {
    std::vector<Step> steps;
    int line_number = 0;
    std::size_t start = 0;
    // The equal sign lets a last line without a newline end the loop properly: end becomes the
    // script's size and start goes one past it. A script that ends in a newline gives one more,
    // empty line, which is skipped.
    while (start <= script.size()) {
        std::size_t end = script.find('\n', start);
        if (end == std::string_view::npos) end = script.size();
        std::string_view line = script.substr(start, end - start);
        ++line_number;
        start = end + 1;
        std::string error;
        auto words = scenario::split_line(line, error);
        // Thrown outside the try below, which would otherwise put the line number in front a
        // second time.
        if (!words) throw ParseError("line " + std::to_string(line_number) + ": " + error);
        // Lines without words make no step but have been counted, so the numbers in messages match
        // the script.
        if (words->empty()) continue;
        try {
            std::string text(line);
            // Trims a trailing remark from the shown text only; the command is made from the
            // words. wait 2s # settle is shown as wait 2s. With a quote before the hash the line
            // is left whole, since the hash may belong to a string.
            if (auto hash = text.find(" #"); hash != std::string::npos && text.find('"') > hash)
                text.erase(hash);
            while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
            steps.push_back({line_number, text, parse_command(*words)});
        } catch (const ParseError& e) {
            throw ParseError("line " + std::to_string(line_number) + ": " + e.why());
        }
    }
    return steps;
}

void Runner::print_display() {
    out_ << display_box(machine().display);
}

int Runner::run(const std::vector<Step>& steps) {
    session_.power_on();
    for (const Step& step : steps) {
        char stamp[32];
        // The stamp is taken before the command runs, so it shows when the command began. 2.5 s of
        // session time prints as 2.500s, padded to the left so that the commands line up.
        std::snprintf(stamp, sizeof stamp, "%10.3fs  ",
                      static_cast<double>(session_.now()) / sim::sec);
        out_ << stamp << step.text << "\n";
        // A returned text is a failure. The display is printed as it stands at that moment and the
        // later steps are not run, as they would build on a state that was not reached.
        if (auto failure = step.run()) {
            out_ << "FAILED at line " << step.line << ": " << step.text << "\n  " << *failure
                 << "\n";
            print_display();
            return 1;
        }
    }
    out_ << "passed: " << steps.size() << " commands\n";
    return 0;
}

int run_with_folder(std::string_view script, std::ostream& transcript,
                    const std::filesystem::path& folder) {
    // Declared before the steps so that it is destroyed after them, as their closures point into
    // it.
    Runner runner(transcript, folder);
    std::vector<Step> steps;
    try {
        // The whole script is parsed before run() is called, so a mistake in the last line is
        // reported without any command having run.
        steps = runner.parse(script);
    } catch (const ParseError& e) {
        transcript << "cannot read the scenario: " << e.why() << "\n";
        return 2;
    }
    return runner.run(steps);
}

}  // namespace

int run_scenario_text(std::string_view script, std::ostream& transcript,
                      const ScenarioOptions& options) {
    // A folder given by the caller is used as it is and left in place, with the files the scenario
    // made.
    if (!options.data_folder.empty())
        return run_with_folder(script, transcript, options.data_folder);
    // A writable array and not a pointer to a literal, because mkdtemp() puts the final name in
    // place of the X characters.
    char pattern[] = "/tmp/seedcounter-scenario-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) {
        transcript << "cannot make a temporary data folder\n";
        return 2;
    }
    std::filesystem::path folder(made);
    // The Runner lives inside this call, so its session and drive are gone before the folder is
    // removed.
    int status = run_with_folder(script, transcript, folder);
    std::error_code ignored;
    // The error_code form does not throw, so a removal that fails leaves the scenario's status
    // unchanged.
    std::filesystem::remove_all(folder, ignored);
    return status;
}

int run_scenario_file(const std::filesystem::path& script, std::ostream& transcript,
                      const ScenarioOptions& options) {
    std::ifstream in(script, std::ios::binary);
    if (!in) {
        transcript << "cannot read the scenario: " << script.string() << " cannot be opened\n";
        return 2;
    }
    std::stringstream text;
    // An empty file adds nothing to the stream, and the empty script then runs as one with 0
    // commands, which passes.
    text << in.rdbuf();
    return run_scenario_text(text.str(), transcript, options);
}

}  // namespace app
