// A text from a file or from the machine as it may go into a message on the terminal: at most
// 60 characters of it, and control characters written by their code, never raw.
#pragma once

#include <string>
#include <string_view>

namespace host {

std::string shown_text(std::string_view text, std::size_t most = 60);

}  // namespace host
