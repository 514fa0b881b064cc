// Labels: every barcode of the PDF sheet read back by a real decoder from the rendered page,
// the ZPL checked command by command against the printer language's syntax, and a label sent
// to a printer's raw port on the loopback.
#include "host/labels.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

namespace host {
namespace {

namespace fs = std::filesystem;

// 2026-12-25 08:00 UTC; the tests run in UTC so that the date on the label is fixed.
const WallClock::time_point counted_at = WallClock::from_time_t(1798185600);

class UtcTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};

LedgerPacket packet(const std::string& lot, int batch, int number, const std::string& id,
                    std::vector<std::pair<std::string, std::string>> extra = {}) {
    LedgerPacket p;
    p.run = 4;
    p.record = {counted_at, lot,    batch, number,          50 - (number % 2),
                50,         "full", id,    std::move(extra)};
    return p;
}

// A program's output; "" when it could not be run.
std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char chunk[4096];
        std::size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, got);
        ::pclose(pipe);
    }
    return out;
}

class LabelSheet : public UtcTest {
  protected:
    void SetUp() override {
        UtcTest::SetUp();
        dir = fs::temp_directory_path() / ("seedhost-labels-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // The sheet rendered as an office printer would, each label cut out of its page (as a
    // hand scanner sees one label at a time) and every barcode on it decoded: for each label,
    // its "CODE-128:id" and "QR-Code:id" lines, sorted.
    std::vector<std::vector<std::string>> decoded(const std::vector<LedgerPacket>& packets,
                                                  const LabelLayout& layout, int columns,
                                                  int rows) {
        const fs::path pdf = dir / "labels.pdf";
        {
            std::ofstream out(pdf, std::ios::binary);
            std::string error;
            EXPECT_TRUE(write_label_sheet(out, packets, layout, error)) << error;
        }
        const double dpi = 300, px_per_mm = dpi / 25.4;
        const double left = (layout.page_width_mm - columns * layout.width_mm -
                             (columns - 1) * layout.gap_mm) /
                            2,
                     top = (layout.page_height_mm - rows * layout.height_mm -
                            (rows - 1) * layout.gap_mm) /
                           2;
        std::vector<std::vector<std::string>> labels;
        for (std::size_t i = 0; i < packets.size(); ++i) {
            const std::size_t place = i % static_cast<std::size_t>(columns * rows);
            const int page = static_cast<int>(i / static_cast<std::size_t>(columns * rows)) + 1;
            const double x = left + static_cast<double>(place % columns) *
                                        (layout.width_mm + layout.gap_mm),
                         y = top + static_cast<double>(place / columns) *
                                       (layout.height_mm + layout.gap_mm);
            const fs::path png = dir / ("label-" + std::to_string(i));
            const std::string render =
                "pdftoppm -r 300 -gray -png -singlefile -f " + std::to_string(page) + " -l " +
                std::to_string(page) + " -x " + std::to_string(std::lround(x * px_per_mm)) +
                " -y " + std::to_string(std::lround(y * px_per_mm)) + " -W " +
                std::to_string(std::lround(layout.width_mm * px_per_mm)) + " -H " +
                std::to_string(std::lround(layout.height_mm * px_per_mm)) + " '" + pdf.string() +
                "' '" + png.string() + "'";
            EXPECT_EQ(std::system(render.c_str()), 0)
                << "pdftoppm (poppler-utils) must be installed: tools/setup --tests";
            std::istringstream lines(
                output_of("zbarimg -q '" + png.string() + ".png' 2>/dev/null"));
            std::vector<std::string> codes;
            for (std::string line; std::getline(lines, line);) codes.push_back(line);
            std::sort(codes.begin(), codes.end());
            labels.push_back(codes);
        }
        return labels;
    }

    // What the scanner must read off each packet's label.
    static std::vector<std::vector<std::string>> ids_of(const std::vector<LedgerPacket>& packets) {
        std::vector<std::vector<std::string>> ids;
        for (const LedgerPacket& p : packets)
            ids.push_back({"CODE-128:" + p.record.packet_id, "QR-Code:" + p.record.packet_id});
        return ids;
    }

    fs::path dir;
};

TEST_F(LabelSheet, EveryBarcodeDecodesToItsPacketId) {
    // Two pages of the default grid (4 x 11 on A4), with ids long and short, and marks a
    // label language or a PDF could stumble on.
    std::vector<LedgerPacket> packets;
    for (int i = 1; i <= 46; ++i) {
        const std::string lot = i % 3 ? "WH-2026-A" : "Lot^7~x_(b)";
        const std::string id = i == 7   ? "X"
                               : i == 8 ? "GB/2026/ACC-12345-b02-p008"
                                        : lot + "-1-" + std::to_string(1000 + i).substr(1);
        packets.push_back(packet(lot, 1, i, id, {{"germplasm", "Triticum aestivum 'Kanzler'"}}));
    }
    EXPECT_EQ(decoded(packets, LabelLayout{}, 4, 11), ids_of(packets));
}

TEST_F(LabelSheet, ALargerLabelOnLetterPaperDecodesToo) {
    LabelLayout layout;
    ASSERT_EQ(parse_label_size("70x36", layout), "");
    ASSERT_EQ(parse_page("letter", layout), "");
    layout.columns = 2;
    layout.rows = 3;
    layout.gap_mm = 3;
    std::vector<LedgerPacket> packets;
    for (int i = 1; i <= 7; ++i) packets.push_back(packet("B", 2, i, "B-2-00" + std::to_string(i)));
    EXPECT_EQ(decoded(packets, layout, 2, 3), ids_of(packets));
}

TEST(LabelLayoutOptions, RefusesWhatCannotBePrinted) {
    LabelLayout layout;
    EXPECT_NE(parse_label_size("50", layout), "");
    EXPECT_NE(parse_label_size("50x25mm", layout), "");
    EXPECT_NE(parse_page("a3", layout), "");
    LabelLayout wide;
    wide.width_mm = 250;
    EXPECT_NE(check_layout(wide), "");
    LabelLayout crowded;
    crowded.columns = 5;  // 5 x 50 mm on 210 mm
    EXPECT_NE(check_layout(crowded), "");
    EXPECT_EQ(check_layout(LabelLayout{}), "");
}

// The commands of the printer language this program writes, each with the syntax of its
// parameters as the language's reference gives it. Anything else fails the parse.
const std::map<std::string, std::regex> zpl_syntax = {
    {"XA", std::regex("")},
    {"XZ", std::regex("")},
    {"CI", std::regex("(28)")},                                     // ^CIa: UTF-8
    {"PW", std::regex("[0-9]{1,5}")},                               // ^PWa: width in dots
    {"LL", std::regex("[0-9]{1,5}")},                               // ^LLy: length in dots
    {"LH", std::regex("[0-9]{1,5},[0-9]{1,5}")},                    // ^LHx,y
    {"FO", std::regex("[0-9]{1,5},[0-9]{1,5}")},                    // ^FOx,y
    {"A0", std::regex("[NRIB],[0-9]{1,5},[0-9]{1,5}")},             // ^Afo,h,w
    {"BY", std::regex("(10|[1-9]),[23](\\.[0-9])?,[0-9]{1,5}")},    // ^BYw,r,h
    {"BC", std::regex("[NRIB],[0-9]{1,5},[YN],[YN],[YN],[NUAD]")},  // ^BCo,h,f,g,e,m
    {"BQ", std::regex("N,2,(10|[1-9])")},                           // ^BQa,b,c: model 2
    {"FH", std::regex("_")},                                        // ^FHa: the escape
    {"FS", std::regex("")},
};

struct ZplField {
    std::string kind;  // "text", "code128", "qr"
    std::string data;  // decoded from its ^FH escapes
    int x = -1, y = -1;
};

std::string unescape(const std::string& data) {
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
// `zpl_syntax` and on a field out of order (^FO, a font or barcode, ^FH, ^FD...^FS).
std::vector<std::vector<ZplField>> parse_zpl(const std::string& zpl) {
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
        const auto syntax = zpl_syntax.find(command);
        EXPECT_NE(syntax, zpl_syntax.end()) << "unknown command ^" << command;
        if (syntax == zpl_syntax.end()) return labels;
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

TEST_F(UtcTest, ZplIsTheGoldenLabel) {
    std::ostringstream zpl;
    write_zpl(zpl,
              {packet("WH-2026-A", 1, 3, "WH-2026-A-1-003", {{"germplasm", "ACC 1207"}}),
               packet("WH-2026-A", 1, 4, "WH-2026-A-1-004")},
              LabelLayout{});
    std::ifstream golden(fs::path(GOLDEN_DIR) / "labels.zpl", std::ios::binary);
    ASSERT_TRUE(golden);
    std::stringstream expected;
    expected << golden.rdbuf();
    EXPECT_EQ(zpl.str(), expected.str());
}

TEST_F(UtcTest, ZplFieldsFollowTheCommandSyntaxAndCarryTheirData) {
    LabelLayout layout;
    for (const int dots_per_mm : {8, 12}) {
        layout.dots_per_mm = dots_per_mm;
        const std::string lot = "Lot^XZ~JA_1";  // a lot id that tries to end the label
        std::ostringstream zpl;
        write_zpl(zpl,
                  {packet(lot, 2, 1, lot + "-2-001", {{"Germplasm", "Zea mays ^FS ü"}}),
                   packet("B", 2, 2, "B-2-002")},
                  layout);
        const auto labels = parse_zpl(zpl.str());
        ASSERT_EQ(labels.size(), 2u) << zpl.str();
        std::map<std::string, std::vector<std::string>> first;
        for (const ZplField& field : labels[0]) {
            first[field.kind].push_back(field.data);
            EXPECT_LT(field.x, layout.width_mm * dots_per_mm);
            EXPECT_LT(field.y, layout.height_mm * dots_per_mm);
        }
        EXPECT_EQ(first["code128"], std::vector<std::string>{lot + "-2-001"});
        EXPECT_EQ(first["qr"], std::vector<std::string>{lot + "-2-001"});
        EXPECT_EQ(first["text"],
                  (std::vector<std::string>{"Lot " + lot, lot + "-2-001", "49 seeds (target 50)",
                                            "2026-12-25  Zea mays ^FS ü"}));
        EXPECT_EQ(labels[1].back().data, "2026-12-25");  // no germplasm column: the date alone
    }
}

// A label printer's raw port on the loopback: takes one connection and keeps what it gets.
class FakePrinter {
  public:
    FakePrinter() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_, 1), 0);
        socklen_t size = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        reader_ = std::thread([this] {
            const int peer = ::accept(listener_, nullptr, nullptr);
            char chunk[4096];
            ssize_t got;
            while (peer >= 0 && (got = ::read(peer, chunk, sizeof chunk)) > 0)
                received_.append(chunk, static_cast<std::size_t>(got));
            if (peer >= 0) ::close(peer);
        });
    }
    ~FakePrinter() {
        if (reader_.joinable()) {
            ::shutdown(listener_, SHUT_RDWR);
            reader_.join();
        }
        ::close(listener_);
    }
    std::string address() const { return "tcp:127.0.0.1:" + std::to_string(port_); }
    // Everything, once the sender has closed its connection.
    const std::string& received() {
        if (reader_.joinable()) reader_.join();
        return received_;
    }

  private:
    int listener_ = -1;
    int port_ = 0;
    std::thread reader_;
    std::string received_;
};

TEST_F(UtcTest, ZplGoesToTheLabelPrintersPort) {
    std::ostringstream zpl;
    write_zpl(zpl, {packet("A", 1, 1, "A-1-001"), packet("A", 1, 2, "A-1-002")}, LabelLayout{});
    FakePrinter printer;
    EXPECT_EQ(send_to_printer(printer.address(), zpl.str()), "");
    EXPECT_EQ(printer.received(), zpl.str());
    EXPECT_EQ(parse_zpl(printer.received()).size(), 2u);
}

TEST(Printer, SaysWhyItCannotPrint) {
    EXPECT_EQ(send_to_printer("/dev/lp0", "^XA^XZ"), "a printer is addressed as tcp:HOST:PORT");
    // A port of the loopback nobody listens on: bound, never listening.
    const int unused = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(unused, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(unused, reinterpret_cast<sockaddr*>(&address), &size);
    const std::string printer = "tcp:127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    EXPECT_NE(send_to_printer(printer, "^XA^XZ").find("cannot connect to " + printer),
              std::string::npos);
    ::close(unused);
}

}  // namespace
}  // namespace host
