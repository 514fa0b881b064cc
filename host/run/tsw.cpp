/*
 * Scales each replicate to the nominal seed count, then derives the mean, spread and thousand-seed
 * weight from the scaled weights. more_replicates runs the same calculation to decide on another
 * round, and tsw_text only formats a result already worked out.
 */
#include "host/run/tsw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace host {

TswResult thousand_seed_weight(const std::vector<Replicate>& replicates,
                               const TswSettings& settings) {
    TswResult result;
    result.replicates = static_cast<int>(replicates.size());
    // Too few replicates return the zeroed result with within_limit false, so more_replicates does
    // not take them for a finished test.
    if (replicates.size() < 2 || settings.seeds <= 0) return result;
    std::vector<double> grams;
    // 4.04 g for 101 seeds becomes 4.04 * 100 / 101 = 4.00 g. A replicate without seeds is left
    // out, hence the second check for two below.
    for (const Replicate& replicate : replicates)
        if (replicate.seeds > 0)
            grams.push_back(replicate.grams * static_cast<double>(settings.seeds) /
                            static_cast<double>(replicate.seeds));
    if (grams.size() < 2) return result;
    const double n = static_cast<double>(grams.size());
    double sum = 0;
    for (double g : grams) sum += g;
    result.mean_g = sum / n;
    double squares = 0;
    for (double g : grams) squares += (g - result.mean_g) * (g - result.mean_g);
    // This is the sample deviation, dividing by n - 1. Scaled weights of 3.9 and 4.1 g give a mean
    // of 4.0, squares of 0.02, an SD of 0.141 and a CV of 3.54 %.
    result.sd_g = std::sqrt(squares / (n - 1));
    result.cv_percent = result.mean_g > 0 ? 100 * result.sd_g / result.mean_g : 0;
    result.tsw_g = result.mean_g * 1000 / static_cast<double>(settings.seeds);
    result.seeds_per_gram =
        result.mean_g > 0 ? static_cast<double>(settings.seeds) / result.mean_g : 0;
    result.within_limit = result.cv_percent <= settings.cv_limit;
    return result;
}

int more_replicates(const std::vector<Replicate>& replicates, const TswSettings& settings) {
    const int counted = static_cast<int>(replicates.size());
    if (counted >= settings.max_replicates) return 0;
    if (thousand_seed_weight(replicates, settings).within_limit) return 0;
    // With rounds of 8 and a most of 16, 8 counted ask for 8 more, but 12 counted ask for only 4.
    return std::min(settings.replicates, settings.max_replicates - counted);
}

std::string tsw_text(const std::string& lot, const std::vector<Replicate>& replicates,
                     const TswResult& result, const TswSettings& settings) {
    std::string text = "lot " + lot + ": thousand-seed weight from " +
                       std::to_string(replicates.size()) + " replicates of " +
                       std::to_string(settings.seeds) + " seeds\n";
    text += "replicate  seeds     grams\n";
    char line[128];
    for (std::size_t i = 0; i < replicates.size(); ++i) {
        std::snprintf(line, sizeof line, "%9zu  %5ld  %8.3f\n", i + 1, replicates[i].seeds,
                      replicates[i].grams);
        text += line;
    }
    std::snprintf(line, sizeof line,
                  "mean %.4f g, SD %.4f g, CV %.2f %% (limit %.1f %%%s)\nTSW %.2f g, %.2f seeds "
                  "per gram\n",
                  result.mean_g, result.sd_g, result.cv_percent, settings.cv_limit,
                  result.within_limit ? "" : ": EXCEEDED", result.tsw_g, result.seeds_per_gram);
    return text + line;
}

}  // namespace host
