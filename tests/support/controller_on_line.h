// The machine's end of a test with a PC on a real line: a powered-on controller session, its
// serial line open on a pseudo-terminal or on a TCP port of the loopback, and the front panel's
// driver loop running the two. Header only, so that a test of the PC's program can take it
// without the controller's test library.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/runtime/driver_loop.h"
#include "app/runtime/pacing.h"
#include "app/runtime/serial_endpoint.h"
#include "app/runtime/session.h"

enum class Transport { pty, tcp };

// The transport in a parameterised test's name.
inline std::string transport_name(const ::testing::TestParamInfo<Transport>& info) {
    return info.param == Transport::pty ? "Pty" : "Tcp";
}

struct ControllerOnLine {
    std::unique_ptr<app::Session> session;
    std::unique_ptr<app::SerialEndpoint> line;
    std::unique_ptr<app::DriverLoop> loop;

    // Powers on a session on `data_dir` and opens its line; without a line, `error` says why and
    // there is no loop.
    void open_line(const std::filesystem::path& data_dir, Transport transport, app::Pacing& pacing,
                   std::string& error) {
        session = std::make_unique<app::Session>(app::Session::Options{data_dir});
        session->power_on();
        line = app::SerialEndpoint::open(transport == Transport::pty ? "" : "tcp:0", error);
        if (line) loop = std::make_unique<app::DriverLoop>(*session, pacing, line.get());
    }
    // The loop runs on the session and the line, so it goes first.
    void close_line() {
        loop.reset();
        session.reset();
        line.reset();
    }
};
