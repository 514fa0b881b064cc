/*
 * Turns arbitrary bytes into text fit for a terminal or a page, and measures and cuts text by
 * terminal columns. characters_of splits a text into views, one for each character or stray byte;
 * shown_text counts them, while text_columns and cut_to_columns add up their widths once the plain
 * ASCII shortcut does not apply. readable_text goes its own way through the stricter utf8_length.
 * No state is kept between calls, but the views point into the caller's text and hold only as long
 * as it does.
 */
#include "host/store/shown_text.h"

#include <cstdint>
#include <cstdio>

namespace host {

namespace {

// The code point of a character from characters_of(); a stray byte stands for itself.
std::uint32_t code_point(std::string_view character) {
    const auto first = static_cast<unsigned char>(character[0]);
    if (character.size() == 1) return first;
    // The mask keeps the lead byte's payload: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    // E2 82 AC starts as 2, becomes 0x82, then 0x20AC.
    std::uint32_t point = first & (0x3F >> (character.size() - 1));
    for (std::size_t i = 1; i < character.size(); ++i)
        point = (point << 6) | (static_cast<unsigned char>(character[i]) & 0x3F);
    return point;
}

bool in(std::uint32_t point, std::uint32_t low, std::uint32_t high) {
    return point >= low && point <= high;
}

}  // namespace

std::string shown_text(std::string_view text, std::size_t most) {
    std::string out;
    // `used` counts bytes taken from the input, not bytes written, because an escape is longer
    // than its source: "a" and a line feed use 2 bytes but write 5. Only so can the last line tell
    // whether any input is left over.
    std::size_t shown = 0, used = 0;
    for (const std::string_view character : characters_of(text)) {
        // An escaped byte counts as one towards `most`, though it prints as four.
        if (shown == most) break;
        ++shown;
        used += character.size();
        const auto byte = static_cast<unsigned char>(character[0]);
        if (byte < 0x20 || byte == 0x7f) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02X", byte);
            out += code;
        } else {
            out += character;
        }
    }
    return used < text.size() ? out + "..." : out;
}

std::vector<std::string_view> characters_of(std::string_view text) {
    std::vector<std::string_view> characters;
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        // 0x80 to 0xBF only continue a character, 0xC0 and 0xC1 could only start overlong forms,
        // and 0xF5 and up would pass U+10FFFF, so each of these stands alone.
        const std::size_t length = lead < 0xC2   ? 1
                                   : lead < 0xE0 ? 2
                                   : lead < 0xF0 ? 3
                                   : lead < 0xF5 ? 4
                                                 : 1;
        // A sequence that is broken or runs past the end gives up its lead byte alone, and the
        // next round starts at the byte after it. E2 82 41 thus becomes three views. Each round
        // takes at least one byte, so the loop ends and the views together cover the whole text.
        std::size_t size = 1;
        if (length > 1 && at + length <= text.size()) {
            size = length;
            for (std::size_t i = 1; i < length; ++i)
                if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) size = 1;
        }
        characters.push_back(text.substr(at, size));
        at += size;
    }
    return characters;
}

std::size_t columns_of_character(std::string_view character) {
    const std::uint32_t point = code_point(character);
    // Combining marks, zero-width space and joiner, and variation selectors. A single byte is at
    // most 0xFF, below all these ranges, so the size test just spares the comparisons.
    if (character.size() > 1 &&
        (in(point, 0x0300, 0x036F) || in(point, 0x1AB0, 0x1AFF) || in(point, 0x1DC0, 0x1DFF) ||
         in(point, 0x20D0, 0x20FF) || in(point, 0xFE20, 0xFE2F) || point == 0x200B ||
         point == 0x200D || in(point, 0xFE00, 0xFE0F)))
        return 0;
    if (in(point, 0x1100, 0x115F) || in(point, 0x2E80, 0x303E) || in(point, 0x3041, 0x33FF) ||
        in(point, 0x3400, 0x4DBF) || in(point, 0x4E00, 0x9FFF) || in(point, 0xA000, 0xA4CF) ||
        in(point, 0xAC00, 0xD7A3) || in(point, 0xF900, 0xFAFF) || in(point, 0xFE30, 0xFE4F) ||
        in(point, 0xFF00, 0xFF60) || in(point, 0xFFE0, 0xFFE6) || in(point, 0x1F300, 0x1F64F) ||
        in(point, 0x1F900, 0x1F9FF) || in(point, 0x20000, 0x3FFFD))
        return 2;
    return 1;
}

namespace {

// Plain ASCII, as most of a table is: a column a byte, no character to decode.
bool all_ascii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

std::size_t text_columns(std::string_view text) {
    // Agrees with the slow path, where an ASCII byte, control characters included, also counts as
    // one column.
    if (all_ascii(text)) return text.size();
    std::size_t columns = 0;
    for (const std::string_view character : characters_of(text))
        columns += columns_of_character(character);
    return columns;
}

std::string cut_to_columns(std::string_view text, std::size_t width, std::string_view mark) {
    if (text_columns(text) <= width) return std::string(text);
    if (all_ascii(text) && all_ascii(mark)) {
        // The sizes are unsigned: without the test, a width below the mark's would wrap round to a
        // huge room. With width 5 and "~", "abcdefg" has room for 4 and becomes "abcd~".
        const std::size_t room = width > mark.size() ? width - mark.size() : 0;
        return std::string(text.substr(0, room)) + std::string(mark);
    }
    const std::size_t room = width > text_columns(mark) ? width - text_columns(mark) : 0;
    std::string out;
    std::size_t used = 0;
    for (const std::string_view character : characters_of(text)) {
        const std::size_t columns = columns_of_character(character);
        // A wide character that would straddle the limit is left out, so the result can be a
        // column short: with room for 3, only one of two wide characters fits. A combining mark
        // adds 0 and stays with the character before it, even when the room is used up.
        if (used + columns > room) break;
        out += character;
        used += columns;
    }
    return out + std::string(mark);
}

namespace {

// The length of the UTF-8 character at the start of `text`, or 0 when it is none.
std::size_t utf8_length(std::string_view text) {
    // `text` must not be empty; the loop in readable_text sees to that.
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    // ASCII control characters also get length 1, so the caller has to test for them itself.
    if (lead < 0x80) return 1;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        code = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        code = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xc0) != 0x80) return 0;
        code = (code << 6) | (next & 0x3f);
    }
    // Overlong forms, surrogates and what lies past U+10FFFF are no characters; nor are the
    // C1 controls.
    const bool fits = (length == 3 && code >= 0x800 && (code < 0xd800 || code > 0xdfff)) ||
                      (length == 4 && code >= 0x10000 && code <= 0x10ffff) ||
                      (length == 2 && code >= 0xa0);
    // C2 85 decodes to 0x85, below 0xa0, and gives 0; ED A0 80 decodes to 0xd800, a surrogate, and
    // gives 0 too.
    return fits ? length : 0;
}

}  // namespace

std::string readable_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t length = utf8_length(text);
        const auto byte = static_cast<unsigned char>(text[0]);
        if (length == 0 || byte < 0x20 || byte == 0x7f) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02X", byte);
            out += code;
            // Just one byte is dropped, so a good character right after a broken sequence is still
            // read whole.
            text.remove_prefix(1);
        } else {
            out.append(text.substr(0, length));
            text.remove_prefix(length);
        }
    }
    return out;
}

}  // namespace host
