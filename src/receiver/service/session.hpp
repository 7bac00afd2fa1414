#pragma once
// Session: one phone's conversation once the TLS handshake is done. The hello, which
// must come by the admission's deadline and carry the pairing token; then, one line at
// a time, pings answered at once and events handed to the delivery. Reading, the hello
// and pings happen outside the input lock.
//
// One per connection, on its handler thread.
#include "common/stream.hpp"
#include "receiver/service/admission.hpp"

#include <exception>
#include <optional>
#include <string>

namespace vantorel::protocol {
class LineReader;
}  // namespace vantorel::protocol

namespace vantorel::receiver {

class Delivery;
class Presence;

class Session {
public:
    // An accepted hello counts the phone in `presence`; the caller counts it out when
    // the connection ends (Admission::Ticket::was_proven tells). A hello refused for
    // a token of another pairing is told to `presence` too.
    Session(DeadlineStream& stream, const std::string& token, Delivery& delivery, Presence& presence);

    // Returns at the quiet ends: a rejected hello, and after the hello a time-out, an
    // end of stream or an unreadable line (unless its text is the catalogs' text of
    // PHONE_STOPPED_SENDING), or the receiver stopping. Every other failure travels out;
    // ends_with_notice() tells which of them the window hears of.
    void run(Admission::Ticket& ticket);

    // The phone's name once its hello was accepted, as the window shows it.
    // The name the phone gave; none when its hello had no usable one.
    const std::optional<std::string>& device() const { return device_; }

private:
    // False when the hello was rejected (and answered so), or came when every phone's
    // place was taken (unanswered).
    bool accept_hello(protocol::LineReader& reader, Admission::Ticket& ticket);

    DeadlineStream& stream_;
    const std::string& token_;
    Delivery& delivery_;
    Presence& presence_;
    std::optional<std::string> device_;
};

// Whether a failure that ended a connection (before or after the hello) is reported
// with CONNECTION_ENDED: a failed read, write or handshake, a time-out before the
// hello, an invalid line or event, an ID reused for another payload. An end of stream
// before the hello, a malformed request, a database failure and the receiver closing
// end it without a notice.
bool ends_with_notice(const std::exception& failure);

}  // namespace vantorel::receiver
