#include "host/store/labels.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <zint.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>

#include "host/store/shown_text.h"
#include "host/wire/line.h"

// cairo's text goes through fontconfig, which keeps its configuration for the life of the
// process by design; the leak checker of a sanitized build is told so.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace host {

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Where each part of a label goes, in mm from its top left corner.
struct Box {
    double x = 0, y = 0, w = 0, h = 0;
};
struct Geometry {
    Box lot, code128, id, seeds, date, qr;
    double big_font = 0, small_font = 0;  // text heights
};

// A Code 128 wants ten modules of blank on either side, and bars of two dots at least for a
// scanner to read them at the printer's density.
constexpr int quiet_modules = 10;
constexpr long thinnest_bar_dots = 2;
constexpr long widest_bar_dots = 10;
// The smallest a text line is shrunk to before it is cut.
constexpr double least_text_scale = 0.75;
// The firmware moves a QR code down by the height of the last bar code default (^BY), which
// lasts from label to label: each QR code comes right after a ^BY of this height, and its
// origin is set that much higher.
constexpr int qr_by_height_dots = 10;

// The Code 128 takes the whole width at the foot of the label, its quiet zones included, so
// that its bars are as wide as the label allows; the QR code sits at the top right, the text
// at its left.
Geometry geometry(const LabelLayout& layout) {
    const double w = layout.width_mm, h = layout.height_mm, margin = 1.5;
    const double scale = h / 25;
    Geometry g;
    g.big_font = 2.8 * scale;
    g.small_font = 2.2 * scale;
    const double bars = 7 * scale, line_gap = 0.7 * scale;
    g.code128 = {0, h - margin - bars, w, bars};
    const double qr_side = std::min(g.code128.y - margin - 1.5 * scale, 0.3 * w);
    g.qr = {w - margin - qr_side, margin, qr_side, qr_side};
    const double text_w = g.qr.x - 1.5 - margin;
    g.lot = {margin, margin, text_w, g.big_font};
    g.id = {margin, g.lot.y + g.big_font + line_gap, text_w, g.small_font};
    g.seeds = {margin, g.id.y + g.small_font + line_gap, text_w, g.small_font};
    g.date = {margin, g.seeds.y + g.small_font + line_gap, text_w, g.small_font};
    return g;
}

// A barcode as zint lays it out; null (with zint's message) when it cannot be made.
struct SymbolDeleter {
    void operator()(zint_symbol* symbol) const { ZBarcode_Delete(symbol); }
};
using Symbol = std::unique_ptr<zint_symbol, SymbolDeleter>;

Symbol encode(int symbology, const std::string& data, std::string& error) {
    Symbol symbol(ZBarcode_Create());
    symbol->symbology = symbology;
    symbol->show_hrt = 0;
    symbol->input_mode = UNICODE_MODE;
    if (symbology == BARCODE_QRCODE) symbol->option_1 = 2;  // error correction level M
    const int result = ZBarcode_Encode_and_Buffer_Vector(
        symbol.get(), reinterpret_cast<const unsigned char*>(data.data()),
        static_cast<int>(data.size()), 0);
    if (result >= ZINT_ERROR) {
        error = "cannot draw \"" + data + "\" as a barcode: " + symbol->errtxt;
        return nullptr;
    }
    return symbol;
}

// The data of a ZPL field: ^FH_ takes _XX as the byte XX, so that a ^ or ~ in a lot or a
// germplasm name cannot end the field or start a command of its own.
std::string zpl_field_data(const std::string& text) {
    std::string out;
    for (const unsigned char c : text) {
        if (c < 0x20 || c >= 0x7F || c == '^' || c == '~' || c == '_') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "_%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string local_date(WallClock::time_point time) {
    return iso_time(time).substr(0, 10);
}

bool printable_ascii(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return c >= 0x20 && c < 0x7F; });
}

// The modules of the id's Code 128 as zint lays it out (the printer's automatic subsets come
// to the same); 0 when it cannot be made.
int code128_modules(const std::string& packet_id) {
    std::string ignored;
    const Symbol code = encode(BARCODE_CODE128, packet_id, ignored);
    return code ? code->width : 0;
}

