#include "tables/crops.h"

#include <string>

#include "console/scr4x40.h"
#include "core/state.h"
#include "platform/platform.h"
#include "tables/table_file.h"

namespace {

constexpr const char* crops_file = "f:crops";
constexpr int default_valve_delay = 1;
constexpr int default_gate_setting = 5;
constexpr int default_sens_setting = 5;
// The name read from a line keeps room for its terminator inside the 10-character field.
constexpr int name_read_limit = crop_name_length - 1;
constexpr int list_length = 5;

// Up to nine characters of the current line; the line feed stays in the stream. An empty
// line is an empty name, not a failed read: empty places are written as empty lines.
void read_name(std::istream& stream, char* name) {
    int length = 0;
    while (length < name_read_limit && stream.good()) {
        int next = stream.peek();
        if (next == std::char_traits<char>::eof() || next == '\n') break;
        name[length++] = static_cast<char>(stream.get());
    }
    name[length] = 0;
}

// The name's line and three numbers' lines, each number as wide as it can be.
constexpr std::size_t longest_crops_text =
    crop_slots * (crop_name_length + 1 + 3 * (widest_number + 1));

void read_crop(table_file& file, int crop) {
    std::istream& stream = file.stream();
    set_crop_defaults(crop);
    stream >> FLUSH;
    file.begin_entry();
    read_name(stream, crop_names[crop]);
    file.read_number(valve_delays[crop]);
    file.read_number(gate_settings[crop]);
    file.read_number(sens_settings[crop]);
}

void write_crop(std::string& text, int crop) {
    for (int i = 0; i < crop_name_length && crop_names[crop][i] != 0; ++i) {
        text += crop_names[crop][i];
    }
    text += '\n' + std::to_string(valve_delays[crop]);
    text += '\n' + std::to_string(gate_settings[crop]);
    text += '\n' + std::to_string(sens_settings[crop]);
    text += '\n';
}

bool is_empty_crop(int crop) {
    return crop_names[crop][0] == 0;
}

bool is_listed(int crop, const int* list_start) {
    for (int i = 0; i < list_length; ++i) {
        if (list_start[i] == crop) return true;
    }
    return false;
}

}  // namespace

void print_crop_name(int crop) {
    if (crop < 0 || crop >= crop_slots) return;
    for (int i = 0; i < crop_name_length && crop_names[crop][i] != 0; ++i)
        d.print(crop_names[crop][i]);
}

void set_crop_defaults(int crop) {
    for (char& c : crop_names[crop]) c = 0;
    valve_delays[crop] = default_valve_delay;
    gate_settings[crop] = default_gate_setting;
    sens_settings[crop] = default_sens_setting;
}

// FLUSH stands between entries to drop the line feed that ends the previous entry's last value
// and, after a value that could not be read, the rest of that line. Only characters already
// waiting in the buffer are dropped. A file stream fills its buffer at the first read, so
// before the first entry nothing waits there and the first line is the first name. The file is
// read here as a string stream that holds the whole text from the start; "nothing read yet"
// (the get position still at the beginning) stands for that empty buffer.
std::istream& FLUSH(std::istream& stream) {
    std::streambuf* buffer = stream.rdbuf();
    if (buffer == nullptr) return stream;
    const auto position = buffer->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
    const bool nothing_read_yet = position == std::streampos(0);
    const std::streamsize waiting = buffer->in_avail();
    if (nothing_read_yet || waiting <= 0) return stream;
    stream.clear();
    stream.ignore(waiting, '\n');
    return stream;
}

void load_crop_array() {
    // A missing file leaves the stream failed from the start: every entry keeps its defaults.
    table_file file(crops_file, longest_crops_text);
    for (int crop = 0; crop < crop_slots; ++crop) read_crop(file, crop);
    file.close();
}

void save_crop_info() {
    std::string text;
    for (int crop = 0; crop < crop_slots; ++crop) write_crop(text, crop);
    dos::write_text_file(crops_file, text);
}

int find_next_crop(int this_crop, int* list_start) {
    // Above the table the walk starts over at 0; below -1 it starts as -1 does, at crop 0, so
    // that no index outside the table is looked at.
    int index = this_crop > crop_slots - 1 ? 0 : this_crop < -1 ? -1 : this_crop;
    for (int step = 0; step < crop_slots; ++step) {
        index = index + 1 >= crop_slots ? 0 : index + 1;
        if (is_empty_crop(index)) continue;
        return is_listed(index, list_start) ? -1 : index;
    }
    return -1;
}
