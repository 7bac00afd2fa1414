#pragma once
// The durable at-most-once record of events.
//
// Thread-safe: one SQLite connection shared by all threads, every operation
// serialised by the ledger's own mutex. Callers that also hold the receiver's
// input lock take it first (lock order: input lock, then ledger lock).
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;

namespace vantorel::protocol {

class Ledger {
public:
    struct Reservation {
        std::string status;  // status stored for the ID after the call
        bool fresh;          // true exactly when this call inserted the row
    };

    // Opens or creates the database and brings its schema up to date.
    // Throws DatabaseFailure (also for an SQLite older than 3.38). An operation
    // waits up to busy_timeout for a lock held by another connection.
    explicit Ledger(const std::filesystem::path& path,
                    std::chrono::milliseconds busy_timeout = std::chrono::seconds(5));
    ~Ledger();
    Ledger(const Ledger&) = delete;
    Ledger& operator=(const Ledger&) = delete;

    // InvalidInput for a text that cannot be encoded as UTF-8 (before any write) and
    // for "Event ID reused for another payload"; DatabaseFailure for SQLite errors.
    Reservation reserve(std::string_view id, std::string_view kind, std::u32string_view text);

    // InvalidInput("Invalid event status") unless status is one of the four outcomes.
    void finish(std::string_view id, std::string_view status);

    std::optional<std::string> status(std::string_view id);

    // Closes the connection; later calls fail with DatabaseFailure. Idempotent.
    void close();

private:
    struct Connection;
    std::mutex lock_;
    std::unique_ptr<Connection> db_;  // guarded by lock_
};

}  // namespace vantorel::protocol
