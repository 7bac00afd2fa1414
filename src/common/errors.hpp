#pragma once
// The failure kinds of the system. Each carries its display text in what();
// callers catch the kinds they handle and let the rest travel.
#include <stdexcept>
#include <string>

namespace vantorel {

// Base of every failure this program raises on purpose.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Outside input that breaks a rule: a malformed line, an event that fails a check,
// a host that is no IPv4 address, a text that cannot be encoded.
class InvalidInput : public Failure {
public:
    using Failure::Failure;
};

// A failed read, write, handshake or file operation.
class IoFailure : public Failure {
public:
    using Failure::Failure;
};

// An I/O wait that ran out of time. Kept apart because the connection handler
// treats a time-out after the hello as a quiet end.
class TimeoutFailure : public IoFailure {
public:
    using IoFailure::IoFailure;
};

// The program refuses to go on in the present state (half identity, short token,
// no application to type into).
class RuntimeRefusal : public Failure {
public:
    using Failure::Failure;
};

// The platform withholds a permission the operation needs.
class PermissionFailure : public Failure {
public:
    using Failure::Failure;
};

// The peer ended the stream before the first byte of a line.
class EndOfStream : public Failure {
public:
    using Failure::Failure;
};

// A wait ended on purpose from another thread: the receiver is closing. Not an
// IoFailure, so nothing reports it.
class Interrupted : public Failure {
public:
    using Failure::Failure;
};

// A request whose shape is wrong in a way that ends the connection without any
// reply or notice (an event "id" that is not a string). Not an InvalidInput.
class MalformedRequest : public Failure {
public:
    using Failure::Failure;
};

// A lookup by name found nothing: a message parameter, a desktop-copy language or key.
class LookupFailure : public Failure {
public:
    using Failure::Failure;
};

// Any failure reported by the ledger's database; the text is the database's own message.
class DatabaseFailure : public Failure {
public:
    using Failure::Failure;
};

// The database could not grow: its disk (or the space the system grants it) is full.
class DatabaseFull : public DatabaseFailure {
public:
    using DatabaseFailure::DatabaseFailure;
};

}  // namespace vantorel
