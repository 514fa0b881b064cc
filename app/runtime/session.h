// One powered machine with the controller program running on it. The program runs on a thread
// of its own, but never at the same time as the driver (scenario runner, front panel, test):
// the two hand control back and forth, so the machine is only ever touched by one of them and
// every run is the same. The driver lets the program run until a condition holds or a moment of
// virtual time is reached; the program stops at the first service call at which that is so.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sim/machine.h"

namespace app {

class Session {
  public:
    struct Options {
        std::filesystem::path data_folder;
        // Hundredths of a second since midnight at the first power-on.
        std::int64_t time_of_day_hundredths = 8LL * 3600 * 100;
        // Skip the program's idle polling (sim::Machine::idle_skip); off for comparisons.
        bool idle_skip = true;
    };

    explicit Session(Options options);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // A fresh machine with the program starting on it; it runs at the next run_until. What
    // survives a power cut (sim::Machine::carry_over) is taken over from the machine before.
    void power_on();
    void power_off();
    void power_cycle();
    bool powered() const { return machine_ != nullptr; }

    sim::Machine& machine() { return *machine_; }
    const sim::Machine& machine() const { return *machine_; }

    // Virtual time since the session began, across power cycles.
    sim::Nanos now() const;

    // Lets the machine run until `stop` holds (tested after every service call; it may look at
    // the machine only), or until the session's time reaches `deadline`. True when `stop`
    // held.
    bool run_until(sim::Nanos deadline, const std::function<bool()>& stop = {});
    // The program has ended by itself (not by a power-off).
    bool halted() const { return program_ended_; }

    // Called with each new machine before the program starts on it (front ends subscribe to
    // its events here).
    sim::Listeners<sim::Machine&> new_machine;

  private:
    struct PowerOff {};
    enum class Turn { driver, program };

    void program_thread_main();
    void checkpoint();
    bool should_stop_here();
    void wait_for(Turn turn, std::unique_lock<std::mutex>& lock);

    Options options_;
    std::unique_ptr<sim::Machine> machine_;
    sim::Nanos elapsed_before_ = 0;
    // The machine before the last power-off, until the next power-on takes over its seeds.
    std::unique_ptr<sim::Machine> before_;

    std::mutex mutex_;
    std::condition_variable turn_changed_;
    Turn turn_ = Turn::driver;
    std::thread program_;
    bool program_ended_ = false;
    bool program_started_ = false;
    bool powering_off_ = false;

    sim::Nanos deadline_ = 0;
    const std::function<bool()>* stop_ = nullptr;
    bool stop_held_ = false;
};

}  // namespace app
