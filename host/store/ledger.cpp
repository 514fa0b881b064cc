/*
 * Keeps seed-counting runs, their lots, packets and weights in one SQL database, either a SQLite
 * file or a PostgreSQL server behind the same LedgerDb interface. Opening a ledger first brings
 * its schema up to date; after that each method prepares a Statement, binds by position and steps
 * through the rows. Writing goes from the outside in: begin_run and add_lot return the row ids
 * that add_packet needs, and add_packet keeps the lot and run totals that the listings read.
 * Writes that belong together share one nestable transaction counted in depth_. For a file, byte
 * locks in a side file tell a run still being counted from one whose process is gone, and the run
 * readers correct the outcome accordingly.
 */
#include "host/store/ledger.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "host/store/json_text.h"

namespace host {

namespace {

// Each step brings the schema from its index to the next version; user_version holds how many
// have run. Steps are only ever added at the end: a ledger written by an older seedhost is
// brought up to date by the steps it has not seen.
const char* const migrations[] = {
    // 1: runs, the lots of their plans, the packets.
    R"sql(
    CREATE TABLE runs (
        id INTEGER PRIMARY KEY,
        started_ns INTEGER NOT NULL,
        ended_ns INTEGER,
        line TEXT NOT NULL DEFAULT '',
        version TEXT NOT NULL DEFAULT '',
        plan_file TEXT NOT NULL DEFAULT '',
        plan_sha256 TEXT NOT NULL DEFAULT '',
        parameters TEXT NOT NULL DEFAULT '{}',
        operator TEXT NOT NULL DEFAULT '',
        machine TEXT NOT NULL DEFAULT '',
        outcome TEXT NOT NULL DEFAULT 'running');
    CREATE TABLE lots (
        id INTEGER PRIMARY KEY,
        run INTEGER NOT NULL REFERENCES runs(id),
        position INTEGER NOT NULL,
        lot TEXT NOT NULL,
        seed_type TEXT NOT NULL DEFAULT '',
        speed INTEGER NOT NULL DEFAULT 0,
        gaps TEXT NOT NULL DEFAULT '',
        sensitivity TEXT NOT NULL DEFAULT '',
        state TEXT NOT NULL DEFAULT 'pending');
    CREATE TABLE packets (
        id INTEGER PRIMARY KEY,
        run INTEGER NOT NULL REFERENCES runs(id),
        lot INTEGER NOT NULL REFERENCES lots(id),
        time_ns INTEGER NOT NULL,
        lot_id TEXT NOT NULL,
        batch INTEGER NOT NULL,
        packet INTEGER NOT NULL,
        seeds INTEGER NOT NULL,
        target INTEGER NOT NULL,
        event TEXT NOT NULL);
    CREATE INDEX packets_by_run ON packets(run);
    CREATE INDEX lots_by_run ON lots(run);
    )sql",
    // 2: packet ids (unique where given), the plan's own columns, keypad runs, resumed runs.
    R"sql(
    ALTER TABLE runs ADD COLUMN kind TEXT NOT NULL DEFAULT 'plan';
    ALTER TABLE runs ADD COLUMN resumes INTEGER REFERENCES runs(id);
    ALTER TABLE lots ADD COLUMN extra TEXT NOT NULL DEFAULT '[]';
    ALTER TABLE lots ADD COLUMN details TEXT NOT NULL DEFAULT '';
    ALTER TABLE packets ADD COLUMN packet_id TEXT NOT NULL DEFAULT '';
    ALTER TABLE packets ADD COLUMN extra TEXT NOT NULL DEFAULT '[]';
    CREATE UNIQUE INDEX packets_by_packet_id ON packets(packet_id) WHERE packet_id <> '';
    CREATE INDEX packets_by_lot_id ON packets(lot_id);
    )sql",
    // 3: packets posted to BrAPI servers, with the DbIds each server gave them.
    R"sql(
    CREATE TABLE brapi_pushes (
        packet INTEGER NOT NULL REFERENCES packets(id),
        server TEXT NOT NULL,
        seed_lot_db_id TEXT NOT NULL,
        transaction_db_id TEXT NOT NULL DEFAULT '',
        pushed_ns INTEGER NOT NULL,
        PRIMARY KEY (packet, server));
    )sql",
    // 4: weights: each weighed packet's, and each lot's thousand-seed weight.
    R"sql(
    CREATE TABLE packet_weights (
        packet INTEGER PRIMARY KEY REFERENCES packets(id),
        grams REAL NOT NULL,
        stable INTEGER NOT NULL,
        balance_serial TEXT NOT NULL DEFAULT '',
        time_ns INTEGER NOT NULL);
    CREATE TABLE lot_weights (
        id INTEGER PRIMARY KEY,
        lot_id TEXT NOT NULL,
        run INTEGER REFERENCES runs(id),
        replicates INTEGER NOT NULL,
        seeds INTEGER NOT NULL,
        mean_g REAL NOT NULL,
        sd_g REAL NOT NULL,
        cv_percent REAL NOT NULL,
        tsw_g REAL NOT NULL,
        seeds_per_gram REAL NOT NULL,
        within_limit INTEGER NOT NULL,
        balance_serial TEXT NOT NULL DEFAULT '',
        time_ns INTEGER NOT NULL);
    CREATE INDEX lot_weights_by_lot_id ON lot_weights(lot_id);
    )sql",
    // 5: a lab's ledger: the PC of each run, a run copied from another ledger, each packet's
    // number in its run (a packet delivered twice is kept once), the packet ids a run has
    // claimed before it counts (those of the packets already kept among them).
    R"sql(
    ALTER TABLE runs ADD COLUMN host TEXT NOT NULL DEFAULT '';
    ALTER TABLE runs ADD COLUMN origin TEXT NOT NULL DEFAULT '';
    ALTER TABLE packets ADD COLUMN seq INTEGER;
    CREATE UNIQUE INDEX packets_by_run_seq ON packets(run, seq);
    CREATE INDEX runs_by_origin ON runs(origin);
    CREATE TABLE packet_ids (
        packet_id TEXT PRIMARY KEY,
        run INTEGER NOT NULL REFERENCES runs(id));
    INSERT INTO packet_ids (packet_id, run)
        SELECT packet_id, MIN(run) FROM packets WHERE packet_id <> '' GROUP BY packet_id;
    )sql",
    // 6: the seeds of a lot the machine dumped once its packets were done.
    R"sql(
    ALTER TABLE lots ADD COLUMN dumped INTEGER;
    )sql",
    // 7: each lot's and each run's totals, kept as its packets are recorded, so that the
    // listings count without reading the packets; the packets of a lot and of a run's lot found by
    // index.
    R"sql(
    CREATE TABLE lot_totals (
        lot INTEGER NOT NULL PRIMARY KEY REFERENCES lots(id),
        run INTEGER NOT NULL REFERENCES runs(id),
        packets INTEGER NOT NULL DEFAULT 0,
        seeds INTEGER NOT NULL DEFAULT 0,
        cut_packets INTEGER NOT NULL DEFAULT 0,
        cut_seeds INTEGER NOT NULL DEFAULT 0);
    INSERT INTO lot_totals (lot, run, packets, seeds, cut_packets, cut_seeds)
        SELECT lot, MIN(run),
               SUM(CASE WHEN event = 'full' THEN 1 ELSE 0 END),
               SUM(CASE WHEN event = 'full' THEN seeds ELSE 0 END),
               SUM(CASE WHEN event = 'full' THEN 0 ELSE 1 END),
               SUM(CASE WHEN event = 'full' THEN 0 ELSE seeds END)
        FROM packets GROUP BY lot;
    CREATE INDEX lot_totals_by_run ON lot_totals(run);
    CREATE TABLE run_totals (
        run INTEGER NOT NULL PRIMARY KEY REFERENCES runs(id),
        packets INTEGER NOT NULL DEFAULT 0);
    INSERT INTO run_totals (run, packets)
        SELECT run, SUM(packets + cut_packets) FROM lot_totals GROUP BY run;
    CREATE INDEX packets_by_lot ON packets(lot);
    CREATE INDEX packets_by_run_and_lot_id ON packets(run, lot_id);
    DROP INDEX packets_by_run;
    CREATE INDEX lots_by_run_position ON lots(run, position, id);
    DROP INDEX lots_by_run;
    CREATE INDEX lots_by_lot ON lots(lot);
    CREATE INDEX runs_by_resumes ON runs(resumes);
    )sql",
};
// Taken from the length of the array, now 7, so appending a step raises the version by itself.
// Removing or reordering steps would make the stored number point at the wrong ones.
constexpr int schema_version = static_cast<int>(std::size(migrations));

