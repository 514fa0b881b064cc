// Labels: every barcode of the PDF sheet read back by a real decoder from the rendered page,
// the ZPL checked command by command against the printer language's syntax, and a label sent
// to a printer's raw port on the loopback.
#include "host/store/labels.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "host/store/ledger.h"
#include "host/store/shown_text.h"
#include "label_checks.h"

namespace host {
namespace {

namespace fs = std::filesystem;
using namespace label_checks;

// 2026-12-25 08:00 UTC; the tests run in UTC so that the date on the label is fixed.
const WallClock::time_point counted_at = WallClock::from_time_t(1798185600);

// Fixes the process's time zone before each test of the fixtures built on it. tzset() makes the C
// library take up the new TZ at once, since not every local-time call is bound to read it again.
class UtcTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};

// Builds a packet of run 4 with the event "full" whatever its seed count; the callers vary the
// lot, the numbering, the id and the plan's extra columns.
LedgerPacket packet(const std::string& lot, int batch, int number, const std::string& id,
                    std::vector<std::pair<std::string, std::string>> extra = {}) {
    LedgerPacket p;
    p.run = 4;
    // Odd packet numbers get 49 seeds and even ones 50, against a target of 50: packet 1 is the
    // one whose label must read "49 seeds (target 50)". The values follow the member order of the
    // record.
    p.record = {counted_at, lot,    batch, number,          50 - (number % 2),
                50,         "full", id,    std::move(extra)};
    return p;
}

class LabelSheet : public UtcTest {
  protected:
    void SetUp() override {
        // This SetUp replaces the inherited one, so the time zone is set only if it is called
        // here.
        UtcTest::SetUp();
        dir = fs::temp_directory_path() / ("seedhost-labels-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ignored;
        // With an error code instead of an exception, a folder that cannot be removed does not
        // fail the test.
        fs::remove_all(dir, ignored);
    }

    // Writes the packets as one PDF and decodes it label by label. The caller states the grid it
    // expects: the labels are cut out by those numbers, so a sheet laid out in another grid gives
    // the wrong codes.
    std::vector<std::vector<std::string>> decoded(const std::vector<LedgerPacket>& packets,
                                                  const LabelLayout& layout, int columns,
                                                  int rows) {
        const fs::path pdf = dir / "labels.pdf";
        {
            // The stream lives in its own block so that the PDF is flushed and closed before
            // pdftoppm opens it by name.
            std::ofstream out(pdf, std::ios::binary);
            std::string error;
            EXPECT_TRUE(write_label_sheet(out, packets, layout, error)) << error;
        }
        return decode_sheet(pdf, layout, columns, rows, packets.size(), dir);
    }

    // What a scanner must read off each label of the sheet: the QR code alone where the
    // Code 128 would not be readable.
    static std::vector<std::vector<std::string>> ids_of(const std::vector<LedgerPacket>& packets,
                                                        const LabelLayout& layout) {
        std::vector<std::vector<std::string>> codes;
        for (const LedgerPacket& p : packets) {
            codes.push_back(codes_of({p.record.packet_id})[0]);
            if (!check_code128(p.record.packet_id, sheet_layout(layout)).empty())
                codes.back().erase(codes.back().begin());
        }
        return codes;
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
    LabelLayout layout;
    layout.qr_only_fallback = true;
    const auto expected = ids_of(packets, layout);
    EXPECT_EQ(std::count_if(expected.begin(), expected.end(),
                            [](const auto& codes) { return codes.size() == 1; }),
              1);  // the long id's Code 128 is too wide for 50 mm
    EXPECT_EQ(decoded(packets, layout, 4, 11), expected);
}

// The sheet's labels say what the ZPL's say: a weighed packet's grams on its seeds line.
TEST_F(LabelSheet, AWeighedPacketsLabelOnTheSheetCarriesItsGrams) {
    LedgerPacket weighed = packet("WH-2026-A", 1, 3, "WH-2026-A-1-003");
    weighed.weight = PacketWeight{2.345, true, "B-77", counted_at};
    const fs::path pdf = dir / "weighed.pdf";
    {
        std::ofstream out(pdf, std::ios::binary);
        std::string error;
        ASSERT_TRUE(write_label_sheet(out, {weighed, packet("WH-2026-A", 1, 4, "WH-2026-A-1-004")},
                                      LabelLayout{}, error))
            << error;
    }
    const fs::path text = dir / "weighed.txt";
    ASSERT_EQ(
        std::system(("pdftotext -layout '" + pdf.string() + "' '" + text.string() + "'").c_str()),
        0)
        << "pdftotext (poppler-utils) must be installed: tools/setup --tests";
    std::ifstream in(text);
    const std::string shown((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(shown.find("49 seeds 2.345 g"), std::string::npos) << shown;
    EXPECT_NE(shown.find("50 seeds (target 50)"), std::string::npos) << shown;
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
    EXPECT_EQ(decoded(packets, layout, 2, 3), ids_of(packets, layout));
}

// ZPL drawn by an independent renderer as a printer prints it, every barcode read back by a
// decoder and matched to the ledger, and each field's ink found apart (the label drawn again
// without it) to see that none runs off the label or into another.
class ZplAsPrinted : public LabelSheet {
  protected:
    // The packets in a ledger of their own, as the labels command reads them back.
    std::vector<LedgerPacket> in_ledger(const std::vector<std::string>& ids) {
        Ledger ledger((dir / ("ledger-" + std::to_string(++ledgers) + ".sqlite")).string());
        LedgerRun run;
        run.started = counted_at;
        const auto run_id = ledger.begin_run(run);
        LedgerLot lot;
        lot.run = run_id;
        lot.position = 1;
        lot.lot = "Kärntner-Frühweizen-Saatgut-Linie-2026";
        const auto lot_id = ledger.add_lot(lot);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            PacketRecord record =
                packet(lot.lot, 1, static_cast<int>(i + 1), ids[i],
                       {{"germplasm", "Triticum aestivum subsp. spelta 'Oberkulmer'"}})
                    .record;
            if (i == 1) {  // one cut short
                record.event = "stopped";
                record.seeds = 34;
            }
            ledger.add_packet(run_id, lot_id, record);
        }
        return ledger.packets();
    }

    // The label's lines, each a field (the header lines apart).
    static std::vector<std::string> fields_of(const std::string& label) {
        std::vector<std::string> fields;
        std::istringstream lines(label);
        for (std::string line; std::getline(lines, line);)
            if (line.find("^FS") != std::string::npos) fields.push_back(line);
        return fields;
    }
    static std::string without(const std::string& label, const std::string& field) {
        std::string out = label;
        out.erase(out.find(field), field.size() + 1);
        return out;
    }

    // Every label decoded as printed; then drawn on a canvas wider than the label (its ^PW
    // widened too, so that nothing is clipped), once whole and once without each field.
    void check_labels(const std::vector<LedgerPacket>& packets, const LabelLayout& layout,
                      const std::string& name) {
        std::ostringstream zpl;
        write_zpl(zpl, packets, layout);
        const auto printed =
            render_zpl(zpl.str(), layout.width_mm, layout.height_mm, layout.dots_per_mm, dir, name);
        ASSERT_EQ(printed.size(), packets.size()) << zpl.str();
        const long label_w = std::lround(layout.width_mm * layout.dots_per_mm);
        const long label_h = std::lround(layout.height_mm * layout.dots_per_mm);
        const double canvas_mm = layout.width_mm + 40;
        const std::string canvas_pw =
            "^PW" + std::to_string(std::lround(canvas_mm * layout.dots_per_mm)) + "\n";
        std::vector<std::string> labels;
        std::string variants;
        for (std::size_t at = 0; (at = zpl.str().find("^XA", at)) != std::string::npos; ++at) {
            std::string label = zpl.str().substr(at, zpl.str().find("^XZ", at) + 4 - at);
            label.replace(label.find("^PW"),
                          label.find('\n', label.find("^PW")) + 1 - label.find("^PW"), canvas_pw);
            labels.push_back(label);
            variants += label;
            for (const std::string& field : fields_of(label)) variants += without(label, field);
        }
        const auto drawn = render_zpl(variants, canvas_mm, layout.height_mm, layout.dots_per_mm,
                                      dir, name + "-fields");
        std::size_t image = 0;
        for (std::size_t i = 0; i < packets.size(); ++i) {
            const std::string& id = packets[i].record.packet_id;
            SCOPED_TRACE(name + " " + id);
            const fs::path png = dir / (name + "-" + std::to_string(i) + ".png");
            EXPECT_EQ(label_checks::decoded(png, "qr"), std::vector<std::string>{id});
            const bool with_code = check_code128(id, layout).empty();
            EXPECT_EQ(label_checks::decoded(png, "code128"),
                      with_code ? std::vector<std::string>{id} : std::vector<std::string>{});
            ASSERT_LT(image, drawn.size());
            const Image& whole = drawn[image++];
            Bounds qr, code;
            std::vector<Bounds> texts;
            long bar = 0;
            for (const std::string& field : fields_of(labels[i])) {
                ASSERT_LT(image, drawn.size());
                const Bounds ink = ink_of_field(whole, drawn[image++]);
                EXPECT_FALSE(ink.empty()) << field;
                EXPECT_LT(ink.right, label_w) << "runs off the label: " << field;
                EXPECT_LT(ink.bottom, label_h) << "runs off the label: " << field;
                if (field.find("^BQ") != std::string::npos) {
                    qr = ink;
                } else if (field.find("^BC") != std::string::npos) {
                    code = ink;
                    std::sscanf(field.c_str() + field.find("^BY") + 3, "%ld", &bar);
                } else {
                    texts.push_back(ink);
                }
            }
            EXPECT_FALSE(qr.empty());
            EXPECT_EQ(code.empty(), !with_code);
            EXPECT_FALSE(qr.meets(code)) << "the QR code on the Code 128";
            for (const Bounds& text : texts) {
                EXPECT_FALSE(text.meets(qr)) << "text on the QR code";
                EXPECT_FALSE(text.meets(code)) << "text on the Code 128";
            }
            if (with_code) {  // its quiet zones on the label
                EXPECT_GE(bar, 2);
                EXPECT_GE(code.left, 10 * bar);
                EXPECT_LT(code.right + 10 * bar, label_w);
            }
        }
    }

    int ledgers = 0;
};

TEST_F(ZplAsPrinted, EveryKindOfIdDecodesWhereItIsMeantAt8And12DotsPerMm) {
    const std::vector<std::string> ids = {
        "S-2-2-001",                                 // short: wide bars
        "GB-2026-ACCESSION-000123-REPLICATE-00001",  // long: no Code 128 fits 50 mm
        "LOT_A_1_001",                               // the ZPL escape character
        "Lot^7~x-1-001",                             // the ZPL command characters
        "Ünïcødé-Kärntner-1-001",                    // beyond ASCII: the QR code alone
    };
    for (const int dots_per_mm : {8, 12}) {
        LabelLayout layout;
        layout.dots_per_mm = dots_per_mm;
        layout.qr_only_fallback = true;
        check_labels(in_ledger(ids), layout, "at-" + std::to_string(dots_per_mm));
    }
}

TEST_F(ZplAsPrinted, TheSizeARefusalNamesPrintsTheCode128) {
    const std::string id = "GB-2026-ACCESSION-000123-REPLICATE-00001";
    for (const int dots_per_mm : {8, 12}) {
        LabelLayout layout;
        layout.dots_per_mm = dots_per_mm;
        bool wider_would_do = false;
        const std::string why = check_code128(id, layout, &wider_would_do);
        EXPECT_TRUE(wider_would_do) << why;
        std::smatch size;
        ASSERT_TRUE(std::regex_search(why, size, std::regex("--size ([0-9.]+x[0-9.]+)"))) << why;
        ASSERT_EQ(parse_label_size(size[1], layout), "");
        EXPECT_EQ(check_code128(id, layout), "");
        check_labels(in_ledger({id}), layout, "sized-" + std::to_string(dots_per_mm));
    }
    LabelLayout layout;
    bool wider_would_do = true;
    EXPECT_NE(check_code128("Ünï-1", layout, &wider_would_do), "");
    EXPECT_FALSE(wider_would_do);
}

// What a label leaves out is marked: a text cut to its box ends in "~" at a character, and a
// packet cut short says so before its seeds, however the line is cut.
TEST_F(UtcTest, ALabelMarksATextItCutsAndAPacketCutShort) {
    const std::string lot = "Lot Kärntner-Frühweizen-Saatgut-Linie-2026";
    const FittedText fitted = fit_text(lot, 30, 2.8, zpl_text_width);
    ASSERT_TRUE(fitted.text.ends_with("~")) << fitted.text;
    EXPECT_LE(zpl_text_width(fitted.text, fitted.height), 30);
    const std::string kept = fitted.text.substr(0, fitted.text.size() - 1);
    EXPECT_TRUE(lot.starts_with(kept)) << kept;
    std::string whole_characters;
    for (const std::string_view character : characters_of(kept))
        if (character.size() > 1 || static_cast<unsigned char>(character[0]) < 0x80)
            whole_characters += character;
    EXPECT_EQ(whole_characters, kept) << "cut inside a character";
    EXPECT_EQ(fit_text("Lot A", 30, 2.8, zpl_text_width).text, "Lot A");

    LedgerPacket cut = packet("W-1", 1, 2, "W-1-1-002");
    cut.record.event = "stopped";
    cut.record.seeds = 34;
    EXPECT_EQ(label_text(cut.record).seeds, "CUT SHORT: 34 of 50 seeds");
    EXPECT_EQ(label_text(packet("W-1", 1, 2, "W-1-1-002").record).seeds, "50 seeds (target 50)");
    const std::string zpl = zpl_label(cut.record, LabelLayout{});
    EXPECT_NE(zpl.find("^FDCUT SHORT: 34 of 50 seeds"), std::string::npos) << zpl;
}

// An empty message means accepted, so each refusal is checked as a message that is not empty,
// whatever its words.
TEST(LabelLayoutOptions, RefusesWhatCannotBePrinted) {
    LabelLayout layout;
    // A size needs both width and height; the next one has both but is refused for the unit after
    // them.
    EXPECT_NE(parse_label_size("50", layout), "");
    EXPECT_NE(parse_label_size("50x25mm", layout), "");
    EXPECT_NE(parse_page("a3", layout), "");
    LabelLayout wide;
    wide.width_mm = 250;
    EXPECT_NE(check_layout(wide), "");
    LabelLayout crowded;
    crowded.columns = 5;  // 5 x 50 mm on 210 mm
    EXPECT_NE(check_layout(crowded), "");
    // The layouts refused above differ from this one in a single field, so its acceptance shows
    // that the changed field caused the refusal.
    EXPECT_EQ(check_layout(LabelLayout{}), "");
}

// As many labels as fit across and down, the gaps between them only: a grid that fills the
// page exactly keeps its last column and row.
TEST(LabelGrid, AsManyLabelsAsFitWithGapsOnlyBetweenThem) {
    struct Case {
        double width, height, gap, page_width, page_height;
        int columns, rows;
    };
    for (const Case& c : {Case{48, 25, 6, 210, 297, 4, 9}, Case{50, 25, 0, 210, 297, 4, 11},
                          Case{50, 70, 4, 216, 292, 4, 4}, Case{100, 100, 10, 210, 210, 2, 2},
                          Case{52, 30, 1, 210, 297, 3, 9}}) {
        LabelLayout layout;
        layout.width_mm = c.width;
        layout.height_mm = c.height;
        layout.gap_mm = c.gap;
        layout.page_width_mm = c.page_width;
        layout.page_height_mm = c.page_height;
        EXPECT_EQ(grid_of(layout), std::make_pair(c.columns, c.rows))
            << c.width << "x" << c.height << " gap " << c.gap;
        EXPECT_EQ(check_layout(layout), "");
    }
}

// Compares the output byte for byte with a stored file. The two packets cover a label with a
// germplasm and one without, and a count of 49 as well as one of 50.
TEST_F(UtcTest, ZplIsTheGoldenLabel) {
    std::ostringstream zpl;
    write_zpl(zpl,
              {packet("WH-2026-A", 1, 3, "WH-2026-A-1-003", {{"germplasm", "ACC 1207"}}),
               packet("WH-2026-A", 1, 4, "WH-2026-A-1-004")},
              LabelLayout{});
    std::ifstream golden(fs::path(GOLDEN_DIR) / "labels.zpl", std::ios::binary);
    // A missing golden file stops the test here with its own failure instead of showing up as a
    // difference in content.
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
        EXPECT_EQ(labels[1][4].data, "2026-12-25");  // no germplasm column: the date alone
    }
}

// A packet weighed has its grams on the seeds line, right after the count (before the target,
// which a narrow label cuts first); the line stays within its box however heavy the packet.
TEST_F(UtcTest, AWeighedPacketHasItsGramsOnTheSeedsLine) {
    LedgerPacket weighed = packet("WH-2026-A", 1, 3, "WH-2026-A-1-003");
    weighed.weight = PacketWeight{2.345, true, "B-77", counted_at};
    LedgerPacket cut = packet("WH-2026-A", 1, 4, "WH-2026-A-1-004");
    cut.record.event = "stopped";
    cut.record.seeds = 34;
    cut.weight = PacketWeight{1.6, true, "B-77", counted_at};
    LedgerPacket bulk = packet("WH-2026-A", 1, 5, "WH-2026-A-1-005");
    bulk.weight = PacketWeight{12345.6789, true, "B-77", counted_at};
    EXPECT_EQ(label_text(weighed.record, weighed.weight).seeds, "49 seeds 2.345 g (target 50)");
    EXPECT_EQ(label_text(cut.record, cut.weight).seeds, "CUT SHORT: 34 of 50 seeds 1.600 g");
    EXPECT_EQ(label_text(weighed.record).seeds, "49 seeds (target 50)");
    for (const char* size : {"50x25", "30x15"}) {
        SCOPED_TRACE(size);
        LabelLayout layout;
        ASSERT_EQ(parse_label_size(size, layout), "");
        std::ostringstream zpl;
        write_zpl(zpl, {weighed, cut, bulk}, layout);
        const auto labels = parse_zpl(zpl.str());
        ASSERT_EQ(labels.size(), 3u) << zpl.str();
        const std::vector<std::string> starts = {"49 seeds 2.3", "CUT SHORT: 34", "49 seeds 1"};
        for (std::size_t i = 0; i < labels.size(); ++i) {
            std::vector<std::string> texts;
            for (const ZplField& field : labels[i])
                if (field.kind == "text") texts.push_back(field.data);
            ASSERT_EQ(texts.size(), 4u);
            EXPECT_TRUE(texts[2].starts_with(starts[i])) << texts[2];
        }
        // Every line fits the text block the label gives it, at the height it is set in.
        static const std::regex line(R"(\^A0N,(\d+),\d+\^TBN,(\d+),\d+\^FH_\^FD([^^]*)\^FS)");
        const std::string text = zpl.str();
        int lines = 0;
        for (auto at = std::sregex_iterator(text.begin(), text.end(), line);
             at != std::sregex_iterator(); ++at, ++lines) {
            // The height as fitted, before it was rounded to whole dots.
            const double height = (std::stod((*at)[1]) - 0.5) / layout.dots_per_mm;
            const double width = std::stod((*at)[2]) / layout.dots_per_mm;
            EXPECT_LE(zpl_text_width((*at)[3], height), width) << (*at)[0];
        }
        EXPECT_EQ(lines, 12);
    }
}

// An underscore is ^FH's own escape: in the data it goes as _5F, or an id such as "W_20_AB"
// would print and scan as "W AB" with a byte 0x20 in it.
TEST_F(UtcTest, ZplEscapesTheEscapeCharacterItself) {
    for (const std::string id : {"W_20_AB", "_7E", "a__b", "x_"}) {
        std::ostringstream zpl;
        write_zpl(zpl, {packet("L_1F", 1, 1, id)}, LabelLayout{});
        const auto labels = parse_zpl(zpl.str());
        ASSERT_EQ(labels.size(), 1u) << zpl.str();
        std::map<std::string, std::vector<std::string>> fields;
        for (const ZplField& field : labels[0]) fields[field.kind].push_back(field.data);
        EXPECT_EQ(fields["code128"], std::vector<std::string>{id});
        EXPECT_EQ(fields["qr"], std::vector<std::string>{id});
        ASSERT_FALSE(fields["text"].empty());
        EXPECT_EQ(fields["text"][0], "Lot L_1F");
    }
}

TEST_F(UtcTest, ZplGoesToTheLabelPrintersPort) {
    std::ostringstream zpl;
    write_zpl(zpl, {packet("A", 1, 1, "A-1-001"), packet("A", 1, 2, "A-1-002")}, LabelLayout{});
    std::vector<std::string> jobs;
    {
        // The printer's block ends before the checks; its destructor stops and joins the server
        // thread, so the jobs are copied out first.
        FakePrinter printer;
        EXPECT_EQ(send_to_printer(printer.address(), zpl.str()), "");
        // The job is the printer's once it has read it to the end.
        for (int tries = 0; tries < 1000 && printer.jobs().empty(); ++tries) ::poll(nullptr, 0, 5);
        // The wait before this is up to 1000 pauses of 5 ms, about five seconds. If nothing came,
        // the list is empty and the size check fails instead of hanging.
        jobs = printer.jobs();
    }
    // Both labels must travel over a single connection, since the fake printer counts each
    // connection as a job.
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0], zpl.str());
    EXPECT_EQ(parse_zpl(jobs[0]).size(), 2u);
}

TEST(Printer, SaysWhyItCannotPrint) {
    EXPECT_EQ(send_to_printer("/dev/lp0", "^XA^XZ"), "a printer is addressed as tcp:HOST:PORT");
    // A port of the loopback nobody listens on: bound, never listening.
    const int unused = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(unused, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // The port was left at 0, so the kernel chose a free one at bind; its number has to be read
    // back from the socket.
    socklen_t size = sizeof address;
    ::getsockname(unused, reinterpret_cast<sockaddr*>(&address), &size);
    const std::string printer = "tcp:127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    // The socket stays open until after this attempt so that no other program can take the port
    // meanwhile. Only part of the message is compared, as other text may surround it.
    EXPECT_NE(send_to_printer(printer, "^XA^XZ").find("cannot connect to " + printer),
              std::string::npos);
    ::close(unused);
}

}  // namespace
}  // namespace host
