/*
 * Counts packet records into one row of figures per lot and prints the rows as a fixed-width
 * table. summarize groups the records by lot name in one pass, all_lots folds finished rows into a
 * total, and summary_text prints both through row. Full packets alone feed the seed counts, the
 * target figures and the rate; the others are kept in counts of their own. A row with zero packets
 * has no meaningful fewest, most or full-packet times, and all_lots tests for that before it reads
 * them.
 */
#include "host/store/summary.h"

#include <algorithm>
#include <cstdio>

#include "host/store/shown_text.h"

namespace host {

namespace {

constexpr std::size_t lot_columns = 14;

// The rate counts the gaps between packets, one fewer than the packets: 11 packets over 60 seconds
// are 10 gaps, so 600 an hour. Packets that all share one time give no rate, which also avoids a
// division by zero.
std::optional<double> per_hour(int packets, WallClock::time_point first,
                               WallClock::time_point last) {
    const double seconds = std::chrono::duration<double>(last - first).count();
    if (packets < 2 || seconds <= 0) return std::nullopt;
    return (packets - 1) * 3600.0 / seconds;
}

std::string row(const std::string& lot, const LotSummary& s) {
    char rate[16] = "-";
    if (s.packets_per_hour) std::snprintf(rate, sizeof rate, "%.0f", *s.packets_per_hour);
    char range[32];
    std::snprintf(range, sizeof range, "%ld-%ld", s.fewest, s.most);
    // 77 columns, each number right under the right end of its heading; the lot in 14 columns,
    // cut at a character with the tables' "~".
    std::string name = cut_to_columns(lot, lot_columns);
    // Padded by hand because a printf width counts bytes, which would shift the row for a name
    // with accents or wide characters. The min keeps the unsigned subtraction from wrapping.
    name.append(lot_columns - std::min(lot_columns, text_columns(name)), ' ');
    char numbers[120];
    std::snprintf(numbers, sizeof numbers, " %7d %8ld %8ld %12s %10d %6s %5d\n", s.packets, s.seeds,
                  s.target_seeds, range, s.off_target, rate, s.cut_short);
    return name + numbers;
}

}  // namespace

std::vector<LotSummary> summarize(const std::vector<PacketRecord>& records,
                                  const std::vector<std::string>& lots_not_run) {
    std::vector<LotSummary> lots;
    // Per lot, the times of its first and last full packet.
    std::vector<std::optional<std::pair<WallClock::time_point, WallClock::time_point>>> spans;
    for (const PacketRecord& r : records) {
        auto at = std::find_if(lots.begin(), lots.end(),
                               [&](const LotSummary& s) { return s.lot == r.lot; });
        if (at == lots.end()) {
            lots.push_back({});
            lots.back().lot = r.lot;
            // A default time is the clock's epoch, and the min below would keep it, so the first
            // record's own time goes in here.
            lots.back().first = r.time;
            // `spans` must grow together with `lots`, as a lot's index is also the index of its
            // span.
            spans.emplace_back();
            // push_back may have moved the elements, so the iterator is taken anew.
            at = lots.end() - 1;
        }
        LotSummary& s = *at;
        auto& span = spans[static_cast<std::size_t>(at - lots.begin())];
        s.first = std::min(s.first, r.time);
        s.last = std::max(s.last, r.time);
        // Any event other than "full" counts as cut short. Its time has already widened the lot's
        // first and last, but it must not reach the span that the rate is taken from.
        if (r.event != "full") {
            ++s.cut_short;
            s.seeds_cut_short += r.seeds;
            continue;
        }
        // `packets` is still 0 at the lot's first full packet, which then sets fewest and most
        // outright instead of being compared with the initial 0. The increment therefore has to
        // come after both lines.
        s.fewest = s.packets ? std::min(s.fewest, r.seeds) : r.seeds;
        s.most = s.packets ? std::max(s.most, r.seeds) : r.seeds;
        ++s.packets;
        s.seeds += r.seeds;
        s.target_seeds += r.target;
        if (r.seeds != r.target) ++s.off_target;
        if (!span) span.emplace(r.time, r.time);
        span->first = std::min(span->first, r.time);
        span->second = std::max(span->second, r.time);
    }
    // A lot with nothing but cut-short packets has no span and keeps its empty rate.
    for (std::size_t i = 0; i < lots.size(); ++i)
        if (spans[i]) {
            lots[i].first_full = spans[i]->first;
            lots[i].last_full = spans[i]->second;
            lots[i].packets_per_hour = per_hour(lots[i].packets, spans[i]->first, spans[i]->second);
        }
    for (const std::string& lot : lots_not_run) {
        LotSummary never;
        never.lot = lot;
        lots.push_back(never);
    }
    return lots;
}

LotSummary all_lots(const std::vector<LotSummary>& lots) {
    LotSummary all;
    all.lot = "all lots";
    bool any = false;
    bool any_full = false;
    for (const LotSummary& s : lots) {
        if (s.packets) {
            // Relies on all.packets being 0 until a row with full packets has been added, so the
            // sums come after this step.
            all.fewest = all.packets ? std::min(all.fewest, s.fewest) : s.fewest;
            all.most = std::max(all.most, s.most);
        }
        all.packets += s.packets;
        all.seeds += s.seeds;
        all.target_seeds += s.target_seeds;
        all.off_target += s.off_target;
        all.cut_short += s.cut_short;
        all.seeds_cut_short += s.seeds_cut_short;
        if (!s.packets && !s.cut_short) continue;  // a lot that never ran has no times
        all.first = any ? std::min(all.first, s.first) : s.first;
        all.last = any ? std::max(all.last, s.last) : s.last;
        any = true;
        if (!s.packets) continue;
        // The rate, as a lot's, counts from the first full packet to the last.
        all.first_full = any_full ? std::min(all.first_full, s.first_full) : s.first_full;
        all.last_full = any_full ? std::max(all.last_full, s.last_full) : s.last_full;
        any_full = true;
    }
    // Taken over the whole run, not averaged over the lots, so pauses between lots count. Two lots
    // of 6 packets, at 0 to 50 and 60 to 110 seconds, give 11 gaps in 110 seconds, or 360 an hour.
    all.packets_per_hour = per_hour(all.packets, all.first_full, all.last_full);
    return all;
}

std::string summary_text(const std::vector<LotSummary>& lots) {
    std::string text =
        "lot            packets    seeds   target seeds/packet off target pkts/h   cut\n";
    for (const LotSummary& s : lots) text += row(s.lot.empty() ? "(no lot)" : s.lot, s);
    if (lots.size() > 1) text += row("all lots", all_lots(lots));
    return text;
}

}  // namespace host
