// seedhost runs, lots and packets: the ledger listed as a table, or with --csv or --json as
// the records' columns and the plan's own.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>

#include "host/cli/commands.h"
#include "host/cli/connection.h"
#include "host/cli/flags.h"
#include "host/cli/subcommands.h"
#include "host/run/live_view.h"
#include "host/store/csv.h"
#include "host/store/json_text.h"
#include "host/store/ledger.h"
#include "host/store/ledger_json.h"
#include "host/store/run_history.h"
#include "host/store/shown_text.h"

namespace host {

namespace {

// Widths are columns on the terminal, never bytes: a UTF-8 lot id lines up as its ASCII peers.
std::string padded(std::string text, std::size_t width) {
    const std::size_t columns = text_columns(text);
    if (columns < width) text.append(width - columns, ' ');
    return text;
}

// The widest a table's line may be: one column short of an 80-column terminal, so that no
// line wraps.
constexpr std::size_t table_width = 79;
// A column cut to fit keeps at least this many characters.
constexpr std::size_t narrowest_column = 8;

// `text` in `width` columns: a longer one ends in "~" where it was cut.
std::string cut_to(const std::string& text, std::size_t width) {
    return cut_to_columns(text, width);
}

// A table of left-aligned columns as wide as their widest cell, within an 80-column terminal:
// the widest of the columns that may be cut (the free text: lots, plans, names) gives way
// first. A row still too long (many columns of a plan's own) is cut at its end.
void print_table(const std::vector<std::vector<std::string>>& rows,
                 const std::vector<bool>& may_cut) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (widths.size() <= i) widths.push_back(0);
            widths[i] = std::max(widths[i], text_columns(row[i]));
        }
    auto line_width = [&] {
        std::size_t total = 0;
        for (std::size_t width : widths) total += width + 2;
        return total - 2;
    };
    auto cuttable = [&](std::size_t i) { return i >= may_cut.size() || may_cut[i]; };
    while (!widths.empty() && line_width() > table_width) {
        std::size_t widest = widths.size();
        for (std::size_t i = 0; i < widths.size(); ++i)
            if (cuttable(i) && widths[i] > narrowest_column &&
                (widest == widths.size() || widths[i] > widths[widest]))
                widest = i;
        if (widest == widths.size()) break;
        --widths[widest];
    }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            const std::string cell = cut_to(row[i], widths[i]);
            line += i + 1 == row.size() ? cell : padded(cell, widths[i]) + "  ";
        }
        // Empty cells at the end of a row leave no blanks behind.
        line.erase(line.find_last_not_of(' ') + 1);
        std::cout << cut_to(line, table_width) << "\n";
    }
}

// A time as the table shows it: local, to the minute or to the second.
std::string local_time(WallClock::time_point time, bool seconds) {
    const std::time_t t = WallClock::to_time_t(time);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, seconds ? "%Y-%m-%d %H:%M:%S" : "%Y-%m-%d %H:%M", &local);
    return text;
}

// A listing reads the ledger as it is (never makes one), and a run or lot it does not hold is
// said, as every command says it.
template <typename Listing>
int with_ledger(const ListOptions& options, Listing listing) {
    try {
        Ledger ledger(Ledger::location(options.ledger), LedgerAccess::read);
        if (options.run && !ledger.run(*options.run))
            return fail(exit_code::bad_use, "the ledger " + ledger.path() + " has no run " +
                                                std::to_string(*options.run));
        if (options.lot && !ledger.has_lot_id(*options.lot))
            return fail(exit_code::bad_use,
                        "the ledger " + ledger.path() + " has no lot " + shown_text(*options.lot));
        return listing(ledger);
    } catch (const LedgerMissing& missing) {
        return fail(exit_code::bad_use, missing.what());
    } catch (const LedgerError& error) {
        return fail(exit_code::problem, error.what());
    }
}

std::string fixed_text(double value, int decimals) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string optional_time(const std::optional<WallClock::time_point>& time) {
    return time ? iso_time(*time) : "";
}

// How long a run took, for the table; nothing while it has no end.
std::string run_took(const LedgerRun& run) {
    if (!run.ended) return "";
    return duration_text(
        std::chrono::duration_cast<std::chrono::seconds>(*run.ended - run.started));
}

}  // namespace

