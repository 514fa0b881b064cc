// seedhost runs, lots and packets: the ledger listed as a table, or with --csv or --json as
// the records' columns and the plan's own.
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>

#include "host/commands.h"
#include "host/connection.h"
#include "host/csv.h"
#include "host/ledger.h"
#include "host/shown_text.h"

namespace host {

namespace {

// Text already as wide as the column comes back whole. The test also keeps the unsigned
// subtraction from wrapping round to a huge count.
std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

// A table of left-aligned columns as wide as their widest cell.
void print_table(const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.size(); ++i) {
            // Rows may differ in length, so a column gets its width when the first row that
            // reaches it is read.
            if (widths.size() <= i) widths.push_back(0);
            widths[i] = std::max(widths[i], row[i].size());
        }
    for (const auto& row : rows) {
        // The last cell is not padded, the others are followed by two blanks. In a row of nothing
        // but blanks the search below gives npos, npos + 1 wraps to 0, and the whole line is
        // erased.
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i)
            line += i + 1 == row.size() ? row[i] : padded(row[i], widths[i]) + "  ";
        // Empty cells at the end of a row leave no blanks behind.
        line.erase(line.find_last_not_of(' ') + 1);
        std::cout << line << "\n";
    }
}

// Opens the ledger for the length of one listing and passes on the listing's exit code. The
// listing gets a reference to a local object, so it must not keep it after it returns.
template <typename Listing>
int with_ledger(const ListOptions& options, Listing listing) {
    // Both the opening and the listing stand inside the try, so a LedgerError from a query halfway
    // through ends as bad_use too, after whatever was already printed.
    try {
        Ledger ledger(options.ledger.empty() ? Ledger::default_path() : options.ledger);
        return listing(ledger);
    } catch (const LedgerError& error) {
        return fail(exit_code::bad_use, error.what());
    }
}

// A run without an end time gives an empty cell, or an empty string in JSON.
std::string optional_time(const std::optional<WallClock::time_point>& time) {
    return time ? iso_time(*time) : "";
}

}  // namespace

// JSON is printed and done with first, as one object a line; the table and CSV then share the same
// rows and differ only in how these are written out.
int runs_command(const ListOptions& options) {
    return with_ledger(options, [&](Ledger& ledger) {
        const auto runs = ledger.runs();
        if (options.json) {
            for (const LedgerRun& run : runs) {
                nlohmann::ordered_json row = {{"run", run.id},
                                              {"kind", run.kind},
                                              {"started", iso_time(run.started)},
                                              {"ended", optional_time(run.ended)},
                                              {"outcome", run.outcome},
                                              {"line", run.line},
                                              {"version", run.version},
                                              {"plan", run.plan_file},
                                              {"plan_sha256", run.plan_sha256},
                                              {"operator", run.operator_name},
                                              {"machine", run.machine}};
                // The key is there only for a run that resumes another, so a reader must test for
                // it.
                if (run.resumes) row["resumes"] = *run.resumes;
                // An indent of -1 keeps the object on one line. The replace handler puts a
                // substitute character for bytes that are not UTF-8; the default would throw an
                // exception that with_ledger does not catch.
                std::cout << row.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                          << "\n";
            }
            return exit_code::done;
        }
        std::vector<std::vector<std::string>> rows = {
            {"run", "started", "ended", "outcome", "packets", "plan", "operator", "machine"}};
        for (const LedgerRun& run : runs) {
            // One query for each run: the packets column is the number of records it returns,
            // whatever their event, while lots counts full packets only.
            PacketFilter filter;
            filter.run = run.id;
            rows.push_back({std::to_string(run.id), iso_time(run.started), optional_time(run.ended),
                            run.outcome, std::to_string(ledger.packets(filter).size()),
                            // A run of another kind (the keypad log's) has no plan: the table
                            // says which kind it is there; CSV keeps the plain field.
                            run.plan_file.empty() && run.kind != "plan" && !options.csv
                                ? "(" + run.kind + ")"
                                : shown_text(run.plan_file),
                            shown_text(run.operator_name), shown_text(run.machine)});
        }
        // With no runs, CSV still prints its header line, and the table gives way to a sentence
        // naming the ledger.
        if (options.csv) {
            for (const auto& row : rows) std::cout << csv::join(row) << "\n";
        } else if (runs.empty()) {
            std::cout << "no runs in the ledger " << ledger.path() << "\n";
        } else {
            print_table(rows);
        }
        return exit_code::done;
    });
}

