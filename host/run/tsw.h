// The thousand-seed weight of a lot from replicates of counted seeds, as seed testing does it:
// each replicate (100 seeds, 8 of them at first) weighed, their mean, standard deviation and
// coefficient of variation; while the CV exceeds its limit more replicates are counted, up to
// a most. The TSW is the mean replicate scaled to a thousand seeds.
#pragma once

#include <string>
#include <vector>

namespace host {

struct TswSettings {
    int replicates = 8;
    long seeds = 100;
    double cv_limit = 4.0;  // percent
    int max_replicates = 16;
};

struct Replicate {
    long seeds = 0;  // as counted
    double grams = 0;
};

struct TswResult {
    int replicates = 0;
    double mean_g = 0;  // of a replicate of `seeds` seeds
    double sd_g = 0;
    double cv_percent = 0;
    double tsw_g = 0;
    double seeds_per_gram = 0;
    bool within_limit = false;
};

// Each replicate's weight is taken to `seeds` seeds by its own count (a replicate the machine
// counted one over weighs for 100 as 100/101 of its weight). At least two replicates.
TswResult thousand_seed_weight(const std::vector<Replicate>& replicates,
                               const TswSettings& settings);

// How many more replicates to count after `replicates`: none while the CV is within its limit
// or the most are counted, else another round as large as the first, within the most.
int more_replicates(const std::vector<Replicate>& replicates, const TswSettings& settings);

// The result as the terminal shows it, the replicates' table first.
std::string tsw_text(const std::string& lot, const std::vector<Replicate>& replicates,
                     const TswResult& result, const TswSettings& settings);

}  // namespace host
