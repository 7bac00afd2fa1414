/*
 * Tests both directions of a line-based JSON protocol against in-memory streams. Incoming bytes go
 * from a fake source through LineReader and read_message to a Message, which validate_event then
 * turns into an Event or refuses. Outgoing fields go through encode_reply or send_message into a
 * writer that records what it is given. Most tests are tables of cases, and failure_text turns a
 * thrown exception into a string so that success and failure fit in one column. A LineReader has
 * to live as long as its stream is being read, because bytes it took beyond one line are not
 * offered again by the source.
 */
#include "protocol/wire.hpp"

#include "common/errors.hpp"
#include "protocol/json_reader.hpp"
#include "protocol/message_json.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace vantorel;
using namespace vantorel::protocol;
using testing::Eq;
using testing::HasSubstr;
using testing::Matcher;
using testing::StartsWith;

namespace {

// Hands out `data` in pieces of at most `chunk` bytes, then reports end of stream.
class ChunkedSource : public ByteReader {
public:
    // The chunk size must be above zero: a zero would make the first read return 0, which already
    // means end of stream.
    ChunkedSource(std::string data, std::size_t chunk) : data_(std::move(data)), chunk_(chunk) {}

    std::size_t read_some(std::uint8_t* buffer, std::size_t max) override {
        // pos_ never passes the end of data_, so the subtraction cannot wrap. Once all is handed
        // out it gives 0, and every later call reports end of stream again.
        const std::size_t n = std::min({max, chunk_, data_.size() - pos_});
        std::memcpy(buffer, data_.data() + pos_, n);
        pos_ += n;
        return n;
    }

private:
    std::string data_;
    std::size_t chunk_;
    std::size_t pos_ = 0;
};

// A peer that never ends its line.
class EndlessSource : public ByteReader {
public:
    // Fills whatever room it is offered and never returns 0, so only the reader's own limit can
    // end the loop. pulled adds up the bytes handed over, which shows how far the reader went
    // before giving up.
    std::size_t read_some(std::uint8_t* buffer, std::size_t max) override {
        std::memset(buffer, 'a', max);
        pulled += max;
        return max;
    }
    std::size_t pulled = 0;
};

// Delivers a few bytes, then fails as a stream does on a time-out.
class TimingOutSource : public ByteReader {
public:
    std::size_t read_some(std::uint8_t* buffer, std::size_t max) override {
        // The first call has already delivered the five bytes of an unfinished object, so this
        // failure strikes in the middle of a line and not between two messages.
        if (sent_) throw TimeoutFailure("Read timed out");
        sent_ = true;
        const std::string start = "{\"v\":";
        // Bounded by max so that a small buffer is not overrun; whatever does not fit is dropped,
        // as the next call throws.
        const std::size_t n = std::min(max, start.size());
        std::memcpy(buffer, start.data(), n);
        return n;
    }

private:
    bool sent_ = false;
};

// Keeps content and call order apart: bytes joins all writes, while calls shows how many writes
// there were and whether the flush came last.
class RecordingWriter : public ByteWriter {
public:
    void write_all(const std::uint8_t* data, std::size_t size) override {
        bytes.append(reinterpret_cast<const char*>(data), size);
        calls.push_back("write");
    }
    void flush() override { calls.push_back("flush"); }

    std::string bytes;
    std::vector<std::string> calls;
};

// The reader is local, so anything after the first line of the given bytes is lost with it. Tests
// that read several messages build their own source and reader.
Message read_from(const std::string& bytes, std::size_t chunk = 1 << 20) {
    ChunkedSource source(bytes, chunk);
    LineReader reader(source);
    return read_message(reader);
}

// One line of `total` bytes, LF included, padded inside a string member.
std::string line_of(std::size_t total) {
    const std::string head = R"({"v":1,"pad":")";
    const std::string tail = "\"}\n";
    // The fixed parts take 14 and 3 bytes, so line_of(20) holds three x's. A total below 17 would
    // wrap the unsigned subtraction and ask for a huge string.
    return head + std::string(total - head.size() - tail.size(), 'x') + tail;
}

