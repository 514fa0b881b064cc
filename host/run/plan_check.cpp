/*
 * Turns the plan text into JSON, with an error beside each row. The text goes through read_plan
 * once as a whole, which fills the caller's result, and then once more per row, with the header
 * put above that row alone. An error of the whole file that names a row is moved onto that row if
 * the row has none of its own. Totals per lot are added only when the whole file reads without
 * error.
 */
#include "host/run/plan_check.h"

#include <sstream>

#include "host/store/csv.h"

namespace host {

namespace {

// The lines of the file, their line breaks taken off.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in{std::string(text)};
    while (std::getline(in, line)) {
        // getline cuts at the line feed only, so a CRLF file would leave a carriage return in the
        // last field.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// "plan.csv row 2: why" -> "why"; the row it names in `row`.
std::string without_place(const std::string& error, std::string_view name, int& row) {
    // With the name plan.csv, "plan.csv row 12: why" sets row to 12 and returns "why". Other
    // errors come back unchanged with row 0, which matches no line, since the rows below start at
    // 2.
    const std::string prefix = std::string(name) + " row ";
    row = 0;
    if (!error.starts_with(prefix)) return error;
    std::size_t at = prefix.size();
    while (at < error.size() && std::isdigit(static_cast<unsigned char>(error[at])))
        row = row * 10 + (error[at++] - '0');
    if (error.compare(at, 2, ": ") == 0) at += 2;
    return error.substr(at);
}

// The separator the plan's reader takes for this header: the one that splits it into columns
// that name a lot.
char separator_of(const std::string& header) {
    // "lot;packets;seeds" stays one field under the comma, so the semicolon is taken.
    for (char separator : {',', ';', '\t'}) {
        const auto fields = csv::split(header, separator);
        if (fields && fields->size() > 1) return separator;
    }
    return ',';
}

}  // namespace

nlohmann::json check_plan(std::string_view text, std::string_view name, PlanResult& result) {
    {
        std::istringstream in{std::string(text)};
        result = read_plan(in, name);
    }
    nlohmann::json out = {{"rows", nlohmann::json::array()}, {"lots", nlohmann::json::array()}};
    const std::vector<std::string> lines = lines_of(text);
    std::size_t header = 0;
    while (header < lines.size() && lines[header].find_first_not_of(" \t,") == std::string::npos)
        ++header;
    const char separator = header < lines.size() ? separator_of(lines[header]) : ',';
    int whole_row = 0;
    const std::string whole_error = without_place(result.error, name, whole_row);
    for (std::size_t i = header + 1; i < lines.size(); ++i) {
        if (lines[i].find_first_not_of(" \t") == std::string::npos) continue;
        // Blank lines still advance i, so the number stays that of the line in the file: lines[1]
        // is row 2.
        const int row = static_cast<int>(i) + 1;
        std::istringstream one(lines[header] + "\n" + lines[i] + "\n");
        int ignored = 0;
        std::string error = without_place(read_plan(one, name).error, name, ignored);
        // The row's own error wins; the whole file's is used only where the row passes alone.
        if (error.empty() && row == whole_row) error = whole_error;
        auto fields = csv::split(lines[i], separator);
        out["rows"].push_back({{"row", row},
                               {"fields", fields ? *fields : std::vector<std::string>{lines[i]}},
                               {"error", error}});
    }
    out["header"] =
        header < lines.size()
            ? csv::split(lines[header]).value_or(std::vector<std::string>{lines[header]})
            : std::vector<std::string>{};
    out["error"] = result.error;
    out["seed_type"] = result.plan.seed_type;
    if (result.error.empty())
        for (const PlannedLot& lot : result.plan.lots) {
            // Batches 10x50 and 5x100 of one lot give 15 packets and 500 + 500 = 1000 seeds.
            long packets = 0, seeds = 0;
            for (std::size_t i = 0; i < lot.batches; ++i) {
                const Batch& batch = result.plan.batches[lot.first_batch + i].batch;
                packets += batch.packets;
                seeds += batch.packets * batch.seeds;
            }
            out["lots"].push_back({{"lot", lot.lot},
                                   {"batches", lot.batches},
                                   {"packets", packets},
                                   {"seeds", seeds}});
        }
    return out;
}

}  // namespace host
