#include "host/cli/flags.h"

#include <cmath>

#include "host/store/ledger.h"

namespace host {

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
    append_flag->excludes(force_flag);
}

void add_ledger_option(CLI::App& command, std::string& ledger) {
    command.add_option("--ledger", ledger, ledger_option_text());
}

}  // namespace host
