#pragma once
// The durable at-most-once record of events.
//
// Thread-safe: one SQLite connection shared by all threads, every operation
// serialised by the ledger's own mutex (the connection takes no lock of its own,
// which would only serialise the same calls again). Callers that also hold the receiver's
// input lock take it first (lock order: input lock, then ledger lock).
#include "common/mutex.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace vantorel::protocol {

// What opening may find at the ledger's path besides a ledger.
enum class LedgerHistory {
    // A missing file, or one that holds no event table yet, becomes a new ledger.
    may_be_new,
    // The ledger was made before (its state directory holds an identity): a file that
    // is there but holds no event table, such as one cut to 0 bytes, is damaged. A
    // missing file still becomes a new ledger.
    expected,
};

class Ledger {
public:
    struct Reservation {
        std::string status;  // status stored for the ID after the call
        bool fresh;          // true exactly when this call inserted the row
    };

    // A reserved event whose outcome was never recorded: the program stopped while it
    // was being typed (or just before).
    struct Unfinished {
        std::string id;
        std::string kind;
        std::size_t length;  // of the text, in characters
    };

    // Opens or creates the database and brings its schema up to date; `path` must not
    // be a symbolic link. Throws DatabaseFailure for SQLite's failures (DatabaseFull
    // when its disk is full, here and in every later operation), for an SQLite older
    // than 3.38, and for a file whose tables are not exactly the ones the ledger writes (a damaged or
    // tampered ledger, which could type an event twice). An operation waits up to
    // busy_timeout for a lock held by another connection.
    explicit Ledger(const std::filesystem::path& path,
                    std::chrono::milliseconds busy_timeout = std::chrono::seconds(5),
                    LedgerHistory history = LedgerHistory::may_be_new);
    ~Ledger();
    Ledger(const Ledger&) = delete;
    Ledger& operator=(const Ledger&) = delete;

    // InvalidInput for a text that cannot be encoded as UTF-8 (before any write) and
    // for "Event ID reused for another payload"; DatabaseFailure for SQLite errors.
    Reservation reserve(std::string_view id, std::string_view kind, std::u32string_view text) EXCLUDES(lock_);

    // InvalidInput("Invalid event status") unless status is one of the four outcomes.
    void finish(std::string_view id, std::string_view status) EXCLUDES(lock_);

    std::optional<std::string> status(std::string_view id) EXCLUDES(lock_);

    // Events reserved and never finished nor forgotten, oldest first: each fresh
    // reservation counts as unfinished until its outcome is recorded.
    std::vector<Unfinished> unfinished() EXCLUDES(lock_);
    // `id` stays "received" for good but no longer counts as unfinished: its text will
    // never be typed, or the user has been told that it was cut off.
    void forget_unfinished(std::string_view id) EXCLUDES(lock_);

    // Closes the connection; later calls fail with DatabaseFailure. Idempotent.
    void close() EXCLUDES(lock_);

private:
    struct Connection;
    Mutex lock_;
    std::unique_ptr<Connection> db_ GUARDED_BY(lock_);
};

}  // namespace vantorel::protocol