// The widest bars (in dots) that fit the Code 128 and its quiet zones across the label.
long code128_bar_dots(int modules, const LabelLayout& layout) {
    const long label_dots = std::lround(layout.width_mm * layout.dots_per_mm);
    return std::min(widest_bar_dots, label_dots / (modules + 2 * quiet_modules));
}

// The label width in whole mm that gives the Code 128 bars of two dots at `dots_per_mm`.
long width_for_code128(int modules, int dots_per_mm) {
    const long dots = (modules + 2 * quiet_modules) * thinnest_bar_dots;
    return (dots + dots_per_mm - 1) / dots_per_mm;
}

std::string mm_text(double mm) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", std::round(mm * 10) / 10);
    return text;
}

// The lines a label shows beside its QR code, each fitted into its box.
struct LabelLines {
    FittedText lot, id, seeds, date;
};
LabelLines fitted_lines(const PacketRecord& record, const std::optional<PacketWeight>& weight,
                        const Geometry& g, const TextMeasure& measure) {
    const LabelText shown = label_text(record, weight);
    const std::string date =
        shown.germplasm.empty() ? shown.date : shown.date + "  " + shown.germplasm;
    return {fit_text(shown.lot, g.lot.w, g.big_font, measure),
            fit_text(shown.id, g.id.w, g.small_font, measure),
            fit_text(shown.seeds, g.seeds.w, g.small_font, measure),
            fit_text(date, g.date.w, g.small_font, measure)};
}

}  // namespace

std::string check_code128(const std::string& packet_id, const LabelLayout& layout,
                          bool* wider_would_do) {
    if (wider_would_do) *wider_would_do = false;
    const int modules = printable_ascii(packet_id) ? code128_modules(packet_id) : 0;
    if (modules == 0)
        return "packet id \"" + packet_id +
               "\" has characters a Code 128 cannot carry (it takes ASCII only)";
    if (code128_bar_dots(modules, layout) >= thinnest_bar_dots) return "";
    if (wider_would_do) *wider_would_do = true;
    const long needed = width_for_code128(modules, layout.dots_per_mm);
    std::string why = "packet id \"" + packet_id + "\": its Code 128 needs a label " +
                      std::to_string(needed) + " mm wide at " + std::to_string(layout.dots_per_mm) +
                      " dots/mm (--size " + std::to_string(needed) + "x" +
                      mm_text(layout.height_mm) + ")";
    if (layout.dots_per_mm < 12)
        why += ", or " + std::to_string(width_for_code128(modules, 12)) +
               " mm at 12 dots/mm (--dpmm 12)";
    return why;
}

FittedText fit_text(const std::string& text, double width, double height,
                    const TextMeasure& measure) {
    for (int step = 0; step <= 5; ++step) {
        const double shrunk = height * (1 - (1 - least_text_scale) * step / 5);
        if (measure(text, shrunk) <= width) return {text, shrunk};
    }
    const double least = height * least_text_scale;
    const auto characters = characters_of(text);
    for (std::size_t keep = characters.size(); keep-- > 0;) {
        std::string cut;
        for (std::size_t i = 0; i < keep; ++i) cut += characters[i];
        cut += "~";
        if (measure(cut, least) <= width) return {cut, least};
    }
    return {"~", least};
}

double zpl_text_width(const std::string& text, double height_mm) {
    // Advances of the printer's font as a share of its height, rounded up, by the kind of
    // character: narrow marks and letters, wide ones, the rest; any character beyond ASCII as
    // a wide one.
    static const std::string narrow = " !'(),./:;I[]`fijlrt|";
    static const std::string wide = "%&-@MWmw~";
    double width = 0;
    for (const std::string_view character : characters_of(text)) {
        const bool ascii = character.size() == 1 && static_cast<unsigned char>(character[0]) < 0x80;
        width += !ascii                                           ? 0.9
                 : narrow.find(character[0]) != std::string::npos ? 0.36
                 : wide.find(character[0]) != std::string::npos   ? 0.9
                                                                  : 0.66;
    }
    return width * height_mm;
}

