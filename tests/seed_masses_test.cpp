// The seeds' masses on the simulated bench: every seed type's seeds weigh on average what its
// thousand-seed weight says, spread as its table says, and the same seed weighs the same every
// time it is asked.
#include "sim/seed_masses.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(SeedMasses, EachTypeHasItsThousandSeedWeightAndSpread) {
    constexpr long seeds = 40000;
    for (int type = 0; type < static_cast<int>(sim::seed_types.size()); ++type) {
        const sim::SeedType& seed = sim::seed_types[static_cast<std::size_t>(type)];
        double sum = 0, squares = 0, lightest = 1e9;
        for (long serial = 0; serial < seeds; ++serial) {
            const double grams = sim::seed_mass_g(serial, type, 1);
            sum += grams;
            squares += grams * grams;
            lightest = std::min(lightest, grams);
        }
        const double mean = sum / seeds;
        const double sd = std::sqrt(squares / seeds - mean * mean);
        EXPECT_NEAR(mean * 1000, seed.tsw_g, seed.tsw_g * 0.02) << seed.name;
        EXPECT_NEAR(sd / mean, seed.cv, 0.02 + seed.cv * 0.1) << seed.name;
        EXPECT_GT(lightest, 0) << seed.name;
        // A run is the sum of its seeds, however it is cut.
        EXPECT_NEAR(sim::seeds_mass_g(0, seeds, type, 1), sum, 1e-9 * sum) << seed.name;
        EXPECT_NEAR(sim::seeds_mass_g(0, 700, type, 1) + sim::seeds_mass_g(700, 300, type, 1),
                    sim::seeds_mass_g(0, 1000, type, 1), 1e-9)
            << seed.name;
    }
}

TEST(SeedMasses, ASeedWeighsTheSameEachTimeAndAnotherBenchDiffers) {
    const int wheat = sim::seed_type_number("WHEAT");
    EXPECT_EQ(sim::seed_mass_g(12345, wheat, 1), sim::seed_mass_g(12345, wheat, 1));
    EXPECT_NE(sim::seed_mass_g(12345, wheat, 1), sim::seed_mass_g(12346, wheat, 1));
    EXPECT_NE(sim::seed_mass_g(12345, wheat, 1), sim::seed_mass_g(12345, wheat, 2));
    EXPECT_EQ(sim::seeds_mass_g(0, 3000000, wheat, 1), sim::seeds_mass_g(0, 3000000, wheat, 1));
    EXPECT_NEAR(sim::seeds_mass_g(0, 3000000, wheat, 1), 120000, 120000 * 0.01);
}

// A run too long to sum seed by seed is one draw of the sum's spread: runs of as many seeds
// vary as the square root of their count times one seed's spread, not at all less.
TEST(SeedMasses, LongRunsVaryAsTheirSumsDo) {
    const int wheat = sim::seed_type_number("WHEAT");
    const sim::SeedType& seed = sim::seed_types[static_cast<std::size_t>(wheat)];
    constexpr long seeds = 400000;
    constexpr int runs = 400;
    double sum = 0, squares = 0;
    for (int run = 0; run < runs; ++run) {
        const double grams = sim::seeds_mass_g(run * seeds, seeds, wheat, 1);
        sum += grams;
        squares += grams * grams;
    }
    const double mean = sum / runs;
    const double sd = std::sqrt(squares / runs - mean * mean);
    EXPECT_NEAR(mean, seeds * seed.tsw_g / 1000, seeds * seed.tsw_g / 1000 * 0.001);
    const double expected = std::sqrt(double(seeds)) * seed.tsw_g / 1000 * seed.cv;
    EXPECT_NEAR(sd, expected, expected * 0.15);
}

TEST(SeedMasses, TypesAreFoundByTheirCropNames) {
    EXPECT_EQ(sim::seed_type_number("WHEAT"), 0);
    EXPECT_EQ(sim::seed_type_number("peas "), sim::seed_type_number("PEAS"));
    EXPECT_EQ(sim::seed_type_number("RYE"), -1);
    EXPECT_EQ(sim::seed_type_number(""), -1);
}

}  // namespace
