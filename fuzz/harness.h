// What every fuzz target stands on: a simulated machine bound to the platform, its drive F in
// a folder of its own (in memory where the host has /dev/shm, since every save is flushed),
// and a check that stops the run loudly when an invariant does not hold.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/binding.h"
#include "sim/machine.h"

namespace fuzz {

inline std::filesystem::path scratch_folder(const char* stem) {
    std::filesystem::path base = std::filesystem::exists("/dev/shm")
                                     ? std::filesystem::path("/dev/shm")
                                     : std::filesystem::temp_directory_path();
    auto folder = base / (std::string(stem) + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    return folder;
}

// A fresh machine bound to the platform for each input, as a power cut gives one, on the same
// drive F: nothing one input did to the machine stays for the next.
inline sim::Machine& fresh_machine(const char* stem) {
    static const std::filesystem::path folder = scratch_folder(stem);
    static std::unique_ptr<sim::Machine> machine;
    dos::bind(nullptr);
    machine = std::make_unique<sim::Machine>(folder);
    dos::bind(machine.get());
    return *machine;
}

// An invariant that failed: said, and the process aborted so that the fuzzer keeps the input.
[[noreturn]] inline void broken(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

inline void require(bool holds, const char* what) {
    if (!holds) broken(what);
}

}  // namespace fuzz
