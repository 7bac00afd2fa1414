#include "protocol/ledger.hpp"

#include "common/digest.hpp"
#include "common/errors.hpp"
#include "common/owned.hpp"
#include "common/text.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <climits>

namespace vantorel::protocol {
namespace {

// unixepoch() in the column default arrived in 3.38.0.
constexpr int MIN_SQLITE_VERSION = 3038000;

constexpr std::array<std::string_view, 4> OUTCOMES{
    "input_sent", "input_confirmed", "input_unverified", "input_failed"};

using Database = Owned<sqlite3, sqlite3_close_v2>;
using Statement = Owned<sqlite3_stmt, sqlite3_finalize>;

[[noreturn]] void fail(sqlite3* db) { throw DatabaseFailure(sqlite3_errmsg(db)); }

void check(sqlite3* db, int rc) {
    if (rc != SQLITE_OK) fail(db);
}

void exec(sqlite3* db, const char* sql) {
    // The message comes from sqlite3_errmsg, so the one sqlite3_exec allocates is not wanted.
    check(db, sqlite3_exec(db, sql, nullptr, nullptr, nullptr));
}

Statement prepare(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    Statement stmt{raw};
    check(db, rc);
    return stmt;
}

void bind(sqlite3* db, sqlite3_stmt* stmt, int index, std::string_view value) {
    check(db, sqlite3_bind_text64(stmt, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

// True when a row is ready, false when the statement is done.
bool step(sqlite3* db, sqlite3_stmt* stmt) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(db);
}

std::string column_text(sqlite3_stmt* stmt, int index) {
    const auto* bytes = sqlite3_column_text(stmt, index);
    if (bytes == nullptr) return {};
    return {reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(sqlite3_column_bytes(stmt, index))};
}

// One use of a cached statement: reset when the use ends, however it ends, so that a
// statement never holds a read transaction open between calls.
class StatementUse {
public:
    explicit StatementUse(const Statement& stmt) : stmt_(stmt.get()) {}
    ~StatementUse() { sqlite3_reset(stmt_); }
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;
    sqlite3_stmt* get() const { return stmt_; }

private:
    sqlite3_stmt* stmt_;
};

void run(sqlite3* db, const Statement& stmt) {
    StatementUse use{stmt};
    step(db, use.get());
}

// The connection and its statements, each compiled once and rebound for every use.
// Declared before them, the database is closed after they are finalized.
struct CachedConnection {
    Database db;
    Statement begin;     // BEGIN IMMEDIATE
    Statement commit;
    Statement rollback;
    Statement insert;    // id, kind, payload_hash
    Statement select;    // id -> kind, status, payload_hash
    Statement update;    // status, id
    Statement status;    // id -> status
};

// A write transaction that takes the write lock at once, so that a busy database
// fails at BEGIN (after the busy time-out) rather than halfway through.
// Rolls back unless committed.
class WriteTransaction {
public:
    explicit WriteTransaction(const CachedConnection& connection) : connection_(connection) {
        run(connection_.db.get(), connection_.begin);
    }
    ~WriteTransaction() {
        // A failed COMMIT may leave the transaction open; rolling back then is harmless.
        sqlite3* db = connection_.db.get();
        if (!sqlite3_get_autocommit(db)) {
            StatementUse use{connection_.rollback};
            sqlite3_step(use.get());
        }
    }
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;
    void commit() { run(connection_.db.get(), connection_.commit); }

private:
    const CachedConnection& connection_;
};


}  // namespace

struct Ledger::Connection : CachedConnection {};

Ledger::Ledger(const std::filesystem::path& path, std::chrono::milliseconds busy_timeout) {
    if (sqlite3_libversion_number() < MIN_SQLITE_VERSION) {
        throw DatabaseFailure("SQLite 3.38.0 or later is required; this is SQLite " +
                              std::string(sqlite3_libversion()));
    }
    // SQLite takes file names in UTF-8 on every platform.
    const auto u8 = path.u8string();
    const std::string file_name(u8.begin(), u8.end());
    sqlite3* raw = nullptr;
    // Opened even on failure, so the handle is owned before the result is looked at.
    const int rc = sqlite3_open_v2(file_name.c_str(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    Database db{raw};
    if (!db) throw DatabaseFailure("Out of memory opening the event ledger");
    check(db.get(), rc);
    const auto timeout_ms = busy_timeout.count();
    check(db.get(), sqlite3_busy_timeout(db.get(), timeout_ms > INT_MAX ? INT_MAX : static_cast<int>(timeout_ms)));

    exec(db.get(), "PRAGMA journal_mode=WAL");
    exec(db.get(), "PRAGMA synchronous=FULL");
    auto connection = std::make_unique<Connection>();
    sqlite3* handle = db.get();
    connection->db = std::move(db);
    connection->begin = prepare(handle, "BEGIN IMMEDIATE");
    connection->commit = prepare(handle, "COMMIT");
    connection->rollback = prepare(handle, "ROLLBACK");
    {
        // One transaction, so that two processes opening an old file at once cannot
        // both decide to add the column.
        WriteTransaction tx{*connection};
        exec(handle,
             "CREATE TABLE IF NOT EXISTS event(id TEXT PRIMARY KEY, kind TEXT NOT NULL, status TEXT NOT NULL, "
             "payload_hash TEXT, created INTEGER NOT NULL DEFAULT (unixepoch()))");
        bool has_hash = false;
        {
            auto columns = prepare(handle, "PRAGMA table_info(event)");
            // table_info rows: cid, name, type, notnull, dflt_value, pk
            while (step(handle, columns.get())) {
                if (column_text(columns.get(), 1) == "payload_hash") has_hash = true;
            }
        }
        if (!has_hash) exec(handle, "ALTER TABLE event ADD COLUMN payload_hash TEXT");
        tx.commit();
    }
    connection->insert =
        prepare(handle, "INSERT OR IGNORE INTO event(id,kind,status,payload_hash) VALUES(?,?,'received',?)");
    connection->select = prepare(handle, "SELECT kind,status,payload_hash FROM event WHERE id=?");
    connection->update = prepare(handle, "UPDATE event SET status=? WHERE id=? AND status='received'");
    connection->status = prepare(handle, "SELECT status FROM event WHERE id=?");
    db_ = std::move(connection);
}

Ledger::~Ledger() = default;

Ledger::Reservation Ledger::reserve(std::string_view id, std::string_view kind, std::u32string_view text) {
    // Refuses a lone surrogate before anything is written.
    const std::string digest = sha256_hex(text::encode_utf8(text));

    std::string stored_kind;
    std::string stored_status;
    std::optional<std::string> stored_hash;
    bool fresh = false;
    {
        std::lock_guard guard{lock_};
        if (!db_) throw DatabaseFailure("The event ledger is closed");
        sqlite3* db = db_->db.get();
        WriteTransaction tx{*db_};
        {
            StatementUse insert{db_->insert};
            bind(db, insert.get(), 1, id);
            bind(db, insert.get(), 2, kind);
            bind(db, insert.get(), 3, digest);
            step(db, insert.get());
            fresh = sqlite3_changes(db) > 0;
        }
        {
            StatementUse select{db_->select};
            bind(db, select.get(), 1, id);
            if (!step(db, select.get())) throw DatabaseFailure("Event row missing after insert");
            stored_kind = column_text(select.get(), 0);
            stored_status = column_text(select.get(), 1);
            if (sqlite3_column_type(select.get(), 2) != SQLITE_NULL) stored_hash = column_text(select.get(), 2);
        }
        tx.commit();
    }
    // A row from before the hash column has a null hash and matches any text of its kind.
    if (stored_kind != kind || (stored_hash && *stored_hash != digest)) {
        throw InvalidInput("Event ID reused for another payload");
    }
    return {std::move(stored_status), fresh};
}

void Ledger::finish(std::string_view id, std::string_view status) {
    if (std::ranges::find(OUTCOMES, status) == OUTCOMES.end()) throw InvalidInput("Invalid event status");

    std::lock_guard guard{lock_};
    if (!db_) throw DatabaseFailure("The event ledger is closed");
    sqlite3* db = db_->db.get();
    WriteTransaction tx{*db_};
    {
        StatementUse update{db_->update};
        bind(db, update.get(), 1, status);
        bind(db, update.get(), 2, id);
        step(db, update.get());
    }
    tx.commit();
}

std::optional<std::string> Ledger::status(std::string_view id) {
    std::lock_guard guard{lock_};
    if (!db_) throw DatabaseFailure("The event ledger is closed");
    sqlite3* db = db_->db.get();
    StatementUse select{db_->status};
    bind(db, select.get(), 1, id);
    if (!step(db, select.get())) return std::nullopt;
    return column_text(select.get(), 0);
}

void Ledger::close() {
    std::lock_guard guard{lock_};
    db_.reset();
}

}  // namespace vantorel::protocol
