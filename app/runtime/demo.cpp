/*
 * Opens drive F's folder for a run and, for a demonstration, puts the shipped files in it.
 * DataFolder::open checks and locks the folder first, so the copy runs under the lock. Failure at
 * either step gives an empty result, with the reason in `error`.
 */
#include "app/runtime/demo.h"

namespace app {

namespace {

constexpr const char* demo_files[] = {"crops", "programs"};

}  // namespace

bool copy_demo_files(const std::filesystem::path& folder, std::string& error) {
    std::error_code failed;
    // Both names are checked before either is copied: a folder holding only "programs" is refused
    // without gaining a "crops".
    for (const char* name : demo_files) {
        // symlink_status: a link counts as something there, even when it leads nowhere.
        if (std::filesystem::exists(std::filesystem::symlink_status(folder / name, failed))) {
            error = "--demo would overwrite " + (folder / name).string() +
                    ": give it an empty folder, or leave out --data-dir";
            return false;
        }
    }
    std::filesystem::create_directories(folder, failed);
    const std::filesystem::path shipped = SEEDCOUNTER_DEMO_DIR;
    for (const char* name : demo_files) {
        std::filesystem::copy_file(shipped / name, folder / name, failed);
        if (failed) {
            error = "cannot copy the demonstration file " + (shipped / name).string() + " to " +
                    folder.string() + ": " + failed.message();
            return false;
        }
    }
    return true;
}

std::optional<DataFolder> open_drive(const std::filesystem::path& folder,
                                     const TemporaryFolder* temporary, bool demo,
                                     std::string& error) {
    std::optional<DataFolder> drive;
    auto take = [&](const std::filesystem::path& path) {
        auto opened = DataFolder::open(path, error);
        // When the copy fails, `opened` releases the lock on leaving scope; once moved from, its
        // lock is -1 and `drive` alone closes it.
        if (opened && (!demo || copy_demo_files(path, error))) drive.emplace(std::move(*opened));
    };
    if (temporary)
        temporary->fill(take);
    else
        take(folder);
    return drive;
}

}  // namespace app
