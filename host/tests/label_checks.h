// What a test needs to read labels back as a lab would: a label sheet rendered as an office
// printer would and each label's barcodes decoded by a real decoder, ZPL read command by
// command against the printer language's syntax, and a label printer's raw port on the
// loopback that keeps every job sent to it.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/store/labels.h"

namespace label_checks {

// A program's output; "" when it could not be run.
inline std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char chunk[4096];
        std::size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, got);
        ::pclose(pipe);
    }
    return out;
}

// The sheet rendered at 300 dpi, each of its first `labels` labels cut out of its page (as a
// hand scanner sees one label at a time, in the grid of `columns` x `rows` centred on the
// page) and every barcode on it decoded: for each label its "CODE-128:id" and "QR-Code:id"
// lines, sorted. `dir` takes the images.
inline std::vector<std::vector<std::string>> decode_sheet(const std::filesystem::path& pdf,
                                                          const host::LabelLayout& layout,
                                                          int columns, int rows, std::size_t labels,
                                                          const std::filesystem::path& dir) {
    const double px_per_mm = 300 / 25.4;
    const double left =
        (layout.page_width_mm - columns * layout.width_mm - (columns - 1) * layout.gap_mm) / 2;
    const double top =
        (layout.page_height_mm - rows * layout.height_mm - (rows - 1) * layout.gap_mm) / 2;
    auto px = [&](double mm) { return std::to_string(std::lround(mm * px_per_mm)); };
    const std::size_t per_page = static_cast<std::size_t>(columns * rows);
    std::vector<std::vector<std::string>> decoded;
    for (std::size_t i = 0; i < labels; ++i) {
        const std::size_t place = i % per_page;
        const std::string page = std::to_string(i / per_page + 1);
        const double x =
            left + static_cast<double>(place % columns) * (layout.width_mm + layout.gap_mm);
        const double y =
            top + static_cast<double>(place / columns) * (layout.height_mm + layout.gap_mm);
        const std::filesystem::path png = dir / ("label-" + std::to_string(i));
        const std::string render = "pdftoppm -r 300 -gray -png -singlefile -f " + page + " -l " +
                                   page + " -x " + px(x) + " -y " + px(y) + " -W " +
                                   px(layout.width_mm) + " -H " + px(layout.height_mm) + " '" +
                                   pdf.string() + "' '" + png.string() + "'";
        EXPECT_EQ(std::system(render.c_str()), 0)
            << "pdftoppm (poppler-utils) must be installed: tools/setup --tests";
        std::istringstream lines(output_of("zbarimg -q '" + png.string() + ".png' 2>/dev/null"));
        std::vector<std::string> codes;
        for (std::string line; std::getline(lines, line);) codes.push_back(line);
        std::sort(codes.begin(), codes.end());
        decoded.push_back(codes);
    }
    return decoded;
}

// What a scanner must read off each label.
inline std::vector<std::vector<std::string>> codes_of(const std::vector<std::string>& ids) {
    std::vector<std::vector<std::string>> codes;
    for (const std::string& id : ids) codes.push_back({"CODE-128:" + id, "QR-Code:" + id});
    return codes;
}

// The commands of the printer language seedhost writes, each with the syntax of its
// parameters as the language's reference gives it. Anything else fails the parse.
inline const std::map<std::string, std::regex>& zpl_syntax() {
    static const std::map<std::string, std::regex> syntax = {
        {"XA", std::regex("")},
        {"XZ", std::regex("")},
        {"CI", std::regex("(28)")},                                     // ^CIa: UTF-8
        {"PW", std::regex("[0-9]{1,5}")},                               // ^PWa: width in dots
        {"LL", std::regex("[0-9]{1,5}")},                               // ^LLy: length in dots
        {"LH", std::regex("[0-9]{1,5},[0-9]{1,5}")},                    // ^LHx,y
        {"FO", std::regex("[0-9]{1,5},[0-9]{1,5}")},                    // ^FOx,y
        {"A0", std::regex("[NRIB],[0-9]{1,5},[0-9]{1,5}")},             // ^Afo,h,w
        {"TB", std::regex("[NRIB],[0-9]{1,5},[0-9]{1,5}")},             // ^TBa,b,c: text block
        {"BY", std::regex("(10|[1-9]),[23](\\.[0-9])?,[0-9]{1,5}")},    // ^BYw,r,h
        {"BC", std::regex("[NRIB],[0-9]{1,5},[YN],[YN],[YN],[NUAD]")},  // ^BCo,h,f,g,e,m
        {"BQ", std::regex("N,2,(10|[1-9])")},                           // ^BQa,b,c: model 2
        {"FH", std::regex("_")},  // ^FHa: the escape character
        {"FS", std::regex("")},
    };
    return syntax;
}

