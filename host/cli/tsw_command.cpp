// seedhost tsw: a lot's thousand-seed weight, as seed testing takes it. The replicates are
// counted on the machine as a run of one batch (8 packets of 100 seeds by default) and each is
// weighed on the balance as it is taken out; while their coefficient of variation exceeds its
// limit, another round is counted, up to the most replicates. The result goes into the ledger
// beside the lot, with seeds per gram; `seedhost estimate` counts bulk weights from it.
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <set>

#include "host/cli/commands.h"
#include "host/cli/connection.h"
#include "host/cli/flags.h"
#include "host/cli/subcommands.h"
#include "host/run/tsw.h"
#include "host/store/ledger.h"
#include "host/store/shown_text.h"

namespace host {

namespace {

class TswHooks : public RunHooks {
  public:
    TswHooks(std::string lot, TswSettings settings) : lot_(std::move(lot)), settings_(settings) {}

    void weighed(const PacketRecord& record, const PacketWeight* weight,
                 const std::string&) override {
        if (weight) {
            grams_[{record.batch, record.packet}] = weight->grams;
            serial_ = weight->balance_serial;
        }
    }

    int more_packets(const RunStep&, const std::vector<PacketRecord>& kept) override {
        std::size_t unweighed = 0;
        const auto replicates = replicates_of(kept, unweighed);
        if (unweighed > 0) return 0;  // said at the end: no TSW without every weight
        const int more = more_replicates(replicates, settings_);
        if (more == 0) return 0;
        const TswResult so_far = thousand_seed_weight(replicates, settings_);
        char text[200];
        std::snprintf(text, sizeof text,
                      "CV %.2f %% over %zu replicates exceeds the limit of %.1f %%: %d more (and "
                      "one packet before them, not a replicate)",
                      so_far.cv_percent, replicates.size(), settings_.cv_limit, more);
        // A note while the run goes on: the weight itself is the data, at the end.
        std::cerr << text << std::endl;
        // The seeds a Reset leaves on the valve between two rounds fall out on their own, and
        // the first packet of the next round, counted with them, comes out that many short: it
        // is counted and weighed, but is no replicate.
        int last = 0;
        for (const PacketRecord& record : kept)
            if (record.lot == lot_) last = std::max(last, record.packet);
        not_replicates_.insert(last + 1);
        return more + 1;
    }

    int finished(const RunResult& result, RunLedger& ledger) override {
        if (result.code != exit_code::done) return result.code;
        std::size_t unweighed = 0;
        const auto replicates = replicates_of(kept_, unweighed);
        if (unweighed > 0)
            return fail(exit_code::problem,
                        std::to_string(unweighed) + " of " +
                            std::to_string(replicates.size() + unweighed) +
                            " replicates have no weight (see above): no thousand-seed weight "
                            "for lot " +
                            shown_text(lot_));
        const TswResult tsw = thousand_seed_weight(replicates, settings_);
        std::cout << tsw_text(shown_text(lot_), replicates, tsw, settings_);
        if (ledger.ledger()) {
            LotWeight weight{
                lot_,     ledger.id(),     tsw.replicates, settings_.seeds,    tsw.mean_g,
                tsw.sd_g, tsw.cv_percent,  tsw.tsw_g,      tsw.seeds_per_gram, tsw.within_limit,
                serial_,  WallClock::now()};
            try {
                // The run's ledger is the one the command opened; a second handle on the same
                // file writes beside it.
                Ledger(ledger.ledger()->path()).add_lot_weight(weight);
            } catch (const LedgerError& error) {
                return fail(exit_code::problem, error.what());
            }
        }
        if (!tsw.within_limit)
            return fail(exit_code::problem,
                        "the CV stays above its limit after " + std::to_string(tsw.replicates) +
                            " replicates (--max-replicates): the lot is uneven, or the balance "
                            "unsteady");
        return exit_code::done;
    }

  private:
    std::vector<Replicate> replicates_of(const std::vector<PacketRecord>& kept,
                                         std::size_t& unweighed) {
        kept_ = kept;
        std::vector<Replicate> replicates;
        for (const PacketRecord& record : kept) {
            if (record.lot != lot_ || record.event != "full") continue;
            if (not_replicates_.contains(record.packet)) continue;
            const auto found = grams_.find({record.batch, record.packet});
            if (found == grams_.end())
                ++unweighed;
            else
                replicates.push_back({record.seeds, found->second});
        }
        return replicates;
    }

    std::string lot_;
    TswSettings settings_;
    std::map<std::pair<int, int>, double> grams_;
    std::string serial_;
    std::vector<PacketRecord> kept_;
    std::set<int> not_replicates_;  // packet numbers
};

struct TswFlags {
    LineFlags line;
    RunOptions run;
    TswSettings tsw;
};

int tsw_with(TswFlags& flags) {
    TswSettings& tsw = flags.tsw;
    if (flags.run.balance_line.empty())
        return fail(exit_code::bad_use, "tsw weighs each replicate: give --balance LINE");
    if (tsw.max_replicates < tsw.replicates)
        return fail(exit_code::bad_use, "--max-replicates is less than --replicates");
    RunOptions run = flags.run;
    run.batches = std::to_string(tsw.replicates) + "x" + std::to_string(tsw.seeds);
    run.between_lots = "go";
    run.weigh.mode = WeighSettings::Mode::each;
    TswHooks hooks(run.lot, tsw);
    return run_command(flags.line.options(), run, &hooks);
}

}  // namespace

void add_tsw_command(CLI::App& app, int& result) {
    auto flags = std::make_shared<TswFlags>();
    auto* command = app.add_subcommand(
        "tsw",
        "a lot's thousand-seed weight: replicates counted on the machine and each weighed on "
        "the balance; more replicates while their CV exceeds its limit");
    flags->line.add_to(*command);
    RunOptions& run = flags->run;
    command->add_option("--lot", run.lot, "the seed lot (in the hopper)")->required();
    command->add_option("--replicates", flags->tsw.replicates, "replicates counted first")
        ->default_val(8)
        ->check(CLI::Range(2, 200));
    command->add_option("--seeds", flags->tsw.seeds, "seeds in each replicate")
        ->default_val(100)
        ->check(CLI::Range(1, 32767));
    command
        ->add_option("--cv-limit", flags->tsw.cv_limit,
                     "the most the replicates' coefficient of variation may be, in percent")
        ->default_val(4.0)
        ->check(CLI::Range(0.01, 100.0));
    command
        ->add_option("--max-replicates", flags->tsw.max_replicates,
                     "replicates counted at most while the CV exceeds its limit")
        ->default_val(16)
        ->check(CLI::Range(2, 200));
    command->add_option("--seed-type", run.seed_type, "seed type, up to 19 characters");
    command->add_option("--speed", run.speed, "feed speed, 1 (slowest) to 200 (fastest)")
        ->default_val(40)
        ->check(CLI::Range(1, 200));
    command->add_option("--packet-id", run.packet_id_template, "each replicate's id, as for run")
        ->default_val("{lot}-tsw-{packet:02}");
    add_ledger_option(*command, run.ledger);
    command->add_flag("--no-ledger", run.no_ledger, "keep no record in the ledger");
    command->add_option("--operator", run.operator_name, "who runs the machine, for the ledger");
    command->add_option("--machine", run.machine, "which machine this is, for the ledger");
    add_balance_options(*command, run, false);
    command->callback([flags, &result] { result = tsw_with(*flags); });
}

}  // namespace host
