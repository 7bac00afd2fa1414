#pragma once
// The JSON-lines protocol between a paired phone and the receiver. The free functions
// keep no state and may be called from any thread.
#include "common/stream.hpp"
#include "protocol/constants.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorel::protocol {

// Buffers a ByteReader so lines can be cut without reading past them byte by byte.
// Never holds more than MAX_LINE + 1 bytes. Not thread-safe: one per connection.
class LineReader {
public:
    explicit LineReader(ByteReader& source);
    // Reads up to and including the first LF, at most `limit` bytes. Returns fewer
    // bytes (without LF) only when the stream ended; empty when it ended at once.
    std::string read_line(std::size_t limit);

private:
    ByteReader& source_;
    std::array<std::uint8_t, MAX_LINE + 1> buffer_{};
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// A message as read from the wire: a JSON object whose "v" is 1. Strings (member
// names and values) are held in generalized UTF-8: a lone surrogate from a \u escape
// is kept as its 3-byte form. One thread at a time.
class Message {
public:
    // The JSON value behind it; only the wire code and its tests see inside
    // (protocol/message_json.hpp).
    struct Value;

    Message();  // an empty object
    explicit Message(std::unique_ptr<Value> value);
    ~Message();
    Message(Message&&) noexcept;
    Message& operator=(Message&&) noexcept;

    // The member `name` when it is a text; nothing when it is absent or not a text.
    std::optional<std::string_view> text(std::string_view name) const;

    const Value& value() const { return *value_; }

private:
    std::unique_ptr<Value> value_;
};

// Reads one line and parses it. Throws EndOfStream("Connection closed"),
// InvalidInput for framing, UTF-8, JSON and "v" failures; stream failures pass through.
Message read_message(LineReader& reader);

// Writes {"v":1, fields...} as one compact line and flushes.
// Throws InvalidInput("Oversized reply") over MAX_LINE, writing nothing.
void send_message(ByteWriter& writer, const std::vector<std::pair<std::string, std::string>>& fields);

// The exact bytes send_message would write (without the size check).
std::string encode_reply(const std::vector<std::pair<std::string, std::string>>& fields);

// Writes a line made beforehand (LF included) and flushes.
void send_line(ByteWriter& writer, std::string_view line);

// The answer to every ping, made once.
inline constexpr std::string_view PONG_LINE = "{\"v\":1,\"type\":\"pong\"}\n";

struct Event {
    std::string kind;     // "scan" or "test"
    std::string id;       // canonical UUID text
    std::u32string text;  // unchanged; may hold a lone surrogate
};

// Parses a UUID in its loose forms (optional "urn:uuid:" prefix in any case, surrounding
// braces, hyphens anywhere, either letter case: 32 hex digits once those are removed)
// and returns its canonical lower-case 8-4-4-4-12 text. Otherwise throws
// InvalidInput("badly formed hexadecimal UUID string").
std::string canonical_uuid(std::string_view text);

// Applies the event rules in order. InvalidInput names the first rule broken;
// a present non-string "id" is a MalformedRequest.
Event validate_event(const Message& message);

}  // namespace vantorel::protocol
