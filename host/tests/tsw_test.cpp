// The thousand-seed weight from replicates, against values worked out by hand, and when more
// replicates are counted.
#include "host/run/tsw.h"

#include <gtest/gtest.h>

#include <cmath>

namespace host {
namespace {

TEST(ThousandSeedWeight, MeanSampleSdCvAndTswOfTheReplicates) {
    // 4.0, 4.2, 3.8, 4.0 g: mean 4.0, squares 0 + 0.04 + 0.04 + 0 over n - 1 = 3.
    const TswResult r = thousand_seed_weight({{100, 4.0}, {100, 4.2}, {100, 3.8}, {100, 4.0}}, {});
    EXPECT_EQ(r.replicates, 4);
    EXPECT_NEAR(r.mean_g, 4.0, 1e-12);
    EXPECT_NEAR(r.sd_g, std::sqrt(0.08 / 3), 1e-12);
    EXPECT_NEAR(r.cv_percent, 100 * std::sqrt(0.08 / 3) / 4.0, 1e-9);
    EXPECT_NEAR(r.tsw_g, 40.0, 1e-9);
    EXPECT_NEAR(r.seeds_per_gram, 25.0, 1e-9);
    EXPECT_FALSE(r.within_limit);  // 4.08 % exceeds the limit of 4 %
}

TEST(ThousandSeedWeight, AReplicateCountedOffIsTakenToItsSeedsAndTheLimitHolds) {
    // 101 seeds weighing 4.04 g are 4.0 g for 100; 50-seed replicates give a TSW of 20 x mean.
    const TswResult off = thousand_seed_weight({{101, 4.04}, {99, 3.96}}, {});
    EXPECT_NEAR(off.mean_g, 4.0, 1e-12);
    EXPECT_NEAR(off.sd_g, 0, 1e-12);
    TswSettings fifty;
    fifty.seeds = 50;
    EXPECT_NEAR(thousand_seed_weight({{50, 2.0}, {50, 2.2}}, fifty).tsw_g, 42.0, 1e-9);
    // The CV at its limit is within it; just above is not.
    const std::vector<Replicate> spread = {{100, 4.0}, {100, 4.2}, {100, 3.8}, {100, 4.0}};
    TswSettings at;
    at.cv_limit = thousand_seed_weight(spread, {}).cv_percent;
    EXPECT_TRUE(thousand_seed_weight(spread, at).within_limit);
    at.cv_limit -= 0.01;
    EXPECT_FALSE(thousand_seed_weight(spread, at).within_limit);
    // Fewer than two replicates give no result at all.
    EXPECT_EQ(thousand_seed_weight({{100, 4.0}}, {}).tsw_g, 0);
    EXPECT_FALSE(thousand_seed_weight({{100, 4.0}}, {}).within_limit);
    EXPECT_EQ(thousand_seed_weight({{0, 4.0}, {100, 4.0}}, {}).tsw_g, 0);
}

TEST(ThousandSeedWeight, MoreReplicatesWhileTheCvExceedsItsLimitUpToTheMost) {
    std::vector<Replicate> even(8, {100, 4.0});
    std::vector<Replicate> uneven;
    for (int i = 0; i < 8; ++i) uneven.push_back({100, i % 2 ? 3.5 : 4.5});
    TswSettings settings;  // 8, limit 4 %, at most 16
    EXPECT_EQ(more_replicates(even, settings), 0);
    EXPECT_EQ(more_replicates(uneven, settings), 8);
    auto twelve = uneven;
    twelve.resize(12, {100, 4.5});
    EXPECT_EQ(more_replicates(twelve, settings), 4) << "capped at the most";
    auto sixteen = uneven;
    sixteen.resize(16, {100, 4.5});
    EXPECT_EQ(more_replicates(sixteen, settings), 0);
}

}  // namespace
}  // namespace host