int runs_command(const ListOptions& options) {
    return with_ledger(options, [&](Ledger& ledger) {
        const auto runs = ledger.runs();
        const auto packets = ledger.packets_per_run();
        if (options.json) {
            for (const LedgerRun& run : runs) std::cout << json_text(run_json(run)) << "\n";
            return exit_code::done;
        }
        // The CSV keeps the full times; the table the start to the minute and the time taken.
        std::vector<std::vector<std::string>> rows = {
            {"run", "started", options.csv ? "ended" : "took", "outcome", "packets", "plan",
             "operator", "machine", "pc"}};
        for (const LedgerRun& run : runs) {
            const auto counted = packets.find(run.id);
            std::size_t run_packets = counted == packets.end() ? 0 : counted->second;
            // A keypad run's packets are its lots' steps.
            if (run.kind == "keypad")
                for (const LedgerLot& lot : ledger.lots(run.id))
                    run_packets += keypad_packets(lot).size();
            rows.push_back({std::to_string(run.id),
                            options.csv ? iso_time(run.started) : local_time(run.started, false),
                            options.csv ? optional_time(run.ended) : run_took(run), run.outcome,
                            std::to_string(run_packets),
                            // A run of another kind (the keypad log's) has no plan: the table
                            // says which kind it is there; CSV keeps the plain field.
                            run.plan_file.empty() && run.kind != "plan" && !options.csv
                                ? "(" + run.kind + ")"
                                : shown_text(run.plan_file),
                            shown_text(run.operator_name), shown_text(run.machine),
                            shown_text(run.host)});
        }
        if (options.csv) {
            for (const auto& row : rows) std::cout << csv::join(row) << "\n";
        } else if (runs.empty()) {
            std::cerr << "no runs in the ledger " << ledger.path() << "\n";
        } else {
            print_table(rows, {false, false, false, false, false, true, true, true, true});
        }
        return exit_code::done;
    });
}

int lots_command(const ListOptions& options) {
    return with_ledger(options, [&](Ledger& ledger) {
        // Packets and seeds count the full packets, as the run's summary does; a packet cut
        // short (a stop, a dump) is counted apart. The weights are the lot id's latest TSW.
        const auto lots = ledger.lots(options.run);
        const auto weights = lot_weights_by_id(ledger);
        const bool any_tsw = std::any_of(lots.begin(), lots.end(), [&](const LedgerLot& lot) {
            return weights.contains(lot.lot);
        });
        std::vector<std::vector<std::string>> rows = {
            {"run", "lot", "position", "state", "packets", "seeds", "seed_type"}};
        // The seeds dumped once the lot was done, when the run dumped (empty otherwise).
        // The table has the column only when a lot has the count, to stay within 80 columns.
        const bool any_dumped =
            std::any_of(lots.begin(), lots.end(), [](const LedgerLot& lot) { return lot.dumped; });
        if (options.csv)
            rows[0].insert(rows[0].end(),
                           {"cut_packets", "cut_seeds", "dumped", "tsw_g", "seeds_per_gram"});
        if (!options.csv && !options.json) {
            rows[0].insert(rows[0].begin() + 6, "cut short");
            if (any_dumped) rows[0].insert(rows[0].begin() + 7, "dumped");
            // Seeds per gram (a thousand over the TSW) is left to the CSV and JSON: an
            // 80-column terminal has room for one more column, taken only when a lot listed
            // has a TSW.
            if (any_tsw) rows[0].push_back("TSW g");
        }
        const auto tallies = ledger.lot_tallies(options.run);
        for (const LedgerLot& lot : lots) {
            const auto counted = tallies.find(lot.id);
            LotTally tally = counted == tallies.end() ? LotTally{} : counted->second;
            for (const PacketRecord& packet : keypad_packets(lot)) tally.add(packet);
            const auto [packets, seeds, cut_packets, cut_seeds] = tally;
            const auto found = weights.find(lot.lot);
            const std::optional<LotWeight> weight =
                found == weights.end() ? std::nullopt : std::optional<LotWeight>(found->second);
            if (options.json) {
                std::cout << json_text(lot_json(lot, tally, weight)) << "\n";
                continue;
            }
            rows.push_back({std::to_string(lot.run),
                            options.csv ? csv_text(lot.lot) : shown_text(lot.lot),
                            std::to_string(lot.position), lot.state, std::to_string(packets),
                            std::to_string(seeds), shown_text(lot.seed_type)});
            const std::string dumped = lot.dumped ? std::to_string(*lot.dumped) : "";
            const std::string tsw = weight ? fixed_text(weight->tsw_g, options.csv ? 4 : 2) : "";
            const std::string per_gram =
                weight ? fixed_text(weight->seeds_per_gram, options.csv ? 3 : 1) : "";
            if (options.csv) {
                rows.back().insert(rows.back().end(),
                                   {std::to_string(cut_packets), std::to_string(cut_seeds), dumped,
                                    tsw, per_gram});
            } else {
                const std::string cut = cut_packets == 0
                                            ? ""
                                            : std::to_string(cut_packets) + " (" +
                                                  std::to_string(cut_seeds) + " seeds)";
                rows.back().insert(rows.back().begin() + 6, cut);
                if (any_dumped) rows.back().insert(rows.back().begin() + 7, dumped);
                if (any_tsw) rows.back().push_back(tsw);
            }
        }
        if (options.json) return exit_code::done;
        if (options.csv) {
            for (const auto& row : rows) std::cout << csv::join(row) << "\n";
        } else {
            std::vector<bool> may_cut = {false, true, false, false, false, false, false, true};
            if (any_dumped) may_cut.insert(may_cut.begin() + 7, false);
            if (any_tsw) may_cut.push_back(false);
            print_table(rows, may_cut);
        }
        return exit_code::done;
    });
}

