// A session over an in-memory connection: the hello, pings and events as lines, and
// how the conversation ends. A real delivery and ledger behind it; no TLS, no thread.
#include "receiver/service/session.hpp"

#include "common/errors.hpp"
#include "localization/localization.hpp"
#include "localization/messages.hpp"
#include "protocol/ledger.hpp"
#include "receiver/service/delivery.hpp"
#include "receiver/service/notice_queue.hpp"
#include "receiver/service/presence.hpp"
#include "support/recording_injector.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::receiver {
namespace {

using localization::t;
using testing::ElementsAre;
namespace messages = localization::messages;
using Clock = std::chrono::steady_clock;

const std::string TOKEN = "0123456789abcdef0123456789abcdef";
const std::string ID = "6f1c2a3b-4d5e-4f60-8a7b-000000000001";
const std::string HELLO = R"({"v":1,"type":"hello","token":")" + TOKEN + R"(","device":"Pixel"})" "\n";
const std::string HELLO_OK = R"({"v":1,"type":"hello","status":"ok"})" "\n";
const std::string PING = R"({"v":1,"type":"ping"})" "\n";
const std::string PONG = R"({"v":1,"type":"pong"})" "\n";
const std::string EVENT = R"({"v":1,"type":"scan","id":")" + ID + R"(","text":"abc"})" "\n";

std::string status_line(const std::string& status) {
    return R"({"v":1,"type":"status","id":")" + ID + R"(","status":")" + status + "\"}\n";
}

// Hands out the given bytes, then ends as told: end of stream, or a failure.
class ScriptedStream : public DeadlineStream {
public:
    ScriptedStream(std::string input, std::function<void()> at_end) : input_(std::move(input)), at_end_(std::move(at_end)) {}

    std::size_t read_some(std::uint8_t* buffer, std::size_t max) override {
        if (at_ == input_.size()) {
            if (at_end_) at_end_();
            return 0;
        }
        const std::size_t n = std::min(max, input_.size() - at_);
        std::memcpy(buffer, input_.data() + at_, n);
        at_ += n;
        return n;
    }
    void write_all(const std::uint8_t* data, std::size_t size) override {
        output.append(reinterpret_cast<const char*>(data), size);
    }
    void set_read_deadline(std::optional<Clock::time_point> deadline) override { deadlines.push_back(deadline); }

    std::string output;
    std::vector<std::optional<Clock::time_point>> deadlines;

private:
    std::string input_;
    std::size_t at_ = 0;
    std::function<void()> at_end_;
};

class SessionTest : public ::testing::Test {
protected:
    // Runs one session on `input`; true when it ended quietly, false when a failure
    // travelled out (kept in `failure`).
    bool run(const std::string& input, std::function<void()> at_end = {}) {
        stream_.emplace(input, std::move(at_end));
        std::optional<Admission::Ticket> ticket = admission_.admit(PEER, ACCEPTED);
        EXPECT_TRUE(ticket.has_value());
        try {
            Session(*stream_, TOKEN, delivery_, presence_).run(*ticket);
        } catch (const std::exception& caught) {
            failure = caught.what();
            reported = ends_with_notice(caught);
            unproven_after = admission_.unproven(PEER);
            return false;
        }
        unproven_after = admission_.unproven(PEER);
        return true;
    }

    std::vector<std::string> notices() {
        std::vector<std::string> all;
        while (auto text = notices_.try_pop()) all.push_back(*text);
        return all;
    }

    static constexpr std::uint32_t PEER = 0x7f000001;
    const Clock::time_point ACCEPTED = Clock::now();
    test::TempDir home_;
    protocol::Ledger ledger_{home_.path() / "events.sqlite"};
    std::shared_ptr<test::RecordingInjector> injector_ = std::make_shared<test::RecordingInjector>();
    NoticeQueue notices_;
    Delivery delivery_{ledger_, injector_, notices_};
    Presence presence_{notices_};
    Admission admission_;
    std::optional<ScriptedStream> stream_;
    std::string failure;
    bool reported = false;
    int unproven_after = -1;
};

