// The database under the ledger: a connection that prepares statements, runs them with their
// parameters bound by position and reads their rows. Two back ends speak it: a SQLite file on
// this PC (the default) and a PostgreSQL server that the PCs of a lab share. The ledger's SQL
// is written once, in the dialect both understand: placeholders `?` or `?N`, `RETURNING id`
// for a new row's id, `ON CONFLICT ... DO NOTHING`; the PostgreSQL side numbers the
// placeholders its own way and widens INTEGER to BIGINT in the schema.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace host {

// Anything the database refused: opening, a migration, a write. The message says what and why.
class LedgerError : public std::runtime_error {
  public:
    enum class Kind {
        other,
        duplicate,    // a unique constraint refused the row
        unreachable,  // the server cannot be reached, or went away during the statement
    };
    explicit LedgerError(const std::string& what, Kind kind = Kind::other)
        : std::runtime_error(what), kind_(kind) {}
    Kind kind() const { return kind_; }
    bool unreachable() const { return kind_ == Kind::unreachable; }
    bool duplicate() const { return kind_ == Kind::duplicate; }

  private:
    Kind kind_;
};

class LedgerStatement {
  public:
    virtual ~LedgerStatement() = default;
    virtual void bind_integer(int index, std::optional<std::int64_t> value) = 0;
    virtual void bind_text(int index, const std::string& value) = 0;
    virtual void bind_real(int index, double value) = 0;
    // Runs the statement on the first call; true while there is a row to read. `what` says
    // what failed, for the message.
    virtual bool step(const char* what) = 0;
    virtual std::optional<std::int64_t> maybe_integer(int column) const = 0;
    virtual std::string text(int column) const = 0;
    virtual double real(int column) const = 0;
};

class LedgerDb {
  public:
    virtual ~LedgerDb() = default;
    // What the messages call it: a file's path, or a server's user, host, port and database
    // (never a password).
    virtual const std::string& name() const = 0;
    virtual std::unique_ptr<LedgerStatement> prepare(const std::string& sql) = 0;
    // Statements without parameters, one or more.
    virtual void exec(const std::string& sql) = 0;
    // How many of the schema's steps the database has seen.
    virtual int schema_version() = 0;
    virtual void set_schema_version(int version) = 0;
    // A transaction that holds the ledger's migration lock from its start, so that two
    // seedhosts opening an old ledger at once migrate it once.
    virtual void begin_migration() = 0;
    virtual void begin() = 0;
    virtual void commit() = 0;
    // Never throws: a transaction that failed is let go as well as it can be.
    virtual void rollback() noexcept = 0;
    // The work the statements finished so far took, in steps of the database's own machine,
    // for tests that hold a query to what it gives; 0 where the database does not say.
    virtual std::uint64_t steps() const { return 0; }
};

// True when `where` names a PostgreSQL server: a postgresql:// or postgres:// URL, or
// "postgres:" before a key=value connection string.
bool names_server(const std::string& where);

// A SQLite file, opened. With `create`, it is made (and its folder) when missing; without, a
// path that names no file is LedgerMissing (see ledger.h).
std::unique_ptr<LedgerDb> open_sqlite_db(const std::string& path, bool create = true);
// Refuses a password in the connection string: it would be on the command line, in the shell's
// history and in the process list; libpq takes it from a password file (~/.pgpass or
// PGPASSFILE) or PGPASSWORD instead.
std::unique_ptr<LedgerDb> open_postgres_db(const std::string& where);

}  // namespace host
