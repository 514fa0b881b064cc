// A text from a file or from the machine as it may go into a message on the terminal: at most
// 60 characters of it, and control characters written by their code, never raw. And texts
// measured and cut as a terminal or a label shows them: by characters, never inside one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace host {

std::string shown_text(std::string_view text, std::size_t most = 60);

// The whole text as a page shows it: UTF-8 characters kept, and every control character and
// every byte that is not part of one (a machine's garbled frame, a code page's letter) written
// by its code, \xHH.
std::string readable_text(std::string_view text);

// The characters of a UTF-8 text, each as its bytes; a byte that starts no character is one of
// its own.
std::vector<std::string_view> characters_of(std::string_view text);
// The columns a character takes on a terminal: 0 for a combining mark, 2 for a wide one (CJK,
// emoji), else 1.
std::size_t columns_of_character(std::string_view character);
// The columns the whole text takes.
std::size_t text_columns(std::string_view text);
// `text` in at most `width` columns: a longer one is cut at a character and ends in `mark`.
std::string cut_to_columns(std::string_view text, std::size_t width, std::string_view mark = "~");

}  // namespace host
