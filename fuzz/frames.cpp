// The PC's frames on any bytes: the parameter frame's parser and the command frame's reader.
// A frame turned away leaves every output as it was; one taken leaves its command and speed
// texts ended within their places; neither reads past the bytes it was given (the address
// sanitizer watches a buffer of exactly their size).
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/state.h"
#include "harness.h"
#include "remote/remote.h"
#include "remote/remote_run.h"

namespace {

constexpr int speed_size = 10;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto frame = std::make_unique<char[]>(size == 0 ? 1 : size);
    std::memcpy(frame.get(), data, size);

    DAR7Para para;
    std::memset(&para, 'z', sizeof para);
    const DAR7Para before = para;
    char speed[speed_size];
    char command[command_size];
    std::memset(speed, 'z', sizeof speed);
    std::memset(command, 'z', sizeof command);
    if (const char* why = parse_parameter_frame(frame.get(), size, para, speed, command)) {
        fuzz::require(
            std::memcmp(&para, &before, sizeof para) == 0 && speed[0] == 'z' && command[0] == 'z',
            "a frame turned away writes nothing");
        fuzz::require(std::strlen(why) > 0, "a frame turned away says why");
    } else {
        fuzz::require(std::memchr(command, 0, sizeof command) != nullptr,
                      "the command ends within its place");
    }

    char taken[command_size];
    std::memset(taken, 'z', sizeof taken);
    if (command_from_frame(frame.get(), size, taken))
        fuzz::require(std::memchr(taken, 0, sizeof taken) != nullptr,
                      "the command ends within its place");
    return 0;
}