int packets_command(const ListOptions& options) {
    return with_ledger(options, [&](Ledger& ledger) {
        PacketFilter filter;
        filter.run = options.run;
        filter.lot = options.lot;
        const auto packets = ledger.packets(filter);
        // A keypad run's packets are its lots' steps, which name no packet of their own.
        if (options.run && ledger.run(*options.run)->kind == "keypad")
            std::cerr << "seedhost: run " << *options.run
                      << " is a keypad run: its lots' steps are its packets (seedhost lots --run "
                      << *options.run << ")\n";
        // The plan's own columns of every packet listed, in the order they first come.
        std::vector<std::string> extra;
        for (const LedgerPacket& packet : packets)
            for (const auto& [name, value] : packet.record.extra)
                if (std::find(extra.begin(), extra.end(), name) == extra.end())
                    extra.push_back(name);
        auto with_all_columns = [&](PacketRecord record) {
            std::map<std::string, std::string> values(record.extra.begin(), record.extra.end());
            record.extra.clear();
            for (const std::string& name : extra) record.extra.emplace_back(name, values[name]);
            return record;
        };
        if (options.json) {
            for (const LedgerPacket& packet : packets)
                std::cout << json_text(json_object(with_all_columns(packet.record), packet.weight))
                          << "\n";
        } else if (options.csv) {
            // The run first, as the export's CSV has it, so that rows of two runs stay apart;
            // the weight last, empty for a packet not weighed.
            std::vector<std::string> header = csv_columns(extra);
            header.insert(header.begin(), "run");
            header.insert(header.end(), {"grams", "stable", "balance_serial"});
            std::cout << csv::join(header) << "\n";
            for (const LedgerPacket& packet : packets) {
                const auto& weight = packet.weight;
                std::cout << packet.run << "," << csv_row(with_all_columns(packet.record)) << ","
                          << csv::join({weight ? grams_text(weight->grams) : "",
                                        weight ? (weight->stable ? "1" : "0") : "",
                                        weight ? csv_text(weight->balance_serial) : ""})
                          << "\n";
            }
        } else {
            // Packets weighed get their grams, a column that takes the year of the time to fit
            // an 80-column terminal.
            const bool weighed =
                std::any_of(packets.begin(), packets.end(),
                            [](const LedgerPacket& p) { return p.weight.has_value(); });
            std::vector<std::vector<std::string>> rows = {
                {"run", "time", "lot", "batch", "packet", "seeds", "target", "event"}};
            if (weighed) rows[0].push_back("grams");
            for (const std::string& name : extra) rows[0].push_back(shown_text(name));
            for (const LedgerPacket& packet : packets) {
                const PacketRecord record = with_all_columns(packet.record);
                std::string time = local_time(record.time, true);
                if (weighed) time.erase(0, 5);  // 2027-01-15 08:00:01 -> 01-15 08:00:01
                rows.push_back({std::to_string(packet.run), time, shown_text(record.lot),
                                std::to_string(record.batch), std::to_string(record.packet),
                                std::to_string(record.seeds), std::to_string(record.target),
                                record.event});
                if (weighed)
                    rows.back().push_back(packet.weight ? grams_text(packet.weight->grams) : "");
                for (const auto& [name, value] : record.extra)
                    rows.back().push_back(shown_text(value));
            }
            print_table(rows, {false, false, true, false, false, false, false, false, false});
        }
        return exit_code::done;
    });
}

namespace {

void add_listing(CLI::App& app, int& result, const char* name, const char* description,
                 int (*listing)(const ListOptions&), bool by_run, bool by_lot) {
    struct Flags {
        ListOptions list;
        std::int64_t run = 0;
        std::string lot;
        CLI::Option* run_option = nullptr;
        CLI::Option* lot_option = nullptr;
    };
    auto flags = std::make_shared<Flags>();
    auto* command = app.add_subcommand(name, description);
    add_ledger_option(*command, flags->list.ledger);
    auto* csv_flag = command->add_flag("--csv", flags->list.csv, "as CSV");
    command->add_flag("--json", flags->list.json, "as JSON lines")->excludes(csv_flag);
    if (by_run) flags->run_option = command->add_option("--run", flags->run, "only this run");
    if (by_lot) flags->lot_option = command->add_option("--lot", flags->lot, "only this lot");
    command->callback([flags, listing, &result] {
        if (flags->run_option && flags->run_option->count()) flags->list.run = flags->run;
        if (flags->lot_option && flags->lot_option->count()) flags->list.lot = flags->lot;
        result = listing(flags->list);
    });
}

}  // namespace

void add_ledger_commands(CLI::App& app, int& result) {
    add_listing(app, result, "runs", "list the runs in the ledger", runs_command, false, false);
    add_listing(app, result, "lots", "list the lots of the ledger's runs, run or not", lots_command,
                true, false);
    add_listing(app, result, "packets", "list the packets in the ledger", packets_command, true,
                true);
}

}  // namespace host
