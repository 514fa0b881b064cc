/*
 * Makes the ids of a run's packets and keeps them from repeating. PacketIdTemplate::parse() cuts a
 * template into pieces of literal text and fields, which expand() joins again with a packet's
 * values. PacketIds::assign() gives each planned packet its id, from the plan's list or the
 * template, and refuses the plan at the first id that is malformed, repeated or taken. It must run
 * before id_for(), which hands the ids out during the run and relies on the maps, template, start
 * time and test that assign() stored.
 */
#include "host/run/packet_ids.h"

#include <algorithm>
#include <set>

namespace host {

namespace {

const std::set<std::string, std::less<>> template_fields = {"lot", "batch", "packet", "date"};

// Pads but never cuts: with width 3, 7 becomes "007" and 1000 stays "1000". Width 0 leaves the
// number as it is.
std::string padded(std::int64_t number, int width) {
    std::string digits = std::to_string(number);
    if (static_cast<int>(digits.size()) < width)
        digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
    return digits;
}

// 20261225: the local day of iso_time without its dashes.
std::string day_of(WallClock::time_point time) {
    std::string day = iso_time(time).substr(0, 10);
    day.erase(std::remove(day.begin(), day.end(), '-'), day.end());
    return day;
}

// "packet:03" -> field "packet", width 3; empty when it is no field.
std::string read_field(std::string_view inside, std::string& field, int& width) {
    const auto colon = inside.find(':');
    field = std::string(inside.substr(0, colon));
    width = 0;
    if (!template_fields.contains(field))
        return "unknown field {" + std::string(inside) +
               "}: the fields are {lot} {batch} {packet} {date}";
    if (colon == std::string_view::npos) return "";
    const std::string_view format = inside.substr(colon + 1);
    // The width is a 0 followed by one or two digits, so stoi below cannot fail or overflow: "03"
    // gives 3 and "012" gives 12, while "00" and "013" pass here and are refused by the range
    // check.
    if (field == "lot" || field == "date" || format.size() < 2 || format.size() > 3 ||
        format[0] != '0' || format.find_first_not_of("0123456789") != std::string_view::npos)
        return "{" + std::string(inside) + "}: a width is written as {" + field +
               ":03}, for numbers only";
    width = std::stoi(std::string(format.substr(1)));
    if (width < 1 || width > 12) return "{" + std::string(inside) + "}: a width of 1 to 12";
    return "";
}

}  // namespace

std::optional<PacketIdTemplate> PacketIdTemplate::parse(std::string_view text, std::string& error) {
    PacketIdTemplate parsed;
    std::string literal;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        // A doubled brace is tested before a single one, so "{{" becomes a literal { and does not
        // open a field.
        if ((c == '{' || c == '}') && at + 1 < text.size() && text[at + 1] == c) {
            literal += c;
            ++at;
            continue;
        }
        if (c == '}') {
            error = "a lone } in the packet id template (write }} for the brace itself)";
            return std::nullopt;
        }
        if (c != '{') {
            literal += c;
            continue;
        }
        const auto close = text.find('}', at);
        if (close == std::string_view::npos) {
            error = "a { without its } in the packet id template";
            return std::nullopt;
        }
        Piece piece;
        // The assignment also clears error when the field is good.
        if (error = read_field(text.substr(at + 1, close - at - 1), piece.field, piece.width);
            !error.empty())
            return std::nullopt;
        // Text collected before the field becomes a piece of its own, to keep the order:
        // "{lot}-{batch}" gives lot, "-", batch. The clear() that follows is needed because a
        // moved-from string has no defined content.
        if (!literal.empty()) parsed.pieces_.push_back({std::move(literal), "", 0});
        literal.clear();
        parsed.pieces_.push_back(std::move(piece));
        // Moves to the closing brace; the loop's own step then passes it.
        at = close;
    }
    if (!literal.empty()) parsed.pieces_.push_back({std::move(literal), "", 0});
    if (parsed.pieces_.empty()) {
        error = "the packet id template is empty";
        return std::nullopt;
    }
    return parsed;
}

std::string PacketIdTemplate::expand(const PacketIdFields& fields) const {
    std::string id;
    for (const Piece& piece : pieces_) {
        if (piece.field.empty())
            id += piece.literal;
        else if (piece.field == "lot")
            id += fields.lot;
        else if (piece.field == "date")
            id += day_of(fields.time);
        else
            id += padded(piece.field == "batch" ? fields.batch : fields.packet, piece.width);
    }
    return id;
}

