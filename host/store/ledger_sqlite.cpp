// The ledger in a SQLite file on this PC: WAL journal, synchronous FULL, so that each commit is
// on the disk before it returns; a second seedhost writing the same file waits for the first.
#include <sqlite3.h>

#include <filesystem>

#include "host/store/ledger.h"

namespace host {

namespace {

// How long a write waits for another seedhost's write to the same ledger before it gives up.
constexpr int busy_timeout_ms = 30'000;

// Declared ahead because the two classes need each other: a statement refers to its database, and
// the database makes statements. Members that use SqliteDb's inside are defined below both.
class SqliteDb;

// One prepared query and its current row. Parameters are numbered from 1 and columns from 0, as in
// SQLite. It must be destroyed before its database: it reports its step count there, and
// sqlite3_close refuses to close while a statement is left.
class SqliteStatement final : public LedgerStatement {
  public:
    SqliteStatement(const SqliteDb& db, const std::string& sql);
    ~SqliteStatement() override;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    void bind_integer(int index, std::optional<std::int64_t> value) override {
        if (value)
            sqlite3_bind_int64(statement_, index, *value);
        else
            sqlite3_bind_null(statement_, index);
    }
    void bind_text(int index, const std::string& value) override {
        // The length is given, so a NUL byte inside the text does not end it. SQLITE_TRANSIENT has
        // SQLite copy the bytes, so the caller's string may go before step().
        sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT);
    }
    void bind_real(int index, double value) override {
        sqlite3_bind_double(statement_, index, value);
    }
    bool step(const char* what) override;
    double real(int column) const override { return sqlite3_column_double(statement_, column); }
    std::optional<std::int64_t> maybe_integer(int column) const override {
        // sqlite3_column_int64 gives 0 for NULL, so the type has to be asked first to tell the two
        // apart.
        if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
        return sqlite3_column_int64(statement_, column);
    }
    std::string text(int column) const override {
        // The text is fetched before its length, because fetching may convert the value and
        // sqlite3_column_bytes then counts the converted bytes. NULL comes back as an empty
        // string.
        const auto* bytes = sqlite3_column_text(statement_, column);
        if (!bytes) return {};
        return std::string(reinterpret_cast<const char*>(bytes),
                           static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
    }

  private:
    const SqliteDb& db_;
    sqlite3_stmt* statement_ = nullptr;
};

// Owns one SQLite connection, set up completely by open() before the constructor returns. Errors
// leave it as LedgerError with the path in the message and, through kind(), a mark for duplicates
// that callers can act on.
class SqliteDb final : public LedgerDb {
  public:
    SqliteDb(const std::string& path, bool create) : path_(path) {
        try {
            open(create);
        } catch (...) {
            // The destructor does not run when a constructor throws, so the handle is closed here.
            // SQLite can give a handle even when opening failed, and closing a null one does
            // nothing.
            sqlite3_close(handle_);
            throw;
        }
    }
    ~SqliteDb() override { sqlite3_close(handle_); }
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;

    const std::string& name() const override { return path_; }
    std::unique_ptr<LedgerStatement> prepare(const std::string& sql) override {
        return std::make_unique<SqliteStatement>(*this, sql);
    }
    void exec(const std::string& sql) override {
        char* message = nullptr;
        if (sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            // Copied before sqlite3_free, since SQLite allocated the message and the exception
            // needs its text.
            const std::string text = message ? message : "unknown error";
            sqlite3_free(message);
            throw LedgerError("ledger " + path_ + ": " + text, kind());
        }
    }
    int schema_version() override {
        SqliteStatement query(*this, "PRAGMA user_version");
        query.step("cannot read the schema version");
        // SQLite keeps this number in the file's header; it is 0 in a file where it was never set.
        return static_cast<int>(query.maybe_integer(0).value_or(0));
    }
    void set_schema_version(int version) override {
        exec("PRAGMA user_version = " + std::to_string(version));
    }
    void begin_migration() override { exec("BEGIN IMMEDIATE"); }
    // IMMEDIATE takes the write lock at the start, so waiting for another writer happens here,
    // under the busy time-out. A plain BEGIN would take it at the first write, where a transaction
    // that has already read can be refused at once.
    void begin() override { exec("BEGIN IMMEDIATE"); }
    void commit() override { exec("COMMIT"); }
    void rollback() noexcept override {
        // The result is dropped: this is called while another error is being handled, and SQLite
        // may have rolled back by itself already, which makes ROLLBACK fail.
        sqlite3_exec(handle_, "ROLLBACK", nullptr, nullptr, nullptr);
    }

