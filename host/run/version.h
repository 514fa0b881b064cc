// seedhost's own version, shown by --version and kept with every run in the ledger.
#pragma once

namespace host {

constexpr const char* seedhost_version = "1.1.0";

}  // namespace host
