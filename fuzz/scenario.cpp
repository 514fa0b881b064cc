// The scenario reader on any text: it reads the script or says why not, never more.
#include "app/scenario/scenario.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string error;
    const std::string_view script(reinterpret_cast<const char*>(data), size);
    if (!app::scenario::check(script, error))
        fuzz::require(error.rfind("line ", 0) == 0, "a refusal names its line");
    return 0;
}
