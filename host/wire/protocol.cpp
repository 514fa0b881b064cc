/*
 * Turns commands and lot parameters into the byte frames of the serial link, and turns the
 * received byte stream back into typed messages. Outgoing frames are built straight from their
 * arguments, so the checks in check_parameters and is_known_command have to run before a frame is
 * built. Incoming bytes go through MessageParser::feed to take, a three-state machine that
 * collects a candidate in pending_ and hands it to finish_frame or finish_report at its end byte.
 * A candidate that parses becomes a Message; one that does not is added to the dropped count. The
 * describe and printable functions render messages and raw bytes for people.
 */
#include "host/wire/protocol.h"

#include <charconv>
#include <cstdio>

namespace host {

namespace {

// Matched whole and with case, so "start" is not a command. The speed command M is not listed
// because its number varies; is_known_command tests it separately.
constexpr std::string_view commands[] = {"Start", "Stop",    "Zero",      "Dump",
                                         "Reset", "Recycle", "Disconnect"};

bool is_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Whole unsigned decimal numbers as the machine writes them: digits only, nothing else.
template <typename Number>
bool parse_number(std::string_view text, Number& value) {
    // from_chars would accept a leading minus for the signed types, so the digit test comes first.
    // Empty text fails here too.
    if (!is_digits(text)) return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too large for the type of `value` gives an error and leaves `value` as it was.
    return error == std::errc() && end == text.data() + text.size();
}

// Keeps empty fields: n separators give n + 1 fields, and empty text gives one empty field, so the
// result always has a first and a last element. The fields are views into `text` and must not
// outlive it or a change to it.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> fields;
    std::size_t from = 0;
    for (;;) {
        std::size_t at = text.find(separator, from);
        fields.push_back(text.substr(from, at == std::string_view::npos ? at : at - from));
        if (at == std::string_view::npos) return fields;
        from = at + 1;
    }
}

// Returns an empty string when the text is acceptable. Empty text passes, and `most` itself is
// still allowed: 19 characters fit a limit of 19.
std::string field_error(std::string_view what, std::string_view text, std::size_t most) {
    if (!is_link_text(text))
        return std::string(what) + " must not hold control characters (STX, ETX, US or NUL)";
    if (text.size() > most)
        return std::string(what) + " \"" + std::string(text) + "\" is longer than " +
               std::to_string(most) + " characters";
    return "";
}

}  // namespace

bool is_link_text(std::string_view text) {
    for (char c : text)
        if (c == ctl::stx || c == ctl::etx || c == ctl::us || c == ctl::nul) return false;
    return true;
}

bool is_known_command(std::string_view command) {
    for (std::string_view known : commands)
        if (command == known) return true;
    // M and a speed the feed can take: M40
    int speed = 0;
    // The size test comes before the first character is read, and `speed` is compared only once it
    // has parsed. "M40" gives 40 and passes; "M", "M0" and "M201" fail.
    return command.size() > 1 && command[0] == 'M' && parse_number(command.substr(1), speed) &&
           speed >= limits::min_speed && speed <= limits::max_speed;
}

// Reports only the first problem found. The command is checked for length and delimiter bytes, not
// against the known commands, and an empty one is accepted.
std::string check_parameters(const Parameters& p) {
    if (p.batches.empty()) return "no batches: give at least one";
    if (p.batches.size() > limits::max_batches)
        return std::to_string(p.batches.size()) + " batches: the machine takes at most " +
               std::to_string(limits::max_batches);
    for (std::size_t i = 0; i < p.batches.size(); ++i) {
        const Batch& batch = p.batches[i];
        const std::string which = "batch " + std::to_string(i + 1) + ": ";
        // No packets in the first batch would make the machine totalize; no seeds would make
        // it finish a packet on every pass.
        if (batch.packets < 1 || batch.packets > limits::max_batch_number)
            return which + "packets must be 1 to " + std::to_string(limits::max_batch_number);
        if (batch.seeds < 1 || batch.seeds > limits::max_batch_number)
            return which + "seeds per packet must be 1 to " +
                   std::to_string(limits::max_batch_number);
    }
    // All five texts are checked before the loop starts; the order of the list decides which error
    // is reported.
    for (auto error : {field_error("seed type", p.seed_type, limits::seed_type_chars),
                       field_error("horizontal gap", p.gap_horizontal, limits::setting_chars),
                       field_error("vertical gap", p.gap_vertical, limits::setting_chars),
                       field_error("sensitivity", p.sensitivity, limits::setting_chars),
                       field_error("command", p.command, limits::command_chars)})
        if (!error.empty()) return error;
    if (p.speed < limits::min_speed || p.speed > limits::max_speed)
        return "speed " + std::to_string(p.speed) + " is outside " +
               std::to_string(limits::min_speed) + " to " + std::to_string(limits::max_speed);
    return "";
}

