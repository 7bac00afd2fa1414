#include "protocol/wire.hpp"

#include "common/errors.hpp"
#include "common/text.hpp"
#include "protocol/json_reader.hpp"

#include <algorithm>
#include <cstring>

namespace vantorel::protocol {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ignoring_case(std::string_view text, std::string_view lower_prefix) {
    if (text.size() < lower_prefix.size()) return false;
    for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
        if (ascii_lower(text[i]) != lower_prefix[i]) return false;
    }
    return true;
}

constexpr bool has_no_upper_case(std::string_view text) {
    for (char c : text) {
        if (c >= 'A' && c <= 'Z') return false;
    }
    return true;
}
static_assert(has_no_upper_case(PAIRING_PREFIX), "compared with ascii_lower'd text");

bool equals_one(const Message& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_unsigned()) return v.get<std::uint64_t>() == 1;
    if (v.is_number_integer()) return v.get<std::int64_t>() == 1;
    if (v.is_number_float()) return v.get<double>() == 1.0;
    return false;
}

}  // namespace

LineReader::LineReader(ByteReader& source) : source_(source) {}

std::string LineReader::read_line(std::size_t limit) {
    limit = std::min(limit, buffer_.size());
    if (limit == 0) return {};
    std::size_t scanned = 0;  // bytes after begin_ already known to hold no LF
    for (;;) {
        const std::size_t held = end_ - begin_;
        const std::size_t window = std::min(held, limit);
        const auto* first = buffer_.data() + begin_;
        const auto* lf = static_cast<const std::uint8_t*>(std::memchr(first + scanned, '\n', window - scanned));
        std::size_t take = 0;
        if (lf != nullptr) {
            take = static_cast<std::size_t>(lf - first) + 1;
        } else if (window == limit) {
            take = limit;
        }
        if (take > 0) {
            std::string line(reinterpret_cast<const char*>(first), take);
            begin_ += take;
            return line;
        }
        scanned = window;
        if (begin_ > 0) {
            // Keep the partial line at the front so a whole line always fits.
            std::memmove(buffer_.data(), first, held);
            begin_ = 0;
            end_ = held;
        }
        const std::size_t got = source_.read_some(buffer_.data() + end_, buffer_.size() - end_);
        if (got == 0) {
            std::string rest(reinterpret_cast<const char*>(buffer_.data() + begin_), held);
            begin_ = end_ = 0;
            return rest;
        }
        end_ += got;
    }
}

Message read_message(LineReader& reader) {
    const std::string line = reader.read_line(MAX_LINE + 1);
    if (line.empty()) throw EndOfStream("Connection closed");
    if (line.size() > MAX_LINE || line.back() != '\n') throw InvalidInput("Invalid or oversized message");
    text::decode_utf8(line);
    Message message = parse_json_strict(line);
    if (!message.is_object()) throw InvalidInput("Unsupported message");
    const auto v = message.find("v");
    if (v == message.end() || !equals_one(*v)) throw InvalidInput("Unsupported message");
    return message;
}

std::string encode_reply(const std::vector<std::pair<std::string, std::string>>& fields) {
    nlohmann::ordered_json reply;
    reply["v"] = 1;
    for (const auto& [name, value] : fields) {
        // The serialiser would throw its own exception type on bad UTF-8.
        text::decode_utf8(name);
        text::decode_utf8(value);
        reply[name] = value;
    }
    return reply.dump() + "\n";
}

void send_message(ByteWriter& writer, const std::vector<std::pair<std::string, std::string>>& fields) {
    const std::string line = encode_reply(fields);
    if (line.size() > MAX_LINE) throw InvalidInput("Oversized reply");
    writer.write_all(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
    writer.flush();
}

std::string canonical_uuid(std::string_view text) {
    std::string_view rest = text;
    if (starts_with_ignoring_case(rest, "urn:uuid:")) rest.remove_prefix(9);
    if (rest.size() >= 2 && rest.front() == '{' && rest.back() == '}') {
        rest.remove_prefix(1);
        rest.remove_suffix(1);
    }
    std::string digits;
    for (char c : rest) {
        if (c == '-') continue;
        const char lower = ascii_lower(c);
        const bool hex = (lower >= '0' && lower <= '9') || (lower >= 'a' && lower <= 'f');
        if (!hex || digits.size() == 32) throw InvalidInput("badly formed hexadecimal UUID string");
        digits.push_back(lower);
    }
    if (digits.size() != 32) throw InvalidInput("badly formed hexadecimal UUID string");
    std::string canonical;
    canonical.reserve(36);
    for (std::size_t i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20) canonical.push_back('-');
        canonical.push_back(digits[i]);
    }
    return canonical;
}

Event validate_event(const Message& message) {
    const auto type = message.find("type");
    if (type == message.end() || !type->is_string() ||
        (type->get_ref<const std::string&>() != "scan" && type->get_ref<const std::string&>() != "test")) {
        throw InvalidInput("Unsupported event");
    }

    std::string given_id;
    if (const auto id = message.find("id"); id != message.end()) {
        if (!id->is_string()) throw MalformedRequest("Event ID is not a string");
        given_id = id->get<std::string>();
    }
    std::string canonical = canonical_uuid(given_id);
    if (canonical != given_id) throw InvalidInput("Noncanonical event ID");

    const auto text_member = message.find("text");
    if (text_member == message.end() || !text_member->is_string()) throw InvalidInput("Text is empty or too long");
    const auto& wtf8 = text_member->get_ref<const std::string&>();
    const std::size_t length = text::count_code_points(wtf8);
    if (length < 1 || length > MAX_TEXT) throw InvalidInput("Text is empty or too long");

    // ASCII folding is enough here: no other code point lower-cases to a lone
    // letter of this prefix.
    if (starts_with_ignoring_case(wtf8, PAIRING_PREFIX)) {
        throw InvalidInput("Pairing QR cannot be typed as a scanned code");
    }

    std::u32string text = text::decode_wtf8(wtf8);
    if (std::any_of(text.begin(), text.end(), [](char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); })) {
        throw InvalidInput("Control characters are not sent as text");
    }
    if (text.find(U'\uFFFD') != std::u32string::npos) throw InvalidInput("Invalid replacement character");

    return Event{type->get<std::string>(), std::move(canonical), std::move(text)};
}

}  // namespace vantorel::protocol
