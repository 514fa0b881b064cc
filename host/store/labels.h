// Packet labels: the lot, the packet id as a Code 128 and as a QR code, the seeds, the target,
// the date and the plan's germplasm. As ZPL for a label printer (one label per packet) and as a
// PDF sheet of labels in a grid for an office printer. Both write to a stream, so that the
// command line and a download serve the same bytes.
#pragma once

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
};

// The sheet's grid: columns and rows, as given or as many as fit.
std::pair<int, int> grid_of(const LabelLayout& layout);
// Empty when the layout can hold a label; else why not.
std::string check_layout(const LabelLayout& layout);
// "50x25" (mm) into the label's size, "a4" or "letter" into the page's; empty or why not.
std::string parse_label_size(const std::string& text, LabelLayout& layout);
std::string parse_page(const std::string& text, LabelLayout& layout);

// The plan's germplasm column of the packet's lot, if it has one.
std::string germplasm_of(const PacketRecord& record);

// What a label shows, line by line.
struct LabelText {
    std::string lot;        // "Lot L-1"
    std::string id;         // the packet id
    std::string seeds;      // "50 seeds (target 50)"
    std::string date;       // 2026-12-25
    std::string germplasm;  // may be empty
};
LabelText label_text(const PacketRecord& record);

// One ^XA ... ^XZ label for the packet.
std::string zpl_label(const PacketRecord& record, const LabelLayout& layout);
void write_zpl(std::ostream& out, const std::vector<LedgerPacket>& packets,
               const LabelLayout& layout);

// The labels in pages of the layout's grid; false (with `error`) when the barcodes or the PDF
// cannot be made.
bool write_label_sheet(std::ostream& out, const std::vector<LedgerPacket>& packets,
                       const LabelLayout& layout, std::string& error);

// Bytes to a label printer's raw port ("tcp:HOST:PORT"); empty when all were sent, else why not.
std::string send_to_printer(const std::string& address, const std::string& bytes);

}  // namespace host