// Times are stored as whole nanoseconds since the clock's epoch, which lets SQL compare and sort
// them as plain integers.
std::int64_t to_ns(WallClock::time_point time) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

// The inverse of to_ns. Where the clock ticks more coarsely than a nanosecond, the cast drops the
// part below one tick, which a time that came from this clock never had.
WallClock::time_point from_ns(std::int64_t ns) {
    return WallClock::time_point(
        std::chrono::duration_cast<WallClock::duration>(std::chrono::nanoseconds(ns)));
}

using Columns = std::vector<std::pair<std::string, std::string>>;

// The plan's own columns as a JSON array of [name, value] pairs: it keeps their order.
std::string columns_json(const Columns& columns) {
    // Starting from an explicit array makes an empty list come out as an empty array, like the
    // column's default in the schema; a default-made json value would be null.
    nlohmann::json pairs = nlohmann::json::array();
    for (const auto& [name, value] : columns) pairs.push_back({name, value});
    return json_text(pairs);
}

// Parsing runs with exceptions off, so text that is not JSON yields a discarded value, which is no
// array, and the result is simply empty. Entries that are not two strings are passed over one by
// one: [["Plot","7"],["Row",3]] gives only Plot with 7.
Columns columns_from_json(const std::string& text) {
    Columns columns;
    const auto pairs = nlohmann::json::parse(text, nullptr, false);
    if (!pairs.is_array()) return columns;
    for (const auto& pair : pairs)
        if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string())
            columns.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    return columns;
}

// One statement, bound by position from 1, over either back end.
class Statement {
  public:
    // The statement is prepared here and lives as long as this object, so SQL that cannot be
    // prepared shows up at the declaration and not at the first step.
    Statement(LedgerDb& db, const std::string& sql) : statement_(db.prepare(sql)) {}

    // The overloads pick the column type. A plain int or bool converts equally well to the integer
    // and the double one and would not compile, which is why callers widen with std::int64_t{...}.
    Statement& bind(int index, std::int64_t value) {
        statement_->bind_integer(index, value);
        return *this;
    }
    Statement& bind(int index, const std::string& value) {
        statement_->bind_text(index, value);
        return *this;
    }
    // An optional carries a value that may be missing, such as the end of a run still going or a
    // packet without a number.
    Statement& bind(int index, std::optional<std::int64_t> value) {
        statement_->bind_integer(index, value);
        return *this;
    }
    Statement& bind(int index, double value) {
        statement_->bind_real(index, value);
        return *this;
    }

    // True while there is a row to read.
    bool step(const char* what) { return statement_->step(what); }
    // Steps to the end and ignores the rows. Besides plain writes it finishes a statement with
    // RETURNING whose first row has already been read.
    void run(const char* what) {
        while (step(what)) {
        }
    }

    // A NULL reads as 0 here. Where 0 and nothing mean different things, as for the seeds dumped
    // of a lot, use maybe_integer.
    std::int64_t integer(int column) const { return maybe_integer(column).value_or(0); }
    std::optional<std::int64_t> maybe_integer(int column) const {
        return statement_->maybe_integer(column);
    }
    std::string text(int column) const { return statement_->text(column); }
    double real(int column) const { return statement_->real(column); }

  private:
    std::unique_ptr<LedgerStatement> statement_;
};

// Runs the steps the ledger has not seen, in one transaction that holds the migration lock
// from the start, so that two seedhosts opening an old ledger at once migrate it once.
void migrate(LedgerDb& db) {
    // The usual case, a ledger already at this version, leaves without taking the migration lock.
    // Any other version, newer ones included, goes on to the check under the lock.
    if (db.schema_version() == schema_version) return;
    db.begin_migration();
    try {
        // Read again now that the lock is held: another process may have finished the migration
        // between the first look and this one, and then the loop below has nothing left to run.
        const int version = db.schema_version();
        if (version > schema_version)
            throw LedgerError("ledger " + db.name() + " was written by a newer seedhost (schema " +
                              std::to_string(version) + ", this one knows up to " +
                              std::to_string(schema_version) + ")");
        // A version is also the index of the first step not yet run: a ledger at 5 runs
        // migrations[5] and migrations[6], the steps labelled 6 and 7, and is then marked 7.
        for (int step = version; step < schema_version; ++step) db.exec(migrations[step]);
        // Set before the commit, so the steps and the number that says they ran are kept or undone
        // together. Otherwise a failure in between would have the next opening run the same ALTER
        // TABLE twice.
        db.set_schema_version(schema_version);
        db.commit();
    } catch (...) {
        // The refusal of a newer ledger passes through here as well, so the lock is given up
        // before the error reaches the caller.
        db.rollback();
        throw;
    }
}

// read_run takes these columns by number, so a new one goes at the end and both are changed
// together. The trailing space lets callers append their WHERE or ORDER BY directly.
const char* const run_columns =
    "SELECT id, kind, started_ns, ended_ns, line, version, plan_file, plan_sha256, parameters, "
    "operator, machine, outcome, resumes, host, origin FROM runs ";

