/*
 * Turns a plan, given as CSV text or as a --batches list, into checked batches, or into one
 * message saying what is wrong. read_plan goes line by line: the first line that is not blank
 * becomes the header, whose column places find_columns notes, and read_row then checks each later
 * row against them and appends its batch. parse_batches splits its list at the commas and shares
 * read_count with the rows. The checking helpers answer with text, where empty means good, and the
 * first complaint ends the reading.
 */
#include "host/plan.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "host/csv.h"

namespace host {

namespace {

std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return "";
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

std::string lower(std::string text) {
    // The detour through unsigned char is needed because std::tolower is undefined for the
    // negative values a plain char may hold.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A count the machine can hold: 1 to 32767; else why not.
std::string read_count(std::string_view what, const std::string& text, long& value) {
    const std::string quoted = std::string(what) + " \"" + text + "\"";
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars takes no plus sign and stops at the first character that does not fit: 12a leaves
    // end short of the text and is refused here, not read as 12.
    if (text.empty() || error == std::errc::invalid_argument || end != text.data() + text.size())
        return quoted + " is not a whole number";
    // The error is tested before value because from_chars leaves value untouched on overflow. 0,
    // -3 and 40000 parse but fail the range; digits too many for a long get the same message.
    if (error == std::errc::result_out_of_range || value < 1 || value > limits::max_batch_number)
        return quoted + " is outside 1 to " + std::to_string(limits::max_batch_number);
    return "";
}

std::string check_text(std::string_view what, const std::string& text, std::size_t most) {
    if (!is_link_text(text) || text.find_first_of("\r\n") != std::string::npos)
        return std::string(what) + " holds a control character";
    // The limit itself still passes: with 64, a text of 64 bytes is good and one of 65 is not.
    if (text.size() > most)
        return std::string(what) + " \"" + text + "\" is longer than " + std::to_string(most) +
               " characters";
    return "";
}

struct Columns {
    // -1 marks a column not found. After find_columns succeeds the first three are real indexes,
    // but seed_type may still be -1 and must be tested before use.
    int lot = -1, packets = -1, seeds = -1, seed_type = -1;
};

std::string find_columns(const std::vector<std::string>& header, Columns& columns) {
    for (std::size_t i = 0; i < header.size(); ++i) {
        const std::string name = lower(trim(header[i]));
        int* column = name == "lot"         ? &columns.lot
                      : name == "packets"   ? &columns.packets
                      : name == "seeds"     ? &columns.seeds
                      : name == "seed_type" ? &columns.seed_type
                                            : nullptr;
        if (!column) continue;
        // Only the four known names can clash; other columns were passed over just above, however
        // often they appear.
        if (*column >= 0) return "the header has the column \"" + name + "\" twice";
        *column = static_cast<int>(i);
    }
    for (auto [column, name] :
         {std::pair{columns.lot, "lot"}, std::pair{columns.packets, "packets"},
          std::pair{columns.seeds, "seeds"}})
        if (column < 0) return std::string("the header has no column \"") + name + "\"";
    return "";
}

// One row a batch; empty when it is good.
std::string read_row(const std::vector<std::string>& fields, const Columns& columns,
                     std::size_t width, Plan& plan, std::optional<std::size_t>& seed_type_row,
                     std::size_t row) {
    // This has to come first: the indexes in columns are only known to lie below width, so a
    // shorter row would be read past its end.
    if (fields.size() != width)
        return std::to_string(fields.size()) + " fields where the header has " +
               std::to_string(width);
    PlannedBatch planned;
    planned.lot = trim(fields[columns.lot]);
    if (planned.lot.empty()) return "no lot id";
    if (auto error = check_text("lot id", planned.lot, 64); !error.empty()) return error;
    if (auto error = read_count("packets", trim(fields[columns.packets]), planned.batch.packets);
        !error.empty())
        return error;
    if (auto error = read_count("seeds", trim(fields[columns.seeds]), planned.batch.seeds);
        !error.empty())
        return error;
    if (columns.seed_type >= 0) {
        const std::string seed_type = trim(fields[columns.seed_type]);
        if (auto error = check_text("seed type", seed_type, limits::seed_type_chars);
            !error.empty())
            return error;
        // A blank seed type leaves the plan's as it is; the others must match exactly, case
        // included. With A in rows 3 and 5, blank in row 4 and B in row 6, the complaint names row
        // 5, the latest that carried one.
        if (!seed_type.empty()) {
            if (seed_type_row && seed_type != plan.seed_type)
                return "seed type \"" + seed_type + "\" differs from \"" + plan.seed_type +
                       "\" of row " + std::to_string(*seed_type_row) +
                       ": one run carries one seed type";
            plan.seed_type = seed_type;
            seed_type_row = row;
        }
    }
    if (plan.batches.size() == limits::max_batches)
        return "batch " + std::to_string(limits::max_batches + 1) + ": the machine takes at most " +
               std::to_string(limits::max_batches) + " batches in a run";
    plan.batches.push_back(std::move(planned));
    return "";
}

}  // namespace

PlanResult read_plan(std::istream& in, std::string_view name) {
    PlanResult result;
    // Empties the plan as well, so batches gathered before the bad row never reach the caller.
    auto fail = [&](std::string message) {
        result.error = std::string(name) + message;
        result.plan = {};
        return result;
    };
    std::string line;
    std::size_t row = 0;
    Columns columns;
    std::size_t width = 0;
    std::optional<std::size_t> seed_type_row;
    while (std::getline(in, line)) {
        // Counted before blank lines are passed over, so that messages give the row a spreadsheet
        // shows.
        ++row;
        // getline removes only the \n. With CRLF line ends the \r would stay on the last field,
        // where trim does not remove it, and a last column seeds would not be found.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (row == 1 && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);  // a spreadsheet's BOM
        if (trim(line).empty()) continue;
        auto fields = csv::split(line);
        const std::string where = " row " + std::to_string(row) + ": ";
        if (!fields) return fail(where + "a quote is not closed");
        // A width of 0 means no header yet. find_columns succeeds only with three different
        // columns present, so afterwards width is at least 3 and this branch is not taken again.
        if (width == 0) {
            if (auto error = find_columns(*fields, columns); !error.empty())
                return fail(where + error + " (it needs lot, packets, seeds)");
            width = fields->size();
            continue;
        }
        if (auto error = read_row(*fields, columns, width, result.plan, seed_type_row, row);
            !error.empty())
            return fail(where + error);
    }
    if (width == 0) return fail(" is empty: it needs the header lot,packets,seeds");
    if (result.plan.batches.empty()) return fail(" has no batches below its header");
    return result;
}

PlanResult parse_batches(std::string_view text, std::string_view lot) {
    PlanResult result;
    std::size_t from = 0;
    for (std::size_t number = 1;; ++number) {
        // In 10x50,5x100 the comma is at 5, so the item is 10x50 with its x at 2: 10 packets of 50
        // seeds. from becomes 6, no further comma is found, and npos as the length takes the rest
        // as the last item.
        const std::size_t comma = text.find(',', from);
        const std::string item =
            trim(text.substr(from, comma == std::string_view::npos ? comma : comma - from));
        const std::size_t x = item.find_first_of("xX");
        PlannedBatch planned{std::string(lot), {}};
        const std::string where =
            "--batches item " + std::to_string(number) + " \"" + item + "\": ";
        // An empty item ends here too, so an empty list, a doubled comma or a comma at the end is
        // an error.
        if (x == std::string::npos) {
            result.error = where + "write PACKETSxSEEDS, as in 10x50";
            return result;
        }
        // Only the first x splits: 10x50x2 leaves 50x2 as the seeds, which read_count refuses.
        // When both halves are bad, packets is the one reported.
        for (auto error : {read_count("packets", trim(item.substr(0, x)), planned.batch.packets),
                           read_count("seeds", trim(item.substr(x + 1)), planned.batch.seeds)}) {
            if (!error.empty()) {
                // Unlike in read_plan, batches accepted earlier stay in the plan, so error has to
                // be looked at before the plan is used.
                result.error = where + error;
                return result;
            }
        }
        if (result.plan.batches.size() == limits::max_batches) {
            result.error = "--batches: the machine takes at most " +
                           std::to_string(limits::max_batches) + " batches in a run";
            return result;
        }
        result.plan.batches.push_back(planned);
        if (comma == std::string_view::npos) return result;
        from = comma + 1;
    }
}

}  // namespace host
