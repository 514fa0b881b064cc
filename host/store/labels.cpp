#include "host/store/labels.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <zint.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>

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

// The Code 128 takes the whole width at the foot of the label, so that its bars are as wide as
// the label allows; the QR code sits at the top right, the text at its left.
Geometry geometry(const LabelLayout& layout) {
    const double w = layout.width_mm, h = layout.height_mm, margin = 1.5;
    const double scale = h / 25;
    Geometry g;
    g.big_font = 2.8 * scale;
    g.small_font = 2.2 * scale;
    const double bars = 7 * scale, line_gap = 0.7 * scale;
    g.code128 = {margin, h - margin - bars, w - 2 * margin, bars};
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

}  // namespace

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

LabelText label_text(const PacketRecord& record) {
    return {"Lot " + record.lot, record.packet_id,
            std::to_string(record.seeds) + " seeds (target " + std::to_string(record.target) + ")",
            local_date(record.time), germplasm_of(record)};
}

std::string zpl_label(const PacketRecord& record, const LabelLayout& layout) {
    const Geometry g = geometry(layout);
    const int dpmm = layout.dots_per_mm;
    auto dots = [&](double mm) { return std::to_string(std::lround(mm * dpmm)); };
    auto origin = [&](const Box& box) { return "^FO" + dots(box.x) + "," + dots(box.y); };
    auto text = [&](const Box& box, double font, const std::string& data) {
        return origin(box) + "^A0N," + dots(font) + "," + dots(font) + "^FH_^FD" +
               zpl_field_data(data) + "^FS\n";
    };
    const LabelText shown = label_text(record);
    // The bar width and the QR code's magnification that fill their boxes, from the number of
    // modules the symbols take (the printer lays them out the same way).
    std::string ignored;
    const Symbol code = encode(BARCODE_CODE128, record.packet_id, ignored);
    const Symbol qr = encode(BARCODE_QRCODE, record.packet_id, ignored);
    const long code_dots = std::lround(g.code128.w * dpmm);
    const long bar = code && code->width > 0 ? std::clamp(code_dots / code->width, 1L, 10L) : 2;
    const long qr_dots = std::lround(g.qr.w * dpmm);
    const long magnification = qr && qr->width > 0 ? std::clamp(qr_dots / qr->width, 1L, 10L) : 3;

    std::string zpl =
        "^XA\n^CI28\n^PW" + dots(layout.width_mm) + "\n^LL" + dots(layout.height_mm) + "\n^LH0,0\n";
    zpl += text(g.lot, g.big_font, shown.lot);
    zpl += origin(g.code128) + "^BY" + std::to_string(bar) + ",3," + dots(g.code128.h) + "^BCN," +
           dots(g.code128.h) + ",N,N,N,A^FH_^FD" + zpl_field_data(record.packet_id) + "^FS\n";
    zpl += origin(g.qr) + "^BQN,2," + std::to_string(magnification) + "^FH_^FDMA," +
           zpl_field_data(record.packet_id) + "^FS\n";
    zpl += text(g.id, g.small_font, shown.id);
    zpl += text(g.seeds, g.small_font, shown.seeds);
    zpl += text(g.date, g.small_font,
                shown.germplasm.empty() ? shown.date : shown.date + "  " + shown.germplasm);
    return zpl + "^XZ\n";
}

void write_zpl(std::ostream& out, const std::vector<LedgerPacket>& packets,
               const LabelLayout& layout) {
    for (const LedgerPacket& packet : packets) out << zpl_label(packet.record, layout);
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

void draw_text(cairo_t* cr, const Box& box, double height, bool bold, const std::string& text) {
    if (text.empty()) return;
    cairo_save(cr);
    cairo_rectangle(cr, box.x, box.y, box.w, height * 1.4);
    cairo_clip(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, height * 1.15);
    cairo_move_to(cr, box.x, box.y + height);
    cairo_show_text(cr, text.c_str());
    cairo_restore(cr);
}

bool draw_label(cairo_t* cr, const PacketRecord& record, const Geometry& g, std::string& error) {
    const Symbol code = encode(BARCODE_CODE128, record.packet_id, error);
    const Symbol qr = code ? encode(BARCODE_QRCODE, record.packet_id, error) : nullptr;
    if (!qr) return false;
    const LabelText shown = label_text(record);
    cairo_set_source_rgb(cr, 0, 0, 0);
    draw_text(cr, g.lot, g.big_font, true, shown.lot);
    draw_symbol(cr, *code, g.code128, false);
    draw_symbol(cr, *qr, g.qr, true);
    draw_text(cr, g.id, g.small_font, false, shown.id);
    draw_text(cr, g.seeds, g.small_font, false, shown.seeds);
    draw_text(cr, g.date, g.small_font, false,
              shown.germplasm.empty() ? shown.date : shown.date + "  " + shown.germplasm);
    return true;
}

}  // namespace

bool write_label_sheet(std::ostream& out, const std::vector<LedgerPacket>& packets,
                       const LabelLayout& layout, std::string& error) {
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
        drawn = draw_label(cr, packets[i].record, g, error);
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
