#include "receiver/service/session.hpp"

#include "common/errors.hpp"
#include "common/text.hpp"
#include "localization/localization.hpp"
#include "localization/messages.hpp"
#include "protocol/wire.hpp"
#include "receiver/service/delivery.hpp"
#include "receiver/service/presence.hpp"

#include <openssl/crypto.h>

#include <optional>
#include <string_view>
#include <utility>

namespace vantorel::receiver {

namespace {

using localization::t;
namespace messages = localization::messages;

constexpr std::size_t MAX_DEVICE_NAME = 80;  // characters

void reply(ByteWriter& out, const std::vector<std::pair<std::string, std::string>>& fields) {
    protocol::send_message(out, fields);
}

// The delivery's answers, as status lines on the connection.
class StatusLines final : public StatusReplies {
public:
    explicit StatusLines(ByteWriter& out) : out_(out) {}
    void send(const std::string& id, std::string_view status) override {
        reply(out_, {{"type", "status"}, {"id", id}, {"status", std::string(status)}});
    }

private:
    ByteWriter& out_;
};

bool hello_accepted(const protocol::Message& message, const std::string& expected) {
    const std::optional<std::string_view> type = message.text("type");
    const std::optional<std::string_view> token = message.text("token");
    if (!type || *type != "hello" || !token) return false;
    return token->size() == expected.size() &&
           CRYPTO_memcmp(token->data(), expected.data(), expected.size()) == 0;
}

// The name a phone gave, as the window shows it. A longer one keeps its first 79
// characters and an ellipsis: most of a long name still tells which phone it is.
std::optional<std::string> given_name(const protocol::Message& hello) {
    const std::optional<std::string_view> device = hello.text("device");
    if (!device) return std::nullopt;
    if (text::count_code_points(*device) <= MAX_DEVICE_NAME) return std::string(*device);
    std::size_t end = 0;
    for (std::size_t kept = 0; kept + 1 < MAX_DEVICE_NAME; ++kept) {
        do {
            ++end;
        } while (end < device->size() && (static_cast<unsigned char>((*device)[end]) & 0xC0) == 0x80);
    }
    return std::string(device->substr(0, end)) + "\xE2\x80\xA6";
}

// A hello with a token that is not ours: most likely a phone paired with this
// computer before its pairing token was made anew.
bool holds_another_pairing(const protocol::Message& hello) {
    return hello.text("type") == "hello" && hello.text("token").has_value();
}

// Whether a failure that ends the reading of events must be reported after all: the
// catalogs decide, by giving PHONE_STOPPED_SENDING the same text.
bool matches_stopped_sending(const std::exception& failure) {
    return failure.what() == t(messages::PHONE_STOPPED_SENDING);
}

}  // namespace

Session::Session(DeadlineStream& stream, const std::string& token, Delivery& delivery, Presence& presence)
    : stream_(stream), token_(token), delivery_(delivery), presence_(presence) {}

bool Session::accept_hello(protocol::LineReader& reader, Admission::Ticket& ticket) {
    // A peer that trickles bytes must not hold a slot without ever proving itself: the
    // hello must be in by the deadline the handshake had too.
    stream_.set_read_deadline(ticket.hello_deadline());
    protocol::Message hello = protocol::read_message(reader);
    stream_.set_read_deadline(std::nullopt);
    if (!hello_accepted(hello, token_)) {
        if (holds_another_pairing(hello)) {
            std::optional<std::string> name = given_name(hello);
            if (name && name->empty()) name.reset();
            presence_.refused(name);
        }
        reply(stream_, {{"type", "hello"}, {"status", "rejected"}});
        return false;
    }
    // The phones took every place meanwhile: this is a fifth connection, closed unanswered.
    if (!ticket.proven()) return false;
    device_ = given_name(hello);
    presence_.arrived(device_);
    reply(stream_, {{"type", "hello"}, {"status", "ok"}});
    return true;
}

void Session::run(Admission::Ticket& ticket) {
    protocol::LineReader reader(stream_);
    if (!accept_hello(reader, ticket)) return;

    StatusLines replies(stream_);
    for (;;) {
        protocol::Message message;
        try {
            message = protocol::read_message(reader);
        } catch (const EndOfStream&) {
            return;  // quiet whether or not its text matches PHONE_STOPPED_SENDING
        } catch (const Failure& failure) {
            switch (failure.kind()) {
                case FailureKind::timeout:
                case FailureKind::invalid_input:
                    if (!matches_stopped_sending(failure)) return;
                    break;
                default: break;
            }
            throw;
        }

        if (message.text("type") == "ping") {
            protocol::send_line(stream_, protocol::PONG_LINE);
            continue;
        }
        if (delivery_.deliver(protocol::validate_event(message), replies) == Delivery::Result::stopping) return;
    }
}

bool ends_with_notice(const std::exception& failure) {
    switch (kind_of(failure)) {
        case FailureKind::io:
        case FailureKind::timeout:
        case FailureKind::invalid_input: return true;
        default: return false;
    }
}

}  // namespace vantorel::receiver
