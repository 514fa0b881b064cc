/*
 * Lays out CLI11's help as two columns, names on the left and wrapped meanings beside them, and
 * gives commands footers with their exit codes. The make_ overrides build their text through
 * beside or wrapped_text, so the line breaking is in one place. set_exit_code_footers works on
 * commands already added to the app, so it must be called after they are.
 */
#include "host/cli/help_format.h"

#include <map>
#include <sstream>

namespace host {

namespace {

// Where the meanings of options and commands start.
constexpr std::size_t meaning_column = 26;

std::string beside(const std::string& left, const std::string& meaning) {
    if (meaning.empty()) return left + "\n";
    // At least one blank must part the name from its meaning. A name of 25 characters still fits
    // beside column 26; one of 26 gets a line of its own and the meaning starts below it.
    if (left.size() + 1 > meaning_column)
        return left + "\n" + std::string(meaning_column, ' ') +
               wrapped_text(meaning, meaning_column, meaning_column) + "\n";
    return left + std::string(meaning_column - left.size(), ' ') +
           wrapped_text(meaning, meaning_column, meaning_column) + "\n";
}

const char* const line_codes =
    "exit codes: 0 done; 1 the machine reported a problem or the run was stopped, or a record "
    "could not be written; 2 bad use; 3 no connection (the line cannot be opened, or nothing "
    "answered within its time-out)";
const char* const ledger_codes =
    "exit codes: 0 done; 1 the ledger or a file could not be read or written; 2 bad use (a "
    "bad option, no ledger there, an unknown run or lot, a file that exists)";

}  // namespace

std::string wrapped_text(const std::string& text, std::size_t first, std::size_t indent,
                         std::size_t width) {
    std::string out;
    std::istringstream paragraphs(text);
    bool first_paragraph = true;
    for (std::string paragraph; std::getline(paragraphs, paragraph);) {
        // The caller has already filled the opening line up to column first, so that part counts
        // towards the width.
        std::size_t column = first_paragraph ? first : indent;
        if (!first_paragraph) out += "\n" + std::string(indent, ' ');
        first_paragraph = false;
        std::istringstream words(paragraph);
        bool line_start = true;
        for (std::string word; words >> word;) {
            // The 1 is the blank before the word. With width 80 and column 74, a word of 5 ends at
            // 80 and stays, one of 6 would reach 81 and moves down. A word at the start of a line
            // is not tested, so one longer than the width stands whole on its own line and
            // overruns it.
            if (!line_start && column + 1 + word.size() > width) {
                out += "\n" + std::string(indent, ' ');
                column = indent;
                line_start = true;
            }
            if (!line_start) {
                out += ' ';
                ++column;
            }
            out += word;
            column += word.size();
            line_start = false;
        }
    }
    return out;
}

HelpFormatter::HelpFormatter() {
    // Keeps the parts of the help that CLI11 lays out itself on the same column.
    column_width(meaning_column);
}

std::string HelpFormatter::make_option(const CLI::Option* option, bool is_positional) const {
    return beside("  " + make_option_name(option, is_positional) + make_option_opts(option),
                  make_option_desc(option));
}

std::string HelpFormatter::make_subcommand(const CLI::App* command) const {
    return beside("  " + command->get_display_name(), command->get_description());
}

std::string HelpFormatter::make_description(const CLI::App* app) const {
    const std::string description = app->get_description();
    return description.empty() ? "" : wrapped_text(description, 0, 0) + "\n";
}

std::string HelpFormatter::make_footer(const CLI::App* app) const {
    const std::string footer = app->get_footer();
    return footer.empty() ? "" : wrapped_text(footer, 0, 0) + "\n";
}

void set_exit_code_footers(CLI::App& app) {
    const std::map<std::string, const char*> footers = {
        {"run", line_codes},
        {"send", line_codes},
        {"query", line_codes},
        {"clear", line_codes},
        {"watch", line_codes},
        {"log", line_codes},
        {"serve", "exit codes: 0 done; 1 the page could not be served; 2 bad use"},
        {"runs", ledger_codes},
        {"lots", ledger_codes},
        {"packets", ledger_codes},
        {"report", ledger_codes},
        {"export", ledger_codes},
        {"labels",
         "exit codes: 0 done; 1 the ledger or a file could not be read or written, or the "
         "printer took no label; 2 bad use (a bad option, no ledger there, an unknown run or "
         "lot, a file that exists, a Code 128 too wide for the label)"},
        {"help", "exit codes: 0 done; 2 no such command"},
    };
    app.footer(
        "exit codes: 0 done; 1 a problem (each command's help says which); 2 bad use; "
        "3 no connection");
    // An empty filter gives every subcommand; get_subcommands() without an argument would give
    // those met in parsing. A command with no entry in the table keeps the footer it has.
    for (CLI::App* command : app.get_subcommands({})) {
        const auto footer = footers.find(command->get_name());
        if (footer != footers.end()) command->footer(footer->second);
    }
}

}  // namespace host
