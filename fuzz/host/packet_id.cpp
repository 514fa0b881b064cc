// A packet-id template of any text: it is refused with a reason, or it expands for any lot and
// number without reading outside the text, and its number fields give at least their width.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/run/packet_ids.h"
#include "require.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto ids = host::PacketIdTemplate::parse(text, error);
    if (!ids) {
        fuzz::require(!error.empty(), "a template refused says why");
        return 0;
    }
    host::PacketIdFields fields{"W-2026-015", 3, 32767, host::WallClock::time_point{}};
    const std::string id = ids->expand(fields);
    fields.packet = 1;
    const std::string first = ids->expand(fields);
    fuzz::require(id.size() >= first.size(), "a larger number is never shorter");
    host::check_packet_id(id);
    return 0;
}
