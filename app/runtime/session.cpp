/*
 * Runs the controller program on a thread of its own and passes a single turn between that thread
 * and the driver. run_until() sets a deadline and a stop condition, gives the turn away and
 * sleeps; the machine's checkpoint callback gives it back from inside the program's thread once
 * either is met. deadline_, stop_ and stop_held_ are touched by the side that has the turn.
 * power_off() uses the same handover to unwind the program's stack, then keeps the old machine for
 * the next power_on().
 */
#include "app/runtime/session.h"

#include "core/mode_loop.h"
#include "core/state.h"
#include "platform/binding.h"

namespace app {

Session::Session(Options options) : options_(std::move(options)) {}

Session::~Session() {
    power_off();
}

sim::Nanos Session::now() const {
    // Time of the earlier machines plus that of the present one: after 5 s on the first and 2 s on
    // the second this gives 7 s.
    return elapsed_before_ + (machine_ ? machine_->clock.now() : 0);
}

void Session::power_on() {
    if (machine_) return;
    machine_ = std::make_unique<sim::Machine>(options_.data_folder);
    machine_->time_of_day_at_power_on = options_.time_of_day_hundredths;
    if (before_) machine_->carry_over(*before_);
    before_.reset();
    machine_->idle_skip = options_.idle_skip;
    machine_->checkpoint = [this] { checkpoint(); };
    new_machine.notify(*machine_);
    dos::bind(machine_.get());
    program_ended_ = false;
    program_started_ = false;
    powering_off_ = false;
    turn_ = Turn::driver;
    program_ = std::thread([this] { program_thread_main(); });
}

void Session::power_off() {
    if (!machine_) return;
    if (program_.joinable()) {
        {
            std::unique_lock lock(mutex_);
            // Set under the same lock as the turn, so that the program, on waking, sees the flag
            // and either returns unstarted or throws PowerOff.
            powering_off_ = true;
            turn_ = Turn::program;
        }
        turn_changed_.notify_all();
        program_.join();
    }
    elapsed_before_ += machine_->clock.now();
    dos::bind(nullptr);
    // This leaves machine_ null, so now() does not count the time just added a second time.
    before_ = std::move(machine_);
}

void Session::power_cycle() {
    power_off();
    power_on();
}

void Session::program_thread_main() {
    {
        std::unique_lock lock(mutex_);
        wait_for(Turn::program, lock);
        if (powering_off_) {
            program_ended_ = false;
            return;
        }
        program_started_ = true;
    }
    bool ended_by_itself = true;
    try {
        ::power_on();
        controller::main();
    } catch (const PowerOff&) {
        ended_by_itself = false;
    }
    {
        std::unique_lock lock(mutex_);
        program_ended_ = ended_by_itself;
        turn_ = Turn::driver;
    }
    turn_changed_.notify_all();
}

bool Session::should_stop_here() {
    if (stop_ && *stop_ && (*stop_)()) {
        stop_held_ = true;
        return true;
    }
    return now() >= deadline_;
}

void Session::checkpoint() {
    // While the program's stack unwinds at a power-off, nothing stops it any more; nor is
    // there anything to stop while the driver has the machine (it runs a machine whose
    // program has ended, or works a device between turns).
    if (powering_off_ || turn_ != Turn::program || !program_started_) return;
    if (!should_stop_here()) return;
    std::unique_lock lock(mutex_);
    turn_ = Turn::driver;
    turn_changed_.notify_all();
    wait_for(Turn::program, lock);
    if (powering_off_) throw PowerOff{};
}

void Session::wait_for(Turn turn, std::unique_lock<std::mutex>& lock) {
    turn_changed_.wait(lock, [&] { return turn_ == turn; });
}

bool Session::run_until(sim::Nanos deadline, const std::function<bool()>& stop) {
    if (!machine_) return false;
    deadline_ = deadline;
    stop_ = &stop;
    stop_held_ = false;
    // The machine counts from its own power-on: a session deadline of 7 s with 5 s already elapsed
    // becomes 2 s.
    machine_->checkpoint_at = deadline - elapsed_before_;
    machine_->checkpoint_every_call = static_cast<bool>(stop);
    // The driver may have worked the machine since the program last ran.
    machine_->note_change();
    if (stop && stop()) {
        stop_ = nullptr;
        return true;
    }
    if (!program_ended_ && program_.joinable()) {
        std::unique_lock lock(mutex_);
        turn_ = Turn::program;
        turn_changed_.notify_all();
        wait_for(Turn::driver, lock);
    }
    // With the program ended, the machine around it still runs: seeds fall, bytes arrive.
    while (program_ended_ && !stop_held_ && now() < deadline_) {
        // Steps of at most 1 ms keep the stop condition tested often, and the last is cut to end
        // on the deadline: 2.5 ms left go as 1, 1 and 0.5.
        machine_->spend(std::min<sim::Nanos>(sim::ms, deadline_ - now()));
        if (stop && stop()) stop_held_ = true;
    }
    stop_ = nullptr;
    return stop_held_;
}

}  // namespace app