TEST_F(SessionTest, HelloByTheAdmissionsDeadlineThenPingsAndEvents) {
    ASSERT_TRUE(delivery_.set_armed(true));
    EXPECT_TRUE(run(HELLO + PING + EVENT + PING));
    EXPECT_EQ(stream_->output, HELLO_OK + PONG + status_line("received") + status_line("input_sent") + PONG);
    EXPECT_THAT(stream_->deadlines, ElementsAre(ACCEPTED + AdmissionLimits{}.hello_within, std::nullopt));
    EXPECT_EQ(unproven_after, 0);
    EXPECT_THAT(notices(), ElementsAre(t(messages::PHONE_CONNECTED, {{"name", "Pixel"}}),
                                       "Last scan: typed, 3 characters."));
}

TEST_F(SessionTest, ARejectedHelloIsAnsweredAndLeavesTheConnectionUnproven) {
    EXPECT_TRUE(run(R"({"v":1,"type":"hello","token":"wrong","device":"Pixel"})" "\n" + PING));
    EXPECT_EQ(stream_->output, R"({"v":1,"type":"hello","status":"rejected"})" "\n");
    EXPECT_EQ(unproven_after, 1);
    EXPECT_THAT(notices(), ElementsAre(t(messages::OLD_PAIRING_REFUSED_NAMED, {{"name", "Pixel"}})));
}

// Every phone's place taken between this one's accept and its hello (other phones
// proved themselves first): the right token gets no answer, no notice, and the
// connection ends like a fifth one.
TEST_F(SessionTest, AHelloThatFindsEveryPhonesPlaceTakenEndsUnanswered) {
    std::vector<Admission::Ticket> phones;
    for (std::uint32_t i = 1; i <= 4; ++i) {
        std::optional<Admission::Ticket> other = admission_.admit(PEER + i, ACCEPTED);
        ASSERT_TRUE(other.has_value());
        phones.push_back(std::move(*other));
    }
    stream_.emplace(HELLO + PING, nullptr);
    std::optional<Admission::Ticket> late = admission_.admit(PEER, ACCEPTED);
    ASSERT_TRUE(late.has_value());
    for (auto& phone : phones) ASSERT_TRUE(phone.proven());

    Session(*stream_, TOKEN, delivery_, presence_).run(*late);
    EXPECT_EQ(stream_->output, "");
    EXPECT_THAT(notices(), ElementsAre());
    EXPECT_EQ(admission_.phones(), 4);
}

TEST_F(SessionTest, HowTheConversationEnds) {
    const auto times_out = [] { throw TimeoutFailure("Timed out waiting for data"); };
    const auto resets = [] { throw IoFailure("Connection reset by peer"); };
    const auto interrupted = [] { throw Interrupted("The receiver is closing"); };
    struct Case {
        const char* name;
        std::string input;
        std::function<void()> at_end;  // none: end of stream
        bool quiet;
        bool reported;  // for a failure that travels out
    };
    const Case cases[] = {
        {"end of stream after the hello", HELLO, {}, true, false},
        {"time-out after the hello", HELLO, times_out, true, false},
        {"unreadable line after the hello", HELLO + "ping\n", {}, true, false},
        {"reset after the hello", HELLO, resets, false, true},
        {"receiver closing after the hello", HELLO, interrupted, false, false},
        {"invalid event", HELLO + R"({"v":1,"type":"scan","id":"x","text":"a"})" "\n", {}, false, true},
        {"event ID that is not a text", HELLO + R"({"v":1,"type":"scan","id":7,"text":"a"})" "\n", {}, false, false},
        {"end of stream before the hello", "", {}, false, false},
        {"time-out before the hello", "", times_out, false, true},
        {"unreadable hello", "hello\n", {}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        failure.clear();
        EXPECT_EQ(run(c.input, c.at_end), c.quiet) << failure;
        if (!c.quiet) {
            EXPECT_EQ(reported, c.reported) << failure;
        }
    }
}

TEST(SessionFailures, OnlyIoAndInvalidInputEndWithANotice) {
    EXPECT_TRUE(ends_with_notice(IoFailure("TLS handshake failed")));
    EXPECT_TRUE(ends_with_notice(TimeoutFailure("TLS handshake timed out")));
    EXPECT_TRUE(ends_with_notice(InvalidInput("Event ID reused for another payload")));
    EXPECT_FALSE(ends_with_notice(EndOfStream("Connection closed")));
    EXPECT_FALSE(ends_with_notice(MalformedRequest("Event ID is not a string")));
    EXPECT_FALSE(ends_with_notice(DatabaseFailure("disk I/O error")));
    EXPECT_FALSE(ends_with_notice(Interrupted("The receiver is closing")));
}

}  // namespace
}  // namespace vantorel::receiver