// Catches Kind and types derived from it; any other exception escapes and fails the running test.
// Kind is named by the caller and F is deduced, which is why Kind comes first.
template <typename Kind, typename F>
std::string failure_text(F&& call) {
    try {
        call();
    } catch (const Kind& e) {
        return e.what();
    }
    return "(no failure)";
}

// Already in canonical form: lower case with dashes in the usual places. Having static storage, it
// can be used in lambdas that capture nothing.
const std::string ID = "0f8fad5b-d9cb-469f-a165-70867728950e";
// The number of x's in line_of(MAX_LINE): the literal is the same 17 bytes of framing, with the
// line feed counted and the terminating null left out by strlen.
const std::size_t LONGEST_PAD = MAX_LINE - std::strlen("{\"v\":1,\"pad\":\"\"}\n");

}  // namespace

TEST(ReadMessage, FramesOneLineWithinTheLimit) {
    struct Case {
        const char* name;
        std::string bytes;
        // A matcher instead of a string, so that a case can pin the whole message, only its start,
        // or one word in it.
        Matcher<std::string> failure;
    };
    const auto read = Eq("(no failure)");
    // The limit includes the line feed. A lone line feed is a complete but empty line, so it
    // passes the framing and fails in the parser. In the UTF-8 cases, C3 opens a two-byte sequence
    // that 28 cannot continue, and ED A0 80 would encode the surrogate U+D800.
    const Case cases[] = {
        {"longest line", line_of(MAX_LINE), read},
        {"one byte too long", line_of(MAX_LINE + 1), Eq("Invalid or oversized message")},
        {"far too long", line_of(3 * MAX_LINE), Eq("Invalid or oversized message")},
        {"no final line feed", R"({"v":1})", Eq("Invalid or oversized message")},
        {"carriage return before line feed", "{\"v\":1}\r\n", read},
        {"line feed alone", "\n", StartsWith("JSON parse error at byte")},
        {"malformed UTF-8", "{\"v\":1,\"a\":\"\xC3\x28\"}\n", HasSubstr("UTF-8")},
        {"encoded surrogate", "{\"v\":1,\"a\":\"\xED\xA0\x80\"}\n", HasSubstr("UTF-8")},
        {"byte-order mark", "\xEF\xBB\xBF{\"v\":1}\n", Eq("JSON parse error at byte 0: byte-order mark is not allowed")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(failure_text<InvalidInput>([&] { read_from(c.bytes); }), c.failure);
    }
    // Every pad character is ASCII, so the decoded length equals the byte count and shows that
    // nothing was cut from the longest line.
    EXPECT_EQ(read_from(line_of(MAX_LINE)).text("pad")->size(), LONGEST_PAD);
    // A stream that ends before any byte is a normal close with its own exception type, unlike the
    // case above where it ends inside a line.
    EXPECT_EQ(failure_text<EndOfStream>([] { read_from(""); }), "Connection closed");
}

TEST(ReadMessage, CutsLinesWhateverTheChunkSizes) {
    const std::string longest = line_of(MAX_LINE);
    // Short and longest lines alternate, so a large chunk can carry the end of one line together
    // with the start of the next, and the reader has to keep the remainder.
    const std::string stream = "{\"v\":1,\"n\":1}\n" + longest + "{\"v\":1,\"n\":2}\r\n" + longest + "{\"v\":1,\"n\":3}\n";
    // A chunk of 1 parts even the carriage return from its line feed, while MAX_LINE + 1 can
    // deliver a longest line plus the first byte of its successor. The explicit std::size_t gives
    // the braced list a single element type.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, MAX_LINE + 1, std::size_t{1} << 20}) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        ChunkedSource source(stream, chunk);
        LineReader reader(source);
        EXPECT_EQ(json_of(read_message(reader))["n"], 1);
        EXPECT_EQ(read_message(reader).text("pad")->size(), LONGEST_PAD);
        EXPECT_EQ(json_of(read_message(reader))["n"], 2);
        EXPECT_EQ(read_message(reader).text("pad")->size(), LONGEST_PAD);
        EXPECT_EQ(json_of(read_message(reader))["n"], 3);
        // The close is reported only after the fifth line was returned, so buffered lines are not
        // lost when the source runs dry.
        EXPECT_EQ(failure_text<EndOfStream>([&] { read_message(reader); }), "Connection closed");
    }
}

