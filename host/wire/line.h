// The PC's end of the serial line: a real serial port at 9600 7O1 (through libserialport), a
// pseudo-terminal opened raw at 8N1 (a pty carries 8 bits without parity, and the machine keeps
// 7 of them as the real line would), or a TCP connection ("tcp:HOST:PORT", "tcp:PORT" for the
// loopback). Reads wait at most the time given, so that every wait of the program has its
// time-out and Ctrl-C is seen at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace host {

class Line {
  public:
    // Null with the reason in `error` when the line cannot be opened.
    static std::unique_ptr<Line> open(std::string_view spec, std::string& error);
    virtual ~Line() = default;

    // All the bytes, or false (and lost()) when the line has gone.
    virtual bool write(std::string_view bytes) = 0;
    // What arrives within `wait_ms` (returns as soon as anything has); empty on a time-out,
    // an interruption by a signal, or a lost line.
    virtual std::string read(int wait_ms) = 0;

    // The other end went away (cable, machine program or TCP peer gone); why.
    bool lost() const { return !failure_.empty(); }
    const std::string& failure() const { return failure_; }
    // The line as the user named it, for messages.
    const std::string& name() const { return name_; }

  protected:
    explicit Line(std::string name) : name_(std::move(name)) {}
    void fail(std::string why) {
        if (failure_.empty()) failure_ = std::move(why);
    }

  private:
    std::string name_;
    std::string failure_;
};

}  // namespace host
