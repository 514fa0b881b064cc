// Texts measured and cut as a terminal shows them: in columns (a CJK character two, a combining
// mark none), cut at a character with its mark, never inside one.
#include <gtest/gtest.h>

#include "host/store/shown_text.h"

namespace host {
namespace {

TEST(TextColumns, MeasuredInColumnsAndCutAtACharacter) {
    struct Case {
        std::string text;
        std::size_t columns;
        std::size_t width;
        std::string cut;
    };
    const std::vector<Case> cases = {
        {"W-2026-014", 10, 8, "W-2026-~"},
        {"W-2026-014", 10, 10, "W-2026-014"},
        {"Ünïcødé-Lot", 11, 6, "Ünïcø~"},
        {"日本語のロット", 14, 6, "日本~"},  // two columns a character
        {"日本語のロット", 14, 5, "日本~"},
        {"日本語", 6, 4, "日~"},
        {"e\xCC\x81t\xC3\xA9-lot", 7, 4, "e\xCC\x81t\xC3\xA9~"},  // a combining mark takes none
        {"ab\xFF"
         "cd",
         5, 4, "ab\xFF~"},  // a stray byte is one
        {"abc", 3, 1, "~"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(text_columns(c.text), c.columns);
        const std::string cut = cut_to_columns(c.text, c.width);
        EXPECT_EQ(cut, c.cut);
        EXPECT_LE(text_columns(cut), c.width);
    }
    EXPECT_EQ(cut_to_columns("abcdef", 4, "..."), "a...");
}

}  // namespace
}  // namespace host
