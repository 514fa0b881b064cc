// A text from a file or from the machine as it may go into a message on the terminal: at most
// 60 characters of it, and control characters written by their code, never raw.
#pragma once

#include <string>
#include <string_view>

namespace host {

std::string shown_text(std::string_view text, std::size_t most = 60);

// The whole text as a page shows it: UTF-8 characters kept, and every control character and
// every byte that is not part of one (a machine's garbled frame, a code page's letter) written
// by its code, \xHH.
std::string readable_text(std::string_view text);

}  // namespace host
