/*
 * Holds a run's packets and its end in a SQLite file until a ledger takes them. add() and
 * set_end() write rows; deliver() reads them back through packets() and end(), hands them to the
 * ledger and deletes what it handed over, and remove_file() clears the file away once nothing is
 * left. The constructor stores in the file which ledger and run it belongs to, and that stored
 * pair is what a later opening goes by. A lock on the same file, held for the object's life, keeps
 * a second holder out.
 */
#include "host/store/ledger_spool.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

namespace host {

namespace {

// Run at each opening, so every statement must do nothing to tables that are already there. seq is
// the key that makes a packet unique here; the single row of spool and of ending is kept by the
// code, not by the schema.
const char* const spool_schema = R"sql(
    CREATE TABLE IF NOT EXISTS spool (ledger TEXT NOT NULL, run INTEGER NOT NULL);
    CREATE TABLE IF NOT EXISTS packets (
        seq INTEGER PRIMARY KEY,
        lot INTEGER NOT NULL,
        time_ns INTEGER NOT NULL,
        lot_id TEXT NOT NULL,
        batch INTEGER NOT NULL,
        packet INTEGER NOT NULL,
        seeds INTEGER NOT NULL,
        target INTEGER NOT NULL,
        event TEXT NOT NULL,
        packet_id TEXT NOT NULL,
        extra TEXT NOT NULL);
    CREATE TABLE IF NOT EXISTS ending (outcome TEXT NOT NULL, ended_ns INTEGER NOT NULL,
                                       lot_states TEXT NOT NULL);
    )sql";

// Times are stored as whole nanoseconds since the clock's epoch, in one 64-bit integer; from_ns is
// the way back.
std::int64_t to_ns(WallClock::time_point time) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

WallClock::time_point from_ns(std::int64_t ns) {
    return WallClock::time_point(
        std::chrono::duration_cast<WallClock::duration>(std::chrono::nanoseconds(ns)));
}

// A ledger's name as a file's: letters, digits, '.', '-' and '_' kept, anything else '_'.
std::string file_safe(const std::string& name) {
    std::string safe;
    for (char c : name)
        safe += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ? c : '_';
    while (safe.find("__") != std::string::npos) safe.replace(safe.find("__"), 2, "_");
    // Cut to 80 characters to leave room for the run's number and the ending within a file name.
    return safe.substr(0, 80);
}

}  // namespace

std::string LedgerSpool::folder() {
    return (std::filesystem::path(Ledger::default_path()).parent_path() / "spool").string();
}

// Ledger "farm.sqlite" and run 12 give "farm.sqlite-run-12.sqlite". The run's number goes on after
// the cut, so a long ledger name cannot push it out.
std::string LedgerSpool::file_for(const std::string& ledger_name, std::int64_t run) {
    return (std::filesystem::path(folder()) /
            (file_safe(ledger_name) + "-run-" + std::to_string(run) + ".sqlite"))
        .string();
}

LedgerSpool::LedgerSpool(const std::string& path, const std::string& ledger, std::int64_t run)
    : path_(path) {
    // Looked up before the database is opened. Without a ledger name the caller wants a spool that
    // is already there, so a missing file is refused here.
    const bool existed = std::filesystem::exists(path);
    if (!existed && ledger.empty()) throw LedgerError("no spool " + path);
    db_ = open_sqlite_db(path);
    // Opened without O_CREAT, so it has to come after the database. With LOCK_NB a lock held
    // elsewhere fails at once with EWOULDBLOCK instead of waiting. An flock belongs to this one
    // opening of the file, so a second LedgerSpool on the same path is refused even within one
    // process.
    lock_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (lock_ < 0 || ::flock(lock_, LOCK_EX | LOCK_NB) != 0) {
        const bool busy = errno == EWOULDBLOCK;
        if (lock_ >= 0) ::close(lock_);
        lock_ = -1;
        throw LedgerError("spool " + path +
                          (busy ? " is in use by a seedhost that is running"
                                : ": " + std::string(std::strerror(errno))));
    }
    db_->exec(spool_schema);
    auto query = db_->prepare("SELECT ledger, run FROM spool");
    // A row means the spool was set up before: its stored ledger and run are taken, and those
    // passed in are not used.
    if (query->step("cannot read the spool")) {
        ledger_ = query->text(0);
        run_ = query->maybe_integer(1).value_or(0);
        return;
    }
    // The file is there but has no row, as after a kill between making the tables and the insert
    // below. Only a caller that names the ledger can complete it.
    if (ledger.empty()) throw LedgerError("spool " + path + " names no ledger");
    auto insert = db_->prepare("INSERT INTO spool (ledger, run) VALUES (?, ?)");
    insert->bind_text(1, ledger);
    insert->bind_integer(2, run);
    insert->step("cannot make the spool");
    ledger_ = ledger;
    run_ = run;
}

LedgerSpool::~LedgerSpool() {
    // The database goes first. Closing any descriptor of a file drops the process's POSIX locks on
    // it, which SQLite relies on, and the spool must stay held until SQLite is done with it.
    db_.reset();
    if (lock_ >= 0) ::close(lock_);
}