struct ZplField {
    std::string kind;  // "text", "code128", "qr"
    std::string data;  // decoded from its ^FH escapes
    int x = -1, y = -1;
};

inline std::string unescape(const std::string& data) {
    std::string out;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i] == '_' && i + 2 < data.size() && std::isxdigit(data[i + 1]) &&
            std::isxdigit(data[i + 2])) {
            out += static_cast<char>(std::stoi(data.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += data[i];
        }
    }
    return out;
}

// Reads labels command by command; fails the test on any command or parameter outside
// zpl_syntax() and on a field out of order (^FO, a font or barcode, ^FH, ^FD...^FS).
inline std::vector<std::vector<ZplField>> parse_zpl(const std::string& zpl) {
    std::vector<std::vector<ZplField>> labels;
    bool open = false;
    ZplField field;
    std::size_t at = 0;
    auto skip_line_breaks = [&] {
        while (at < zpl.size() && zpl[at] == '\n') ++at;
    };
    skip_line_breaks();
    while (at < zpl.size()) {
        EXPECT_EQ(zpl[at], '^') << "at " << at << ": " << zpl.substr(at, 20);
        if (zpl[at] != '^') return labels;
        const std::string command = zpl.substr(at + 1, 2);
        at += 3;
        if (command == "FD") {
            const auto end = zpl.find("^FS", at);
            EXPECT_NE(end, std::string::npos);
            EXPECT_FALSE(field.kind.empty()) << "^FD without a field";
            EXPECT_EQ(zpl.find_first_of("^~", at), end) << "a ^ or ~ inside the field data";
            if (end == std::string::npos || labels.empty()) return labels;
            field.data = unescape(zpl.substr(at, end - at));
            if (field.kind == "qr") {
                EXPECT_TRUE(field.data.starts_with("MA,")) << field.data;
                field.data = field.data.substr(3);
            }
            labels.back().push_back(field);
            field = {};
            at = end;
            continue;
        }
        const auto next = std::min(zpl.find('^', at), zpl.find('\n', at));
        const std::string parameters = zpl.substr(at, next - at);
        at = next;
        skip_line_breaks();
        const auto syntax = zpl_syntax().find(command);
        EXPECT_NE(syntax, zpl_syntax().end()) << "unknown command ^" << command;
        if (syntax == zpl_syntax().end()) return labels;
        EXPECT_TRUE(std::regex_match(parameters, syntax->second)) << "^" << command << parameters;
        if (command == "XA") {
            EXPECT_FALSE(open) << "^XA inside a label";
            open = true;
            labels.emplace_back();
        } else if (command == "XZ") {
            EXPECT_TRUE(open);
            open = false;
        } else {
            EXPECT_TRUE(open) << "^" << command << " outside ^XA ... ^XZ";
        }
        if (command == "FO") std::sscanf(parameters.c_str(), "%d,%d", &field.x, &field.y);
        if (command == "A0") field.kind = "text";
        if (command == "BC") field.kind = "code128";
        if (command == "BQ") field.kind = "qr";
        if (command == "FH" || command == "A0" || command == "BC" || command == "BQ") {
            EXPECT_GE(field.x, 0) << "^" << command << " without its ^FO";
        }
    }
    EXPECT_FALSE(open) << "a label without its ^XZ";
    return labels;
}

// A label drawn by the independent ZPL renderer: grey levels, 0 black, 255 white.
struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;
    bool dark(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)] < 128; }
};

inline Image read_pgm(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    Image image;
    int levels = 0;
    in >> magic >> image.width >> image.height >> levels;
    in.get();
    EXPECT_EQ(magic, "P5") << path;
    image.pixels.resize(static_cast<std::size_t>(image.width * image.height));
    in.read(reinterpret_cast<char*>(image.pixels.data()),
            static_cast<std::streamsize>(image.pixels.size()));
    EXPECT_TRUE(in) << path;
    return image;
}