std::string command_frame(std::string_view command) {
    std::string frame{ctl::stx, 'C', ctl::us};
    frame += command;
    frame += ctl::etx;
    return frame;
}

// With seed type "pea", one batch of 10 packets of 50 seeds, gaps "5" and "6", sensitivity "3",
// speed 40 and command "Start", this gives
// <STX>P<US>pea<US>1<US>10<US>50<US>5<US>6<US>3<US>40<US>Start<ETX>.
std::string parameter_frame(const Parameters& p) {
    std::string frame{ctl::stx, 'P', ctl::us};
    auto field = [&](std::string_view text) {
        frame += text;
        frame += ctl::us;
    };
    field(p.seed_type);
    field(std::to_string(p.batches.size()));
    for (const Batch& batch : p.batches) {
        field(std::to_string(batch.packets));
        field(std::to_string(batch.seeds));
    }
    // The horizontal gap comes first on the line.
    field(p.gap_horizontal);
    field(p.gap_vertical);
    field(p.sensitivity);
    field(std::to_string(p.speed));
    // The command is added without the field helper, because no separator may stand between it and
    // the ETX.
    frame += p.command;
    frame += ctl::etx;
    return frame;
}

std::string status_frame(std::string_view word) {
    std::string frame{ctl::stx, 'c', ctl::us};
    frame += word;
    // Machine frames, unlike command frames, have a US before the ETX, and finish_frame insists on
    // it. The braced list appends by length, so the NUL is kept; a string literal would end at it.
    frame += {ctl::us, ctl::etx, ctl::nul};
    return frame;
}

std::string count_frame(std::uint32_t count, int packet) {
    std::string frame{ctl::stx, 'd', ctl::us};
    frame += std::to_string(count);
    frame += ctl::us;
    frame += std::to_string(packet);
    frame += {ctl::us, ctl::etx, ctl::nul};
    return frame;
}

// Two steps, 10x50 and 5x100, with a count of 1000 give "2,10,50,5,100,1000". Without steps it is
// "0," and the count.
std::string report_line(const ReportLine& line) {
    std::string text = std::to_string(line.steps.size());
    for (const Batch& step : line.steps)
        text += "," + std::to_string(step.packets) + "," + std::to_string(step.seeds);
    text += "," + std::to_string(line.count);
    text += {ctl::lf, ctl::cr, ctl::nul};
    return text;
}

std::string steps_text(const ReportLine& line) {
    std::string text;
    for (const Batch& step : line.steps)
        text += (text.empty() ? "" : " ") + std::to_string(step.packets) + "x" +
                std::to_string(step.seeds);
    return text;
}

std::string describe(const Message& message) {
    struct Describe {
        std::string operator()(const StatusFrame& s) const {
            // The word goes through printable because the parser accepts control bytes other than
            // the link's own delimiters in it.
            return "status \"" + printable(s.word) + "\"";
        }
        std::string operator()(const CountFrame& c) const {
            return "count " + std::to_string(c.count) + " in packet " + std::to_string(c.packet);
        }
        std::string operator()(const ReportLine& r) const {
            std::string text = "report: ";
            for (const Batch& step : r.steps)
                text += std::to_string(step.packets) + " x " + std::to_string(step.seeds) + ", ";
            return text + "count " + std::to_string(r.count);
        }
        std::string operator()(const Ack&) const { return "ACK"; }
    };
    // Describe needs an overload for each alternative of Message; a new alternative does not
    // compile until it has one.
    return std::visit(Describe{}, message);
}

namespace {

// The name a control byte is shown by; nullptr for a byte without one.
const char* control_name(char c) {
    switch (c) {
        case ctl::nul:
            return "<NUL>";
        case ctl::stx:
            return "<STX>";
        case ctl::etx:
            return "<ETX>";
        case ctl::enq:
            return "<ENQ>";
        case ctl::ack:
            return "<ACK>";
        case ctl::lf:
            return "<LF>";
        case ctl::cr:
            return "<CR>";
        case ctl::us:
            return "<US>";
        default:
            return nullptr;
    }
}

}  // namespace

std::string printable(std::string_view bytes) {
    std::string text;
    // Read as unsigned, so bytes from 0x80 up satisfy the 0x7F comparison and print as two hex
    // digits, such as <x80>. A plain "<" is not escaped, so the text cannot always be turned back
    // into bytes.
    for (unsigned char c : bytes) {
        if (const char* name = control_name(static_cast<char>(c))) {
            text += name;
        } else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<x%02X>", c);
            text += hex;
        } else {
            text += static_cast<char>(c);
        }
    }
    return text;
}