std::pair<int, int> grid_of(const LabelLayout& layout) {
    auto fit = [&](int given, double page, double label) {
        return given ? given : static_cast<int>((page + layout.gap_mm) / (label + layout.gap_mm));
    };
    return {fit(layout.columns, layout.page_width_mm, layout.width_mm),
            fit(layout.rows, layout.page_height_mm, layout.height_mm)};
}

std::string check_layout(const LabelLayout& layout) {
    if (layout.width_mm < 30 || layout.height_mm < 15 || layout.width_mm > 300 ||
        layout.height_mm > 300)
        return "a label of 30 x 15 mm to 300 x 300 mm";
    if (layout.dots_per_mm < 6 || layout.dots_per_mm > 24) return "6 to 24 dots per mm";
    if (layout.columns < 0 || layout.rows < 0 || layout.gap_mm < 0)
        return "columns, rows and the gap cannot be negative";
    const auto [columns, rows] = grid_of(layout);
    if (columns < 1 || rows < 1 ||
        columns * layout.width_mm + (columns - 1) * layout.gap_mm > layout.page_width_mm ||
        rows * layout.height_mm + (rows - 1) * layout.gap_mm > layout.page_height_mm)
        return "the labels do not fit on the page";
    return "";
}

std::string parse_label_size(const std::string& text, LabelLayout& layout) {
    double width = 0, height = 0;
    int used = 0;
    if (std::sscanf(text.c_str(), "%lfx%lf%n", &width, &height, &used) != 2 ||
        used != static_cast<int>(text.size()))
        return "a label size is written WIDTHxHEIGHT in mm, as 50x25";
    layout.width_mm = width;
    layout.height_mm = height;
    return "";
}

std::string parse_page(const std::string& text, LabelLayout& layout) {
    const std::string page = lower(text);
    if (page == "a4") {
        layout.page_width_mm = 210;
        layout.page_height_mm = 297;
    } else if (page == "letter") {
        layout.page_width_mm = 215.9;
        layout.page_height_mm = 279.4;
    } else {
        return "the page is a4 or letter";
    }
    return "";
}

std::string germplasm_of(const PacketRecord& record) {
    for (const auto& [column, value] : record.extra) {
        const std::string name = lower(column);
        if (name == "germplasm" || name == "germplasm_name" || name == "germplasmname")
            return value;
    }
    return "";
}

LabelText label_text(const PacketRecord& record, const std::optional<PacketWeight>& weight) {
    // A packet cut short says so first, so that no cut of the line loses it; its weight comes
    // next, before the target.
    const std::string grams = weight ? " " + grams_text(weight->grams) + " g" : "";
    const std::string seeds = record.event == "full"
                                  ? std::to_string(record.seeds) + " seeds" + grams + " (target " +
                                        std::to_string(record.target) + ")"
                                  : "CUT SHORT: " + std::to_string(record.seeds) + " of " +
                                        std::to_string(record.target) + " seeds" + grams;
    return {"Lot " + record.lot, record.packet_id, seeds, local_date(record.time),
            germplasm_of(record)};
}

