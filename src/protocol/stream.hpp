#pragma once
// Byte-stream seams of the wire protocol: a TLS connection in the receiver, an
// in-memory buffer in tests.
#include <cstddef>
#include <cstdint>

namespace vantorel::protocol {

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

}  // namespace vantorel::protocol
