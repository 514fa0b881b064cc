// The two stacks are switched with _setjmp and _longjmp (a few instructions, no system call),
// the program's stack first entered with setcontext. A fortified longjmp takes a jump to
// another stack for a corrupted one and aborts: this file is built without it.
#undef _FORTIFY_SOURCE
#include "app/runtime/session.h"

#include <signal.h>
#include <sys/mman.h>

#include <cstdint>
#include <stdexcept>

#include "core/mode_loop.h"
#include "core/state.h"
#include "platform/binding.h"

namespace app {

#if defined(__SANITIZE_ADDRESS__)
#define SEEDCOUNTER_ASAN_FIBERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SEEDCOUNTER_ASAN_FIBERS 1
#endif
#endif
#ifdef SEEDCOUNTER_ASAN_FIBERS
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

// The address sanitizer follows a switch of stacks only when told of it.
void starting_switch([[maybe_unused]] void** saved, [[maybe_unused]] const void* bottom,
                     [[maybe_unused]] std::size_t size) {
#ifdef SEEDCOUNTER_ASAN_FIBERS
    __sanitizer_start_switch_fiber(saved, bottom, size);
#endif
}

void finished_switch([[maybe_unused]] void* saved, [[maybe_unused]] const void** bottom_before,
                     [[maybe_unused]] std::size_t* size_before) {
#ifdef SEEDCOUNTER_ASAN_FIBERS
    __sanitizer_finish_switch_fiber(saved, bottom_before, size_before);
#endif
}

}  // namespace

Session::Session(Options options) : options_(std::move(options)) {}

Session::~Session() {
    power_off();
    if (program_stack_) munmap(program_stack_, program_stack_size);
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
    if (!program_stack_) {
        program_stack_ = mmap(nullptr, program_stack_size, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (program_stack_ == MAP_FAILED) {
            program_stack_ = nullptr;
            throw std::runtime_error("no memory for the program's stack");
        }
    }
    getcontext(&program_start_);
    program_start_.uc_stack.ss_sp = program_stack_;
    program_start_.uc_stack.ss_size = program_stack_size;
    program_start_.uc_link = nullptr;  // the program's end jumps back by itself
    const auto self = reinterpret_cast<std::uintptr_t>(this);
    makecontext(&program_start_, reinterpret_cast<void (*)()>(&Session::program_entry), 2,
                static_cast<unsigned>(self >> 32), static_cast<unsigned>(self & 0xFFFFFFFFu));
    program_running_ = true;
}

void Session::power_off() {
    if (!machine_) return;
    if (program_running_) {
        powering_off_ = true;
        // A program that has started unwinds its stack from where it waits; one that has not
        // ends at once.
        if (program_started_) run_program();
        program_running_ = false;
    }
    elapsed_before_ += machine_->clock.now();
    dos::bind(nullptr);
    before_ = std::move(machine_);
}

void Session::power_cycle() {
    power_off();
    power_on();
}

void Session::program_entry(unsigned high, unsigned low) {
    auto* session = reinterpret_cast<Session*>(static_cast<std::uintptr_t>(high) << 32 | low);
    finished_switch(nullptr, &session->driver_stack_bottom_, &session->driver_stack_size_);
    session->program_main();
    // The program's stack is done with: back to the driver for good.
    starting_switch(nullptr, session->driver_stack_bottom_, session->driver_stack_size_);
    _longjmp(session->driver_left_, 1);
}

void Session::program_main() {
    program_started_ = true;
    bool ended_by_itself = true;
    try {
        ::power_on();
        controller::main();
    } catch (const PowerOff&) {
        ended_by_itself = false;
    }
    program_ended_ = ended_by_itself;
    program_running_ = false;
    turn_ = Turn::driver;
}

void Session::run_program() {
    turn_ = Turn::program;
    void* saved = nullptr;
    starting_switch(&saved, program_stack_, program_stack_size);
    if (_setjmp(driver_left_) == 0) {
        if (program_started_) _longjmp(program_left_, 1);
        // setcontext sets the thread's signal mask as well: the one the driver has now.
        pthread_sigmask(SIG_SETMASK, nullptr, &program_start_.uc_sigmask);
        setcontext(&program_start_);
    }
    finished_switch(saved, nullptr, nullptr);
}

void Session::back_to_driver() {
    turn_ = Turn::driver;
    void* saved = nullptr;
    starting_switch(&saved, driver_stack_bottom_, driver_stack_size_);
    if (_setjmp(program_left_) == 0) _longjmp(driver_left_, 1);
    finished_switch(saved, &driver_stack_bottom_, &driver_stack_size_);
}

bool Session::should_stop_here() {
    // What the condition looks at stays as it was until the machine changes: it is tested
    // again only then, not after every call.
    if (stop_ && *stop_ && machine_->changes() != stop_tested_at_) {
        stop_tested_at_ = machine_->changes();
        if ((*stop_)()) {
            stop_held_ = true;
            return true;
        }
    }
    return now() >= deadline_;
}

void Session::checkpoint() {
    // While the program's stack unwinds at a power-off, nothing stops it any more; nor is
    // there anything to stop while the driver has the machine (it runs a machine whose
    // program has ended, or works a device between turns).
    if (powering_off_ || turn_ != Turn::program || !program_started_) return;
    if (!should_stop_here()) return;
    back_to_driver();
    if (powering_off_) throw PowerOff{};
}

bool Session::run_until(sim::Nanos deadline, const std::function<bool()>& stop) {
    if (!machine_) return false;
    deadline_ = deadline;
    stop_ = &stop;
    stop_held_ = false;
    machine_->checkpoint_at = deadline - elapsed_before_;
    machine_->checkpoint_on_change = static_cast<bool>(stop);
    // The driver may have worked the machine since the program last ran.
    machine_->note_change();
    stop_tested_at_ = machine_->changes();
    if (stop && stop()) {
        stop_ = nullptr;
        return true;
    }
    if (program_running_) run_program();
    // With the program ended, the machine around it still runs: seeds fall, bytes arrive.
    while (program_ended_ && !stop_held_ && now() < deadline_) {
        machine_->spend(std::min<sim::Nanos>(sim::ms, deadline_ - now()));
        if (stop && stop()) stop_held_ = true;
    }
    stop_ = nullptr;
    return stop_held_;
}

}  // namespace app
