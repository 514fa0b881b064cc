// Messages taken while the remote run waits for Start: command frames and the parameter frame
// with the batch list.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "core/int16.h"
#include "core/state.h"
#include "platform/platform.h"
#include "remote/frames.h"
#include "remote/remote.h"
#include "remote/remote_run.h"
#include "remote/s_comm.h"

namespace {

constexpr int max_batches = 200;
// The longest text each place holds, its NUL left out.
constexpr std::size_t seed_type_length = sizeof(DAR7Para::SeedType) - 1;
constexpr std::size_t batch_length = sizeof(DAR7Para::Batch) - 1;
constexpr std::size_t number_length = 9;
constexpr std::size_t gap_length = sizeof(DAR7Para::GateHor_gap) - 1;
constexpr std::size_t speed_length = sizeof(MotorSpLevel) - 1;
constexpr std::size_t command_length = command_size - 1;

// The fields of a frame from its fourth byte: each but the last ends with US, the last with
// the frame's ETX.
class field_reader {
  public:
    explicit field_reader(std::string_view fields) : rest_(fields) {}
    // The next field ended by US; false when there is none.
    bool next(std::string_view& field) {
        std::size_t separator = rest_.find(US);
        if (separator == std::string_view::npos) return false;
        field = rest_.substr(0, separator);
        rest_.remove_prefix(separator + 1);
        return true;
    }
    std::string_view last() const { return rest_; }

  private:
    std::string_view rest_;
};

void copy_text(char* place, std::string_view text) {
    std::copy(text.begin(), text.end(), place);
    place[text.size()] = '\0';
}

// A number as the controller's 16-bit int holds it.
int number(std::string_view field) {
    char work[number_length + 1];
    copy_text(work, field);
    return atoi16(work);
}

// The text of a place, when the frame has it and it fits: nullptr, else why not.
const char* check_text(field_reader& fields, std::string_view& text, std::size_t length,
                       const char* too_long) {
    if (!fields.next(text)) return "fields are missing";
    return text.size() > length ? too_long : nullptr;
}

// Every place blank: the texts hold blanks, and every number the two blank bytes of the
// controller's 16-bit int, 0x2020 = 8224, which is what a PC reads back for a batch it did not
// send.
constexpr int blank_number = 0x2020;
void blank_fill(DAR7Para& para) {
    std::memset(&para, ' ', sizeof para);
    std::fill(std::begin(para.BatchNo), std::end(para.BatchNo), blank_number);
    std::fill(std::begin(para.Amount), std::end(para.Amount), blank_number);
}

struct parsed_frame {
    DAR7Para para;
    std::string_view speed;
    std::string_view command;
};

const char* read_batches(field_reader& fields, int batches, DAR7Para& para) {
    for (int i = 0; i < batches; ++i) {
        std::string_view packets, seeds;
        if (!fields.next(packets) || !fields.next(seeds)) return "fields are missing";
        if (packets.size() > number_length || seeds.size() > number_length)
            return "a number of a batch is longer than 9 characters";
        para.BatchNo[i] = number(packets);
        para.Amount[i] = number(seeds);
    }
    return nullptr;
}

const char* read_frame(std::string_view fields_text, parsed_frame& frame) {
    field_reader fields(fields_text);
    DAR7Para& para = frame.para;
    blank_fill(para);
    std::string_view text;
    const char* fault =
        check_text(fields, text, seed_type_length, "the seed type is longer than 19 characters");
    if (fault) return fault;
    copy_text(para.SeedType, text);
    fault =
        check_text(fields, text, batch_length, "the number of batches is longer than 7 characters");
    if (fault) return fault;
    copy_text(para.Batch, text);
    const int batches = atoi16(para.Batch);
    if (batches > max_batches) return "more than 200 batches";
    if ((fault = read_batches(fields, batches, para))) return fault;
    char* gaps[] = {para.GateHor_gap, para.GateVer_gap, para.Sensitivity};
    for (char* place : gaps) {
        fault = check_text(fields, text, gap_length,
                           "a gate gap or the sensitivity is longer than 2 characters");
        if (fault) return fault;
        copy_text(place, text);
    }
    fault = check_text(fields, frame.speed, speed_length, "the speed is longer than 9 characters");
    if (fault) return fault;
    frame.command = fields.last();
    if (frame.command.size() > command_length) return "the command is longer than 19 characters";
    return nullptr;
}

// The frame's text from its fourth byte up to its ETX, looked for in its first `length`
// bytes; empty when there is none.
std::string_view frame_body(const char* frame, std::size_t length) {
    std::string_view whole(frame, length);
    std::size_t end = whole.find(ETX);
    if (end == std::string_view::npos || end < 3) return {};
    return whole.substr(3, end - 3);
}

void take_parameter_frame(const char* frame, char* cBuf) {
    const char* fault =
        parse_parameter_frame(frame, receive_buffer_size, sEPara, MotorSpLevel, cBuf);
    if (fault) dos::console_write(std::string("Parameter frame rejected: ") + fault + "\n");
}

}  // namespace

const char* parse_parameter_frame(const char* frame, std::size_t length, DAR7Para& para,
                                  char* speed, char* command) {
    parsed_frame parsed;
    const char* fault = read_frame(frame_body(frame, length), parsed);
    if (fault) return fault;
    para = parsed.para;
    copy_text(speed, parsed.speed);
    copy_text(command, parsed.command);
    return nullptr;
}

bool command_from_frame(const char* frame, std::size_t length, char* cBuf) {
    if (frame[0] != STX) return false;
    // No ETX within reach: the text is longer than any command.
    if (std::memchr(frame, ETX, length) == nullptr) return false;
    std::string_view text = frame_body(frame, length);
    if (text.size() > command_length || text.find('\0') != std::string_view::npos) return false;
    copy_text(cBuf, text);
    return true;
}

char InitPara(char* cBuf) {
    char message[receive_buffer_size + 1];
    if (!take_long_message(message, sizeof message)) return 1;
    if (message[0] != STX) return 1;
    if (message[1] == 'P') {
        take_parameter_frame(message, cBuf);
        return 1;
    }
    if (message[1] == 'C' && command_from_frame(message, receive_buffer_size, cBuf) &&
        std::strcmp(cBuf, "Disconnect") == 0)
        return 'e';
    return 1;
}
