// The demonstration data set: a few crops and stored programs, so that a newcomer can count
// at once.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/runtime/data_folder.h"
#include "app/runtime/temporary_folder.h"

namespace app {

// Copies the demonstration files into `folder`, making it when needed. Refuses (false, with
// `error` set) when the folder already holds a "crops" or a "programs": a user's own data is
// never overwritten.
bool copy_demo_files(const std::filesystem::path& folder, std::string& error);

// Drive F for a run: `folder` opened as DataFolder::open does and, with `demo`, given the
// demonstration files. A temporary folder (`folder` is then its path) is taken under its hold,
// so that a signal ending the program meanwhile finds it made whole or removes it for good.
std::optional<DataFolder> open_drive(const std::filesystem::path& folder,
                                     const TemporaryFolder* temporary, bool demo,
                                     std::string& error);

}  // namespace app
