// seedhost estimate: the seeds in a bulk weight of a lot, from the lot's thousand-seed weight in
// the ledger (seedhost tsw).
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>

#include "host/cli/commands.h"
#include "host/cli/connection.h"
#include "host/cli/flags.h"
#include "host/cli/subcommands.h"
#include "host/store/ledger.h"
#include "host/store/shown_text.h"

namespace host {

int estimate_command(const std::string& ledger_path, const std::string& lot, double grams) {
    std::vector<LotWeight> found;
    try {
        // Reading never makes a ledger: a mistyped path is said, not created empty.
        Ledger ledger(ledger_path.empty() ? Ledger::default_path() : ledger_path,
                      LedgerAccess::read);
        found = ledger.lot_weights(lot);
    } catch (const LedgerMissing& missing) {
        return fail(exit_code::bad_use, missing.what());
    } catch (const LedgerError& error) {
        return fail(exit_code::problem, error.what());
    }
    if (found.empty())
        return fail(exit_code::bad_use, "lot " + shown_text(lot) +
                                            " has no thousand-seed weight in the ledger: "
                                            "`seedhost tsw --lot " +
                                            shown_text(lot) + "` takes one");
    const LotWeight& weight = found.front();
    if (!(weight.tsw_g > 0))
        return fail(exit_code::problem, "lot " + shown_text(lot) +
                                            ": its thousand-seed weight in the ledger is of no "
                                            "use for a count (not above 0 g)");
    const double seeds = grams * 1000 / weight.tsw_g;
    // The replicates' spread says how far a bulk count may be off: its CV applies to the
    // mean seed as well as to the count.
    const double spread = seeds * weight.cv_percent / 100 / std::sqrt(weight.replicates);
    char text[256];
    std::snprintf(
        text, sizeof text,
        "lot %s: %.3f g is about %.0f seeds (TSW %.2f g, %.2f seeds per gram, from %d "
        "replicates, CV %.2f %%; the mean's own spread about +/- %.0f seeds)%s\n",
        shown_text(lot).c_str(), grams, std::round(seeds), weight.tsw_g, weight.seeds_per_gram,
        weight.replicates, weight.cv_percent, std::round(spread),
        weight.within_limit ? "" : "\nwarning: its CV exceeded the limit it was taken with");
    std::cout << text;
    return exit_code::done;
}

void add_weight_commands(CLI::App& app, int& result) {
    struct Flags {
        std::string ledger, lot;
        double grams = 0;
    };
    auto flags = std::make_shared<Flags>();
    auto* command = app.add_subcommand(
        "estimate", "the seeds in a bulk weight of a lot, from its thousand-seed weight (tsw)");
    command->add_option("--lot", flags->lot, "the seed lot")->required();
    command->add_option("--grams", flags->grams, "the bulk weight in grams")
        ->required()
        ->check(CLI::Range(0.0, 1e9));
    add_ledger_option(*command, flags->ledger);
    command->callback(
        [flags, &result] { result = estimate_command(flags->ledger, flags->lot, flags->grams); });
}

}  // namespace host
