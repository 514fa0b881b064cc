// The demonstration data set: a few crops and stored programs, so that a newcomer can count
// at once.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "app/runtime/temporary_folder.h"

namespace app {

// Copies the demonstration files into `folder`, making it when needed. Refuses (false, with
// `error` set) when the folder already holds a "crops" or a "programs": a user's own data is
// never overwritten.
bool copy_demo_files(const std::filesystem::path& folder, std::string& error);

}  // namespace app
