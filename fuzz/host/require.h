// What seedhost's fuzz targets share: an invariant that does not hold stops the run loudly.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace fuzz {

inline void require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "invariant: %s\n", what);
        std::abort();
    }
}

}  // namespace fuzz