void LedgerSpool::add(const SpooledPacket& packet) {
    const PacketRecord& record = packet.record;
    // Pairs in an array, such as [["germplasm","B73"]], keep the plan's order and a repeated name;
    // an object would sort the names and keep one of each.
    nlohmann::json extra = nlohmann::json::array();
    for (const auto& [name, value] : record.extra) extra.push_back({name, value});
    // Outside a transaction the statement commits by itself, so the packet is kept once step()
    // returns. A packet added again under the same seq replaces the first.
    auto insert = db_->prepare(
        "INSERT OR REPLACE INTO packets (seq, lot, time_ns, lot_id, batch, packet, seeds, "
        "target, event, packet_id, extra) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert->bind_integer(1, packet.seq);
    insert->bind_integer(2, packet.lot);
    insert->bind_integer(3, to_ns(record.time));
    insert->bind_text(4, record.lot);
    insert->bind_integer(5, record.batch);
    insert->bind_integer(6, record.packet);
    insert->bind_integer(7, record.seeds);
    insert->bind_integer(8, record.target);
    insert->bind_text(9, record.event);
    insert->bind_text(10, record.packet_id);
    insert->bind_text(11, extra.dump());
    insert->step("cannot keep a packet in the spool");
}

std::vector<SpooledPacket> LedgerSpool::packets() const {
    auto query = db_->prepare(
        "SELECT seq, lot, time_ns, lot_id, batch, packet, seeds, target, event, packet_id, "
        "extra FROM packets ORDER BY seq");
    std::vector<SpooledPacket> found;
    while (query->step("cannot read the spool")) {
        SpooledPacket packet;
        packet.seq = query->maybe_integer(0).value_or(0);
        packet.lot = query->maybe_integer(1).value_or(0);
        PacketRecord& record = packet.record;
        record.time = from_ns(query->maybe_integer(2).value_or(0));
        record.lot = query->text(3);
        record.batch = static_cast<int>(query->maybe_integer(4).value_or(0));
        record.packet = static_cast<int>(query->maybe_integer(5).value_or(0));
        record.seeds = static_cast<long>(query->maybe_integer(6).value_or(0));
        record.target = static_cast<long>(query->maybe_integer(7).value_or(0));
        record.event = query->text(8);
        record.packet_id = query->text(9);
        // Parsing with exceptions off gives a value that is not an array when the text is broken.
        // The packet is then still returned, without its extra columns, and a malformed pair is
        // skipped alone.
        const auto extra = nlohmann::json::parse(query->text(10), nullptr, false);
        if (extra.is_array())
            for (const auto& pair : extra)
                if (pair.is_array() && pair.size() == 2 && pair[0].is_string() &&
                    pair[1].is_string())
                    record.extra.emplace_back(pair[0].get<std::string>(),
                                              pair[1].get<std::string>());
        found.push_back(std::move(packet));
    }
    return found;
}

std::size_t LedgerSpool::size() const {
    auto query = db_->prepare("SELECT COUNT(*) FROM packets");
    query->step("cannot read the spool");
    return static_cast<std::size_t>(query->maybe_integer(0).value_or(0));
}

// Replaces an end set before. The delete and the insert share a transaction, so a failure or a
// kill between them leaves the earlier end in place and there is never more than one row.
void LedgerSpool::set_end(const SpooledEnd& end) {
    nlohmann::json states = nlohmann::json::array();
    for (const auto& [lot, state] : end.lot_states) states.push_back({lot, state});
    db_->begin();
    try {
        db_->exec("DELETE FROM ending");
        auto insert =
            db_->prepare("INSERT INTO ending (outcome, ended_ns, lot_states) VALUES (?, ?, ?)");
        insert->bind_text(1, end.outcome);
        insert->bind_integer(2, to_ns(end.ended));
        insert->bind_text(3, states.dump());
        insert->step("cannot keep the run's end in the spool");
        db_->commit();
    } catch (...) {
        db_->rollback();
        throw;
    }
}

std::optional<SpooledEnd> LedgerSpool::end() const {
    auto query = db_->prepare("SELECT outcome, ended_ns, lot_states FROM ending");
    // No row means that no end was set, or that it has been delivered.
    if (!query->step("cannot read the spool")) return std::nullopt;
    SpooledEnd end;
    end.outcome = query->text(0);
    end.ended = from_ns(query->maybe_integer(1).value_or(0));
    const auto states = nlohmann::json::parse(query->text(2), nullptr, false);
    if (states.is_array())
        for (const auto& pair : states)
            if (pair.is_array() && pair.size() == 2 && pair[0].is_number_integer() &&
                pair[1].is_string())
                end.lot_states.emplace_back(pair[0].get<std::int64_t>(),
                                            pair[1].get<std::string>());
    return end;
}

// If the ledger throws at the third of five packets, two are gone from the spool and the next call
// starts with the third. packets() has read all rows into memory before the first DELETE, so no
// query is open on the table while it shrinks.
std::size_t LedgerSpool::deliver(Ledger& ledger) {
    std::size_t delivered = 0;
    for (const SpooledPacket& packet : packets()) {
        ledger.add_packet(run_, packet.lot, packet.record, packet.seq);
        // Removed only once the ledger has it: a kill in between delivers it again, and the
        // ledger keeps it once.
        auto remove = db_->prepare("DELETE FROM packets WHERE seq = ?");
        remove->bind_integer(1, packet.seq);
        remove->step("cannot take a delivered packet out of the spool");
        ++delivered;
    }
    // The end goes last, after every packet, and its row is deleted only after both calls have
    // returned. When one of them throws, the whole end stays and is sent again by the next
    // delivery.
    if (const auto ending = end()) {
        for (const auto& [lot, state] : ending->lot_states) ledger.set_lot_state(lot, state);
        ledger.end_run(run_, ending->outcome, ending->ended);
        db_->exec("DELETE FROM ending");
    }
    return delivered;
}

void LedgerSpool::remove_file() {
    // Asked through db_, so this must come before the reset below. After that reset only path(),
    // ledger() and run() may still be called, as the other methods need the database.
    if (!empty()) return;
    // Closed before its files are removed, so that SQLite does not work on files that have lost
    // their names. The suffixes are those SQLite gives its side files; one that is missing is no
    // error, and other failures are ignored.
    db_.reset();
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        std::filesystem::remove(path_ + suffix, ignored);
}

}  // namespace host
