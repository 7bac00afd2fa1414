#include "protocol/ledger.hpp"

#include "common/digest.hpp"
#include "common/errors.hpp"
#include "common/owned.hpp"
#include "common/text.hpp"
#include "localization/messages.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <span>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vantorel::protocol {
namespace {

// unixepoch() in the column default arrived in 3.38.0.
constexpr int MIN_SQLITE_VERSION = 3038000;

constexpr std::array<std::string_view, 4> OUTCOMES{
    "input_sent", "input_confirmed", "input_unverified", "input_failed"};

using Database = Owned<sqlite3, sqlite3_close_v2>;
using Statement = Owned<sqlite3_stmt, sqlite3_finalize>;

[[noreturn]] void fail(sqlite3* db) {
    if (sqlite3_errcode(db) == SQLITE_FULL) throw DatabaseFull(sqlite3_errmsg(db));
    throw DatabaseFailure(sqlite3_errmsg(db));
}

void check(sqlite3* db, int rc) {
    if (rc != SQLITE_OK) fail(db);
}

void exec(sqlite3* db, const char* sql) {
    // The message comes from sqlite3_errmsg, so the one sqlite3_exec allocates is not wanted.
    check(db, sqlite3_exec(db, sql, nullptr, nullptr, nullptr));
}

// Switching a new file to write-ahead logging needs it alone for a moment, and SQLite
// answers "database is locked" at once, without its busy wait, when another process
// is opening it too (two first starts): so the wait is done here.
void set_journal_mode_wal(sqlite3* db, std::chrono::milliseconds busy_timeout) {
    const auto deadline = std::chrono::steady_clock::now() + busy_timeout;
    for (;;) {
        const int rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        if ((rc & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) {
            check(db, rc);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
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

std::optional<std::string> column_value(sqlite3_stmt* stmt, int index) {
    if (sqlite3_column_type(stmt, index) == SQLITE_NULL) return std::nullopt;
    return column_text(stmt, index);
}

bool same_word(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// Default expressions as written may differ in blanks and case only.
bool same_expression(std::string_view a, std::string_view b) {
    const auto squeezed = [](std::string_view text) {
        std::string out;
        for (const char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            if (!std::isspace(byte)) out += static_cast<char>(std::tolower(byte));
        }
        return out;
    };
    return squeezed(a) == squeezed(b);
}

// The tables the ledger writes, and so the only ones it accepts: a table without its
// key, a trigger or a looser constraint could let one event be typed twice.
struct ColumnShape {
    std::string_view name;
    std::string_view type;
    bool not_null;
    std::optional<std::string_view> default_value;
    bool key;       // the primary key, alone
    // Ledgers written before the column existed lack it; opening adds it with this.
    const char* add = nullptr;
};

struct TableShape {
    std::string_view name;
    const char* create;
    std::span<const ColumnShape> columns;
};

constexpr std::array EVENT_COLUMNS{
    ColumnShape{"id", "TEXT", false, std::nullopt, true},
    ColumnShape{"kind", "TEXT", true, std::nullopt, false},
    ColumnShape{"status", "TEXT", true, std::nullopt, false},
    // Rows from before the column keep a null hash.
    ColumnShape{"payload_hash", "TEXT", false, std::nullopt, false, "ALTER TABLE event ADD COLUMN payload_hash TEXT"},
    ColumnShape{"created", "INTEGER", true, "unixepoch()", false},
    // The length of a fresh reservation's text until its outcome is recorded or it is
    // forgotten, null otherwise: what the window reports when a crash cut one off (the
    // row keeps no other trace of the text). In the row itself, so that marking and
    // clearing it write no page the insert and the update do not write anyway.
    ColumnShape{"unfinished_length", "INTEGER", false, std::nullopt, false,
                "ALTER TABLE event ADD COLUMN unfinished_length INTEGER"},
};
constexpr TableShape EVENT_TABLE{
    "event",
    "CREATE TABLE IF NOT EXISTS event(id TEXT PRIMARY KEY, kind TEXT NOT NULL, status TEXT NOT NULL, "
    "payload_hash TEXT, created INTEGER NOT NULL DEFAULT (unixepoch()))",
    EVENT_COLUMNS};

// Where ledgers kept the unfinished lengths before the event table did: a table and
// its key index of their own, two more pages in every commit. Opening moves what it
// holds into the event table and drops it.
constexpr std::array UNFINISHED_COLUMNS{
    ColumnShape{"id", "TEXT", false, std::nullopt, true},
    ColumnShape{"length", "INTEGER", true, std::nullopt, false},
};
constexpr TableShape UNFINISHED_TABLE{"unfinished", nullptr, UNFINISHED_COLUMNS};

// Bare words of an SQL text, leaving out string literals, quoted names and comments.
std::vector<std::string> bare_words(std::string_view sql) {
    std::vector<std::string> words;
    const auto skip_to = [&](std::size_t from, std::string_view end) {
        const std::size_t found = sql.find(end, from);
        return found == std::string_view::npos ? sql.size() : found + end.size();
    };
    std::size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        if (c == '\'' || c == '"' || c == '`') {
            // A doubled quote inside is two quoted pieces in a row: skipped alike.
            i = skip_to(i + 1, std::string_view(&c, 1));
        } else if (c == '[') {
            i = skip_to(i + 1, "]");
        } else if (sql.substr(i, 2) == "--") {
            i = skip_to(i, "\n");
        } else if (sql.substr(i, 2) == "/*") {
            i = skip_to(i + 2, "*/");
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            std::size_t end = i;
            while (end < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[end])) || sql[end] == '_' ||
                                        sql[end] == '$')) {
                ++end;
            }
            words.emplace_back(sql.substr(i, end - i));
            i = end;
        } else {
            ++i;
        }
    }
    return words;
}

bool holds_table(sqlite3* db, std::string_view name) {
    auto listed = prepare(db, "SELECT 1 FROM pragma_table_list WHERE schema='main' AND name=?1");
    bind(db, listed.get(), 1, name);
    return step(db, listed.get());
}

using Difference = std::optional<std::string>;

// A column's declaration, as a person would write it: "TEXT NOT NULL".
std::string declaration(const ColumnShape& column) {
    std::string text(column.type);
    if (column.key) text += " PRIMARY KEY";
    if (column.not_null) text += " NOT NULL";
    if (column.default_value) text += " DEFAULT (" + std::string(*column.default_value) + ")";
    return text;
}

Difference kind_difference(sqlite3* db, const std::string& table) {
    auto listed = prepare(db, "SELECT type, wr, strict FROM pragma_table_list WHERE schema='main' AND name=?1");
    bind(db, listed.get(), 1, table);
    if (!step(db, listed.get())) return "it holds no " + table + " table";
    if (column_text(listed.get(), 0) != "table") return "\"" + table + "\" is a " + column_text(listed.get(), 0);
    if (sqlite3_column_int(listed.get(), 1) != 0 || sqlite3_column_int(listed.get(), 2) != 0) {
        return "table " + table + " is not an ordinary table";
    }
    return std::nullopt;
}

// Every column as the shape has it; one that opening adds may be missing (`missing`).
Difference column_difference(sqlite3* db, const TableShape& shape, const std::string& table,
                             std::vector<const ColumnShape*>& missing) {
    const std::string named = "table " + table;
    std::vector<bool> seen(shape.columns.size(), false);
    auto columns = prepare(db, "SELECT name, type, \"notnull\", dflt_value, pk, hidden FROM pragma_table_xinfo(?1)");
    bind(db, columns.get(), 1, table);
    while (step(db, columns.get())) {
        const std::string name = column_text(columns.get(), 0);
        const auto expected = std::ranges::find_if(
            shape.columns, [&](const ColumnShape& column) { return same_word(column.name, name); });
        if (expected == shape.columns.end()) return named + " has a column the ledger does not write: " + name;
        seen[static_cast<std::size_t>(expected - shape.columns.begin())] = true;
        const std::optional<std::string> default_value = column_value(columns.get(), 3);
        const bool same_default = default_value.has_value() == expected->default_value.has_value() &&
                                  (!default_value || same_expression(*default_value, *expected->default_value));
        if (!same_word(column_text(columns.get(), 1), expected->type) ||
            (sqlite3_column_int(columns.get(), 2) != 0) != expected->not_null || !same_default ||
            sqlite3_column_int(columns.get(), 4) != (expected->key ? 1 : 0) ||
            sqlite3_column_int(columns.get(), 5) != 0) {
            return named + ": column " + name + " is not " + declaration(*expected);
        }
    }
    missing.clear();
    for (std::size_t i = 0; i < shape.columns.size(); ++i) {
        if (seen[i]) continue;
        if (shape.columns[i].add == nullptr) return named + " lacks the column " + std::string(shape.columns[i].name);
        missing.push_back(&shape.columns[i]);
    }
    return std::nullopt;
}

// The key's own index, unique on the key column compared byte for byte, and no other index.
Difference key_difference(sqlite3* db, const TableShape& shape, const std::string& table) {
    const std::string named = "table " + table;
    const auto key = std::ranges::find_if(shape.columns, [](const ColumnShape& column) { return column.key; });
    int key_indexes = 0;
    auto indexes = prepare(db, "SELECT name, \"unique\", origin, partial FROM pragma_index_list(?1)");
    bind(db, indexes.get(), 1, table);
    while (step(db, indexes.get())) {
        const std::string index = column_text(indexes.get(), 0);
        if (sqlite3_column_int(indexes.get(), 1) != 1 || column_text(indexes.get(), 2) != "pk" ||
            sqlite3_column_int(indexes.get(), 3) != 0) {
            return named + " has an index the ledger does not write: " + index;
        }
        auto keys = prepare(db, "SELECT name, coll, \"desc\" FROM pragma_index_xinfo(?1) WHERE key=1");
        bind(db, keys.get(), 1, index);
        int key_columns = 0;
        while (step(db, keys.get())) {
            if (!same_word(column_text(keys.get(), 0), key->name) || !same_word(column_text(keys.get(), 1), "BINARY") ||
                sqlite3_column_int(keys.get(), 2) != 0) {
                key_columns = -1;
                break;
            }
            ++key_columns;
        }
        if (key_columns != 1) return named + ": the primary key is not the one the ledger writes";
        ++key_indexes;
    }
    if (key_indexes != 1) return named + " has no primary key";
    return std::nullopt;
}

// What the pragmas do not show: triggers, and checks, conflict clauses and
// collations in the table's own statement.
Difference hidden_difference(sqlite3* db, const std::string& table) {
    const std::string named = "table " + table;
    auto triggers = prepare(db, "SELECT name FROM sqlite_schema WHERE type='trigger' AND tbl_name=?1 COLLATE NOCASE");
    bind(db, triggers.get(), 1, table);
    if (step(db, triggers.get())) return named + " has a trigger: " + column_text(triggers.get(), 0);

    auto create = prepare(db, "SELECT sql FROM sqlite_schema WHERE type='table' AND name=?1");
    bind(db, create.get(), 1, table);
    if (!step(db, create.get())) return std::nullopt;
    for (const std::string& word : bare_words(column_text(create.get(), 0))) {
        for (const std::string_view clause : {"CHECK", "CONFLICT", "COLLATE"}) {
            if (same_word(word, clause)) return named + " has a constraint the ledger does not write: " + word;
        }
    }
    return std::nullopt;
}

// How the table named in `shape` differs from it, or nothing when it is exactly the
// one the ledger writes. `missing` lists the columns opening adds that it lacks.
Difference shape_difference(sqlite3* db, const TableShape& shape, std::vector<const ColumnShape*>& missing) {
    const std::string table(shape.name);
    if (auto difference = kind_difference(db, table)) return difference;
    if (auto difference = column_difference(db, shape, table, missing)) return difference;
    if (auto difference = key_difference(db, shape, table)) return difference;
    return hidden_difference(db, table);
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
    Statement mark_unfinished;    // rowid, length
    Statement clear_unfinished;   // id
    Statement list_unfinished;    // -> id, kind, length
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

Ledger::Ledger(const std::filesystem::path& path, std::chrono::milliseconds busy_timeout, LedgerHistory history) {
    if (sqlite3_libversion_number() < MIN_SQLITE_VERSION) {
        throw DatabaseFailure("SQLite 3.38.0 or later is required; this is SQLite " +
                              std::string(sqlite3_libversion()));
    }
    // SQLite takes file names in UTF-8 on every platform.
    const auto u8 = path.u8string();
    const std::string file_name(u8.begin(), u8.end());
    // The cause only: whoever shows it names the file.
    const auto damaged = [](std::string_view id, std::vector<std::pair<std::string, std::string>> values = {}) {
        return DatabaseFailure(Reason(id, std::move(values)));
    };
    const auto shape = [&damaged](const std::string& difference) {
        return damaged(localization::messages::LEDGER_OF_ANOTHER_SHAPE, {{"error", difference}});
    };
    // Looked at before SQLite creates the file: an empty file that was there is not a new ledger.
    std::error_code error;
    const bool existed = std::filesystem::exists(path, error);
    sqlite3* raw = nullptr;
    // Opened even on failure, so the handle is owned before the result is looked at.
    // A symbolic link is refused: its target, and the companion files beside it, would
    // lie outside the state directory.
    const int rc = sqlite3_open_v2(file_name.c_str(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                                   nullptr);
    Database db{raw};
    if (!db) throw DatabaseFailure("Out of memory opening the event ledger");
    check(db.get(), rc);
    const auto timeout_ms = busy_timeout.count();
    check(db.get(), sqlite3_busy_timeout(db.get(), timeout_ms > INT_MAX ? INT_MAX : static_cast<int>(timeout_ms)));

    // Before the journal mode is set, which writes a header into an empty file.
    if (existed && history == LedgerHistory::expected && !holds_table(db.get(), EVENT_TABLE.name)) {
        throw damaged(std::filesystem::file_size(path, error) == 0 ? localization::messages::LEDGER_EMPTY
                                                                    : localization::messages::LEDGER_WITHOUT_EVENTS);
    }
    // A commit writes each page it changes as one frame of the log, a 24-byte header and
    // the page: with 4096-byte pages a reservation's two frames cover three or four
    // blocks of the file system, with 1024-byte pages one or two, and fdatasync pays for
    // every block. Only a file that holds no page yet takes the size; a ledger made
    // before keeps its own.
    exec(db.get(), "PRAGMA page_size=1024");
    set_journal_mode_wal(db.get(), busy_timeout);
    exec(db.get(), "PRAGMA synchronous=FULL");
    // The log is kept at its size when the ledger closes, so that a commit after the next
    // start overwrites pages of it, as every commit does once the log has been through
    // one checkpoint, instead of growing the file, which costs the file system a commit
    // of its own for the new size.
    int keep_log = 1;
    check(db.get(), sqlite3_file_control(db.get(), "main", SQLITE_FCNTL_PERSIST_WAL, &keep_log));
    auto connection = std::make_unique<Connection>();
    sqlite3* handle = db.get();
    connection->db = std::move(db);
    connection->begin = prepare(handle, "BEGIN IMMEDIATE");
    connection->commit = prepare(handle, "COMMIT");
    connection->rollback = prepare(handle, "ROLLBACK");
    {
        // One transaction, so that two processes opening an old file at once cannot
        // both decide to add the column. Nothing is written before the checks pass.
        WriteTransaction tx{*connection};
        std::vector<const ColumnShape*> missing;
        exec(handle, EVENT_TABLE.create);
        if (const auto difference = shape_difference(handle, EVENT_TABLE, missing)) throw shape(*difference);
        if (holds_table(handle, UNFINISHED_TABLE.name)) {
            std::vector<const ColumnShape*> none;
            if (const auto difference = shape_difference(handle, UNFINISHED_TABLE, none)) throw shape(*difference);
        }
        for (const ColumnShape* column : missing) exec(handle, column->add);
        if (holds_table(handle, UNFINISHED_TABLE.name)) {
            // Only rows still "received" were unfinished; one forgotten is not in the
            // table and stays forgotten.
            exec(handle, "UPDATE event SET unfinished_length = (SELECT length FROM unfinished WHERE id = event.id) "
                         "WHERE status = 'received' AND id IN (SELECT id FROM unfinished)");
            exec(handle, "DROP TABLE unfinished");
        }
        tx.commit();
    }
    connection->insert =
        prepare(handle, "INSERT OR IGNORE INTO event(id,kind,status,payload_hash) VALUES(?,?,'received',?)");
    connection->select = prepare(handle, "SELECT kind,status,payload_hash FROM event WHERE id=?");
    connection->update = prepare(handle, "UPDATE event SET status=? WHERE id=? AND status='received'");
    connection->status = prepare(handle, "SELECT status FROM event WHERE id=?");
    connection->mark_unfinished = prepare(handle, "UPDATE event SET unfinished_length=?2 WHERE rowid=?1");
    connection->clear_unfinished =
        prepare(handle, "UPDATE event SET unfinished_length=NULL WHERE id=? AND unfinished_length IS NOT NULL");
    // Read once per start; rows are never deleted, so this reads the whole table, which
    // costs less over a ledger's life than an index written in every commit.
    connection->list_unfinished =
        prepare(handle, "SELECT id, kind, unfinished_length FROM event "
                        "WHERE unfinished_length IS NOT NULL AND status = 'received' ORDER BY rowid");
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
        MutexLock guard{lock_};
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
        if (fresh) {
            // Unfinished from here until finish(): in the same commit and the same page,
            // so that a crash can never leave a reserved event that does not say so.
            StatementUse mark{db_->mark_unfinished};
            check(db, sqlite3_bind_int64(mark.get(), 1, sqlite3_last_insert_rowid(db)));
            check(db, sqlite3_bind_int64(mark.get(), 2, static_cast<sqlite3_int64>(text.size())));
            step(db, mark.get());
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

    MutexLock guard{lock_};
    if (!db_) throw DatabaseFailure("The event ledger is closed");
    sqlite3* db = db_->db.get();
    WriteTransaction tx{*db_};
    bool recorded = false;
    {
        StatementUse update{db_->update};
        bind(db, update.get(), 1, status);
        bind(db, update.get(), 2, id);
        step(db, update.get());
        recorded = sqlite3_changes(db) > 0;
    }
    if (recorded) {
        StatementUse clear{db_->clear_unfinished};
        bind(db, clear.get(), 1, id);
        step(db, clear.get());
    }
    tx.commit();
}

std::optional<std::string> Ledger::status(std::string_view id) {
    MutexLock guard{lock_};
    if (!db_) throw DatabaseFailure("The event ledger is closed");
    sqlite3* db = db_->db.get();
    StatementUse select{db_->status};
    bind(db, select.get(), 1, id);
    if (!step(db, select.get())) return std::nullopt;
    return column_text(select.get(), 0);
}

std::vector<Ledger::Unfinished> Ledger::unfinished() {
    MutexLock guard{lock_};
    if (!db_) throw DatabaseFailure("The event ledger is closed");
    sqlite3* db = db_->db.get();
    StatementUse list{db_->list_unfinished};
    std::vector<Unfinished> events;
    while (step(db, list.get())) {
        const sqlite3_int64 length = sqlite3_column_int64(list.get(), 2);
        events.push_back({column_text(list.get(), 0), column_text(list.get(), 1),
                          static_cast<std::size_t>(std::max<sqlite3_int64>(length, 0))});
    }
    return events;
}

void Ledger::forget_unfinished(std::string_view id) {
    MutexLock guard{lock_};
    if (!db_) throw DatabaseFailure("The event ledger is closed");
    sqlite3* db = db_->db.get();
    WriteTransaction tx{*db_};
    {
        StatementUse clear{db_->clear_unfinished};
        bind(db, clear.get(), 1, id);
        step(db, clear.get());
    }
    tx.commit();
}

void Ledger::close() {
    MutexLock guard{lock_};
    db_.reset();
}

}  // namespace vantorel::protocol