// State and pending bytes survive between calls, so a message split over several reads is
// completed by a later call.
std::vector<Message> MessageParser::feed(std::string_view bytes) {
    std::vector<Message> out;
    for (char byte : bytes) take(byte, out);
    return out;
}

// Adds the whole candidate to the dropped count and returns to idle. With nothing pending it adds
// nothing, which lets take call it on every STX.
void MessageParser::drop_pending() {
    dropped_ += pending_.size();
    pending_.clear();
    state_ = State::idle;
}

void MessageParser::take(char byte, std::vector<Message>& out) {
    if (byte == ctl::stx) {
        // Every frame starts here, so a frame cut short by a lost byte ends at the next one.
        drop_pending();
        pending_ = byte;
        state_ = State::frame;
        return;
    }
    switch (state_) {
        case State::idle:
            // An ACK counts only between messages; inside a frame or a report line it is just
            // another byte of the candidate.
            if (byte == ctl::ack) {
                out.emplace_back(std::in_place_type<Ack>);
            } else if (byte >= '0' && byte <= '9') {
                pending_ = byte;
                state_ = State::report;
            } else if (byte != ctl::nul && byte != ctl::cr) {
                // The NUL behind every frame and the CR behind a report line's LF end what
                // came before; anything else here is noise.
                ++dropped_;
            }
            return;
        case State::frame:
            pending_ += byte;
            if (byte == ctl::etx) finish_frame(out);
            break;
        case State::report:
            if (byte == ctl::lf) {
                finish_report(out);
                return;
            }
            pending_ += byte;
            break;
    }
    // Keeps a candidate that never gets its end byte from growing without limit. Whatever follows
    // the drop is judged afresh from idle.
    if (pending_.size() > max_message) drop_pending();
}

void MessageParser::finish_frame(std::vector<Message>& out) {
    // STX kind US fields... US ETX
    const std::string_view frame = pending_;
    // Five bytes are the least at which the US after the kind and the US before the ETX are
    // different bytes; in a four-byte frame they would be one and the same, and size() - 5 below
    // would wrap.
    const bool shaped =
        frame.size() >= 5 && frame[2] == ctl::us && frame[frame.size() - 2] == ctl::us;
    if (shaped) {
        // Cuts off the three leading and two trailing bytes. The frame <STX>d<US>12<US>3<US><ETX>
        // has 9 bytes, so the 4 from index 3 remain, "12<US>3", and split into count 12 and packet
        // 3.
        const auto fields = split(frame.substr(3, frame.size() - 5), ctl::us);
        if (frame[1] == 'c' && fields.size() == 1 && is_link_text(fields[0]) &&
            !fields[0].empty()) {
            // The word is copied out before pending_ is cleared, since the fields are views into
            // it.
            out.push_back(StatusFrame{std::string(fields[0])});
            pending_.clear();
            state_ = State::idle;
            return;
        }
        CountFrame count;
        if (frame[1] == 'd' && fields.size() == 2 && parse_number(fields[0], count.count) &&
            parse_number(fields[1], count.packet)) {
            out.push_back(count);
            pending_.clear();
            state_ = State::idle;
            return;
        }
    }
    // Reached by a wrong shape, an unknown kind, a wrong number of fields or a number that does
    // not parse. The frame counts as dropped in full, its STX and ETX included.
    drop_pending();
}

void MessageParser::finish_report(std::vector<Message>& out) {
    const auto fields = split(pending_, ',');
    std::size_t steps = 0;
    ReportLine line;
    // The first field announces the steps, and the line must then have two fields for each, plus
    // itself and the final count: "2,10,50,5,100,1000" has 6 = 2 + 2 * 2.
    bool good = parse_number(fields[0], steps) && fields.size() == 2 + 2 * steps &&
                parse_number(fields.back(), line.count);
    for (std::size_t i = 0; good && i < steps; ++i) {
        Batch step;
        good = parse_number(fields[1 + 2 * i], step.packets) &&
               parse_number(fields[2 + 2 * i], step.seeds);
        line.steps.push_back(step);
    }
    if (!good) {
        // take does not store the LF, so it is added here to be counted as dropped with the rest
        // of the line.
        pending_ += ctl::lf;
        drop_pending();
        return;
    }
    out.push_back(std::move(line));
    pending_.clear();
    state_ = State::idle;
}

}  // namespace host
