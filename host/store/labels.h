// Packet labels: the lot, the packet id as a Code 128 and as a QR code, the seeds, the target,
// the date and the plan's germplasm. As ZPL for a label printer (one label per packet) and as a
// PDF sheet of labels in a grid for an office printer. Both write to a stream, so that the
// command line and a download serve the same bytes.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "host/store/ledger.h"

namespace host {

struct LabelLayout {
    double width_mm = 50;
    double height_mm = 25;
    int dots_per_mm = 8;  // the label printer's: 8 at 203 dpi, 12 at 300 dpi
    // The sheet: its page, and the grid of labels on it (0: as many as fit).
    double page_width_mm = 210;  // A4
    double page_height_mm = 297;
    int columns = 0;
    int rows = 0;
    double gap_mm = 0;  // between labels, both ways
    // A packet id whose Code 128 cannot be printed readably on this label gets its QR code
    // alone instead of a refusal (check_code128 says why).
    bool qr_only_fallback = false;
};

// The sheet's grid: columns and rows, as given or as many as fit.
std::pair<int, int> grid_of(const LabelLayout& layout);
// Empty when the layout can hold a label; else why not.
std::string check_layout(const LabelLayout& layout);
// "50x25" (mm) into the label's size, "a4" or "letter" into the page's; empty or why not.
std::string parse_label_size(const std::string& text, LabelLayout& layout);
std::string parse_page(const std::string& text, LabelLayout& layout);

// Empty when the packet id's Code 128 gets bars of at least 2 dots, quiet zones included, across
// the label at the layout's density; else why not, with the label width that would do. A
// Code 128 carries ASCII only: an id with other characters is left to its QR code, and
// `wider_would_do` says whether a larger label or a finer printer would help.
std::string check_code128(const std::string& packet_id, const LabelLayout& layout,
                          bool* wider_would_do = nullptr);

// A line of text fitted into `width` mm: at `height` mm, shrunk as far as 3/4 of it, and
// where it still does not fit cut at a character with a "~" at its end. `measure` gives the
// width in mm of a text at a height.
struct FittedText {
    std::string text;
    double height = 0;
};
using TextMeasure = std::function<double(const std::string& text, double height)>;
FittedText fit_text(const std::string& text, double width, double height,
                    const TextMeasure& measure);
// A generous width of a text in the label printer's scalable font (wider than the printer
// draws it), in mm.
double zpl_text_width(const std::string& text, double height_mm);

// The plan's germplasm column of the packet's lot, if it has one.
std::string germplasm_of(const PacketRecord& record);

// What a label shows, line by line.
struct LabelText {
    std::string lot;  // "Lot L-1"
    std::string id;   // the packet id
    // "50 seeds (target 50)", "CUT SHORT: 34 of 50 seeds"; a packet weighed has its grams
    // right after its seeds, "50 seeds 2.345 g (target 50)", so that a cut line keeps them.
    std::string seeds;
    std::string date;       // 2026-12-25
    std::string germplasm;  // may be empty
};
LabelText label_text(const PacketRecord& record,
                     const std::optional<PacketWeight>& weight = std::nullopt);

// One ^XA ... ^XZ label for the packet. Without its Code 128 when that cannot be printed
// readably (check_code128) and the layout falls back to the QR code alone.
std::string zpl_label(const PacketRecord& record, const LabelLayout& layout,
                      const std::optional<PacketWeight>& weight = std::nullopt);
void write_zpl(std::ostream& out, const std::vector<LedgerPacket>& packets,
               const LabelLayout& layout);

// A sheet goes to an office printer of 300 dpi or finer: its bars are laid out in whole dots of
// that density, whatever the label printer's.
constexpr int sheet_dots_per_mm = 12;
LabelLayout sheet_layout(LabelLayout layout);

// The labels in pages of the layout's grid; false (with `error`) when the barcodes or the PDF
// cannot be made.
bool write_label_sheet(std::ostream& out, const std::vector<LedgerPacket>& packets,
                       const LabelLayout& layout, std::string& error);

// Bytes to a label printer's raw port ("tcp:HOST:PORT"); empty when all were sent, else why not.
std::string send_to_printer(const std::string& address, const std::string& bytes);

}  // namespace host
