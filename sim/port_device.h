// A device on the port bus: the machine maps a window of ports to it and passes the offset
// within the window.
#pragma once

#include <cstdint>

namespace sim {

class PortDevice {
  public:
    virtual std::uint8_t read(int offset) = 0;
    virtual void write(int offset, std::uint8_t value) = 0;

  protected:
    ~PortDevice() = default;
};

}  // namespace sim
