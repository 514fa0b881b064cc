// The master interrupt controller (8259) at 0x20/0x21: mask, in-service, end of interrupt.
// Only what the program uses is modelled: the mask register, the in-service register with
// fixed priority (IRQ 0 highest) and the end-of-interrupt commands; no initialisation words.
#pragma once

#include <cstdint>

#include "sim/port_device.h"

namespace sim {

class Pic final : public PortDevice {
  public:
    enum Offset : int { command = 0, mask = 1 };
    static constexpr std::uint8_t non_specific_eoi = 0x20;
    static constexpr std::uint8_t specific_eoi = 0x60;     // plus the level
    static constexpr std::uint8_t read_in_service = 0x0B;  // operation word 3
    static constexpr std::uint8_t read_requests = 0x0A;
    // The firmware leaves IRQ 3, 4, 5 and 7 masked.
    static constexpr std::uint8_t power_on_mask = 0xB8;

    static constexpr int base = 0x20;
    static constexpr int size = 2;

    std::uint8_t read(int offset) override;
    void write(int offset, std::uint8_t value) override;
    bool read_is_quiet(int) const override { return true; }
    // Whether a request on irq would be taken now: unmasked, and nothing of the same or a
    // higher priority in service.
    bool deliverable(int irq) const;
    // The processor took the interrupt: irq goes in service until its end of interrupt.
    void acknowledge(int irq);

    std::uint8_t mask_value() const { return mask_; }
    std::uint8_t in_service() const { return in_service_; }

  private:
    std::uint8_t mask_ = power_on_mask;
    std::uint8_t in_service_ = 0;
    bool reading_in_service_ = false;
};

}  // namespace sim
