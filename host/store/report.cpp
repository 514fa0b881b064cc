/*
 * Reads a recorded run back from CSV into PacketRecords, and turns records and optional weights
 * into an HTML page with inline SVG or into a few lines of text. html_report summarizes the
 * records into one list of lots and hands that same list to the tables and charts, since a lot's
 * place in it decides its colour. Each chart sets up a Frame, lets nice_scale round the vertical
 * range, has axes draw the surroundings, then places its points through the same Frame. Weights
 * belong to records by index, so both lists must be in the same order.
 */
#include "host/store/report.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>

#include "host/store/csv.h"
#include "host/store/shown_text.h"
#include "host/store/summary.h"

namespace host {

namespace {

// True only if the whole text is one decimal integer that fits a long: "12" passes, while "",
// "12x", " 12" and "+12" do not. After false `value` may have changed all the same, as with "12x",
// so use it only after true.
bool read_long(const std::string& text, long& value) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// Both kinds of quote are replaced too, because the result also goes into quoted attributes. Call
// it once per text: a second pass would replace the ampersands of the first.
std::string escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string number(double value, int decimals = 1) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// One colour per lot, in the order the lots come; picked to stay apart for colour-blind eyes.
const char* const lot_colours[] = {"#0072B2", "#E69F00", "#009E73", "#CC79A7",
                                   "#56B4E9", "#D55E00", "#F0E442", "#000000"};

// The colour comes from the index in `lots`, so pass the same list wherever colours must agree.
// Past eight lots they repeat: the ninth, index 8, has the first colour again. A lot not in the
// list also gets the first.
const char* colour_of(const std::vector<LotSummary>& lots, const std::string& lot) {
    for (std::size_t i = 0; i < lots.size(); ++i)
        if (lots[i].lot == lot) return lot_colours[i % std::size(lot_colours)];
    return lot_colours[0];
}

// The plotting area of a chart and its scales.
struct Frame {
    // In viewBox units, which the page scales as a whole. The plot runs from x 60 to 820 and from
    // y 20 to 260; the margins hold tick texts and labels.
    static constexpr double width = 860, height = 300, left = 60, right = 40, top = 20, bottom = 40;
    double x_min, x_max, y_min, y_max;
    double y_step = 1;
    int y_decimals = 0;  // of the ticks: a scale in steps below 1 shows them
    // With a range of 0.5 to 10.5, packet 3 lands at 60 + 2.5 / 10 * 760 = 250. An empty range
    // counts as 1 wide, so nothing is divided by zero.
    double x(double value) const {
        const double span = x_max > x_min ? x_max - x_min : 1;
        return left + (value - x_min) / span * (width - left - right);
    }
    // SVG counts y downwards, so the scaled value is taken off the bottom edge: on a scale of 0 to
    // 40, the value 10 lies at 260 - 10 / 40 * 240 = 200.
    double y(double value) const {
        const double span = y_max > y_min ? y_max - y_min : 1;
        return height - bottom - (value - y_min) / span * (height - top - bottom);
    }
};

// A vertical scale from `low` to `high` in about four round steps (1, 2 or 5 times a power of
// ten), so that the ticks read as a person would mark them.
// Counts step by 1 at least; weights go as fine as `least_step`.
void nice_scale(Frame& f, double low, double high, double least_step = 1) {
    // The lower limit also keeps log10 away from zero when `low` equals `high`.
    const double rough = std::max(least_step, (high - low) / 4);
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = power;
    // `power` is the power of ten at or below `rough`, so the factor 10 is enough at the latest.
    // From 0 to 37, `rough` is 9.25 and `power` 1: 1, 2 and 5 fall short, 10 fits, and the ticks
    // go from 0 to 40 by tens.
    for (double factor : {1.0, 2.0, 5.0, 10.0})
        if (power * factor >= rough) {
            step = power * factor;
            break;
        }
    f.y_step = step;
    // Enough decimals to tell neighbouring ticks apart: a step of 0.05 gives 1.30, rounded up to
    // 2. The tiny subtraction keeps 0.01 at 2 decimals should its logarithm come out a hair beyond
    // 2.
    f.y_decimals = step < 1 ? static_cast<int>(std::ceil(-std::log10(step) - 1e-9)) : 0;
    f.y_min = std::floor(low / step) * step;
    // Both ends move outwards to whole steps, at least one step apart, so that a flat range still
    // gets some height.
    f.y_max = std::max(f.y_min + step, std::ceil(high / step) * step);
}

std::string svg_open(const Frame& f, std::string_view label) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + number(f.width, 0) + " " +
           number(f.height, 0) + "\" role=\"img\" aria-label=\"" + escape(label) + "\">\n";
}

// Needs a Frame that nice_scale has been run on, as the grid lines and their texts follow its step
// and decimals. The x ticks are given in the units of the x range, not in drawing units.
std::string axes(const Frame& f, std::string_view x_label, std::string_view y_label,
                 const std::vector<std::pair<double, std::string>>& x_ticks) {
    std::string svg;
    const double x0 = f.left, x1 = f.width - f.right, y0 = f.height - f.bottom, y1 = f.top;
    svg += "<line class=\"axis\" x1=\"" + number(x0) + "\" y1=\"" + number(y0) + "\" x2=\"" +
           number(x1) + "\" y2=\"" + number(y0) + "\"/>\n";
    svg += "<line class=\"axis\" x1=\"" + number(x0) + "\" y1=\"" + number(y0) + "\" x2=\"" +
           number(x0) + "\" y2=\"" + number(y1) + "\"/>\n";
    // Adding the step repeatedly gathers rounding error when it is a fraction such as 0.1. The
    // extra half step still lets the top tick through and is too short to admit another.
    for (double value = f.y_min; value <= f.y_max + f.y_step / 2; value += f.y_step) {
        svg += "<line class=\"grid\" x1=\"" + number(x0) + "\" x2=\"" + number(x1) + "\" y1=\"" +
               number(f.y(value)) + "\" y2=\"" + number(f.y(value)) + "\"/>";
        svg += "<text class=\"tick\" x=\"" + number(x0 - 6) + "\" y=\"" + number(f.y(value) + 4) +
               "\" text-anchor=\"end\">" + number(value, f.y_decimals) + "</text>\n";
    }
    for (const auto& [at, text] : x_ticks)
        svg += "<text class=\"tick\" x=\"" + number(f.x(at)) + "\" y=\"" + number(y0 + 16) +
               "\" text-anchor=\"middle\">" + escape(text) + "</text>\n";
    svg += "<text class=\"label\" x=\"" + number((x0 + x1) / 2) + "\" y=\"" + number(f.height - 4) +
           "\" text-anchor=\"middle\">" + escape(x_label) + "</text>\n";
    svg += "<text class=\"label\" x=\"14\" y=\"" + number((y0 + y1) / 2) +
           "\" text-anchor=\"middle\" transform=\"rotate(-90 14 " + number((y0 + y1) / 2) + ")\">" +
           escape(y_label) + "</text>\n";
    return svg;
}

std::vector<std::pair<double, std::string>> count_ticks(double first, double last) {
    std::vector<std::pair<double, std::string>> ticks;
    // At most nine ticks: for 1 to 100, 99 / 8 = 12.375 is rounded up to 13, giving 1, 14, 27 and
    // so on to 92. A single packet would make the step 0 and the loop endless, hence the minimum
    // of 1.
    const double step = std::max(1.0, std::ceil((last - first) / 8));
    for (double at = first; at <= last; at += step) ticks.emplace_back(at, number(at, 0));
    return ticks;
}

// Seeds in every packet, in the order recorded, against the target of its batch.
std::string seeds_chart(const std::vector<PacketRecord>& records,
                        const std::vector<LotSummary>& lots) {
    // Starting from a real count keeps 0 from stretching the scale. It needs at least one record,
    // as front() of an empty list is undefined.
    long low = records.front().seeds, high = low;
    for (const PacketRecord& r : records) {
        low = std::min({low, r.seeds, r.target});
        high = std::max({high, r.seeds, r.target});
    }
    // Keeps points off the edges. Counts from 48 to 52 get a margin of 1, and nice_scale turns 47
    // to 53 into 46 to 54 in steps of 2.
    const double margin = std::max(1.0, (high - low) * 0.1);
    // Packet n has a slot from n - 0.5 to n + 0.5, so the outer points keep half a slot from the
    // borders. The y range given here is replaced by nice_scale.
    Frame f{0.5, records.size() + 0.5, 0, 1};
    nice_scale(f, std::max(0.0, low - margin), high + margin);
    std::string svg = svg_open(f, "seeds per packet against the target");
    svg += axes(f, "packet, in the order filled", "seeds",
                count_ticks(1, static_cast<double>(records.size())));
    std::string target = "<polyline class=\"target\" points=\"";
    // Two points per packet, at both ends of its slot, draw its target as a flat stretch. Where
    // the next packet has another target, the line jumps vertically at the border they share.
    for (std::size_t i = 0; i < records.size(); ++i) {
        const double at = static_cast<double>(i + 1);
        target += number(f.x(at - 0.5)) + "," + number(f.y(records[i].target)) + " " +
                  number(f.x(at + 0.5)) + "," + number(f.y(records[i].target)) + " ";
    }
    svg += target + "\"/>\n";
    for (std::size_t i = 0; i < records.size(); ++i) {
        const PacketRecord& r = records[i];
        const bool full = r.event == "full";
        svg += "<circle cx=\"" + number(f.x(static_cast<double>(i + 1))) + "\" cy=\"" +
               number(f.y(r.seeds)) + "\" r=\"4\" fill=\"" +
               (full ? colour_of(lots, r.lot) : "none") + "\" stroke=\"" + colour_of(lots, r.lot) +
               "\"><title>" +
               escape(r.lot + " batch " + std::to_string(r.batch) + " packet " +
                      std::to_string(r.packet) + ": " + std::to_string(r.seeds) + " of " +
                      std::to_string(r.target) + " (" + r.event + ")") +
               "</title></circle>\n";
    }
    return svg + "</svg>\n";
}

std::string clock_text(WallClock::time_point time) {
    const std::string iso = iso_time(time);
    // The date takes ten characters and the separator one, so the time starts at index 11.
    return iso.substr(11, 8);  // hh:mm:ss of the local time
}

// Packets recorded so far against the time of day.
std::string time_chart(const std::vector<PacketRecord>& records,
                       const std::vector<LotSummary>& lots) {
    // Seconds since the first record, with fractions. Records have to be in time order, because
    // the span below reaches from the first to the last and others could fall outside the plot.
    auto seconds = [&](const PacketRecord& r) {
        return std::chrono::duration<double>(r.time - records.front().time).count();
    };
    // A single packet, or several within one second, would leave the time axis with hardly any
    // width.
    const double span = std::max(1.0, seconds(records.back()));
    Frame f{0, span, 0, 1};
    nice_scale(f, 0, static_cast<double>(records.size()));
    std::vector<std::pair<double, std::string>> ticks;
    // Ticks at the quarters of the span, their texts made with the offset cut to whole seconds:
    // over 10 s the second tick lies at 2.5 s and its text is the start plus 2 s.
    for (int i = 0; i <= 4; ++i) {
        const double at = span * i / 4;
        ticks.emplace_back(
            at, clock_text(records.front().time + std::chrono::seconds(static_cast<long>(at))));
    }
    std::string svg = svg_open(f, "packets over time");
    svg += axes(f, "time of day", "packets", ticks);
    // Starts at zero packets at the time of the first record, so the line rises to 1 there; record
    // i then adds the point i + 1.
    std::string line =
        "<polyline class=\"progress\" points=\"" + number(f.x(0)) + "," + number(f.y(0)) + " ";
    for (std::size_t i = 0; i < records.size(); ++i)
        line += number(f.x(seconds(records[i]))) + "," + number(f.y(i + 1.0)) + " ";
    svg += line + "\"/>\n";
    for (std::size_t i = 0; i < records.size(); ++i)
        svg += "<circle cx=\"" + number(f.x(seconds(records[i]))) + "\" cy=\"" +
               number(f.y(i + 1.0)) + "\" r=\"3\" fill=\"" + colour_of(lots, records[i].lot) +
               "\"><title>" + escape(iso_time(records[i].time) + " " + records[i].lot) +
               "</title></circle>\n";
    return svg + "</svg>\n";
}

std::string lot_table(const std::vector<LotSummary>& lots) {
    std::string html =
        "<table><tr><th>lot</th><th>packets</th><th>seeds</th><th>target</th>"
        "<th>seeds per packet</th><th>off target</th><th>packets per hour</th>"
        "<th>cut short</th></tr>\n";
    // A sum row tells something new only with more than one lot. It is added to a copy, because
    // `lots` itself decides the colours.
    std::vector<LotSummary> rows = lots;
    if (lots.size() > 1) rows.push_back(all_lots(lots));
    for (const LotSummary& s : rows) {
        // The sum row is known by its address as the last element, not by its name, so the loop
        // has to go by reference.
        const bool total = &s == &rows.back() && lots.size() > 1;
        html += std::string(total ? "<tr class=\"all\"><td>" : "<tr><td>") +
                (total ? ""
                       : "<span class=\"key\" style=\"background:" +
                             std::string(colour_of(lots, s.lot)) + "\"></span>") +
                escape(s.lot) + "</td><td>" + std::to_string(s.packets) + "</td><td>" +
                std::to_string(s.seeds) + "</td><td>" + std::to_string(s.target_seeds) +
                "</td><td>" + std::to_string(s.fewest) + "–" + std::to_string(s.most) +
                "</td><td>" + std::to_string(s.off_target) + "</td><td>" +
                (s.packets_per_hour ? number(*s.packets_per_hour, 0) : "–") + "</td><td>" +
                std::to_string(s.cut_short) + "</td></tr>\n";
    }
    return html + "</table>\n";
}

// Per lot, what its weighed packets came to.
struct LotWeighed {
    std::string lot;
    int packets = 0;
    long seeds = 0;
    double grams = 0;
    // Not owned: it points into ReportWeights::lots, which must outlive the row and stay
    // unchanged.
    const LotWeight* tsw = nullptr;  // the lot id's thousand-seed weight, if it has one
};

std::vector<LotWeighed> weighed_lots(const std::vector<PacketRecord>& records,
                                     const std::vector<LotSummary>& lots,
                                     const ReportWeights& weights) {
    std::vector<LotWeighed> weighed;
    for (const LotSummary& lot : lots) {
        LotWeighed row{lot.lot};
        // Index i is the same packet in both lists; if `grams` is shorter, the later packets count
        // as not weighed. Only seeds of weighed packets are added, so that grams and seeds fit
        // together for the mean.
        for (std::size_t i = 0; i < records.size() && i < weights.grams.size(); ++i)
            if (records[i].lot == lot.lot && weights.grams[i]) {
                ++row.packets;
                row.seeds += records[i].seeds;
                row.grams += *weights.grams[i];
            }
        // There is no break, so of several entries for one lot the last one counts.
        for (const LotWeight& tsw : weights.lots)
            if (tsw.lot == lot.lot) row.tsw = &tsw;
        // A thousand-seed weight alone is enough for a row, with zero packets; a lot with neither
        // gets none.
        if (row.packets > 0 || row.tsw) weighed.push_back(row);
    }
    return weighed;
}

// Milligrams a seed of the weighed packets weighs on average; none without seeds.
std::optional<double> mg_per_seed(const LotWeighed& lot) {
    if (lot.seeds <= 0) return std::nullopt;
    // For example, 1.25 g over 50 seeds is 25 mg per seed.
    return lot.grams * 1000 / static_cast<double>(lot.seeds);
}

std::string weight_table(const std::vector<LotWeighed>& weighed,
                         const std::vector<LotSummary>& lots) {
    std::string html =
        "<table><tr><th>lot</th><th>packets weighed</th><th>seeds in them</th><th>grams</th>"
        "<th>mg per seed</th><th>TSW g</th><th>seeds per gram</th><th>CV %</th></tr>\n";
    for (const LotWeighed& row : weighed) {
        // Either half of a row can be lacking: the mean when no seeds were weighed, the last three
        // columns when the lot has no thousand-seed weight. A dash then keeps it from being read
        // as zero.
        const auto per_seed = mg_per_seed(row);
        html += "<tr><td><span class=\"key\" style=\"background:" +
                std::string(colour_of(lots, row.lot)) + "\"></span>" + escape(row.lot) +
                "</td><td>" + std::to_string(row.packets) + "</td><td>" +
                std::to_string(row.seeds) + "</td><td>" + number(row.grams, 3) + "</td><td>" +
                (per_seed ? number(*per_seed, 3) : "–") + "</td><td>" +
                (row.tsw ? number(row.tsw->tsw_g, 2) : "–") + "</td><td>" +
                (row.tsw ? number(row.tsw->seeds_per_gram, 1) : "–") + "</td><td>" +
                (row.tsw ? number(row.tsw->cv_percent, 2) : "–") + "</td></tr>\n";
    }
    return html + "</table>\n";
}

// Each weighed packet's grams, at its place in the order filled (as in the seeds chart).
std::string weight_chart(const std::vector<PacketRecord>& records,
                         const std::vector<std::optional<double>>& grams,
                         const std::vector<LotSummary>& lots) {
    double low = 0, high = 0;
    bool any = false;
    // The first weight found replaces both zeros; without `any`, `low` would stay at 0 and squeeze
    // the points together at the top.
    for (const auto& weight : grams)
        if (weight) {
            low = any ? std::min(low, *weight) : *weight;
            high = any ? std::max(high, *weight) : *weight;
            any = true;
        }
    const double margin = std::max(0.001, (high - low) * 0.1);
    Frame f{0.5, records.size() + 0.5, 0, 1};
    // Whole steps would be too coarse for grams. Weights from 1.20 to 1.28 get a margin of 0.008,
    // so the rough step is 0.024, which becomes 0.05: the scale runs from 1.15 to 1.30 with two
    // decimals.
    nice_scale(f, std::max(0.0, low - margin), high + margin, 0.001);
    std::string svg = svg_open(f, "grams per packet");
    svg += axes(f, "packet, in the order filled", "grams",
                count_ticks(1, static_cast<double>(records.size())));
    for (std::size_t i = 0; i < records.size() && i < grams.size(); ++i) {
        if (!grams[i]) continue;
        const PacketRecord& r = records[i];
        const std::string per_seed =
            r.seeds > 0
                ? ", " + number(*grams[i] * 1000 / static_cast<double>(r.seeds), 3) + " mg per seed"
                : "";
        svg += "<circle cx=\"" + number(f.x(static_cast<double>(i + 1))) + "\" cy=\"" +
               number(f.y(*grams[i])) + "\" r=\"4\" fill=\"" + colour_of(lots, r.lot) +
               "\"><title>" +
               escape(r.lot + " batch " + std::to_string(r.batch) + " packet " +
                      std::to_string(r.packet) + ": " + number(*grams[i], 3) + " g, " +
                      std::to_string(r.seeds) + " seeds" + per_seed) +
               "</title></circle>\n";
    }
    return svg + "</svg>\n";
}

// The class names must match those written by axes, the charts and the tables. The two polylines
// need fill:none, since SVG fills shapes in black by default.
const char* const page_style = R"(<style>
body{font-family:system-ui,sans-serif;margin:2em auto;max-width:920px;color:#222}
h1{font-size:1.4em}h2{font-size:1.1em;margin-top:2em}
table{border-collapse:collapse}td,th{padding:.3em .8em;border-bottom:1px solid #ddd;text-align:right}
td:first-child,th:first-child{text-align:left;white-space:nowrap}
.key{display:inline-block;width:.8em;height:.8em;margin-right:.4em;border-radius:50%}
svg{width:100%;height:auto}.axis{stroke:#444}.grid{stroke:#e4e4e4}
.tick,.label{font-size:12px;fill:#444}.target{fill:none;stroke:#888;stroke-dasharray:4 3}
.progress{fill:none;stroke:#888}.note{color:#666;font-size:.9em}
tr.all td{font-weight:bold;border-top:2px solid #888}
</style>
)";

}  // namespace

// The first record that is not blank is the header, the others become packets in file order.
// Damage in the last row costs that row and gives a warning; damage anywhere earlier fails the
// whole read.
RunFile read_run_csv(std::istream& in, std::string_view name) {
    RunFile file;
    // Drops the records read so far, so an error never comes with part of a run. Row 0 stands for
    // the file as a whole and is left out of the message.
    auto fail = [&](std::size_t row, const std::string& why) {
        file.records.clear();
        file.error = std::string(name) + (row ? " row " + std::to_string(row) : "") + ": " + why;
        return file;
    };
    std::string line;
    std::size_t lines = 0;
    std::map<std::string, std::size_t> column;
    std::vector<std::string> header;
    while (csv::read_record(in, line, lines)) {
        const std::size_t row = lines;
        // Looks whether any byte follows this record, which decides between a warning and an error
        // below.
        const bool last = in.peek() == std::char_traits<char>::eof();
        if (line.empty()) continue;
        auto fields = csv::split(line);
        // A row cut off by a crash or a full disk can only be the last: it is left out.
        auto damaged = [&](const std::string& why) {
            file.warnings.push_back(std::string(name) + " row " + std::to_string(row) + ": " + why +
                                    ": the damaged last row is left out");
        };
        if (!fields) {
            if (last && !column.empty()) {
                damaged("a quote is not closed");
                break;
            }
            return fail(row, "a quote is not closed");
        }
        if (column.empty()) {
            // Maps each name to its index, so the columns may stand in any order; of two with the
            // same name the later one counts. A filled map also marks that the header has been
            // read.
            for (std::size_t i = 0; i < fields->size(); ++i) column[(*fields)[i]] = i;
            for (const std::string& wanted : record_columns)
                // Records from before packets had ids have no packet_id.
                if (!column.count(wanted) && wanted != "packet_id")
                    return fail(row, "the header has no column \"" + wanted.substr(0, 60) +
                                         "\" (is this a file written by seedhost run --out?)");
            header = *fields;
            continue;
        }
        // A row shorter than the header gives empty text for what it lacks, which the time and
        // number checks then refuse. Ask only for columns the header has: column[key] would add an
        // unknown name with index 0 and so read the first field. `none` is static because a
        // reference to it is returned.
        auto field = [&](const char* key) -> const std::string& {
            static const std::string none;
            const std::size_t at = column[key];
            return at < fields->size() ? (*fields)[at] : none;
        };
        PacketRecord r;
        const auto time = parse_iso_time(field("time"));
        long batch = 0, packet = 0;
        std::string why;
        if (!time)
            why = "time \"" + field("time").substr(0, 60) + "\" is not an ISO 8601 time";
        else if (!read_long(field("batch"), batch) || !read_long(field("packet"), packet) ||
                 !read_long(field("seeds"), r.seeds) || !read_long(field("target"), r.target))
            why = "batch, packet, seeds and target must be whole numbers";
        if (!why.empty()) {
            if (last) {
                damaged(why);
                break;
            }
            return fail(row, why);
        }
        r.time = *time;
        r.lot = read_csv_text(field("lot"));
        r.batch = static_cast<int>(batch);
        r.packet = static_cast<int>(packet);
        r.event = field("event");
        // Asked first because this column may be missing, and field() would then give the first
        // one.
        if (column.count("packet_id")) r.packet_id = read_csv_text(field("packet_id"));
        // Columns beyond the known ones are kept with their header names, in file order, instead
        // of being lost.
        for (std::size_t i = 0; i < header.size() && i < fields->size(); ++i)
            if (std::find(record_columns.begin(), record_columns.end(), header[i]) ==
                record_columns.end())
                r.extra.emplace_back(header[i], read_csv_text((*fields)[i]));
        file.records.push_back(std::move(r));
    }
    // No header was met, so the input had nothing but blank lines, if that.
    if (column.empty()) return fail(0, "the file is empty");
    return file;
}

std::string html_report(const std::vector<PacketRecord>& records, std::string_view title,
                        const std::vector<std::string>& lots_not_run,
                        const ReportWeights& weights) {
    auto lots = summarize(records, lots_not_run);
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>" +
        escape(title) + "</title>\n" + page_style + "</head><body>\n";
    html += "<h1>" + escape(title) + "</h1>\n";
    // Has to come before the charts and the front() and back() calls below, which need at least
    // one record.
    if (records.empty()) return html + "<p>No packets were recorded.</p>\n</body></html>\n";
    html += "<p class=\"note\">" + std::to_string(records.size()) + " packets from " +
            escape(iso_time(records.front().time)) + " to " +
            escape(iso_time(records.back().time)) + ".</p>\n";
    html += "<h2>Lots</h2>\n" + lot_table(lots);
    html += "<h2>Seeds per packet against the target</h2>\n" + seeds_chart(records, lots);
    html +=
        "<p class=\"note\">Dashed: the target of each packet's batch. Hollow: a packet cut "
        "short (dump, reset, recycle or stop).</p>\n";
    html += "<h2>Packets over time</h2>\n" + time_chart(records, lots);
    if (!weights.empty()) {
        html += "<h2>Weights</h2>\n" + weight_table(weighed_lots(records, lots, weights), lots);
        // There may be thousand-seed weights but no weighed packet; the chart would then have no
        // points.
        const bool any_packet = std::any_of(weights.grams.begin(), weights.grams.end(),
                                            [](const auto& grams) { return grams.has_value(); });
        if (any_packet)
            html += "<h2>Grams per packet</h2>\n" + weight_chart(records, weights.grams, lots) +
                    "<p class=\"note\">Each packet weighed on the balance, in the order "
                    "filled; a packet not weighed has no point.</p>\n";
    }
    return html + "</body></html>\n";
}

// A list of grams in which no packet has a weight counts as empty too, whatever its length.
bool ReportWeights::empty() const {
    return lots.empty() &&
           std::none_of(grams.begin(), grams.end(), [](const auto& g) { return g.has_value(); });
}

std::string weight_summary_text(const std::vector<PacketRecord>& records,
                                const ReportWeights& weights) {
    if (weights.empty()) return "";
    std::string text;
    // One line per lot, such as "lot A: 2 packets weighed, 1.250 g, 25.000 mg per seed", followed
    // by the thousand-seed weight if there is one.
    for (const LotWeighed& row : weighed_lots(records, summarize(records), weights)) {
        // A lot id is the ledger's: its control characters never reach the terminal raw.
        text += "lot " + shown_text(row.lot, 64) + ":";
        if (row.packets > 0) {
            text += " " + std::to_string(row.packets) +
                    (row.packets == 1 ? " packet weighed, " : " packets weighed, ") +
                    number(row.grams, 3) + " g";
            if (const auto per_seed = mg_per_seed(row))
                text += ", " + number(*per_seed, 3) + " mg per seed";
        }
        // The semicolon only parts this from the packets before it; without any, the text follows
        // the colon directly.
        if (row.tsw)
            text += std::string(row.packets > 0 ? ";" : "") + " TSW " + number(row.tsw->tsw_g, 2) +
                    " g, " + number(row.tsw->seeds_per_gram, 1) + " seeds per gram (" +
                    std::to_string(row.tsw->replicates) + " replicates, CV " +
                    number(row.tsw->cv_percent, 2) + " %)";
        text += "\n";
    }
    return text;
}

}  // namespace host
