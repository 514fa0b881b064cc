/*
 * Turns a seed's serial number, type and salt into a mass by hashing them into one normal draw, so
 * equal arguments give equal masses and no state is kept. Short runs are summed through
 * seed_mass_g(), long ones take a single draw for the whole sum. A type is an index into
 * seed_types; at() throws on the -1 that seed_type_number() gives for an unknown name.
 */
#include "sim/seed_masses.h"

#include <cctype>
#include <cmath>
#include <numbers>

namespace sim {

namespace {

// Past this many seeds a run's mass is one draw of the sum's own spread.
constexpr long summed_one_by_one = 100000;

std::uint64_t mixed(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// A standard normal number made from `key` alone (Box-Muller on two hashed uniforms).
double normal_of(std::uint64_t key) {
    const std::uint64_t a = mixed(key), b = mixed(a ^ 0xD6E8FEB86659FD93ULL);
    // The added 1 keeps u1 above 0, where the logarithm would be infinite.
    const double u1 = (static_cast<double>(a >> 11) + 1.0) * 0x1.0p-53;  // (0, 1]
    const double u2 = static_cast<double>(b >> 11) * 0x1.0p-53;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

std::uint64_t key_of(std::int64_t serial, int type, std::uint64_t salt) {
    return static_cast<std::uint64_t>(serial) ^ (static_cast<std::uint64_t>(type) << 56) ^
           mixed(salt);
}

}  // namespace

int seed_type_number(std::string_view name) {
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    for (std::size_t i = 0; i < seed_types.size(); ++i) {
        const std::string_view known = seed_types[i].name;
        if (known.size() != name.size()) continue;
        bool same = true;
        // Only `name` is upper-cased, so the names in seed_types must be in capitals to be found.
        for (std::size_t c = 0; c < known.size() && same; ++c)
            same = std::toupper(static_cast<unsigned char>(name[c])) == known[c];
        if (same) return static_cast<int>(i);
    }
    return -1;
}

// Log-normal, so that no seed weighs nothing or less, with the type's mean and spread.
double seed_mass_g(std::int64_t serial, int type, std::uint64_t salt) {
    const SeedType& seed = seed_types.at(static_cast<std::size_t>(type));
    const double mean = seed.tsw_g / 1000.0;
    if (seed.cv <= 0) return mean;
    const double sigma2 = std::log1p(seed.cv * seed.cv);
    // Taking off sigma2 / 2 keeps the average at `mean`, which the exponential would otherwise
    // raise.
    return mean * std::exp(std::sqrt(sigma2) * normal_of(key_of(serial, type, salt)) - sigma2 / 2);
}

double seeds_mass_g(std::int64_t first, long count, int type, std::uint64_t salt) {
    if (count <= 0) return 0;
    if (count <= summed_one_by_one) {
        double sum = 0;
        for (long i = 0; i < count; ++i) sum += seed_mass_g(first + i, type, salt);
        return sum;
    }
    const SeedType& seed = seed_types.at(static_cast<std::size_t>(type));
    const double mean = seed.tsw_g / 1000.0;
    const double n = static_cast<double>(count);
    const std::uint64_t key = key_of(first, type, salt) ^ mixed(static_cast<std::uint64_t>(count));
    // A million WHEAT seeds give 40000 g with a spread of 1000 * 0.04 * 0.18 = 7.2 g.
    return std::max(0.0, n * mean + std::sqrt(n) * mean * seed.cv * normal_of(key));
}

}  // namespace sim