TEST(ReadMessage, NeverPullsMoreThanOneLineLimitFromAnEndlessLine) {
    EndlessSource source;
    LineReader reader(source);
    EXPECT_EQ(failure_text<InvalidInput>([&] { read_message(reader); }), "Invalid or oversized message");
    // The error text alone would not notice a reader that buffers far more before it refuses; this
    // bounds what an unending line can make it take in.
    EXPECT_LE(source.pulled, MAX_LINE + 1);
}

TEST(ReadMessage, StreamFailuresPassThrough) {
    TimingOutSource source;
    LineReader reader(source);
    // Half a line has arrived by then, yet the time-out must reach the caller under its own type
    // and not as an invalid message.
    EXPECT_EQ(failure_text<TimeoutFailure>([&] { read_message(reader); }), "Read timed out");
}

TEST(ReadMessage, RequiresAnObjectWithVersionOne) {
    struct Case {
        const char* line;
        bool accepted;
    };
    // The version is compared by numeric value, not spelling: 10E-1 is 10 × 0.1 = 1 and passes,
    // and true counts as 1. The string "1" does not, and 1.5 is not rounded down. Valid JSON that
    // is no object gets the same message as a wrong version.
    const Case cases[] = {
        {R"({"v":1})", true},
        {R"({"v":1.0})", true},
        {R"({"v":1e0})", true},
        {R"({"v":10E-1})", true},
        {R"({"v":true})", true},
        {R"({"type":"ping","v":1,"extra":[1,2]})", true},
        {R"({"v":"1"})", false},
        {R"({"v":2})", false},
        {R"({"v":-1})", false},
        {R"({"v":1.5})", false},
        {R"({"v":false})", false},
        {R"({"v":null})", false},
        {R"({"v":[1]})", false},
        {R"({"type":"ping"})", false},
        {R"([{"v":1}])", false},
        {R"("v")", false},
        {R"(1)", false},
    };
    for (const auto& c : cases) {
        // The line feed is added here because without it every case would fail in the framing,
        // before the version is looked at.
        const std::string failure = failure_text<InvalidInput>([&] { read_from(std::string(c.line) + "\n"); });
        EXPECT_EQ(failure, c.accepted ? "(no failure)" : "Unsupported message") << c.line;
    }
}

