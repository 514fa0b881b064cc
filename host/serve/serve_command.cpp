/*
 * Registers the serve subcommand: parsing fills a shared flags object, then the callback converts
 * the timeout, runs the server and stores its return value in the caller's result.
 */
#include "host/serve/serve_command.h"

#include <cmath>
#include <memory>

#include "host/serve/serve.h"
#include "host/store/ledger.h"

namespace host {

void add_serve_command(CLI::App& app, int& result) {
    struct Flags {
        ServeOptions serve;
        double timeout_s = 5;
    };
    // The options hold references into this object and are parsed after this function returns; the
    // callback's copy of the pointer keeps it alive.
    auto flags = std::make_shared<Flags>();
    ServeOptions& serve = flags->serve;
    auto* serve_cmd = app.add_subcommand(
        "serve",
        "the lab's page in a browser: every machine live, plans uploaded and started, the "
        "commands, and the ledger's history with each lot's report");
    serve_cmd->add_option("--line", serve.lines, "a machine's serial line; once per machine")
        ->required();
    serve_cmd->add_option("--machine", serve.machines,
                          "the name of each --line's machine, in the same order");
    serve_cmd
        ->add_option("--listen", serve.listen,
                     "ADDR:PORT of the page; beyond the loopback every request needs the "
                     "token printed at start")
        ->default_val("127.0.0.1:8741");
    serve_cmd->add_option("--ledger", serve.ledger, ledger_option_text());
    serve_cmd->add_option("--timeout", flags->timeout_s, "seconds to wait for each answer")
        ->default_val(5)
        ->check(CLI::Range(0.1, 3600.0));
    // `result` is captured by reference, so it must outlive the parse.
    serve_cmd->callback([flags, &result] {
        // Fractions of a second survive, rounded to whole milliseconds: 2.5 becomes 2500, and the
        // range check bounds it to 100 through 3600000.
        flags->serve.timeout = std::chrono::milliseconds(std::llround(flags->timeout_s * 1000));
        result = serve_command(flags->serve);
    });
}

}  // namespace host
