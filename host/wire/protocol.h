// The bytes of the serial link between the PC and the seed counter: the frames the PC sends
// (command and parameter frames, the short messages of independent mode) and a parser for what
// the machine sends back (status frames, count frames, report lines, the handshake's ACK).
// The line carries no checksums and no sequence numbers; the parser resynchronises on every
// STX and drops whatever does not parse, counting it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace host {

namespace ctl {
constexpr char nul = 0x00;
constexpr char stx = 0x02;
constexpr char etx = 0x03;
constexpr char enq = 0x05;
constexpr char ack = 0x06;
constexpr char lf = 0x0A;
constexpr char cr = 0x0D;
constexpr char us = 0x1F;
}  // namespace ctl

// What the machine's fields can hold; longer texts or larger numbers do not fit its record.
namespace limits {
constexpr std::size_t max_batches = 200;
constexpr std::size_t seed_type_chars = 19;
constexpr std::size_t setting_chars = 2;  // each gate gap and the sensitivity
constexpr std::size_t command_chars = 19;
// Packets and seeds per packet are held in 16-bit signed ints.
constexpr long max_batch_number = 32767;
// The feed speed on the operator's scale.
constexpr int min_speed = 1;
constexpr int max_speed = 200;
}  // namespace limits

struct Batch {
    long packets = 0;
    long seeds = 0;  // per packet
    bool operator==(const Batch&) const = default;
};

// Everything one parameter frame carries.
struct Parameters {
    std::string seed_type;
    std::vector<Batch> batches;
    std::string gap_horizontal;
    std::string gap_vertical;
    std::string sensitivity;
    int speed = 40;
    std::string command;  // handled by the machine as if sent in its own frame; may be empty
};

// Empty when the parameters fit the frame and the machine's record; else why not.
std::string check_parameters(const Parameters& parameters);
// A text of the link must not carry the bytes that delimit its frames.
bool is_link_text(std::string_view text);

// STX 'C' US text ETX: no separator before the ETX, or the machine reads it as part of the text.
std::string command_frame(std::string_view command);
// STX 'P' US seed type US n US (packets US seeds US)*n horizontal US vertical US sensitivity US
// speed US command ETX. Call check_parameters first: this only lays the fields out.
std::string parameter_frame(const Parameters& parameters);

// The three-byte short messages the machine understands while it works on its own.
constexpr std::string_view query_message = "cqy";
constexpr std::string_view clear_message = "clr";

// Commands the machine takes in a command frame.
bool is_known_command(std::string_view command);

// What the machine sends.
struct StatusFrame {
    std::string word;  // "Full", "BatchF", "Empty", "Dump", "Disconnect", ...
    bool operator==(const StatusFrame&) const = default;
};
struct CountFrame {
    std::uint32_t count = 0;  // seeds in the packet being filled
    int packet = 0;           // its place in its batch, from 1 (0 while waiting for Start)
    bool operator==(const CountFrame&) const = default;
};
struct ReportLine {
    std::vector<Batch> steps;  // none from the totalize screen
    std::uint64_t count = 0;   // the count, or the seeds dumped at the end of a lot
    bool operator==(const ReportLine&) const = default;
};
struct Ack {
    bool operator==(const Ack&) const = default;
};
using Message = std::variant<StatusFrame, CountFrame, ReportLine, Ack>;

// The machine's frames as the machine builds them; for tests and for a stand-in machine.
std::string status_frame(std::string_view word);
std::string count_frame(std::uint32_t count, int packet);
std::string report_line(const ReportLine& line);

// Readable form of a message, for logs and errors.
std::string describe(const Message& message);
// A report line's steps as PACKETSxSEEDS, space-separated: "10x50 5x100".
std::string steps_text(const ReportLine& line);
// Bytes shown as text with control characters by name: <STX>C<US>Stop<ETX>.
std::string printable(std::string_view bytes);

// Takes bytes as they arrive, in pieces of any size, and gives the messages they complete.
class MessageParser {
  public:
    // The longest message kept; anything longer is garbage (the machine's longest is a report
    // line of 30 steps, far below this).
    static constexpr std::size_t max_message = 2500;

    std::vector<Message> feed(std::string_view bytes);
    // Bytes that belonged to no message (between frames, damaged frames, the NUL after each
    // machine frame not included).
    std::size_t dropped() const { return dropped_; }

  private:
    enum class State { idle, frame, report };
    void take(char byte, std::vector<Message>& out);
    void drop_pending();
    void finish_frame(std::vector<Message>& out);
    void finish_report(std::vector<Message>& out);

    State state_ = State::idle;
    std::string pending_;
    std::size_t dropped_ = 0;
};

}  // namespace host