TEST(ValidateEvent, AppliesTheRulesInOrder) {
    const std::string nil = "00000000-0000-0000-0000-000000000000";
    std::string upper = ID;
    // The lambda takes unsigned char because std::toupper is undefined for negative values other
    // than EOF. Digits and dashes stay as they are.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    std::string bare = ID;
    std::erase(bare, '-');
    const std::string max_ascii(MAX_TEXT, 'a');
    std::string max_astral;
    // Each round adds one code point of four UTF-8 bytes. That this text passes, and fails with
    // one more letter, shows that MAX_TEXT counts code points and not bytes.
    for (std::size_t i = 0; i < MAX_TEXT; ++i) max_astral += "\xF0\x9F\x98\x80";

    struct Case {
        std::string type;  // JSON values, spliced as they are; "" leaves the member out
        // Two different refusals are expected: an id that does not parse as a UUID at all is badly
        // formed, while one that parses but is not spelled canonically, such as upper case or
        // without dashes, is noncanonical.
        std::string id;
        std::string text;
        std::string failure;  // "" means the event passes
    };
    // Adds quotes but escapes nothing, so values that need JSON escapes are written out raw in the
    // table. str("") yields an empty JSON string, which is a different case from a member left
    // out.
    const auto str = [](const std::string& s) { return "\"" + s + "\""; };
    const std::vector<Case> cases = {
        {str("scan"), str(ID), str("hello"), ""},
        {str("test"), str(nil), str("hello"), ""},
        {str("scan"), str(ID), str(max_ascii), ""},
        {str("scan"), str(ID), str(max_astral), ""},
        {str("scan"), str(ID), R"("\ud83d\ude00")", ""},
        {str("scan"), str(ID), R"("lone \ud800")", ""},
        {str("scan"), str(ID), str("see vantorel://pair?x"), ""},
        {str("scan"), str(ID), str("vantorel://pair"), ""},
        {str("scan"), str(ID), R"("\u00a0~")", ""},
        // 1: type
        {str("ping"), str(ID), str("hello"), "Unsupported event"},
        {str("SCAN"), str(ID), str("hello"), "Unsupported event"},
        {"", str(ID), str("hello"), "Unsupported event"},
        {"1", str(ID), str("hello"), "Unsupported event"},
        {str("hello"), str("not-a-uuid"), "", "Unsupported event"},
        // 2: id
        {str("scan"), str(upper), str("hello"), "Noncanonical event ID"},
        {str("scan"), str(bare), str("hello"), "Noncanonical event ID"},
        {str("scan"), str("{" + ID + "}"), str("hello"), "Noncanonical event ID"},
        {str("scan"), str("urn:uuid:" + ID), str("hello"), "Noncanonical event ID"},
        {str("scan"), str("URN:UUID:" + ID), str("hello"), "Noncanonical event ID"},
        {str("scan"), str("0f8f-ad5bd9cb-469f-a165-70867728950e"), str("hello"), "Noncanonical event ID"},
        {str("scan"), str("not-a-uuid"), str("hello"), "badly formed hexadecimal UUID string"},
        {str("scan"), "", str("hello"), "badly formed hexadecimal UUID string"},
        {str("scan"), str(""), str("hello"), "badly formed hexadecimal UUID string"},
        {str("scan"), str(ID.substr(1)), str("hello"), "badly formed hexadecimal UUID string"},
        {str("scan"), str(ID + "0"), str("hello"), "badly formed hexadecimal UUID string"},
        {str("scan"), str("{" + ID), str("hello"), "badly formed hexadecimal UUID string"},
        {str("scan"), str(" " + ID), str("hello"), "badly formed hexadecimal UUID string"},
        {str("scan"), str("not-a-uuid"), "", "badly formed hexadecimal UUID string"},
        {str("scan"), str(upper), "", "Noncanonical event ID"},
        // 3: text length
        {str("scan"), str(ID), "", "Text is empty or too long"},
        {str("scan"), str(ID), str(""), "Text is empty or too long"},
        {str("scan"), str(ID), "42", "Text is empty or too long"},
        {str("scan"), str(ID), str(max_ascii + "a"), "Text is empty or too long"},
        {str("scan"), str(ID), str(max_astral + "a"), "Text is empty or too long"},
        {str("scan"), str(ID), str("vantorel://pair?" + max_ascii), "Text is empty or too long"},
        // 4: pairing code
        {str("scan"), str(ID), str("vantorel://pair?h=1"), "Pairing QR cannot be typed as a scanned code"},
        {str("scan"), str(ID), str("VANTOREL://PAIR?h=1"), "Pairing QR cannot be typed as a scanned code"},
        {str("test"), str(ID), str("VanToreL://PaIr?"), "Pairing QR cannot be typed as a scanned code"},
        {str("scan"), str(ID), R"("vantorel://pair?\t")", "Pairing QR cannot be typed as a scanned code"},
        // 5: control characters
        {str("scan"), str(ID), R"("a\tb")", "Control characters are not sent as text"},
        {str("scan"), str(ID), R"("a\r")", "Control characters are not sent as text"},
        {str("scan"), str(ID), R"("a\nb")", "Control characters are not sent as text"},
        {str("scan"), str(ID), R"("\u0000")", "Control characters are not sent as text"},
        {str("scan"), str(ID), R"("\u001f")", "Control characters are not sent as text"},
        {str("scan"), str(ID), R"("\u007f")", "Control characters are not sent as text"},
        {str("scan"), str(ID), R"("\u0085")", "Control characters are not sent as text"},
        {str("scan"), str(ID), R"("\u009f")", "Control characters are not sent as text"},
        {str("scan"), str(ID), R"("\ufffd\u0085")", "Control characters are not sent as text"},
        // 6: replacement character
        {str("scan"), str(ID), R"("a\ufffd")", "Invalid replacement character"},
        {str("scan"), str(ID), "\"a\xEF\xBF\xBD\"", "Invalid replacement character"},
    };
    for (const auto& c : cases) {
        std::string json = R"({"v":1)";
        if (!c.type.empty()) json += R"(,"type":)" + c.type;
        if (!c.id.empty()) json += R"(,"id":)" + c.id;
        if (!c.text.empty()) json += R"(,"text":)" + c.text;
        json += "}";
        // Parses the text directly instead of going through a LineReader, so no result here
        // depends on MAX_LINE.
        const Message message = make_message(parse_json_strict(json));
        const std::string failure = failure_text<InvalidInput>([&] { validate_event(message); });
        // Shows only the first 120 bytes on failure, as the cases around MAX_TEXT would otherwise
        // flood the log.
        EXPECT_EQ(failure, c.failure.empty() ? "(no failure)" : c.failure) << json.substr(0, 120);
    }
}

TEST(ValidateEvent, ReturnsKindCanonicalIdAndTextUnchanged) {
    const Event scan = validate_event(make_message(parse_json_strict(
        R"({"v":1,"type":"scan","id":")" + ID + R"(","text":"A\u00e9\ud83d\ude00 \ud800","device":"x"})")));
    EXPECT_EQ(scan.kind, "scan");
    EXPECT_EQ(scan.id, ID);
    EXPECT_EQ(scan.text, (std::u32string{U'A', U'\u00e9', U'\U0001F600', U' ', char32_t{0xD800}}));

    // The second of two "text" members is the one checked and returned.
    const Message twice = read_from(R"({"v":1,"type":"test","id":")" + ID +
                                    R"(","text":"first","text":"second"})" "\n");
    const Event test = validate_event(twice);
    EXPECT_EQ(test.kind, "test");
    EXPECT_EQ(test.text, U"second");
    // The first text is fine and only the second holds a tab, so a check made on the first member
    // would wrongly let the event pass.
    EXPECT_EQ(failure_text<InvalidInput>([] {
                  validate_event(read_from(R"({"v":1,"type":"scan","id":")" + ID + R"(","text":"ok","text":"a\tb"})" "\n"));
              }),
              "Control characters are not sent as text");
}