std::string check_packet_id(std::string_view id) {
    if (id.empty()) return "an empty packet id";
    if (id.size() > max_packet_id_chars)
        return "the packet id \"" + std::string(id) + "\" is longer than " +
               std::to_string(max_packet_id_chars) + " characters";
    // The cast keeps bytes from 0x80 up, as in UTF-8 text, from counting as negative and so as
    // control characters. The length above is likewise counted in bytes.
    for (const char c : id)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return "a packet id holds a control character";
    if (id.front() == ' ' || id.back() == ' ')
        return "the packet id \"" + std::string(id) + "\" starts or ends with a space";
    return "";
}

namespace {

std::vector<std::string> split_listed(const std::string& listed) {
    std::vector<std::string> ids;
    std::string id;
    // The added ";" ends the last id. Separators in a row give no empty ids, so "A1; A2" is two.
    for (const char c : listed + ";") {
        if (c == ';' || c == ' ' || c == '\t') {
            if (!id.empty()) ids.push_back(std::move(id));
            id.clear();
        } else {
            id += c;
        }
    }
    return ids;
}

}  // namespace

// taken is stored and asked again by id_for(), so whatever it captures must live as long as these
// ids are used; ours is asked only during this call.
std::string PacketIds::assign(const std::vector<IdBatch>& batches, const PacketIdTemplate& ids,
                              WallClock::time_point started, const IdTest& taken,
                              const IdTest& ours) {
    planned_.clear();
    given_.clear();
    used_.clear();
    template_ = ids;
    started_ = started;
    taken_ = taken;
    std::map<std::string, std::pair<int, int>> first_of;
    for (std::size_t b = 0; b < batches.size(); ++b) {
        const IdBatch& batch = batches[b];
        const int number = static_cast<int>(b) + 1;
        const std::vector<std::string> listed = split_listed(batch.listed);
        // A list must match the packet count exactly, which also keeps the lookup by packet number
        // below in range. An empty column means that the template makes the ids.
        if (!batch.listed.empty() && listed.size() != static_cast<std::size_t>(batch.packets))
            return "batch " + std::to_string(number) + " (lot " + batch.lot + ") lists " +
                   std::to_string(listed.size()) + " packet ids for " +
                   std::to_string(batch.packets) + " packets";
        for (int packet = 1; packet <= batch.packets; ++packet) {
            const std::string id = listed.empty() ? ids.expand({batch.lot, number, packet, started})
                                                  : listed[static_cast<std::size_t>(packet) - 1];
            const std::string where =
                "batch " + std::to_string(number) + " packet " + std::to_string(packet);
            if (auto error = check_packet_id(id); !error.empty()) return where + ": " + error;
            // try_emplace leaves an existing entry alone, so the message can name the first
            // holder. With "{lot}-{packet}", batch 2 packet 1 of a lot repeats the id of batch 1
            // packet 1.
            if (auto [at, fresh] = first_of.try_emplace(id, number, packet); !fresh)
                return where + " would repeat the packet id \"" + id + "\" of batch " +
                       std::to_string(at->second.first) + " packet " +
                       std::to_string(at->second.second) +
                       (listed.empty() ? " (the template needs {batch} and {packet})" : "");
            // An id in the ledger is accepted only if ours claims it, as a resumed run plans the
            // same ids again.
            if (taken && taken(id) && !(ours && ours(id)))
                return where + ": the packet id \"" + id +
                       "\" is in the ledger already (a plan counted again needs ids of its own, "
                       "as --packet-id '{lot}-{date}-{batch}-{packet:03}')";
            planned_[{number, packet}] = id;
        }
    }
    // Marks the planned ids as used before the run, so that no suffixed id can take one of them.
    // The 1 is also where the suffix counter starts, so a planned id's first repeat gets "-2".
    for (const auto& [key, id] : planned_) used_[id] = 1;
    return "";
}

std::string PacketIds::id_for(const std::string& lot, int batch, int packet) {
    const auto key = std::pair{batch, packet};
    const auto found = planned_.find(key);
    const std::string base =
        found != planned_.end() ? found->second : template_.expand({lot, batch, packet, started_});
    // Without a test from assign(), every id counts as free here.
    auto free = [&](const std::string& id) { return !(taken_ && taken_(id)); };
    // The planned id belongs to its packet; an id the plan did not give is free if unused.
    const bool first_time = given_[key]++ == 0;
    // A planned id is in used_ from the start, so only an unplanned one is looked up there. A
    // second call for the same batch and packet always goes on to the suffixes.
    if (first_time && (found != planned_.end() || !used_.contains(base)) && free(base)) {
        used_[base] = 1;
        return base;
    }
    // The reference updates the counter in the map, so a later repeat goes on from there:
    // "A-1-004" is followed by "A-1-004-2", then "A-1-004-3". It stays valid while used_ grows,
    // since inserting into a std::map moves no entries.
    for (int& suffix = used_[base];;) {
        const std::string id = base + "-" + std::to_string(++suffix);
        if (used_.contains(id) || !free(id)) continue;
        used_[id] = 1;
        return id;
    }
}

}  // namespace host
