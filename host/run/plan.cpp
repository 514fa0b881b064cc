/*
 * Reads a plan from a CSV file or from the --batches text into batches grouped by lot, or gives
 * the reason why not. read_plan() takes the separator and columns from the header, has read_row()
 * check and add one batch for each later row, then groups the batches into lots and checks the
 * packet total. parse_batches() applies the same count and size limits but puts its items into a
 * single lot. Both stop at the first error and return it as text, so callers look at the error
 * before they use the plan. lot_plan() later cuts out one lot as a plan of its own.
 */
#include "host/run/plan.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>

#include "host/store/csv.h"
#include "host/store/record.h"
#include "host/store/shown_text.h"

namespace host {

namespace {

std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return "";
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

std::string lower(std::string text) {
    // tolower takes an unsigned char's value; a negative char passed straight to it would be
    // undefined behaviour.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A count the machine can hold: 1 to 32767; else why not.
std::string read_count(std::string_view what, const std::string& text, long& value) {
    const std::string quoted = std::string(what) + " \"" + shown_text(text) + "\"";
    // from_chars takes no leading space or plus sign and stops at the first character that does
    // not fit, so "10a" is caught by end falling short of the text.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error == std::errc::invalid_argument || end != text.data() + text.size())
        return quoted + " is not a whole number";
    // A number too large for a long leaves value unset but its digits are all read, so it gets
    // this message rather than "not a whole number". "0" and "-3" end here too.
    if (error == std::errc::result_out_of_range || value < 1 || value > limits::max_batch_number)
        return quoted + " is outside 1 to " + std::to_string(limits::max_batch_number);
    return "";
}

std::string check_text(std::string_view what, const std::string& text, std::size_t most) {
    // Nothing of a file reaches the machine's display or the user's terminal as a control.
    if (!is_link_text(text) || std::any_of(text.begin(), text.end(), [](char c) {
            // The cast keeps UTF-8 bytes from 0x80 up from looking like control characters. This
            // message leaves the text out, while the one for length quotes it.
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
        }))
        return std::string(what) + " holds a control character";
    // The length is counted in bytes, so a character that takes two bytes in UTF-8 counts twice.
    if (text.size() > most)
        return std::string(what) + " \"" + shown_text(text) + "\" is longer than " +
               std::to_string(most) + " characters";
    return "";
}

struct Columns {
    // Positions in the header, from 0; -1 means the column is absent. lot, packets and seeds are
    // set once find_columns() succeeds, so they can index a row directly, but the others need a
    // test first.
    int lot = -1, packets = -1, seeds = -1, seed_type = -1, speed = -1, gaps = -1, sensitivity = -1,
        packet_id = -1;
    std::vector<std::pair<int, std::string>> extra;  // the plan's own: position and name
};

// Names seedhost writes itself in every record: a plan's own column may not take them.
bool is_record_column(const std::string& name) {
    return std::find(record_columns.begin(), record_columns.end(), name) != record_columns.end();
}

std::string find_columns(const std::vector<std::string>& header, Columns& columns) {
    for (std::size_t i = 0; i < header.size(); ++i) {
        // Known names match whatever their case and outer spaces, so "Lot" and " lot " are the
        // same column and together count as a duplicate.
        const std::string name = lower(trim(header[i]));
        int* column = name == "lot"           ? &columns.lot
                      : name == "packets"     ? &columns.packets
                      : name == "seeds"       ? &columns.seeds
                      : name == "seed_type"   ? &columns.seed_type
                      : name == "speed"       ? &columns.speed
                      : name == "gaps"        ? &columns.gaps
                      : name == "sensitivity" ? &columns.sensitivity
                      : name == "packet_id"   ? &columns.packet_id
                                              : nullptr;
        if (!column) {
            const std::string own = trim(header[i]);
            // A column without a name is skipped, and what its cells hold is never read.
            if (own.empty()) continue;
            // Compared in lower case, so a different spelling of a record column's name is refused
            // too. The plan's own columns otherwise keep their case, and "Note" and "note" are two
            // columns.
            if (is_record_column(lower(own)))
                return "the column \"" + shown_text(own) + "\" is one seedhost writes itself";
            for (const auto& [at, seen] : columns.extra)
                if (seen == own)
                    return "the header has the column \"" + shown_text(own) + "\" twice";
            columns.extra.emplace_back(static_cast<int>(i), own);
            continue;
        }
        // Any position from 0 up means that the name was seen before.
        if (*column >= 0) return "the header has the column \"" + name + "\" twice";
        *column = static_cast<int>(i);
    }
    // Checked after the whole header is read, as the columns may come in any order. The first one
    // missing is named.
    for (auto [column, name] :
         {std::pair{columns.lot, "lot"}, std::pair{columns.packets, "packets"},
          std::pair{columns.seeds, "seeds"}})
        if (column < 0) return std::string("the header has no column \"") + name + "\"";
    return "";
}

// One row a batch; empty when it is good.
// The lot's own settings of one row.
std::string read_settings(const std::vector<std::string>& fields, const Columns& columns,
                          LotSettings& settings) {
    // An absent column reads like an empty cell, so both leave the setting to the defaults.
    auto field = [&](int column) { return column >= 0 ? trim(fields[column]) : std::string(); };
    settings.seed_type = field(columns.seed_type);
    settings.gaps = field(columns.gaps);
    settings.sensitivity = field(columns.sensitivity);
    // All three checks run before the loop starts; the first error in this order is the one
    // returned.
    for (auto error : {check_text("seed type", settings.seed_type, limits::seed_type_chars),
                       check_text("gaps", settings.gaps, 2 * limits::setting_chars + 1),
                       check_text("sensitivity", settings.sensitivity, limits::setting_chars)})
        if (!error.empty()) return error;
    // Only the presence of a separator is checked: "3/4" and "3,4" pass, "34" does not. In a
    // comma-separated plan the form with a comma has to be quoted, or it splits into two fields.
    if (!settings.gaps.empty() && settings.gaps.find_first_of(",/") == std::string::npos)
        return "gaps \"" + shown_text(settings.gaps) + "\": write H,V or H/V, as 3/4";
    const std::string speed = field(columns.speed);
    // An empty speed leaves settings.speed at the value it was created with.
    if (!speed.empty()) {
        auto [end, error] =
            std::from_chars(speed.data(), speed.data() + speed.size(), settings.speed);
        if (error != std::errc() || end != speed.data() + speed.size() ||
            settings.speed < limits::min_speed || settings.speed > limits::max_speed)
            return "speed \"" + shown_text(speed) + "\" is not a whole number from " +
                   std::to_string(limits::min_speed) + " to " + std::to_string(limits::max_speed);
    }
    return "";
}

std::string read_row(const std::vector<std::string>& fields, const Columns& columns,
                     std::size_t width, Plan& plan) {
    // Comes first because the column positions index fields without a further check; they are in
    // range only if the row is as wide as the header.
    if (fields.size() != width)
        return std::to_string(fields.size()) + " fields where the header has " +
               std::to_string(width);
    // Filled step by step and added to the plan at the end, so a refused row leaves no half-read
    // batch behind.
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
    if (auto error = read_settings(fields, columns, planned.settings); !error.empty()) return error;
    // Each id is checked with the run's others, before the run.
    if (columns.packet_id >= 0) planned.packet_ids = trim(fields[columns.packet_id]);
    for (const auto& [at, name] : columns.extra) {
        const std::string value = trim(fields[at]);
        if (value.find_first_of("\r\n") == std::string::npos && !is_link_text(value))
            return "column \"" + shown_text(name) + "\" holds a control character";
        planned.extra.emplace_back(name, value);
    }
    // Tested before the batch is added, so a plan with exactly the maximum passes and the next row
    // is refused.
    if (plan.batches.size() == limits::max_batches)
        return "batch " + std::to_string(limits::max_batches + 1) + ": the machine takes at most " +
               std::to_string(limits::max_batches) + " batches in a run";
    plan.batches.push_back(std::move(planned));
    return "";
}

// The lots of the plan, each from its rows one after the other, with one setting each.
std::string group_lots(Plan& plan, const std::vector<std::size_t>& rows) {
    // rows runs parallel to plan.batches: rows[i] is the file row that batch i came from, and is
    // used for messages only.
    for (std::size_t i = 0; i < plan.batches.size(); ++i) {
        const PlannedBatch& batch = plan.batches[i];
        const std::string where = " row " + std::to_string(rows[i]) + ": ";
        // Only the lot before is compared, so rows of one lot join as long as they follow each
        // other.
        if (!plan.lots.empty() && plan.lots.back().lot == batch.lot) {
            PlannedLot& lot = plan.lots.back();
            const LotSettings& first = lot.settings;
            const LotSettings& these = batch.settings;
            // Each row is held against the lot's first row, not the one above. An empty cell is
            // not filled in from that row: a seed type given in the first row and left out in the
            // second is a difference.
            for (auto [name, differs] :
                 {std::pair{"seed type", these.seed_type != first.seed_type},
                  std::pair{"speed", these.speed != first.speed},
                  std::pair{"gaps", these.gaps != first.gaps},
                  std::pair{"sensitivity", these.sensitivity != first.sensitivity}})
                if (differs)
                    return where + "the " + name + " differs from the lot's first row (row " +
                           std::to_string(rows[lot.first_batch]) +
                           "): one lot goes to the machine with one setting";
            ++lot.batches;
            continue;
        }
        // The lot differs from the one just before, so finding it further back means its rows were
        // split: lots A, B, A are refused at the second A.
        for (const PlannedLot& earlier : plan.lots)
            if (earlier.lot == batch.lot)
                return where + "lot \"" + shown_text(batch.lot) +
                       "\" comes again after other lots " + "(first at row " +
                       std::to_string(rows[earlier.first_batch]) + "): keep a lot's rows together";
        // A new lot starts at batch i with one batch; its later rows raise the count.
        plan.lots.push_back({batch.lot, batch.settings, i, 1});
    }
    // front() needs at least one lot, which is why read_plan() turns away a plan without batches
    // before it calls this.
    plan.seed_type = plan.lots.front().settings.seed_type;
    return "";
}

// The separator of a plan: the one of comma, semicolon and tab that makes its header one with
// the columns a plan needs (a comma when none does, for the message).
char find_separator(const std::string& header) {
    // Tried in this order, and the first that gives the needed columns wins. "lot;packets;seeds"
    // is a single field when split at commas, so the semicolon is taken.
    for (char separator : {',', ';', '\t'}) {
        const auto fields = csv::split(header, separator);
        // Fresh for each try: find_columns() would report positions left by an earlier separator
        // as duplicates.
        Columns columns;
        if (fields && fields->size() > 1 && find_columns(*fields, columns).empty())
            return separator;
    }
    return ',';
}

bool all_empty(const std::vector<std::string>& fields) {
    return std::all_of(fields.begin(), fields.end(),
                       [](const std::string& field) { return trim(field).empty(); });
}

}  // namespace

namespace {

// Why the plan holds too many packets, or empty. Each packet of a run has an id of its own,
// checked against the others and the ledger before a seed is counted: the bound keeps that
// check to moments and a few megabytes, and is said before any id is made.
std::string too_many_packets(const Plan& plan) {
    long packets = 0;
    // Adds up the packets over all lots, since the limit is for the plan as a whole.
    for (const PlannedBatch& planned : plan.batches) packets += planned.batch.packets;
    if (packets <= max_plan_packets) return "";
    // Starts with a space because the callers put the file's name or "--batches" in front.
    return " holds " + std::to_string(packets) + " packets: a plan holds at most " +
           std::to_string(max_plan_packets) + " (split it into plans of fewer)";
}

}  // namespace

PlanResult read_plan(std::istream& in, std::string_view name) {
    PlanResult result;
    // Puts the plan's name before the message and empties the plan, so no error returns the rows
    // read so far. The messages passed in therefore start with a space.
    auto fail = [&](std::string message) {
        result.error = std::string(name) + message;
        result.plan = {};
        return result;
    };
    std::string line;
    std::size_t lines = 0;
    Columns columns;
    std::size_t width = 0;
    char separator = ',';
    std::vector<std::size_t> rows;  // each batch's row in the file, for messages
    while (csv::read_record(in, line, lines)) {
        const std::size_t row = lines;
        // Looked for before any parsing, as UTF-16 text would otherwise end in a puzzling message
        // about missing columns.
        if (row == 1 && (line.starts_with("\xFF\xFE") || line.starts_with("\xFE\xFF")))
            return fail(" is saved as UTF-16: save it as CSV UTF-8 (or plain CSV) and try again");
        // Left in place, these three bytes would become part of the first column's name, and "lot"
        // would not be recognised.
        if (row == 1 && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);  // a spreadsheet's BOM
        if (trim(line).empty()) continue;
        // width stays 0 until the header is read, so the separator is chosen once, from the first
        // line that is not blank, or from a later one if that held only empty cells.
        if (width == 0) separator = find_separator(line);
        auto fields = csv::split(line, separator);
        const std::string where = " row " + std::to_string(row) + ": ";
        if (!fields) return fail(where + "a quote is not closed");
        // Stands before the header test, so rows of bare separators are skipped above the header
        // as well as between batches.
        if (all_empty(*fields)) continue;  // a spreadsheet's filler row
        if (width == 0) {
            if (auto error = find_columns(*fields, columns); !error.empty())
                return fail(where + error + " (it needs lot, packets, seeds)");
            width = fields->size();
            // Kept in header order, the same order in which read_row() stores each batch's values.
            for (const auto& [at, own] : columns.extra) result.plan.extra_columns.push_back(own);
            continue;
        }
        if (auto error = read_row(*fields, columns, width, result.plan); !error.empty())
            return fail(where + error);
        // A successful read_row() has added exactly one batch, so this keeps rows in step with the
        // batches. Skipped rows add to neither.
        rows.push_back(row);
    }
    // The order of these checks matters: a file without a header is told apart from one without
    // batches, and group_lots() needs at least one batch.
    if (width == 0) return fail(" is empty: it needs the header lot,packets,seeds");
    if (result.plan.batches.empty()) return fail(" has no batches below its header");
    if (auto error = group_lots(result.plan, rows); !error.empty()) return fail(error);
    if (auto error = too_many_packets(result.plan); !error.empty()) return fail(error);
    return result;
}

PlanResult parse_batches(std::string_view text, std::string_view lot) {
    PlanResult result;
    // The lot of --batches goes into the records as a plan's lot does: held to the same rules.
    if (auto error = check_text("--lot", trim(lot), 64); !error.empty()) {
        result.error = error;
        return result;
    }
    std::size_t from = 0;
    // One turn for each item between commas, and the item without a comma after it ends the loop.
    // "10x50, 5x100" gives a batch of 10 packets of 50 seeds and one of 5 packets of 100.
    for (std::size_t number = 1;; ++number) {
        const std::size_t comma = text.find(',', from);
        const std::string item =
            trim(text.substr(from, comma == std::string_view::npos ? comma : comma - from));
        const std::size_t x = item.find_first_of("xX");
        PlannedBatch planned{trim(lot), {}, {}, {}};
        const std::string where =
            "--batches item " + std::to_string(number) + " \"" + item + "\": ";
        // An empty item, as after a trailing comma, has no x either and is refused here.
        if (x == std::string::npos) {
            result.error = where + "write PACKETSxSEEDS, as in 10x50";
            return result;
        }
        // Both numbers are read before the loop looks at them, and an error in the packets is
        // reported first. Spaces around the x are allowed.
        for (auto error : {read_count("packets", trim(item.substr(0, x)), planned.batch.packets),
                           read_count("seeds", trim(item.substr(x + 1)), planned.batch.seeds)}) {
            if (!error.empty()) {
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
        // The last item: the packet total is checked now that all batches are known.
        if (comma == std::string_view::npos) {
            if (auto error = too_many_packets(result.plan); !error.empty()) {
                result.error = "--batches" + error;
                result.plan = {};
                return result;
            }
            // All items form one lot that starts at batch 0 and has default settings, since
            // --batches has no place to give any.
            result.plan.lots.push_back({planned.lot, {}, 0, result.plan.batches.size()});
            return result;
        }
        from = comma + 1;
    }
}

// Copies one lot into a plan that stands by itself, for counting a plan lot by lot. An index past
// the last lot makes at() throw std::out_of_range.
Plan Plan::lot_plan(std::size_t index) const {
    Plan one;
    const PlannedLot& lot = lots.at(index);
    // The lot's batches lie side by side because group_lots() refuses split lots, so one range
    // covers them: with first_batch 3 and 2 batches, batches 3 and 4 become 0 and 1.
    one.batches.assign(
        batches.begin() + static_cast<std::ptrdiff_t>(lot.first_batch),
        batches.begin() + static_cast<std::ptrdiff_t>(lot.first_batch + lot.batches));
    one.seed_type = lot.settings.seed_type;
    one.extra_columns = extra_columns;
    one.lots = {lot};
    // The copied lot still holds its position in the whole plan, but its batches now start at 0.
    one.lots[0].first_batch = 0;
    return one;
}

}  // namespace host
