// Wire lines as a phone could send them: framing, UTF-8, JSON, then the event rules.
#include "common/errors.hpp"
#include "protocol/wire.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Hands out the input in small, uneven reads, as a TLS connection would.
class Chunks : public vantorel::ByteReader {
public:
    Chunks(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::size_t read_some(std::uint8_t* buffer, std::size_t max) override {
        const std::size_t n = std::min({max, size_ - at_, std::size_t{1} + (at_ * 7919) % 613});
        std::memcpy(buffer, data_ + at_, n);
        at_ += n;
        return n;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantorel::protocol;
    Chunks source(data, size);
    LineReader reader(source);
    for (;;) {
        Message message;
        try {
            message = read_message(reader);
        } catch (const vantorel::EndOfStream&) {
            return 0;
        } catch (const vantorel::InvalidInput&) {
            // The receiver ends the connection here; a later line is never read.
            return 0;
        }
        try {
            const Event event = validate_event(message);
            if (event.id.size() != 36 || canonical_uuid(event.id) != event.id) std::abort();
            if (event.text.empty() || event.text.size() > MAX_TEXT) std::abort();
        } catch (const vantorel::InvalidInput&) {
        } catch (const vantorel::MalformedRequest&) {
        }
    }
}