TEST(ValidateEvent, NonStringIdIsMalformedNotInvalid) {
    // The last value is a valid UUID wrapped in an array: the JSON type decides, not the content.
    // A missing id is different and counts as InvalidInput in the table of the previous rules.
    for (const char* id : {"5", "true", "false", "null", "[]", "{}", "[\"" "0f8fad5b-d9cb-469f-a165-70867728950e\"]"}) {
        const Message message =
            make_message(parse_json_strict(std::string(R"({"v":1,"type":"scan","text":"hi","id":)") + id + "}"));
        // Stays false if validate_event accepts the message, so the check after the handlers also
        // catches an id that raised nothing.
        bool malformed = false;
        try {
            validate_event(message);
        } catch (const MalformedRequest&) {
            malformed = true;
        } catch (const InvalidInput& e) {
            ADD_FAILURE() << id << " gave InvalidInput: " << e.what();
        }
        EXPECT_TRUE(malformed) << id;
    }
}

TEST(CanonicalUuid, AcceptsLooseFormsAndLowerCasesThem) {
    struct Case {
        const char* given;
        const char* canonical;  // nullptr: not a UUID
    };
    // Dashes are ignored wherever they stand, but 32 hex digits must remain: 31 or 33 are refused,
    // as are spaces. Braces must come as one matching pair, and the prefix has to be the full
    // "urn:uuid:" in either case.
    const Case cases[] = {
        {"0f8fad5b-d9cb-469f-a165-70867728950e", "0f8fad5b-d9cb-469f-a165-70867728950e"},
        {"0F8FAD5BD9CB469FA16570867728950E", "0f8fad5b-d9cb-469f-a165-70867728950e"},
        {"{0f8fad5b-d9cb-469f-a165-70867728950e}", "0f8fad5b-d9cb-469f-a165-70867728950e"},
        {"Urn:Uuid:0f8fad5b-d9cb-469f-a165-70867728950e", "0f8fad5b-d9cb-469f-a165-70867728950e"},
        {"urn:uuid:{0f8fad5bd9cb469fa16570867728950e}", "0f8fad5b-d9cb-469f-a165-70867728950e"},
        {"-0f-8fad5bd9cb469fa16570867728950e--", "0f8fad5b-d9cb-469f-a165-70867728950e"},
        {"0f8fad5b-d9cb-469f-a165-70867728950g", nullptr},
        {"0f8fad5b-d9cb-469f-a165-70867728950", nullptr},
        {"0f8fad5b-d9cb-469f-a165-70867728950e0", nullptr},
        {"{0f8fad5b-d9cb-469f-a165-70867728950e", nullptr},
        {"{{0f8fad5b-d9cb-469f-a165-70867728950e}}", nullptr},
        {"uuid:0f8fad5b-d9cb-469f-a165-70867728950e", nullptr},
        {"0f8fad5b d9cb 469f a165 70867728950e", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        // A null expectation cannot be compared as text, so refused inputs take a branch of their
        // own that checks the message instead.
        if (c.canonical != nullptr) {
            EXPECT_EQ(canonical_uuid(c.given), c.canonical) << c.given;
        } else {
            EXPECT_EQ(failure_text<InvalidInput>([&] { canonical_uuid(c.given); }),
                      "badly formed hexadecimal UUID string")
                << c.given;
        }
    }
}

TEST(Reply, EncodesCompactOrderedUtf8Lines) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> fields;
        std::string line;
    };
    // The version comes first and the fields keep the order given. Non-ASCII text goes out as
    // plain UTF-8 and the slash is not escaped, while quotes, backslashes and control characters
    // are.
    const Case cases[] = {
        {{{"type", "hello"}, {"status", "ok"}}, R"({"v":1,"type":"hello","status":"ok"})" "\n"},
        {{{"type", "pong"}}, R"({"v":1,"type":"pong"})" "\n"},
        {{{"type", "status"}, {"id", ID}, {"status", "input_sent"}},
         R"({"v":1,"type":"status","id":")" + ID + R"(","status":"input_sent"})" "\n"},
        {{{"device", "Zo\xC3\xAB \xF0\x9F\x93\xB1"}}, "{\"v\":1,\"device\":\"Zo\xC3\xAB \xF0\x9F\x93\xB1\"}\n"},
        {{{"name", "say \"hi\" \\ /"}, {"ctl", "a\tb\x01"}},
         R"({"v":1,"name":"say \"hi\" \\ /","ctl":"a\tb\u0001"})" "\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode_reply(c.fields), c.line);
        RecordingWriter writer;
        send_message(writer, c.fields);
        EXPECT_EQ(writer.bytes, c.line);
        // Demands one write for the whole line and then one flush; a reply sent in pieces would
        // fail here even with the right bytes.
        EXPECT_EQ(writer.calls, (std::vector<std::string>{"write", "flush"}));
    }
}

