// The help of every command within 80 columns, as seedcounter's own: options in a column of
// their own, their meanings broken into lines beside it, long texts broken at words; and the
// exit codes each command can give.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace host {

constexpr std::size_t help_width = 80;

class HelpFormatter : public CLI::Formatter {
  public:
    HelpFormatter();
    std::string make_option(const CLI::Option* option, bool is_positional) const override;
    std::string make_subcommand(const CLI::App* command) const override;
    std::string make_description(const CLI::App* app) const override;
    std::string make_footer(const CLI::App* app) const override;
};

// `text` broken at blanks into lines of at most `width` columns, each after the first
// indented by `indent` blanks (the first line starts `first` columns in).
std::string wrapped_text(const std::string& text, std::size_t first, std::size_t indent,
                         std::size_t width = help_width);

// Each command's exit codes as its help's footer: only those it can give.
void set_exit_code_footers(CLI::App& app);

}  // namespace host