// Returns the row as stored. A file's run may still say running after its process has died, so the
// methods that hand runs out pass the result through as_held.
LedgerRun read_run(const Statement& row) {
    LedgerRun run;
    run.id = row.integer(0);
    run.kind = row.text(1);
    run.started = from_ns(row.integer(2));
    // A run that has not been ended has NULL here and keeps `ended` unset, instead of showing the
    // epoch as its end.
    if (const auto ended = row.maybe_integer(3)) run.ended = from_ns(*ended);
    run.line = row.text(4);
    run.version = row.text(5);
    run.plan_file = row.text(6);
    run.plan_sha256 = row.text(7);
    run.parameters = row.text(8);
    run.operator_name = row.text(9);
    run.machine = row.text(10);
    run.outcome = row.text(11);
    run.resumes = row.maybe_integer(12);
    run.host = row.text(13);
    run.origin = row.text(14);
    return run;
}

}  // namespace

Ledger::Ledger(const std::string& where, LedgerAccess access)
    : where_(where),
      db_(names_server(where) ? open_postgres_db(where)
                              : open_sqlite_db(where, access == LedgerAccess::write)),
      on_server_(names_server(where)) {
    // Runs for either kind of access. A ledger already at the current version gets through on the
    // version check alone, with no transaction begun.
    migrate(*db_);
}

Ledger::~Ledger() = default;

std::uint64_t Ledger::query_steps() const {
    return db_->steps();
}

const std::string& Ledger::path() const {
    return db_->name();
}

// Nested, a transaction is part of the one around it: only the outermost begins and commits.
void Ledger::begin() {
    // depth_ counts the begins still open. When claim_packet_ids is called inside a caller's own
    // transaction the depth goes from 1 to 2 and back to 1, and the database sees nothing until
    // the caller's commit brings it to 0.
    if (depth_++ == 0) {
        try {
            db_->begin();
        } catch (...) {
            // The begin failed, so no transaction is open. Leaving the depth at 1 would make the
            // next begin() believe it was nested and start nothing.
            depth_ = 0;
            throw;
        }
    }
}

void Ledger::commit() {
    // Reached when an inner step rolled everything back and the code around it went on to commit.
    // Throwing tells that caller that its earlier writes are gone too, where a silent return would
    // look like success.
    if (depth_ == 0) throw LedgerError("ledger " + path() + ": the transaction was rolled back");
    if (--depth_ == 0) db_->commit();
}

// Undoes the whole transaction, the ones around it too.
void Ledger::rollback() noexcept {
    // Lets each level of nested code call rollback from its own catch block: the innermost call
    // does the work, and the outer ones find depth 0 and leave.
    if (depth_ == 0) return;
    depth_ = 0;
    db_->rollback();
}

