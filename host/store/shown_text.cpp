#include "host/store/shown_text.h"

#include <cstdio>

namespace host {

std::string shown_text(std::string_view text, std::size_t most) {
    std::string out;
    for (char c : text.substr(0, most)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02X", byte);
            out += code;
        } else {
            out += c;
        }
    }
    return text.size() > most ? out + "..." : out;
}

}  // namespace host
