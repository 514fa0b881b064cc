/*
 * Puts the flags that several commands share on a CLI11 command and turns their texts into
 * settings. The add_ functions bind options to fields or callbacks that CLI11 fills in while
 * parsing, so the structs and references handed in must outlive the parse. parse_weigh reads the
 * --weigh text; seconds become milliseconds through milliseconds_of.
 */
#include "host/cli/flags.h"

#include <charconv>
#include <cmath>

#include "host/store/ledger.h"

namespace host {

// Rounds to the nearest millisecond instead of cutting off: 1.0006 seconds is 1000.6 and gives
// 1001.
std::chrono::milliseconds milliseconds_of(double seconds) {
    return std::chrono::milliseconds(std::llround(seconds * 1000));
}

void LineFlags::add_to(CLI::App& command) {
    command
        .add_option("--line", line,
                    "the serial line: a pseudo-terminal (opened 8N1), a tty (9600 7O1), or "
                    "tcp:HOST:PORT")
        ->required();
    command.add_option("--timeout", timeout_s, "seconds to wait for each answer")
        ->default_val(5)
        ->check(CLI::Range(0.1, 3600.0));
    command.add_flag("--trace", trace, "show every byte each way on stderr");
}

void FileFlags::add_to(CLI::App& command) {
    auto* append_flag = command.add_flag(
        "--append", append, "go on in an existing record file (its columns must match)");
    auto* force_flag = command.add_flag("--force", force, "overwrite an existing record file");
    // FileFlags::mode() would take append when both are set; excluding one from the other makes
    // giving both an error.
    append_flag->excludes(force_flag);
}

void add_ledger_option(CLI::App& command, std::string& ledger) {
    command.add_option("--ledger", ledger, ledger_option_text());
}

std::string parse_weigh(const std::string& text, WeighSettings& weigh) {
    if (text == "each") {
        weigh.mode = WeighSettings::Mode::each;
        return "";
    }
    // The rest of a lot leaves the machine in the dump between lots, but a dump's weight has no
    // place in the ledger yet: refused rather than taken and left unweighed.
    if (text == "lot")
        return "lot is not done by seedhost yet: the rest of a lot is dumped between lots, and "
               "the dump's weight has no place in the ledger; weigh the dump container by hand and "
               "count it with `seedhost estimate`. Takes each or sample:N";
    if (text.starts_with("sample:")) {
        const std::string every = text.substr(7);
        int n = 0;
        auto [end, failed] = std::from_chars(every.data(), every.data() + every.size(), n);
        // from_chars stops at the first character that is not part of the number, so the end check
        // refuses trailing text: sample:3x stops at x, sample:5 sets every to 5. sample: has no
        // digits and fails, and 40000 is outside the range. weigh is untouched unless the text is
        // accepted.
        if (failed == std::errc() && end == every.data() + every.size() && n >= 1 && n <= 32767) {
            weigh.mode = WeighSettings::Mode::sample;
            weigh.every = n;
            return "";
        }
    }
    return "takes each, sample:N (every Nth packet, N from 1) or lot";
}

void add_balance_options(CLI::App& command, RunOptions& run, bool weigh_option) {
    command.add_option("--balance", run.balance_line,
                       "the lab balance's line, as --line: a serial device, a pty or "
                       "tcp:HOST:PORT; each packet is weighed as it is taken out");
    // Without weigh_option the two time limits below are still added; --weigh is not.
    if (weigh_option)
        command.add_option_function<std::string>(
            "--weigh",
            [&run](const std::string& text) {
                // CLI11 treats the thrown ValidationError as a bad option, so parsing ends before
                // the command runs.
                if (auto error = parse_weigh(text, run.weigh); !error.empty())
                    throw CLI::ValidationError("--weigh", error);
            },
            "which packets go on the balance: each (the default with --balance) or sample:N "
            "(every Nth)");
    command
        .add_option_function<double>(
            "--weigh-timeout",
            [&run](double seconds) { run.weigh.settle_limit = milliseconds_of(seconds); },
            "seconds the balance may take to settle on a packet (default 10)")
        ->check(CLI::Range(0.1, 600.0));
    command
        .add_option_function<double>(
            "--pan-timeout",
            [&run](double seconds) { run.weigh.load_limit = milliseconds_of(seconds); },
            "seconds a packet taken out may take to come on the pan (default 30)")
        ->check(CLI::Range(0.1, 3600.0));
}

}  // namespace host