std::string zpl_label(const PacketRecord& record, const LabelLayout& layout,
                      const std::optional<PacketWeight>& weight) {
    const Geometry g = geometry(layout);
    const int dpmm = layout.dots_per_mm;
    auto dots = [&](double mm) { return std::lround(mm * dpmm); };
    auto number = [&](double mm) { return std::to_string(dots(mm)); };
    auto origin = [&](long x, long y) {
        return "^FO" + std::to_string(x) + "," + std::to_string(y);
    };
    // Each line bounded by a text block of its width and one line's height, so that a printer
    // whose font runs wider than the estimate cuts the text rather than running it on.
    auto text = [&](const Box& box, const FittedText& line) {
        return origin(dots(box.x), dots(box.y)) + "^A0N," + number(line.height) + "," +
               number(line.height) + "^TBN," + number(box.w) + "," +
               std::to_string(dots(line.height) * 5 / 4) + "^FH_^FD" + zpl_field_data(line.text) +
               "^FS\n";
    };
    const LabelLines lines = fitted_lines(record, weight, g, zpl_text_width);
    std::string ignored;
    const Symbol qr = encode(BARCODE_QRCODE, record.packet_id, ignored);
    const long qr_dots = dots(g.qr.w);
    const long magnification =
        qr && qr->width > 0 ? std::clamp(qr_dots / qr->width, 1L, widest_bar_dots) : 3;

    std::string zpl = "^XA\n^CI28\n^PW" + number(layout.width_mm) + "\n^LL" +
                      number(layout.height_mm) + "\n^LH0,0\n";
    // The QR code first, right after a bar code default of known height.
    zpl += "^BY2,3," + std::to_string(qr_by_height_dots) +
           origin(dots(g.qr.x), std::max(0L, dots(g.qr.y) - qr_by_height_dots)) + "^BQN,2," +
           std::to_string(magnification) + "^FH_^FDMA," + zpl_field_data(record.packet_id) +
           "^FS\n";
    zpl += text(g.lot, lines.lot);
    zpl += text(g.id, lines.id);
    zpl += text(g.seeds, lines.seeds);
    zpl += text(g.date, lines.date);
    const bool readable = check_code128(record.packet_id, layout).empty();
    if (readable || !layout.qr_only_fallback) {
        // Centred across the label, its quiet zones on either side.
        const int modules = std::max(1, code128_modules(record.packet_id));
        const long bar = std::max(1L, code128_bar_dots(modules, layout));
        const long left = std::max(0L, (dots(layout.width_mm) - modules * bar) / 2);
        zpl += origin(left, dots(g.code128.y)) + "^BY" + std::to_string(bar) + ",3," +
               number(g.code128.h) + "^BCN," + number(g.code128.h) + ",N,N,N,A^FH_^FD" +
               zpl_field_data(record.packet_id) + "^FS\n";
    }
    return zpl + "^XZ\n";
}

void write_zpl(std::ostream& out, const std::vector<LedgerPacket>& packets,
               const LabelLayout& layout) {
    for (const LedgerPacket& packet : packets)
        out << zpl_label(packet.record, layout, packet.weight);
}

