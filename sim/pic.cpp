#include "sim/pic.h"

namespace sim {

namespace {
constexpr int levels = 8;
constexpr std::uint8_t eoi_command_mask = 0xE0;
constexpr std::uint8_t level_mask = 0x07;
constexpr std::uint8_t ocw3_flag = 0x08;
constexpr std::uint8_t ocw3_read_bits = 0x03;
constexpr std::uint8_t ocw3_read_requests = 0x02;
constexpr std::uint8_t ocw3_read_in_service = 0x03;
constexpr std::uint8_t icw1_flag = 0x10;
}  // namespace

std::uint8_t Pic::read(int offset) {
    if (offset == mask) return mask_;
    // Requests are not latched here (the machine looks at the UART's line when it delivers),
    // so the request register reads as empty.
    return reading_in_service_ ? in_service_ : 0;
}

void Pic::write(int offset, std::uint8_t value) {
    if (offset == mask) {
        mask_ = value;
        return;
    }
    if ((value & icw1_flag) == 0 && (value & ocw3_flag)) {
        // Operation word 3: bits 0-1 choose what the command port reads.
        const std::uint8_t choice = value & ocw3_read_bits;
        if (choice == ocw3_read_in_service) reading_in_service_ = true;
        if (choice == ocw3_read_requests) reading_in_service_ = false;
        return;
    }
    if ((value & eoi_command_mask) == non_specific_eoi) {
        // Ends the highest-priority level in service.
        for (int level = 0; level < levels; ++level) {
            if (in_service_ >> level & 1) {
                in_service_ = static_cast<std::uint8_t>(in_service_ & ~(1 << level));
                break;
            }
        }
    } else if ((value & eoi_command_mask) == specific_eoi) {
        in_service_ = static_cast<std::uint8_t>(in_service_ & ~(1 << (value & level_mask)));
    }
}

bool Pic::deliverable(int irq) const {
    if (mask_ >> irq & 1) return false;
    const std::uint8_t same_or_higher = static_cast<std::uint8_t>((2 << irq) - 1);
    return (in_service_ & same_or_higher) == 0;
}

void Pic::acknowledge(int irq) {
    in_service_ |= static_cast<std::uint8_t>(1 << irq);
}

}  // namespace sim
