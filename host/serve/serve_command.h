// seedhost serve on the command line: its options, and the server run as its callback.
#pragma once

#include <CLI/CLI.hpp>

namespace host {

void add_serve_command(CLI::App& app, int& result);

}  // namespace host
