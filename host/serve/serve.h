// seedhost serve: the lab's page for every machine on this PC, in a browser.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace host {

struct ServeOptions {
    std::vector<std::string> lines;     // one a machine
    std::vector<std::string> machines;  // their names, in the order of the lines
    std::string listen = "127.0.0.1:8741";
    std::string ledger;  // empty: the default path
    std::chrono::milliseconds timeout{5000};
};

int serve_command(const ServeOptions& options);

}  // namespace host
