#include "app/runtime/temporary_folder.h"

#include <pthread.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <string>

namespace app {

namespace {

// Every temporary folder there is, for the signal watcher.
std::mutex folders_mutex;
std::set<std::filesystem::path>& folders() {
    static std::set<std::filesystem::path> made;
    return made;
}

// The watcher's own signal to end without ending the program.
constexpr int stop_watching = SIGUSR1;

sigset_t watched_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, stop_watching}) sigaddset(&set, signal);
    return set;
}

}  // namespace

TemporaryFolder::TemporaryFolder(std::string_view prefix) {
    std::error_code failed;
    std::filesystem::path base = std::filesystem::temp_directory_path(failed);
    if (failed) base = "/tmp";
    std::string pattern = (base / prefix).string() + "-XXXXXX";
    // Made and listed under one hold, so that a signal's watcher sees every folder there is:
    // it either ends the program before this one is made or removes it.
    std::lock_guard<std::mutex> hold(folders_mutex);
    if (const char* made = ::mkdtemp(pattern.data())) path_ = made;
    if (!path_.empty()) folders().insert(path_);
}

TemporaryFolder::~TemporaryFolder() {
    if (path_.empty()) return;
    std::lock_guard<std::mutex> hold(folders_mutex);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    folders().erase(path_);
}

void TemporaryFolder::fill(const std::function<void(const std::filesystem::path&)>& filling) const {
    std::lock_guard<std::mutex> hold(folders_mutex);
    filling(path_);
}

RemoveTemporaryFoldersOnSignal::RemoveTemporaryFoldersOnSignal() {
    const sigset_t watched = watched_signals();
    pthread_sigmask(SIG_BLOCK, &watched, &saved_mask_);
    watcher_ = std::thread([watched] {
        int signal = 0;
        if (sigwait(&watched, &signal) != 0 || signal == stop_watching) return;
        // Held for good: no folder is made or removed any more while the program ends.
        folders_mutex.lock();
        std::error_code ignored;
        // The program's other threads may still be writing into a folder while it goes, so
        // that one pass finds it not empty at the end: go on until it is gone.
        for (const auto& folder : folders())
            for (int pass = 0; pass < 100 && std::filesystem::exists(folder, ignored); ++pass)
                std::filesystem::remove_all(folder, ignored);
        ::_exit(128 + signal);
    });
}

RemoveTemporaryFoldersOnSignal::~RemoveTemporaryFoldersOnSignal() {
    pthread_kill(watcher_.native_handle(), stop_watching);
    watcher_.join();
    pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
}

}  // namespace app