// The reply writer is our own; the JSON library it replaced stays the judge of the
// bytes, built the way the replies used to be built.
std::string library_reply(const std::vector<std::pair<std::string, std::string>>& fields) {
    // The ordered variant keeps members in insertion order, where the default json type would sort
    // them by name and give other bytes.
    nlohmann::ordered_json reply;
    reply["v"] = 1;
    // Assigning to a name already present changes its value in place. The fields v=2, type=x, v=3
    // therefore give {"v":"3","type":"x"}, with the number 1 replaced by a string.
    for (const auto& [name, value] : fields) reply[name] = value;
    return reply.dump() + "\n";
}

TEST(Reply, WritesTheSameBytesAsTheJsonLibrary) {
    using Fields = std::vector<std::pair<std::string, std::string>>;
    // The first case has no fields and leaves just the version. The literal "a\x01" "b" is split
    // because a hex escape takes in every hex digit that follows, and b is one.
    std::vector<Fields> cases = {
        {},
        {{"type", "pong"}},
        {{"type", "hello"}, {"status", "ok"}},
        {{"type", "hello"}, {"status", "rejected"}},
        {{"type", "status"}, {"id", ID}, {"status", ""}},
        {{"name", "\"quoted\" \\back\\ /slash/ \b\f\n\r\t"}},
        {{"device", "Zo\xC3\xAB \xE2\x82\xAC \xF0\x9F\x93\xB1 \xEF\xBF\xBF \xC2\x80\xC2\x9F"}},
        {{"say \"hi\"\n", "a\x01" "b"}, {"", ""}},
        // A repeated name keeps its first place and takes the last value; "v" may be set.
        {{"type", "a"}, {"id", "1"}, {"type", "b"}},
        {{"v", "2"}, {"type", "x"}, {"v", "3"}},
    };
    for (const char* status : {"received", "input_sent", "input_confirmed", "input_unverified", "input_failed",
                               "not_armed", "not_ready"}) {
        cases.push_back({{"type", "status"}, {"id", ID}, {"status", status}});
    }
    // Every ASCII byte (controls and DEL included) alone, in the middle of a text and in a name.
    for (int byte = 0; byte < 0x80; ++byte) {
        // Built by count and character so that byte 0 gives a string of length one; from a C
        // string it would come out empty.
        const std::string c(1, static_cast<char>(byte));
        cases.push_back({{"value", c}, {"mid", "a" + c + "z"}, {c, "name"}});
    }
    for (const auto& fields : cases) {
        const std::string expected = library_reply(fields);
        EXPECT_EQ(encode_reply(fields), expected);
        RecordingWriter writer;
        send_message(writer, fields);
        EXPECT_EQ(writer.bytes, expected);
    }
    // Ties the ready-made line to what the library produces for the same fields, line feed
    // included, so the constant cannot drift from encoded replies.
    EXPECT_EQ(PONG_LINE, library_reply({{"type", "pong"}}));
    RecordingWriter writer;
    send_line(writer, PONG_LINE);
    EXPECT_EQ(writer.bytes, PONG_LINE);
    EXPECT_EQ(writer.calls, (std::vector<std::string>{"write", "flush"}));
}