namespace {

// A separate file beside the ledger, "ledger.sqlite-runs" for "ledger.sqlite", so these locks
// cannot collide with the ones SQLite takes on the database file itself.
std::string holds_path(const std::string& ledger_path) {
    return ledger_path + "-runs";
}

// Describes a lock on a single byte whose offset is the run's id: run 12 is byte 12, and different
// runs never block each other. A lock may lie beyond the end of a file, so nothing has to be
// written there. The zeroed struct matters too, since open file description locks require l_pid to
// be 0.
flock run_byte(std::int64_t run, short type) {
    flock byte{};
    byte.l_type = type;
    byte.l_whence = SEEK_SET;
    byte.l_start = static_cast<off_t>(run);
    byte.l_len = 1;
    return byte;
}

// Whether a process holds the run now; false when no hold was ever taken beside this ledger.
bool run_held(const std::string& ledger_path, std::int64_t run) {
    // Opened without O_CREAT, so merely asking about a run does not leave a lock file behind.
    const int fd = ::open(holds_path(ledger_path).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    flock byte = run_byte(run, F_WRLCK);
    // F_OFD_GETLK takes no lock. It asks whether this one could be taken and sets l_type to
    // F_UNLCK if so, else describes the lock in the way. These locks belong to the open file, not
    // to the process, so a hold taken by this same process is seen as well, and closing this
    // descriptor does not release it, as it would with ordinary POSIX record locks. A failed query
    // counts as not held.
    const bool held = ::fcntl(fd, F_OFD_GETLK, &byte) == 0 && byte.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

}  // namespace

// Claims the run's byte for as long as the object lives. The constructor does not throw: if the
// file cannot be opened or the byte is already locked, fd_ ends as -1 and nothing is held.
RunHold::RunHold(const std::string& ledger_path, std::int64_t run) {
    // O_CLOEXEC keeps the descriptor out of programs this process starts. One that inherited it
    // would keep the lock alive after the run's own process had gone.
    fd_ = ::open(holds_path(ledger_path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) return;
    flock byte = run_byte(run, F_WRLCK);
    // F_OFD_SETLK does not wait: a byte locked through another open of the file fails at once.
    if (::fcntl(fd_, F_OFD_SETLK, &byte) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

RunHold::~RunHold() {
    // Closing the descriptor releases the lock. The kernel does the same when a process dies, so a
    // crashed run stops counting as held with no cleanup.
    if (fd_ >= 0) ::close(fd_);
}

// A server's ledger is shared by the lab's PCs: a lock file on one of them says nothing of the
// others' runs, so there a run is taken as its row says.
std::unique_ptr<RunHold> Ledger::hold(std::int64_t run) const {
    // Null means that this kind of ledger uses no holds. For a file an object comes back even when
    // its lock could not be taken.
    if (on_server_) return nullptr;
    return std::make_unique<RunHold>(where_, run);
}

LedgerRun Ledger::as_held(LedgerRun run) const {
    // A process killed in mid-run leaves running in its row but loses its lock, so the run is
    // reported as failed. Only the returned copy changes, not the row. It also means that a run in
    // a file has to be held while it counts, or readers will take it for failed.
    if (!on_server_ && run.outcome == run_outcome::running && !run_held(where_, run.id))
        run.outcome = run_outcome::failed;
    return run;
}

// Returns quietly for a sound file and throws otherwise. quick_check answers with the single row
// "ok" or with one row per problem; the first problem goes into the message. A check that cannot
// run to its end counts as damage too.
void Ledger::check() const {
    // A server checks its own pages; a file is read through here.
    if (on_server_) return;
    std::string said;
    try {
        Statement query(*db_, "PRAGMA quick_check");
        while (query.step("cannot read the ledger through")) {
            const std::string line = query.text(0);
            if (line == "ok") return;
            // Later rows are still read but dropped, as one problem is enough for the message.
            if (said.empty()) said = line;
        }
    } catch (const LedgerError& error) {
        // Damage that stops the check itself.
        said = error.what();
    }
    throw LedgerError("ledger " + db_->name() + " is damaged (" + said +
                      "): keep it aside and give another --ledger");
}

// Gives the journal mode and the sync level as two words: a journal mode of wal with synchronous
// at 2 reads "wal full". An empty string means that one of the two could not be read.
std::string Ledger::durability() const {
    if (on_server_) return "server";
    Statement journal(*db_, "PRAGMA journal_mode");
    Statement sync(*db_, "PRAGMA synchronous");
    if (!journal.step("cannot read the journal mode") || !sync.step("cannot read the sync level"))
        return "";
    static const char* const levels[] = {"off", "normal", "full", "extra"};
    const auto level = sync.integer(0);
    return journal.text(0) + " " + (level >= 0 && level < 4 ? levels[level] : "?");
}

std::string Ledger::default_path() {
    // With XDG_DATA_HOME at /data the result is /data/seedhost/ledger.sqlite; without it and with
    // HOME at /home/lab it is /home/lab/.local/share/seedhost/ledger.sqlite. Only the path is
    // built here, no directory is made.
    const char* data_home = std::getenv("XDG_DATA_HOME");
    std::filesystem::path base;
    // A relative XDG_DATA_HOME is to be ignored, as the base directory rules say.
    if (data_home && *data_home && std::filesystem::path(data_home).is_absolute()) {
        base = data_home;
    } else {
        const char* home = std::getenv("HOME");
        // With HOME unset or empty the path starts at the current directory, so the ledger found
        // then depends on where the program was started.
        base = std::filesystem::path(home && *home ? home : ".") / ".local" / "share";
    }
    return (base / "seedhost" / "ledger.sqlite").string();
}

// The defaults named here restate what location() and default_path() do, so a change to either
// belongs in this text as well.
std::string ledger_option_text() {
    return "the ledger: a SQLite file, or a PostgreSQL server as "
           "postgresql://USER@HOST[:PORT]/DB or postgres:KEY=VALUE... (its password from "
           "~/.pgpass or PGPASSFILE); default $SEEDHOST_LEDGER, else ledger.sqlite in "
           "$XDG_DATA_HOME/seedhost or ~/.local/share/seedhost";
}

// The first non-empty choice wins: the caller's, then SEEDHOST_LEDGER, then the default path. A
// variable set to nothing counts as unset.
std::string Ledger::location(const std::string& given) {
    if (!given.empty()) return given;
    const char* named = std::getenv("SEEDHOST_LEDGER");
    if (named && *named) return named;
    return default_path();
}

std::int64_t Ledger::begin_run(const LedgerRun& run) {
    // RETURNING gives the new id from the insert itself, so no second query is needed that might
    // pick up a row another process added meanwhile.
    Statement insert(*db_,
                     "INSERT INTO runs (kind, started_ns, ended_ns, line, version, plan_file, "
                     "plan_sha256, parameters, operator, machine, outcome, resumes, host, origin) "
                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id");
    insert.bind(1, run.kind).bind(2, to_ns(run.started));
    // Both branches have to be the same optional type. A run recorded after the fact can bring its
    // end along, while one just starting stores NULL.
    insert.bind(3, run.ended ? std::optional<std::int64_t>(to_ns(*run.ended)) : std::nullopt);
    insert.bind(4, run.line).bind(5, run.version).bind(6, run.plan_file).bind(7, run.plan_sha256);
    // Binding an empty string would override the column's default, so the empty JSON object is put
    // in by hand and the column always gets JSON when the caller gives nothing.
    insert.bind(8, run.parameters.empty() ? std::string("{}") : run.parameters);
    insert.bind(9, run.operator_name).bind(10, run.machine).bind(11, run.outcome);
    insert.bind(12, run.resumes).bind(13, run.host).bind(14, run.origin);
    insert.step("cannot record the run");
    return insert.integer(0);
}

// Takes all the ids or none. `ours` lists the runs whose claims do not count as conflicts. With
// ours {7, 9}, run 9 may go on with an id held by run 7, but one held by run 8 throws a duplicate
// error and undoes the claims already made in this call.
void Ledger::claim_packet_ids(std::int64_t run, const std::vector<std::string>& ids,
                              const std::vector<std::int64_t>& ours) {
    // One transaction: a second PC claiming one of these ids meanwhile waits for it to end and
    // then finds the id taken.
    begin();
    try {
        for (const std::string& id : ids) {
            // An empty id means the packet has none. Many packets may lack one, so it must not use
            // up the single row the primary key would allow.
            if (id.empty()) continue;
            // Inserts first and asks afterwards. Looking before inserting would leave a gap in
            // which another PC could take the id; here the primary key decides, and a returned row
            // means the id is now ours.
            Statement claim(*db_,
                            "INSERT INTO packet_ids (packet_id, run) VALUES (?, ?) "
                            "ON CONFLICT (packet_id) DO NOTHING RETURNING run");
            claim.bind(1, id).bind(2, run);
            if (claim.step("cannot claim a packet id")) {
                // The claim's row has been read; this runs the statement to its end before the
                // next one is prepared.
                claim.run("cannot claim a packet id");
                continue;
            }
            Statement holder(*db_, "SELECT run FROM packet_ids WHERE packet_id = ?");
            holder.bind(1, id);
            const std::int64_t held_by =
                holder.step("cannot look up a packet id") ? holder.integer(0) : 0;
            // The row keeps naming the run that claimed the id first, so claimed_ids lists it
            // under that run and not under this one. An id given twice in `ids` finds this run's
            // own claim the second time, and passes only if `ours` contains `run`.
            if (std::find(ours.begin(), ours.end(), held_by) != ours.end()) continue;
            throw LedgerError("ledger " + path() + ": packet id " + id +
                                  " is already taken (by run " + std::to_string(held_by) + ")",
                              LedgerError::Kind::duplicate);
        }
        commit();
    } catch (...) {
        rollback();
        throw;
    }
}

void Ledger::end_run(std::int64_t run, const std::string& outcome, WallClock::time_point ended) {
    // An id that matches no run updates nothing and raises no error, as with the other updates by
    // id below.
    Statement update(*db_, "UPDATE runs SET outcome = ?, ended_ns = ? WHERE id = ?");
    update.bind(1, outcome).bind(2, to_ns(ended)).bind(3, run);
    update.run("cannot record the end of the run");
}

// Returns the id of the row, which packets and totals refer to. It is not the lot's own name in
// lot.lot, which may occur in many runs.
std::int64_t Ledger::add_lot(const LedgerLot& lot) {
    Statement insert(*db_,
                     "INSERT INTO lots (run, position, lot, seed_type, speed, gaps, sensitivity, "
                     "state, extra, details) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id");
    insert.bind(1, lot.run).bind(2, std::int64_t{lot.position}).bind(3, lot.lot);
    insert.bind(4, lot.seed_type).bind(5, std::int64_t{lot.speed}).bind(6, lot.gaps);
    insert.bind(7, lot.sensitivity).bind(8, lot.state).bind(9, columns_json(lot.extra));
    insert.bind(10, lot.details);
    insert.step("cannot record a lot");
    return insert.integer(0);
}

void Ledger::set_lot_state(std::int64_t lot, const std::string& state, const std::string& details) {
    // Details given replace the old ones; none given keep them.
    Statement update(*db_,
                     "UPDATE lots SET state = ?, details = CASE WHEN ? = '' THEN details ELSE ? "
                     "END WHERE id = ?");
    // The details are bound twice because each plain `?` is a parameter of its own: one for the
    // test for empty, one for the new value.
    update.bind(1, state).bind(2, details).bind(3, details).bind(4, lot);
    update.run("cannot record the state of a lot");
}

// The column stays NULL until this is called, so a lot read back with dumped unset has had nothing
// recorded, while 0 says that a dump was recorded and held no seeds.
void Ledger::set_lot_dumped(std::int64_t lot, long seeds) {
    Statement update(*db_, "UPDATE lots SET dumped = ? WHERE id = ?");
    update.bind(1, std::int64_t{seeds}).bind(2, lot);
    update.run("cannot record the seeds dumped of a lot");
}

std::int64_t Ledger::add_packet(std::int64_t run, std::int64_t lot, const PacketRecord& record,
                                std::optional<std::int64_t> seq) {
    // The packet and its lot's and run's totals in one transaction: one commit, and never one
    // without the others. A packet already kept under its run and number is left as it is, and
    // counted once (no unique constraint holds rows whose number is NULL, so a packet without
    // one is always new).
    begin();
    try {
        // No value means that this run already has a packet with this number. Only a row really
        // added is counted, so a packet with seq 12 delivered twice adds to the totals once.
        const auto inserted = insert_packet(run, lot, record, seq);
        std::int64_t id = 0;
        if (inserted) {
            id = *inserted;
            count_packet(run, lot, record);
        } else {
            // The second delivery gets the id of the packet kept the first time, so the caller can
            // go on as if it had just been stored. Whatever differs in the new record is dropped.
            // This branch needs a seq, as an insert without one cannot run into that conflict.
            Statement kept(*db_, "SELECT id FROM packets WHERE run = ? AND seq = ?");
            kept.bind(1, run).bind(2, seq);
            kept.step("cannot look up a packet");
            id = kept.integer(0);
        }
        commit();
        return id;
    } catch (...) {
        rollback();
        throw;
    }
}

// Returns the new id, or nothing when the run and number are already there. ON CONFLICT names only
// that pair, so a packet id used by another packet still breaks its own unique index and arrives
// as an error. Does not touch the totals: add_packet joins the two in its transaction.
std::optional<std::int64_t> Ledger::insert_packet(std::int64_t run, std::int64_t lot,
                                                  const PacketRecord& record,
                                                  std::optional<std::int64_t> seq) {
    Statement insert(*db_,
                     "INSERT INTO packets (run, lot, time_ns, lot_id, batch, packet, seeds, "
                     "target, event, packet_id, extra, seq) "
                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                     "ON CONFLICT (run, seq) DO NOTHING RETURNING id");
    insert.bind(1, run).bind(2, lot).bind(3, to_ns(record.time)).bind(4, record.lot);
    insert.bind(5, std::int64_t{record.batch}).bind(6, std::int64_t{record.packet});
    insert.bind(7, std::int64_t{record.seeds}).bind(8, std::int64_t{record.target});
    insert.bind(9, record.event).bind(10, record.packet_id).bind(11, columns_json(record.extra));
    insert.bind(12, seq);
    try {
        if (insert.step("cannot record a packet")) {
            const std::int64_t id = insert.integer(0);
            insert.run("cannot record a packet");
            return id;
        }
    } catch (const LedgerError& error) {
        // Rewords the database's message so that it names the packet id, and keeps the duplicate
        // kind so that callers can still tell this case from a failed write.
        if (error.duplicate())
            throw LedgerError(
                "ledger " + path() + ": packet id " + record.packet_id + " is already taken",
                LedgerError::Kind::duplicate);
        throw;
    }
    return std::nullopt;
}

void Ledger::count_packet(std::int64_t run, std::int64_t lot, const PacketRecord& record) {
    // Any event other than "full" counts as cut. LotTally::add and the step that first filled
    // lot_totals use the same rule, and the three must agree or stored and freshly added totals
    // will differ.
    const bool full = record.event == "full";
    // Adds a row for the lot's first packet and adds to it afterwards. The placeholders are
    // numbered because each amount is used in both halves. A full packet of 50 seeds starts the
    // row at 1, 50, 0, 0; a cut one of 34 then makes it 1, 50, 1, 34.
    Statement totals(*db_,
                     "INSERT INTO lot_totals (lot, run, packets, seeds, cut_packets, cut_seeds) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (lot) DO UPDATE "
                     "SET packets = lot_totals.packets + ?3, seeds = lot_totals.seeds + ?4, "
                     "cut_packets = lot_totals.cut_packets + ?5, "
                     "cut_seeds = lot_totals.cut_seeds + ?6");
    totals.bind(1, lot).bind(2, run);
    totals.bind(3, std::int64_t{full ? 1 : 0}).bind(4, std::int64_t{full ? record.seeds : 0});
    totals.bind(5, std::int64_t{full ? 0 : 1}).bind(6, std::int64_t{full ? 0 : record.seeds});
    totals.run("cannot count a packet");
    // The run's total counts full and cut packets alike: the two packets of that example make 2.
    Statement run_totals(*db_,
                         "INSERT INTO run_totals (run, packets) VALUES (?1, 1) "
                         "ON CONFLICT (run) DO UPDATE SET packets = run_totals.packets + 1");
    run_totals.bind(1, run);
    run_totals.run("cannot count a packet");
}

// Tells whether an id is out of reach for the given runs. The answer is good only for the moment
// it is given, as another process may claim the id right after; claim_packet_ids is what settles
// it.
bool Ledger::packet_id_taken(const std::string& packet_id,
                             const std::vector<std::int64_t>& claimed_by_us) const {
    // The second condition makes an empty id match nothing, and it repeats the condition of the
    // partial unique index, without which SQLite could not use that index here.
    Statement given(*db_, "SELECT 1 FROM packets WHERE packet_id = ? AND packet_id <> ''");
    given.bind(1, packet_id);
    // An id already on a recorded packet is taken whoever recorded it; claimed_by_us only excuses
    // claims that have no packet yet.
    if (given.step("cannot look up a packet id")) return true;
    Statement claimed(*db_, "SELECT run FROM packet_ids WHERE packet_id = ?");
    claimed.bind(1, packet_id);
    if (!claimed.step("cannot look up a packet id")) return false;
    return std::find(claimed_by_us.begin(), claimed_by_us.end(), claimed.integer(0)) ==
           claimed_by_us.end();
}

std::vector<std::string> Ledger::claimed_ids(std::int64_t run) const {
    Statement query(*db_, "SELECT packet_id FROM packet_ids WHERE run = ? ORDER BY packet_id");
    query.bind(1, run);
    std::vector<std::string> ids;
    while (query.step("cannot list a run's packet ids")) ids.push_back(query.text(0));
    return ids;
}

std::optional<std::int64_t> Ledger::copied_run(const std::string& origin) const {
    // Runs counted in this ledger have an empty origin, so without the second condition an empty
    // argument would find the first of them. Should several copies share an origin, the oldest is
    // returned.
    Statement query(*db_, "SELECT id FROM runs WHERE origin = ? AND origin <> '' ORDER BY id");
    query.bind(1, origin);
    if (!query.step("cannot look up a copied run")) return std::nullopt;
    return query.integer(0);
}

std::vector<LedgerRun> Ledger::runs() const {
    Statement query(*db_, (std::string(run_columns) + "ORDER BY id").c_str());
    std::vector<LedgerRun> found;
    while (query.step("cannot list the runs")) found.push_back(as_held(read_run(query)));
    return found;
}

std::optional<LedgerRun> Ledger::run(std::int64_t id) const {
    Statement query(*db_, (std::string(run_columns) + "WHERE id = ?").c_str());
    query.bind(1, id);
    if (!query.step("cannot read a run")) return std::nullopt;
    return as_held(read_run(query));
}

// Walks from the newest run back to the first that can be taken over. If run 6 failed after
// resuming run 5 and run 7 is being counted now, the answer is 6: 5 has a successor and 7 is still
// running. NULLs are kept out of the subquery because NOT IN against a list with a NULL in it is
// never true and would find no run at all.
std::optional<LedgerRun> Ledger::last_unfinished_run() const {
    // A run that a later run has taken over is that run's to finish, not its own.
    Statement query(*db_, (std::string(run_columns) +
                           "WHERE kind = 'plan' AND outcome <> 'complete' AND id NOT IN "
                           "(SELECT resumes FROM runs WHERE resumes IS NOT NULL) "
                           "ORDER BY id DESC")
                              .c_str());
    // One that another seedhost is counting now is not to be taken from it.
    while (query.step("cannot look for an unfinished run")) {
        // as_held comes first, so that a run whose process died is seen as failed and can be
        // offered, while one still held stays running and is passed over.
        LedgerRun found = as_held(read_run(query));
        if (found.outcome != run_outcome::running) return found;
    }
    return std::nullopt;
}

namespace {

// Twelve columns, 0 to 11, in the order read_lot expects. search_lots repeats the list with its
// own columns after it, so a new one has to go into both, and the offsets there shift.
const char* const lot_columns =
    "SELECT lots.id, lots.run, lots.position, lots.lot, lots.seed_type, lots.speed, lots.gaps, "
    "lots.sensitivity, lots.state, lots.extra, lots.details, lots.dumped FROM lots ";

LedgerLot read_lot(const Statement& row) {
    LedgerLot lot;
    lot.id = row.integer(0);
    lot.run = row.integer(1);
    lot.position = static_cast<int>(row.integer(2));
    lot.lot = row.text(3);
    lot.seed_type = row.text(4);
    lot.speed = static_cast<int>(row.integer(5));
    lot.gaps = row.text(6);
    lot.sensitivity = row.text(7);
    lot.state = row.text(8);
    // Entries that cannot be read as pairs of strings are left out, so a bad value in this column
    // does not keep the lot from being listed.
    lot.extra = columns_from_json(row.text(9));
    lot.details = row.text(10);
    lot.dumped = row.maybe_integer(11);
    return lot;
}

// The totals' columns from `first` on: packets, seeds, cut packets, cut seeds (0 for none).
LotTally read_tally(const Statement& row, int first) {
    LotTally tally;
    tally.packets = static_cast<long>(row.integer(first));
    tally.seeds = static_cast<long>(row.integer(first + 1));
    tally.cut_packets = static_cast<long>(row.integer(first + 2));
    tally.cut_seeds = static_cast<long>(row.integer(first + 3));
    return tally;
}

// A LIKE pattern that finds `part` anywhere, its own % and _ taken as they are.
std::string containing(const std::string& part) {
    // For "A_1%" the pattern is "%A\_1\%%": only the outer two percent signs are wildcards. The
    // backslash is escaped too, and it has to be the character the query names in its ESCAPE
    // clause.
    std::string pattern = "%";
    for (char c : part) {
        if (c == '%' || c == '_' || c == '\\') pattern += '\\';
        pattern += c;
    }
    return pattern + "%";
}

// The conditions of `filter` on the packets (named `table`), only those given, so that the
// index that fits is used (a run's lot by run and lot id, a lot's row by lot) rather than none,
// as "? IS NULL OR" would. Their placeholders are plain `?`, bound in order by bind_filter().
std::string filter_conditions(const PacketFilter& filter, const std::string& table) {
    // Each condition starts with AND, so the query must already have a WHERE; the callers write
    // "WHERE 1 = 1" for that. With a run and a start time the result for table p is " AND p.run =
    // ? AND p.time_ns >= ?". `lot` is compared with the lot's name, `lot_row` with the id of its
    // row.
    std::string sql;
    if (filter.run) sql += " AND " + table + ".run = ?";
    if (filter.lot) sql += " AND " + table + ".lot_id = ?";
    if (filter.since) sql += " AND " + table + ".time_ns >= ?";
    if (filter.lot_row) sql += " AND " + table + ".lot = ?";
    return sql;
}

// Has to test the fields in the same order as filter_conditions. The number moves on only for
// fields that are given, so with a run and a start time these bind as 1 and 2. Counting starts at
// 1, so no other placeholder may come before the filter's.
void bind_filter(Statement& query, const PacketFilter& filter) {
    int next = 1;
    if (filter.run) query.bind(next++, *filter.run);
    if (filter.lot) query.bind(next++, *filter.lot);
    if (filter.since) query.bind(next++, to_ns(*filter.since));
    if (filter.lot_row) query.bind(next++, *filter.lot_row);
}

}  // namespace

void LotTally::add(const PacketRecord& packet) {
    const bool full = packet.event == "full";
    // The condition picks which member to raise, full or cut; the line after does the same for the
    // seeds.
    ++(full ? packets : cut_packets);
    (full ? seeds : cut_seeds) += packet.seeds;
}

std::vector<LedgerLot> Ledger::lots(std::optional<std::int64_t> run) const {
    // Two queries rather than one with "? IS NULL OR run = ?", which no index serves.
    Statement query(*db_, std::string(lot_columns) + (run ? "WHERE run = ? " : "") +
                              "ORDER BY run, position, id");
    if (run) query.bind(1, *run);
    std::vector<LedgerLot> found;
    while (query.step("cannot list the lots")) found.push_back(read_lot(query));
    return found;
}

std::optional<LedgerLot> Ledger::lot(std::int64_t id) const {
    Statement query(*db_, std::string(lot_columns) + "WHERE id = ?");
    query.bind(1, id);
    if (!query.step("cannot read a lot")) return std::nullopt;
    return read_lot(query);
}

bool Ledger::has_lot_id(const std::string& lot) const {
    Statement query(*db_, "SELECT 1 FROM lots WHERE lot = ? LIMIT 1");
    query.bind(1, lot);
    return query.step("cannot look up a lot");
}

// Reads the kept totals, not the packets. A lot with no packets recorded has no row and so is
// missing from the map, which a caller has to read as zero.
std::map<std::int64_t, LotTally> Ledger::lot_tallies(std::optional<std::int64_t> run) const {
    Statement query(*db_, run ? "SELECT lot, packets, seeds, cut_packets, cut_seeds "
                                "FROM lot_totals WHERE run = ?"
                              : "SELECT lot, packets, seeds, cut_packets, cut_seeds "
                                "FROM lot_totals");
    if (run) query.bind(1, *run);
    std::map<std::int64_t, LotTally> found;
    while (query.step("cannot count the lots' packets"))
        found.emplace(query.integer(0), read_tally(query, 1));
    return found;
}

std::map<std::int64_t, long> Ledger::packets_per_run() const {
    Statement query(*db_, "SELECT run, packets FROM run_totals ORDER BY run");
    std::map<std::int64_t, long> found;
    // The rows arrive in rising order of run, so each belongs at the end of the map and the hint
    // saves the search for its place. Runs with no packets are missing here too.
    while (query.step("cannot count the runs' packets"))
        found.emplace_hint(found.end(), query.integer(0), static_cast<long>(query.integer(1)));
    return found;
}

// Finds the newest lots that fit and returns them oldest first. The LEFT JOIN keeps lots without a
// totals row, and COALESCE turns their missing totals into zeros; an inner join would hide every
// lot not yet counted.
std::vector<FoundLot> Ledger::search_lots(const LotSearch& search) const {
    std::string sql =
        "SELECT lots.id, lots.run, lots.position, lots.lot, lots.seed_type, lots.speed, "
        "lots.gaps, lots.sensitivity, lots.state, lots.extra, lots.details, lots.dumped, "
        "COALESCE(t.packets, 0), COALESCE(t.seeds, 0), COALESCE(t.cut_packets, 0), "
        "COALESCE(t.cut_seeds, 0), runs.started_ns, runs.machine "
        "FROM lots JOIN runs ON runs.id = lots.run LEFT JOIN lot_totals t ON t.lot = lots.id "
        "WHERE 1 = 1";
    if (!search.lot_part.empty()) sql += " AND lots.lot LIKE ? ESCAPE '\\'";
    if (search.from) sql += " AND runs.started_ns >= ?";
    // The start is included and the end is not, so neighbouring periods can share a boundary
    // without listing a run twice.
    if (search.before) sql += " AND runs.started_ns < ?";
    sql += " ORDER BY lots.run DESC, lots.position DESC, lots.id DESC";
    Statement query(*db_, sql);
    int next = 1;
    if (!search.lot_part.empty()) query.bind(next++, containing(search.lot_part));
    if (search.from) query.bind(next++, to_ns(*search.from));
    if (search.before) query.bind(next++, to_ns(*search.before));
    std::vector<FoundLot> found;
    // SQLite's LIKE takes letters of either case alike: the exact part is looked for here, and
    // the rows are read only until the newest `most` are found.
    while (found.size() < search.most && query.step("cannot search the lots")) {
        // The lot's columns are 0 to 11, its four totals 12 to 15, and the run's start and machine
        // follow as 16 and 17.
        FoundLot lot{read_lot(query), read_tally(query, 12), from_ns(query.integer(16)),
                     query.text(17)};
        // Searching for "ab" may bring "AB-1" through LIKE; it is dropped here and does not use up
        // one of the `most` places, which is why the query has no LIMIT. An empty part is found at
        // position 0 of any name, so it lets everything through.
        if (lot.lot.lot.find(search.lot_part) == std::string::npos) continue;
        found.push_back(std::move(lot));
    }
    std::reverse(found.begin(), found.end());
    return found;
}

std::vector<std::int64_t> Ledger::runs_resuming(std::int64_t run) const {
    Statement query(*db_, "SELECT id FROM runs WHERE resumes = ? ORDER BY id");
    query.bind(1, run);
    std::vector<std::int64_t> found;
    while (query.step("cannot look for the runs resuming a run")) found.push_back(query.integer(0));
    return found;
}

// The descending order with LIMIT picks the newest runs, and the reversal then gives them in the
// same rising order as runs().
std::vector<LedgerRun> Ledger::newest_runs(std::size_t most) const {
    Statement query(*db_, std::string(run_columns) + "ORDER BY id DESC LIMIT ?");
    query.bind(1, static_cast<std::int64_t>(most));
    std::vector<LedgerRun> found;
    while (query.step("cannot list the runs")) found.push_back(as_held(read_run(query)));
    std::reverse(found.begin(), found.end());
    return found;
}

// The first half of a post: it creates the row that record_transaction_pushed later completes. The
// key is packet and server together, so recording the same pair again is an error and not a silent
// overwrite.
void Ledger::record_seed_lot_pushed(std::int64_t packet, const std::string& server,
                                    const std::string& seed_lot_db_id) {
    Statement insert(*db_,
                     "INSERT INTO brapi_pushes (packet, server, seed_lot_db_id, pushed_ns) "
                     "VALUES (?, ?, ?, ?)");
    insert.bind(1, packet).bind(2, server).bind(3, seed_lot_db_id).bind(4, to_ns(WallClock::now()));
    insert.run("cannot record a seed lot posted");
}

// Only updates, so the seed lot has to be recorded first; without that row nothing is stored and
// no error is raised. The time of the seed lot is replaced by that of the transaction.
void Ledger::record_transaction_pushed(std::int64_t packet, const std::string& server,
                                       const std::string& transaction_db_id) {
    Statement update(*db_,
                     "UPDATE brapi_pushes SET transaction_db_id = ?, pushed_ns = ? "
                     "WHERE packet = ? AND server = ?");
    update.bind(1, transaction_db_id).bind(2, to_ns(WallClock::now())).bind(3, packet);
    update.bind(4, server);
    update.run("cannot record a transaction posted");
}

// An entry with an empty transaction id is a packet whose seed lot was recorded as posted but
// whose transaction was not, which shows where an interrupted post has to go on.
std::vector<BrapiPush> Ledger::brapi_pushes(const std::string& server) const {
    Statement query(*db_,
                    "SELECT packet, seed_lot_db_id, transaction_db_id FROM brapi_pushes "
                    "WHERE server = ? ORDER BY packet");
    query.bind(1, server);
    std::vector<BrapiPush> found;
    while (query.step("cannot list what was posted"))
        found.push_back({query.integer(0), query.text(1), query.text(2)});
    return found;
}

// Copies each packet into memory. For a large ledger for_each_packet handles them one at a time.
std::vector<LedgerPacket> Ledger::packets(const PacketFilter& filter) const {
    std::vector<LedgerPacket> found;
    for_each_packet(filter, [&](const LedgerPacket& packet) { found.push_back(packet); });
    return found;
}

// Hands packets to `use` in order of id. One LedgerPacket is refilled for each row, so the
// reference is good only during the call and anything to be kept must be copied.
void Ledger::for_each_packet(const PacketFilter& filter,
                             const std::function<void(const LedgerPacket&)>& use) const {
    Statement query(*db_,
                    "SELECT id, run, lot, time_ns, lot_id, batch, packet, seeds, target, event, "
                    "packet_id, extra, seq FROM packets WHERE 1 = 1" +
                        filter_conditions(filter, "packets") + " ORDER BY id");
    bind_filter(query, filter);
    // The weights in the packets' order too: each finds its packet as they go by.
    const auto weighed = weights(filter);
    // Both lists rise by packet id, so one pass joins them. With weights for packets 3 and 7 and
    // the packets 3, 5 and 7, the iterator matches at 3, moves on to 7 when 5 comes and gives 5 no
    // weight, then matches at 7.
    auto next_weight = weighed.begin();
    LedgerPacket packet;
    while (query.step("cannot list the packets")) {
        packet.id = query.integer(0);
        while (next_weight != weighed.end() && next_weight->first < packet.id) ++next_weight;
        // The object still carries the previous packet's weight, which would otherwise pass to one
        // that was never weighed.
        packet.weight.reset();
        if (next_weight != weighed.end() && next_weight->first == packet.id)
            packet.weight = next_weight->second;
        packet.run = query.integer(1);
        packet.lot = query.integer(2);
        PacketRecord& record = packet.record;
        record.time = from_ns(query.integer(3));
        record.lot = query.text(4);
        record.batch = static_cast<int>(query.integer(5));
        record.packet = static_cast<int>(query.integer(6));
        record.seeds = static_cast<long>(query.integer(7));
        record.target = static_cast<long>(query.integer(8));
        record.event = query.text(9);
        record.packet_id = query.text(10);
        record.extra = columns_from_json(query.text(11));
        packet.seq = query.maybe_integer(12);
        use(packet);
    }
}

// A packet has one weight: weighing it again replaces all the values of the first, the time
// included.
void Ledger::add_weight(std::int64_t packet, const PacketWeight& weight) {
    Statement insert(*db_,
                     "INSERT INTO packet_weights (packet, grams, stable, balance_serial, time_ns) "
                     "VALUES (?, ?, ?, ?, ?) ON CONFLICT (packet) DO UPDATE SET "
                     "grams = excluded.grams, stable = excluded.stable, "
                     "balance_serial = excluded.balance_serial, time_ns = excluded.time_ns");
    insert.bind(1, packet).bind(2, weight.grams).bind(3, std::int64_t{weight.stable});
    insert.bind(4, weight.balance_serial).bind(5, to_ns(weight.time));
    insert.run("cannot record a packet's weight");
}

// Joins the packets only because the filter's conditions are on their columns. The order by packet
// id is what for_each_packet relies on to match weights in a single pass.
std::vector<std::pair<std::int64_t, PacketWeight>> Ledger::weights(
    const PacketFilter& filter) const {
    Statement query(*db_,
                    "SELECT w.packet, w.grams, w.stable, w.balance_serial, w.time_ns "
                    "FROM packet_weights w JOIN packets p ON p.id = w.packet WHERE 1 = 1" +
                        filter_conditions(filter, "p") + " ORDER BY w.packet");
    bind_filter(query, filter);
    std::vector<std::pair<std::int64_t, PacketWeight>> found;
    while (query.step("cannot list the weights")) {
        PacketWeight weight;
        weight.grams = query.real(1);
        weight.stable = query.integer(2) != 0;
        weight.balance_serial = query.text(3);
        weight.time = from_ns(query.integer(4));
        found.emplace_back(query.integer(0), std::move(weight));
    }
    return found;
}

// Always adds a row, so earlier weighings of a lot stay in the table, and lot_weights picks the
// newest.
void Ledger::add_lot_weight(const LotWeight& weight) {
    Statement insert(*db_,
                     "INSERT INTO lot_weights (lot_id, run, replicates, seeds, mean_g, sd_g, "
                     "cv_percent, tsw_g, seeds_per_gram, within_limit, balance_serial, time_ns) "
                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // A run of 0 means that the weighing belongs to none and is stored as NULL, since no run has
    // that id to refer to. lot_weights reads the NULL back as 0.
    insert.bind(1, weight.lot)
        .bind(2, weight.run ? std::optional<std::int64_t>(weight.run) : std::nullopt);
    insert.bind(3, std::int64_t{weight.replicates}).bind(4, std::int64_t{weight.seeds});
    insert.bind(5, weight.mean_g).bind(6, weight.sd_g).bind(7, weight.cv_percent);
    insert.bind(8, weight.tsw_g).bind(9, weight.seeds_per_gram);
    insert.bind(10, std::int64_t{weight.within_limit}).bind(11, weight.balance_serial);
    insert.bind(12, to_ns(weight.time));
    insert.run("cannot record a lot's thousand-seed weight");
}

// Gives one weight per lot, the row with the highest id: a lot weighed as rows 4, 9 and 12 is
// listed from 12 alone. The lot's name is tested twice, hence the numbered placeholder.
std::vector<LotWeight> Ledger::lot_weights(std::optional<std::string> lot) const {
    Statement query(*db_,
                    "SELECT lot_id, run, replicates, seeds, mean_g, sd_g, cv_percent, tsw_g, "
                    "seeds_per_gram, within_limit, balance_serial, time_ns FROM lot_weights "
                    "WHERE id IN (SELECT MAX(id) FROM lot_weights GROUP BY lot_id) "
                    "AND (?1 IS NULL OR lot_id = ?1) ORDER BY lot_id");
    // With no lot given the parameter is left unbound, which SQLite takes as NULL, and the IS NULL
    // test then lets all lots through.
    if (lot) query.bind(1, *lot);
    std::vector<LotWeight> found;
    while (query.step("cannot list the lots' weights")) {
        LotWeight weight;
        weight.lot = query.text(0);
        weight.run = query.integer(1);
        weight.replicates = static_cast<int>(query.integer(2));
        weight.seeds = static_cast<long>(query.integer(3));
        weight.mean_g = query.real(4);
        weight.sd_g = query.real(5);
        weight.cv_percent = query.real(6);
        weight.tsw_g = query.real(7);
        weight.seeds_per_gram = query.real(8);
        weight.within_limit = query.integer(9) != 0;
        weight.balance_serial = query.text(10);
        weight.time = from_ns(query.integer(11));
        found.push_back(std::move(weight));
    }
    return found;
}

}  // namespace host
