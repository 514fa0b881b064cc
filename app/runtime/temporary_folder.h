// Folders the program makes for itself under the system's temporary folder (a scenario's drive
// F, the demonstration data), and their removal however the program ends.
#pragma once

#include <signal.h>

#include <filesystem>
#include <functional>
#include <string_view>
#include <thread>

namespace app {

// A fresh folder, removed with all it holds when this object goes; path() is empty when it
// could not be made.
class TemporaryFolder {
  public:
    explicit TemporaryFolder(std::string_view prefix);
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // Runs `filling` on the folder under the hold that a signal's watcher takes for good before it
    // removes the folders: what `filling` makes there (a lock, copied files, the folder itself once
    // more) is made before the removal or never.
    void fill(const std::function<void(const std::filesystem::path&)>& filling) const;

  private:
    std::filesystem::path path_;
};

// While it lives, SIGINT, SIGTERM and SIGHUP end the program through a thread of its own that
// first removes every TemporaryFolder there is (their default action would leave them behind);
// the exit status is then 128 + the signal, as for a program the signal ends. Made before any
// other thread, which then inherits the blocked signals.
class RemoveTemporaryFoldersOnSignal {
  public:
    RemoveTemporaryFoldersOnSignal();
    ~RemoveTemporaryFoldersOnSignal();
    RemoveTemporaryFoldersOnSignal(const RemoveTemporaryFoldersOnSignal&) = delete;
    RemoveTemporaryFoldersOnSignal& operator=(const RemoveTemporaryFoldersOnSignal&) = delete;

  private:
    sigset_t saved_mask_;
    std::thread watcher_;
};

}  // namespace app
