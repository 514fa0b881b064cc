// The demonstration data set: a few crops and stored programs, so that a newcomer can count
// at once.
#pragma once

#include <filesystem>
#include <string>

namespace app {

// Copies the demonstration files into `folder` (a fresh temporary folder when empty) and
// returns it; empty with `error` set when that fails.
std::filesystem::path prepare_demo_folder(const std::filesystem::path& folder, std::string& error);

}  // namespace app
