#pragma once
// Byte streams: what the wire protocol reads and writes, a TLS connection in the
// receiver and an in-memory buffer in tests.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace vantorel {

class ByteReader {
public:
    virtual ~ByteReader() = default;
    // Reads up to `max` bytes, waiting for at least one. Returns 0 only at end of stream.
    // Failures of the stream (time-out, reset, TLS) are thrown as IoFailure/TimeoutFailure.
    virtual std::size_t read_some(std::uint8_t* buffer, std::size_t max) = 0;
};

class ByteWriter {
public:
    virtual ~ByteWriter() = default;
    // Writes every byte or throws.
    virtual void write_all(const std::uint8_t* data, std::size_t size) = 0;
    virtual void flush() {}
};

// Both directions of a connection, whose reads can also be cut off at a deadline.
class DeadlineStream : public ByteReader, public ByteWriter {
public:
    // From now on reads fail with a TimeoutFailure once `deadline` has passed;
    // std::nullopt lifts the limit.
    virtual void set_read_deadline(std::optional<std::chrono::steady_clock::time_point> deadline) = 0;
};

}  // namespace vantorel