    [[noreturn]] void fail(const std::string& what) const {
        throw LedgerError("ledger " + path_ + ": " + what + ": " + sqlite3_errmsg(handle_), kind());
    }
    sqlite3* handle() const { return handle_; }
    std::uint64_t steps() const override { return steps_; }
    // Const, with steps_ mutable, because statements hold their database as const.
    void count_steps(std::uint64_t steps) const { steps_ += steps; }

  private:
    LedgerError::Kind kind() const {
        // Only a clash on a unique column or a primary key is a duplicate. Other broken
        // constraints, such as NOT NULL, share the same basic code, so the extended one is needed.
        return sqlite3_extended_errcode(handle_) == SQLITE_CONSTRAINT_UNIQUE ||
                       sqlite3_extended_errcode(handle_) == SQLITE_CONSTRAINT_PRIMARYKEY
                   ? LedgerError::Kind::duplicate
                   : LedgerError::Kind::other;
    }

    void open(bool create) {
        std::error_code error;
        if (!create && !std::filesystem::is_regular_file(path_, error))
            throw LedgerMissing("no ledger at " + path_);
        const auto folder = std::filesystem::path(path_).parent_path();
        // A bare file name such as "a.sqlite" has an empty parent path and needs no folder made.
        if (create && !folder.empty()) std::filesystem::create_directories(folder, error);
        if (error)
            throw LedgerError("ledger " + path_ + ": cannot create " + folder.string() + ": " +
                              error.message());
        // Reading opens the file as it is: nothing is made, not even when it is empty.
        if (sqlite3_open_v2(
                path_.c_str(), &handle_,
                SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | (create ? SQLITE_OPEN_CREATE : 0),
                nullptr) != SQLITE_OK)
            fail("cannot open");
        sqlite3_extended_result_codes(handle_, 1);
        // Set before the first statement, so that the ones below already wait for a lock.
        sqlite3_busy_timeout(handle_, busy_timeout_ms);
        // Turning a new file to WAL takes it whole, and SQLite gives up at once, without its
        // busy handler, while another seedhost does the same: try again within the time-out.
        for (int waited_ms = 0;; waited_ms += 10) {
            try {
                SqliteStatement journal(*this, "PRAGMA journal_mode = WAL");
                // SQLite answers with the mode now in force, and where WAL is not possible that is
                // another mode rather than an error. The exception thrown for it lands in the
                // catch below, which passes it on because the code is not SQLITE_BUSY.
                if (!journal.step("cannot set the journal") || journal.text(0) != "wal")
                    throw LedgerError("ledger " + path_ +
                                      ": cannot keep a write-ahead journal there");
                break;
            } catch (const LedgerError&) {
                // The low byte is the basic code: SQLITE_BUSY_RECOVERY is 261, and 261 & 0xff is
                // 5, SQLITE_BUSY. waited_ms counts only the sleeps, so at 10 ms each there are up
                // to 3000 of them before the error is passed on.
                if ((sqlite3_errcode(handle_) & 0xff) != SQLITE_BUSY ||
                    waited_ms >= busy_timeout_ms)
                    throw;
                sqlite3_sleep(10);
            }
        }
        exec("PRAGMA synchronous = FULL");
        // SQLite keeps this setting per connection, not in the file, so each opening has to make
        // it.
        exec("PRAGMA foreign_keys = ON");
    }

    std::string path_;
    sqlite3* handle_ = nullptr;
    // The steps of SQLite's machine the statements finished so far took.
    mutable std::uint64_t steps_ = 0;
};

SqliteStatement::SqliteStatement(const SqliteDb& db, const std::string& sql) : db_(db) {
    // On failure statement_ stays null and the destructor does not run, so nothing is left to
    // finalize.
    if (sqlite3_prepare_v2(db.handle(), sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK)
        db.fail("cannot prepare a query");
}

SqliteStatement::~SqliteStatement() {
    // The count has to be read before sqlite3_finalize frees the statement.
    db_.count_steps(
        static_cast<std::uint64_t>(sqlite3_stmt_status(statement_, SQLITE_STMTSTATUS_VM_STEP, 0)));
    sqlite3_finalize(statement_);
}

bool SqliteStatement::step(const char* what) {
    // True with a row to read, false when the statement is finished, as an INSERT is after its
    // first step. Any other result throws; fail() does not return.
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) return false;
    db_.fail(what);
}

}  // namespace

// Goes by the beginning of the text alone: "postgres:ledger" names a server, "postgres.sqlite"
// does not.
bool names_server(const std::string& where) {
    return where.starts_with("postgresql://") || where.starts_with("postgres://") ||
           where.starts_with("postgres:");
}

std::unique_ptr<LedgerDb> open_sqlite_db(const std::string& path, bool create) {
    return std::make_unique<SqliteDb>(path, create);
}

}  // namespace host