TEST(Reply, OversizedOrUnencodableRepliesWriteNothing) {
    // The size of a reply with an empty pad, line feed included. Each ASCII pad letter adds one
    // byte, so MAX_LINE - base letters land exactly on the limit and one more goes over it.
    const std::size_t base = encode_reply({{"pad", ""}}).size();
    RecordingWriter fits;
    send_message(fits, {{"pad", std::string(MAX_LINE - base, 'x')}});
    EXPECT_EQ(fits.bytes.size(), MAX_LINE);

    RecordingWriter over;
    EXPECT_EQ(failure_text<InvalidInput>([&] { send_message(over, {{"pad", std::string(MAX_LINE - base + 1, 'x')}}); }),
              "Oversized reply");
    // The size has to be checked before the first write, since a peer that got part of a line
    // would be left waiting for its end.
    EXPECT_TRUE(over.calls.empty());

    // One writer serves both attempts, as neither may record a call. The first text encodes a
    // surrogate, and the second ends after the opening byte of a two-byte sequence.
    RecordingWriter bad;
    EXPECT_THROW(send_message(bad, {{"device", "lone \xED\xA0\x80"}}), InvalidInput);
    EXPECT_THROW(send_message(bad, {{"device", "cut \xC3"}}), InvalidInput);
    EXPECT_TRUE(bad.calls.empty());
}
