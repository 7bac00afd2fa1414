#pragma once
// The failure kinds of the system. A failure is a kind and either a fixed text (the
// protocol's English texts, a system's or a database's own message) or a reason: a
// message ID and its values, put into words only where a person reads it
// (localization::describe). Callers catch the kinds they handle and let the rest travel;
// code that sorts failures switches on kind().
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorel {

enum class FailureKind {
    other,
    invalid_input,
    io,
    timeout,
    refusal,
    permission,
    end_of_stream,
    interrupted,
    malformed_request,
    lookup,
    database,
    database_full,
};

// Why something failed, not yet in words: a message ID (or a desktop-copy key) and the
// texts of its named values.
struct Reason {
    enum class Source : unsigned char { catalog, desktop_copy };
    explicit Reason(std::string_view id, std::vector<std::pair<std::string, std::string>> named = {},
                    Source from = Source::catalog)
        : message(id), values(std::move(named)), source(from) {}
    std::string message;
    std::vector<std::pair<std::string, std::string>> values;
    Source source = Source::catalog;
    bool operator==(const Reason&) const = default;
};

// Base of every failure this program raises on purpose.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    // what() is then the message ID: only describe() turns it into a text.
    explicit Failure(Reason reason)
        : std::runtime_error(reason.message), reason_(std::make_shared<const Reason>(std::move(reason))) {}

    virtual FailureKind kind() const { return FailureKind::other; }
    // Null for a failure with a fixed text.
    const Reason* reason() const { return reason_.get(); }

private:
    std::shared_ptr<const Reason> reason_;
};

// Outside input that breaks a rule: a malformed line, an event that fails a check,
// a host that is no IPv4 address, a text that cannot be encoded.
class InvalidInput : public Failure {
public:
    using Failure::Failure;
    FailureKind kind() const override { return FailureKind::invalid_input; }
};

// A failed read, write, handshake or file operation.
class IoFailure : public Failure {
public:
    using Failure::Failure;
    FailureKind kind() const override { return FailureKind::io; }
};

// An I/O wait that ran out of time. Kept apart because the connection handler
// treats a time-out after the hello as a quiet end.
class TimeoutFailure : public IoFailure {
public:
    using IoFailure::IoFailure;
    FailureKind kind() const override { return FailureKind::timeout; }
};

// The program refuses to go on in the present state (half identity, short token,
// no application to type into).
class RuntimeRefusal : public Failure {
public:
    using Failure::Failure;
    FailureKind kind() const override { return FailureKind::refusal; }
};

// The platform withholds a permission the operation needs.
class PermissionFailure : public Failure {
public:
    using Failure::Failure;
    FailureKind kind() const override { return FailureKind::permission; }
};

// The peer ended the stream before the first byte of a line.
class EndOfStream : public Failure {
public:
    using Failure::Failure;
    FailureKind kind() const override { return FailureKind::end_of_stream; }
};

// A wait ended on purpose from another thread: the receiver is closing. Not an
// IoFailure, so nothing reports it.
class Interrupted : public Failure {
public:
    using Failure::Failure;
    FailureKind kind() const override { return FailureKind::interrupted; }
};

// A request whose shape is wrong in a way that ends the connection without any
// reply or notice (an event "id" that is not a string). Not an InvalidInput.
class MalformedRequest : public Failure {
public:
    using Failure::Failure;
    FailureKind kind() const override { return FailureKind::malformed_request; }
};

// A lookup by name found nothing: a message parameter, a desktop-copy language or key.
class LookupFailure : public Failure {
public:
    using Failure::Failure;
    FailureKind kind() const override { return FailureKind::lookup; }
};

// Any failure reported by the ledger's database; the text is the database's own message.
class DatabaseFailure : public Failure {
public:
    using Failure::Failure;
    FailureKind kind() const override { return FailureKind::database; }
};

// The database could not grow: its disk (or the space the system grants it) is full.
class DatabaseFull : public DatabaseFailure {
public:
    using DatabaseFailure::DatabaseFailure;
    FailureKind kind() const override { return FailureKind::database_full; }
};

// The kind of any exception: other for one this program did not raise.
inline FailureKind kind_of(const std::exception& failure) {
    const auto* ours = dynamic_cast<const Failure*>(&failure);
    return ours ? ours->kind() : FailureKind::other;
}

}  // namespace vantorel
