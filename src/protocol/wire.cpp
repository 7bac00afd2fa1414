#include "protocol/wire.hpp"

#include "common/errors.hpp"
#include "common/text.hpp"
#include "protocol/json_reader.hpp"
#include "protocol/message_json.hpp"

#include <algorithm>
#include <cstring>

namespace vantorel::protocol {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `text` is folded, so `lower_prefix` must already be in lower case.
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
// A capital in the prefix could never equal a folded character, so the pairing check in
// validate_event would stop matching; the build fails instead.
static_assert(has_no_upper_case(PAIRING_PREFIX), "compared with ascii_lower'd text");

using Json = nlohmann::json;

bool equals_one(const Json& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_unsigned()) return v.get<std::uint64_t>() == 1;
    if (v.is_number_integer()) return v.get<std::int64_t>() == 1;
    if (v.is_number_float()) return v.get<double>() == 1.0;
    return false;
}

}  // namespace

Message::Message() : Message(std::make_unique<Value>(Value{Json::object()})) {}
Message::Message(std::unique_ptr<Value> value) : value_(std::move(value)) {}
Message::~Message() = default;
Message::Message(Message&&) noexcept = default;
Message& Message::operator=(Message&&) noexcept = default;

std::optional<std::string_view> Message::text(std::string_view name) const {
    const auto found = value_->json.find(name);
    if (found == value_->json.end() || !found->is_string()) return std::nullopt;
    return found->get_ref<const std::string&>();
}

LineReader::LineReader(ByteReader& source) : source_(source) {}

std::string LineReader::read_line(std::size_t limit) {
    // With the limit clamped to the buffer, the read below is reached only while fewer than
    // buffer_.size() bytes are held. It therefore always asks for at least one byte, and a result
    // of 0 can only mean end of stream.
    limit = std::min(limit, buffer_.size());
    if (limit == 0) return {};
    std::size_t scanned = 0;  // bytes after begin_ already known to hold no LF
    for (;;) {
        const std::size_t held = end_ - begin_;
        // An LF beyond the limit is not looked for: with limit 4 and "abcd\n" held, this call
        // returns "abcd" and the next one starts at the LF.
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
        // The next search resumes here, so a line arriving in many small pieces is not rescanned
        // from its start each time.
        scanned = window;
        if (begin_ > 0) {
            // Keep the partial line at the front so a whole line always fits.
            std::memmove(buffer_.data(), first, held);
            begin_ = 0;
            end_ = held;
        }
        const std::size_t got = source_.read_some(buffer_.data() + end_, buffer_.size() - end_);
        // At end of stream the unfinished line is handed over once and the buffer emptied; a
        // further call that again reads 0 bytes returns an empty string.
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
    Json json = parse_json_strict(line);
    if (!json.is_object()) throw InvalidInput("Unsupported message");
    const auto v = json.find("v");
    if (v == json.end() || !equals_one(*v)) throw InvalidInput("Unsupported message");
    return make_message(std::move(json));
}

namespace {

// Appends `text` as a JSON string the way the JSON library's compact dump writes it:
// the two-letter escapes where JSON has them, \u00xx (lower-case hex) for the other
// control characters, everything else (DEL, "/", non-ASCII) as it is.
void append_json_string(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t plain = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as negative and get escaped as
        // control characters.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + plain, i - plain);
        plain = i + 1;
        out.push_back('\\');
        switch (c) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '\b': out.push_back('b'); break;
            case '\f': out.push_back('f'); break;
            case '\n': out.push_back('n'); break;
            case '\r': out.push_back('r'); break;
            case '\t': out.push_back('t'); break;
            default:
                out.append("u00");
                out.push_back(HEX[c >> 4]);
                out.push_back(HEX[c & 0xF]);
        }
    }
    out.append(text.data() + plain, text.size() - plain);
    out.push_back('"');
}

}  // namespace

std::string encode_reply(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::size_t size = 8;  // {"v":1} and the LF
    for (const auto& [name, value] : fields) {
        // Only valid UTF-8 goes out, as the JSON library's serialiser insisted.
        text::decode_utf8(name);
        text::decode_utf8(value);
        // Six covers the comma, the colon and four quotes. Escapes are not counted, so this is a
        // reservation size and not a bound.
        size += name.size() + value.size() + 6;
    }
    // Members in first-set order, a repeated name keeping its place and taking the
    // last value, as assignments into an ordered object would; "v" stays first.
    const auto last_value = [&](const std::string& name) -> const std::string* {
        const std::string* found = nullptr;
        for (const auto& field : fields) {
            if (field.first == name) found = &field.second;
        }
        return found;
    };
    std::string line;
    line.reserve(size);
    line.append("{\"v\":");
    // A field named "v" replaces the number 1, and its value is written as a string.
    if (const std::string* v = last_value("v")) {
        append_json_string(line, *v);
    } else {
        line.push_back('1');
    }
    for (auto field = fields.begin(); field != fields.end(); ++field) {
        if (field->first == "v") continue;
        // Fields a=1, b=2, a=3 give {"v":1,"a":"3","b":"2"}: the first "a" fixes the place,
        // last_value supplies "3", and the second "a" is skipped here.
        const bool seen = std::any_of(fields.begin(), field, [&](const auto& earlier) { return earlier.first == field->first; });
        if (seen) continue;
        line.push_back(',');
        append_json_string(line, field->first);
        line.push_back(':');
        append_json_string(line, *last_value(field->first));
    }
    line.append("}\n");
    return line;
}

void send_message(ByteWriter& writer, const std::vector<std::pair<std::string, std::string>>& fields) {
    const std::string line = encode_reply(fields);
    // The size includes the LF, the same measure read_message applies to incoming lines.
    if (line.size() > MAX_LINE) throw InvalidInput("Oversized reply");
    send_line(writer, line);
}

void send_line(ByteWriter& writer, std::string_view line) {
    writer.write_all(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
    writer.flush();
}

std::string canonical_uuid(std::string_view text) {
    std::string_view rest = text;
    if (starts_with_ignoring_case(rest, "urn:uuid:")) rest.remove_prefix(9);
    // Braces are looked for after the prefix is gone, so "urn:uuid:{...}" is accepted while
    // "{urn:uuid:...}" fails at the "u".
    if (rest.size() >= 2 && rest.front() == '{' && rest.back() == '}') {
        rest.remove_prefix(1);
        rest.remove_suffix(1);
    }
    std::string digits;
    for (char c : rest) {
        if (c == '-') continue;
        const char lower = ascii_lower(c);
        const bool hex = (lower >= '0' && lower <= '9') || (lower >= 'a' && lower <= 'f');
        // A 33rd digit is refused at once, so `digits` never outgrows a UUID however long the
        // input is.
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

Event validate_event(const Message& given) {
    const Json& message = json_of(given);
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
