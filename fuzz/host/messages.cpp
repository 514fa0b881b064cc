// The machine's bytes as seedhost reads them, in pieces of any size: the parser never keeps
// more than its longest message, every byte it is given is either in a message or counted as
// dropped, and what it prints of a message is plain text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/wire/protocol.h"
#include "require.h"

namespace {

bool plain(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte cuts the rest into pieces, as reads from the line would.
    const std::size_t piece = 1 + data[0] % 17;
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    host::MessageParser parser;
    std::size_t messages = 0;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        for (const auto& message : parser.feed(bytes.substr(at, piece))) {
            ++messages;
            fuzz::require(plain(host::describe(message)), "a message is described in plain text");
            if (const auto* report = std::get_if<host::ReportLine>(&message))
                fuzz::require(report->steps.size() <= host::MessageParser::max_message,
                              "a report line holds no more steps than its bytes");
        }
    }
    fuzz::require(parser.dropped() <= bytes.size(), "no more bytes dropped than were given");
    fuzz::require(messages <= bytes.size(), "no more messages than bytes");
    fuzz::require(plain(host::printable(bytes)), "the bytes are printed as plain text");
    return 0;
}
