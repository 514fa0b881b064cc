// A balance's reply line of any bytes: read as one of the command set's replies or as garbage;
// a weight always comes from a weighing command with a finite number of grams.
#include "host/wire/balance_reply.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "require.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const host::BalanceReply reply =
        host::parse_balance_reply(std::string_view(reinterpret_cast<const char*>(data), size));
    if (reply.kind == host::BalanceReply::Kind::weight) {
        fuzz::require(std::isfinite(reply.grams), "a weight is a finite number");
        fuzz::require(reply.command == "S" || reply.command == "SI" || reply.command == "T",
                      "a weight comes from a weighing command");
    } else {
        fuzz::require(!reply.stable_weight(), "only a weight is a stable weight");
    }
    fuzz::require(!host::describe(reply).empty(), "every reply is described");
    return 0;
}