namespace {

constexpr double points_per_mm = 72 / 25.4;

cairo_status_t write_to_stream(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<std::ostream*>(closure);
    out->write(reinterpret_cast<const char*>(data), length);
    return *out ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

// The symbol's rectangles scaled into the box (a QR code keeps its squares square).
void draw_symbol(cairo_t* cr, const zint_symbol& symbol, const Box& box, bool square) {
    const zint_vector& vector = *symbol.vector;
    double sx = box.w / vector.width, sy = box.h / vector.height;
    if (square) sx = sy = std::min(sx, sy);
    for (const zint_vector_rect* rect = vector.rectangles; rect; rect = rect->next) {
        if (rect->colour > 0 && rect->colour != 7) continue;  // white (or a colour): no ink
        cairo_rectangle(cr, box.x + rect->x * sx, box.y + rect->y * sy, rect->width * sx,
                        rect->height * sy);
    }
    cairo_fill(cr);
}

void set_font(cairo_t* cr, double height, bool bold) {
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, height * 1.15);
}

// A line's width as cairo sets it, in mm.
TextMeasure cairo_measure(cairo_t* cr, bool bold) {
    return [cr, bold](const std::string& text, double height) {
        set_font(cr, height, bold);
        cairo_text_extents_t extents;
        cairo_text_extents(cr, text.c_str(), &extents);
        return std::max(extents.x_advance, extents.x_bearing + extents.width);
    };
}

void draw_text(cairo_t* cr, const Box& box, bool bold, const FittedText& line) {
    if (line.text.empty()) return;
    cairo_save(cr);
    cairo_rectangle(cr, box.x, box.y, box.w, line.height * 1.4);
    cairo_clip(cr);
    set_font(cr, line.height, bold);
    cairo_move_to(cr, box.x, box.y + line.height);
    cairo_show_text(cr, line.text.c_str());
    cairo_restore(cr);
}

bool draw_label(cairo_t* cr, const LedgerPacket& packet, const LabelLayout& layout,
                const Geometry& g, std::string& error) {
    const PacketRecord& record = packet.record;
    const bool readable = check_code128(record.packet_id, layout).empty();
    const bool with_code = readable || !layout.qr_only_fallback;
    const Symbol code = with_code ? encode(BARCODE_CODE128, record.packet_id, error) : nullptr;
    const Symbol qr =
        code || !with_code ? encode(BARCODE_QRCODE, record.packet_id, error) : nullptr;
    if (!qr) return false;
    cairo_set_source_rgb(cr, 0, 0, 0);
    const TextMeasure regular = cairo_measure(cr, false);
    const LabelLines lines = fitted_lines(record, packet.weight, g, regular);
    draw_text(cr, g.lot, true,
              fit_text(label_text(record).lot, g.lot.w, g.big_font, cairo_measure(cr, true)));
    if (code) {
        // The bars as the label printer draws them: whole dots, centred, quiet zones beside.
        const long bar = std::max(1L, code128_bar_dots(code->width, layout));
        const double width = static_cast<double>(code->width * bar) / layout.dots_per_mm;
        draw_symbol(cr, *code, {(g.code128.w - width) / 2, g.code128.y, width, g.code128.h}, false);
    }
    draw_symbol(cr, *qr, g.qr, true);
    draw_text(cr, g.id, false, lines.id);
    draw_text(cr, g.seeds, false, lines.seeds);
    draw_text(cr, g.date, false, lines.date);
    return true;
}

}  // namespace

LabelLayout sheet_layout(LabelLayout layout) {
    layout.dots_per_mm = sheet_dots_per_mm;
    return layout;
}

bool write_label_sheet(std::ostream& out, const std::vector<LedgerPacket>& packets,
                       const LabelLayout& label_layout, std::string& error) {
    const LabelLayout layout = sheet_layout(label_layout);
    if (error = check_layout(layout); !error.empty()) return false;
    const auto [columns, rows] = grid_of(layout);
    // The grid centred on the page.
    const double left =
        (layout.page_width_mm - columns * layout.width_mm - (columns - 1) * layout.gap_mm) / 2;
    const double top =
        (layout.page_height_mm - rows * layout.height_mm - (rows - 1) * layout.gap_mm) / 2;
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(
        write_to_stream, &out, layout.page_width_mm * points_per_mm,
        layout.page_height_mm * points_per_mm);
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, "Packet labels");
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "seedhost");
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, points_per_mm, points_per_mm);
    const Geometry g = geometry(layout);
    const std::size_t per_page = static_cast<std::size_t>(columns) * rows;
    bool drawn = true;
    for (std::size_t i = 0; i < packets.size() && drawn; ++i) {
        const std::size_t place = i % per_page;
        if (i > 0 && place == 0) cairo_show_page(cr);
        cairo_save(cr);
        cairo_translate(
            cr, left + static_cast<double>(place % columns) * (layout.width_mm + layout.gap_mm),
            top + static_cast<double>(place / columns) * (layout.height_mm + layout.gap_mm));
        drawn = draw_label(cr, packets[i], layout, g, error);
        cairo_restore(cr);
    }
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    const cairo_status_t status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (drawn && status != CAIRO_STATUS_SUCCESS) {
        error = std::string("cannot write the label sheet: ") + cairo_status_to_string(status);
        return false;
    }
    return drawn;
}

std::string send_to_printer(const std::string& address, const std::string& bytes) {
    if (!address.starts_with("tcp:")) return "a printer is addressed as tcp:HOST:PORT";
    std::string error;
    std::unique_ptr<Line> printer = Line::open(address, error);
    if (!printer) return error;
    if (!printer->write(bytes)) return "the printer at " + address + ": " + printer->failure();
    return "";
}

}  // namespace host
