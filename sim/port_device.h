// A device on the port bus: the machine maps a window of ports to it and passes the offset
// within the window.
#pragma once

#include <cstdint>

namespace sim {

class PortDevice {
  public:
    virtual std::uint8_t read(int offset) = 0;
    virtual void write(int offset, std::uint8_t value) = 0;
    // Whether a read at `offset` would leave the device as it is: a program that only reads
    // such registers sees the same values until something else changes the device.
    virtual bool read_is_quiet(int offset) const = 0;

  protected:
    ~PortDevice() = default;
};

}  // namespace sim
