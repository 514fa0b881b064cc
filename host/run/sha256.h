// SHA-256 of a file's bytes, to tie a run in the ledger to the exact plan it counted.
#pragma once

#include <string>
#include <string_view>

namespace host {

// 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace host
