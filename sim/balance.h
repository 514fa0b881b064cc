// A lab balance beside the machine, on a line of its own: a pan, a reading that settles over a
// second after the load changes (moving a little on the way), a tare and a zero, and the
// command set most lab balances speak (one command a line, one reply a line, CR LF):
//   S   the stable weight: answered once the reading has settled ("S S     12.345 g"), or
//       "S I" when it does not settle within its time
//   SI  the weight now, stable or not ("S S ..." / "S D ...")
//   Z   zero the empty pan ("Z A"); T  tare what is on the pan ("T S  ... g")
//   @   reset: tare and zero cleared, answers the serial number; I4 the serial number
// Past its capacity it answers "S +", below zero less than its range "S -"; an unknown command
// "ES". A fault can be set for tests: a reading that never settles, replies of garbage, or the
// balance unplugged (it answers nothing).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "sim/clock.h"

namespace sim {

class Balance {
  public:
    static constexpr double default_capacity_g = 220.0;
    static constexpr double resolution_g = 0.001;
    static constexpr Nanos settle_time = sec;
    // How long S waits for the reading to settle before it answers busy.
    static constexpr Nanos stable_wait = 4 * sec;
    // The time one reply takes to leave at 9600 baud is small beside the settling; a reply
    // goes out as a whole line a little after its command.
    static constexpr Nanos reply_delay = 20 * ms;

    enum class Fault { none, never_settles, garbage, unplugged };

    explicit Balance(Clock& clock) : clock_(clock) {}

    // What lies on the pan, in grams. A change starts the reading moving towards it.
    void load(double grams);
    double on_pan() const { return on_pan_; }
    void set_fault(Fault fault) { fault_ = fault; }
    Fault fault() const { return fault_; }
    // The most it weighs; past it the balance says over range. A test may make it smaller.
    double capacity_g = default_capacity_g;
    // The balance is not the counter's: a power cut of the machine leaves what lies on the pan,
    // tare, zero, fault and range as they were, the reading settled.
    void carry_over(const Balance& before);
    // The balance's serial number, as I4 gives it.
    const std::string& serial() const { return serial_; }

    // A byte from the PC; each line it completes is a command.
    void receive(char byte);
    // Each reply line, CR LF included, as it leaves the balance.
    std::function<void(const std::string&)> on_reply;

    // Fault names as a scenario gives them: none, never_settles, garbage, unplugged.
    static bool fault_named(std::string_view name, Fault& fault);
    static const char* fault_name(Fault fault);

    // What the display shows now (net of tare and zero), in grams at the balance's resolution.
    double reading() const;
    bool stable() const;

  private:
    void command(const std::string& text);
    void reply(std::string line);
    void answer_when_stable(Nanos asked);
    std::string weight_reply(const char* command, bool stable_now) const;
    double gross_reading() const;

    Clock& clock_;
    double on_pan_ = 0;
    double moving_from_ = 0;  // where the reading was when the load last changed
    Nanos changed_at_ = -settle_time;
    double zero_ = 0, tare_ = 0;
    Fault fault_ = Fault::none;
    std::string serial_ = "SIM0000421";
    std::string pending_;
};

}  // namespace sim