// Each label of the ZPL as the renderer draws it on a label of that size: `dir`/NAME-K.png and
// its pixels. Fails the test when the renderer cannot be run (tools/setup --tests installs it).
inline std::vector<Image> render_zpl(const std::string& zpl, double width_mm, double height_mm,
                                     int dots_per_mm, const std::filesystem::path& dir,
                                     const std::string& name) {
    const auto input = dir / (name + ".zpl");
    std::ofstream(input, std::ios::binary) << zpl;
    std::ostringstream command;
    command << "node '" << ZPL_RENDERER << "' '" << ZPL_RENDERER_MODULES << "' '" << input.string()
            << "' " << width_mm << " " << height_mm << " " << dots_per_mm << " '"
            << (dir / name).string() << "'";
    EXPECT_EQ(std::system(command.str().c_str()), 0)
        << command.str() << ": node and npm zpl-renderer-js must be installed: tools/setup --tests";
    std::vector<Image> images;
    for (int i = 0; std::filesystem::exists(dir / (name + "-" + std::to_string(i) + ".pgm")); ++i)
        images.push_back(read_pgm(dir / (name + "-" + std::to_string(i) + ".pgm")));
    return images;
}

// What a scanner reads off an image: the QR codes' data as bytes (a lab's scanner set to
// UTF-8, not to the decoder's guess of a code page), or the Code 128s'; one a line.
inline std::vector<std::string> decoded(const std::filesystem::path& png, const std::string& kind) {
    const std::string config =
        kind == "qr" ? "-Sqrcode.enable -Sqrcode.binary" : "-Scode128.enable";
    std::istringstream lines(
        output_of("zbarimg -q --raw -Sdisable " + config + " '" + png.string() + "' 2>/dev/null"));
    std::vector<std::string> codes;
    for (std::string line; std::getline(lines, line);) codes.push_back(line);
    return codes;
}

// A rectangle of pixels, inclusive.
struct Bounds {
    int left = 0, top = 0, right = -1, bottom = -1;
    bool empty() const { return right < left; }
    bool meets(const Bounds& other) const {
        return !empty() && !other.empty() && left <= other.right && other.left <= right &&
               top <= other.bottom && other.top <= bottom;
    }
};

// Where `with` has ink that `without` has not: what one field of a label drew.
inline Bounds ink_of_field(const Image& with, const Image& without) {
    Bounds box{with.width, with.height, -1, -1};
    for (int y = 0; y < with.height; ++y)
        for (int x = 0; x < with.width; ++x)
            if (with.dark(x, y) && !without.dark(x, y)) {
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
                box.top = std::min(box.top, y);
                box.bottom = std::max(box.bottom, y);
            }
    return box;
}

// A label printer's raw port on the loopback: each connection is a job, kept whole once its
// sender has closed it.
class FakePrinter {
  public:
    FakePrinter() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_, 8), 0);
        socklen_t size = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        ::pipe2(stop_, O_CLOEXEC);
        server_ = std::thread([this] { serve(); });
    }
    ~FakePrinter() {
        ::write(stop_[1], "x", 1);
        server_.join();
        for (int fd : {listener_, stop_[0], stop_[1]}) ::close(fd);
    }
    std::string address() const { return "tcp:127.0.0.1:" + std::to_string(port_); }
    // The jobs complete so far, in the order their connections were accepted.
    std::vector<std::string> jobs() {
        std::lock_guard hold(mutex_);
        return jobs_;
    }

  private:
    // One job at a time, as a printer takes them.
    void serve() {
        for (;;) {
            pollfd waits[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(waits, 2, -1) < 0 || (waits[1].revents & POLLIN)) return;
            const int peer = ::accept(listener_, nullptr, nullptr);
            if (peer < 0) continue;
            std::string job;
            char chunk[4096];
            ssize_t got;
            while ((got = ::read(peer, chunk, sizeof chunk)) > 0)
                job.append(chunk, static_cast<std::size_t>(got));
            ::close(peer);
            std::lock_guard hold(mutex_);
            jobs_.push_back(job);
        }
    }

    int listener_ = -1;
    int port_ = 0;
    int stop_[2] = {-1, -1};
    std::thread server_;
    std::mutex mutex_;
    std::vector<std::string> jobs_;
};

}  // namespace label_checks