int lots_command(const ListOptions& options) {
    return with_ledger(options, [&](Ledger& ledger) {
        std::vector<std::vector<std::string>> rows = {
            {"run", "lot", "position", "state", "packets", "seeds", "seed_type"}};
        for (const LedgerLot& lot : ledger.lots(options.run)) {
            // Both run and lot go into the filter, since the same lot may stand in several runs
            // and each has its own row.
            PacketFilter filter;
            filter.run = lot.run;
            filter.lot = lot.lot;
            long packets = 0, seeds = 0;
            for (const LedgerPacket& packet : ledger.packets(filter)) {
                // Seeds are summed over every record, packets only over the full ones: a full
                // packet of 50 and a record of 12 with another event give 1 packet and 62 seeds.
                if (packet.record.event == "full") ++packets;
                seeds += packet.record.seeds;
            }
            if (options.json) {
                nlohmann::ordered_json row = {{"run", lot.run},
                                              {"lot", lot.lot},
                                              {"position", lot.position},
                                              {"state", lot.state},
                                              {"packets", packets},
                                              {"seeds", seeds},
                                              {"seed_type", lot.seed_type}};
                // The plan's own columns follow the fixed keys, because ordered_json keeps the
                // order of insertion. They appear in JSON only.
                for (const auto& [name, value] : lot.extra) row[name] = value;
                std::cout << row.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                          << "\n";
                continue;
            }
            rows.push_back({std::to_string(lot.run),
                            options.csv ? csv_text(lot.lot) : shown_text(lot.lot),
                            std::to_string(lot.position), lot.state, std::to_string(packets),
                            std::to_string(seeds), shown_text(lot.seed_type)});
        }
        // The JSON lines went out inside the loop, so only the header is in the rows here and it
        // must not be printed.
        if (options.json) return exit_code::done;
        if (options.csv) {
            for (const auto& row : rows) std::cout << csv::join(row) << "\n";
        } else {
            print_table(rows);
        }
        return exit_code::done;
    });
}

int packets_command(const ListOptions& options) {
    return with_ledger(options, [&](Ledger& ledger) {
        // Run and lot are handed on as given, set or not, so either, both or neither may narrow
        // the listing.
        PacketFilter filter;
        filter.run = options.run;
        filter.lot = options.lot;
        const auto packets = ledger.packets(filter);
        // The plan's own columns of every packet listed, in the order they first come.
        std::vector<std::string> extra;
        for (const LedgerPacket& packet : packets)
            for (const auto& [name, value] : packet.record.extra)
                if (std::find(extra.begin(), extra.end(), name) == extra.end())
                    extra.push_back(name);
        // Gives a record every column in `extra`, in that order, with empty text where it has
        // none. If one packet has plot=3 and the next row=7, the first becomes plot=3, row empty,
        // and the second plot empty, row=7. The record is taken by value, so the packets read from
        // the ledger stay unchanged.
        auto with_all_columns = [&](PacketRecord record) {
            std::map<std::string, std::string> values(record.extra.begin(), record.extra.end());
            record.extra.clear();
            // Indexing the map makes an empty string for a missing name, which is why the map is
            // not const.
            for (const std::string& name : extra) record.extra.emplace_back(name, values[name]);
            return record;
        };
        if (options.json) {
            for (const LedgerPacket& packet : packets)
                std::cout << json_line(with_all_columns(packet.record)) << "\n";
        } else if (options.csv) {
            // Header and rows both follow `extra`; a row written without with_all_columns could
            // have its values under the wrong names.
            std::cout << csv::join(csv_columns(extra)) << "\n";
            for (const LedgerPacket& packet : packets)
                std::cout << csv_row(with_all_columns(packet.record)) << "\n";
        } else {
            std::vector<std::vector<std::string>> rows = {
                {"run", "time", "lot", "batch", "packet", "seeds", "target", "event"}};
            // The plan's columns join the header in the same order with_all_columns gives their
            // values, so the cells added to each row below line up.
            for (const std::string& name : extra) rows[0].push_back(shown_text(name));
            for (const LedgerPacket& packet : packets) {
                const PacketRecord record = with_all_columns(packet.record);
                rows.push_back({std::to_string(packet.run), iso_time(record.time),
                                shown_text(record.lot), std::to_string(record.batch),
                                std::to_string(record.packet), std::to_string(record.seeds),
                                std::to_string(record.target), record.event});
                for (const auto& [name, value] : record.extra)
                    rows.back().push_back(shown_text(value));
            }
            // When no packet matches, the header alone is printed and the exit code is still done.
            print_table(rows);
        }
        return exit_code::done;
    });
}

}  // namespace host
