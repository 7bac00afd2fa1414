// The delivery's transaction as a table: what the ledger holds, what the injector does
// and whether the receiver is armed, against the answers, the notices, what was typed
// and what the ledger holds afterwards. A real ledger file; no socket, no thread.
#include "receiver/service/delivery.hpp"

#include "receiver/keys/key_poster.hpp"

#include "common/errors.hpp"
#include "localization/localization.hpp"
#include "localization/messages.hpp"
#include "protocol/ledger.hpp"
#include "protocol/wire.hpp"
#include "receiver/service/notice_queue.hpp"
#include "receiver/service/notice_words.hpp"
#include "support/notice_printer.hpp"
#include "support/recording_injector.hpp"
#include "support/recording_key_platforms.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vantorel::receiver {

namespace {

using localization::t;
using test::RecordingInjector;
using testing::ElementsAre;
namespace messages = localization::messages;

const std::string ID = "6f1c2a3b-4d5e-4f60-8a7b-000000000001";
const std::u32string TEXT = U"AB-12\u20ac";  // six characters

// The outcome keeps the wire's words; only the window puts them into the language's.
Notice outcome_notice(const std::string& status, NoticeKind kind) {
    return {std::string(messages::EVENT_OUTCOME),
            {{"kind", NoticeValue::kind_of_event("scan")},
             {"status", NoticeValue::status_of_event(status)},
             {"value", NoticeValue::counted(6)}},
            kind};
}

Notice message(std::string_view id, NoticeKind kind, std::vector<std::pair<std::string, NoticeValue>> values = {}) {
    return {std::string(id), std::move(values), kind};
}

class RecordedReplies : public StatusReplies {
public:
    void send(const std::string& id, std::string_view status) override {
        if (failing) throw IoFailure("Timed out sending data");
        EXPECT_EQ(id, ID);
        sent.emplace_back(status);
    }
    std::vector<std::string> sent;
    bool failing = false;
};

// What the injector does when asked to type.
enum class Typing { types, not_ready, fails, loses_the_ledger };
// Which failure travels out of deliver().
enum class Fails { nothing, database, invalid_input, io };

struct Case {
    const char* name;
    std::optional<std::string> recorded;  // the row's status before, if any
    bool armed;
    Typing typing;
    bool ledger_closed;   // before the event
    bool replies_fail;    // the first answer cannot be written
    std::vector<std::string> replies;
    std::vector<Notice> notices;
    bool typed;
    Fails fails;
    std::optional<std::string> recorded_after;
    bool told_cut_off_later;  // the next start reports the text as cut off
};

std::vector<Case> cases() {
    const std::string not_ready = "Bring a window to the front.";
    return {
        {"fresh", std::nullopt, true, Typing::types, false, false, {"received", "input_sent"},
         {outcome_notice("input_sent", NoticeKind::news)}, true, Fails::nothing, "input_sent", false},
        {"repeat of a row left received", "received", true, Typing::types, false, false, {"received"}, {}, false,
         Fails::nothing, "received", true},
        {"repeat of input_sent", "input_sent", true, Typing::types, false, false, {"input_sent"}, {}, false,
         Fails::nothing, "input_sent", false},
        {"repeat of input_failed", "input_failed", true, Typing::types, false, false, {"input_failed"}, {}, false,
         Fails::nothing, "input_failed", false},
        {"repeat of input_confirmed", "input_confirmed", true, Typing::types, false, false, {"input_confirmed"}, {},
         false, Fails::nothing, "input_confirmed", false},
        {"repeat of input_unverified", "input_unverified", true, Typing::types, false, false, {"input_unverified"},
         {}, false, Fails::nothing, "input_unverified", false},
        {"not armed", std::nullopt, false, Typing::types, false, false, {"not_armed"},
         {message(messages::SCAN_WHILE_OFF, NoticeKind::status)}, false, Fails::nothing, std::nullopt, false},
        {"not armed, recorded before", "input_sent", false, Typing::types, false, false, {"not_armed"},
         {message(messages::SCAN_WHILE_OFF, NoticeKind::status)}, false, Fails::nothing, "input_sent", false},
        {"not ready", std::nullopt, true, Typing::not_ready, false, false, {"not_ready"},
         {Notice::failed(RuntimeRefusal(not_ready))}, false, Fails::nothing, std::nullopt, false},
        {"injector failure", std::nullopt, true, Typing::fails, false, false, {"received", "input_failed"},
         {message(messages::TYPING_FAILED, NoticeKind::reason, {{"error", NoticeValue::failed(IoFailure("keyboard gone"))}}),
          outcome_notice("input_failed", NoticeKind::status)},
         true, Fails::nothing, "input_failed", false},
        {"ledger failure on reserving", std::nullopt, true, Typing::types, true, false, {}, {}, false,
         Fails::database, std::nullopt, false},
        {"ledger failure on finishing", std::nullopt, true, Typing::loses_the_ledger, false, false, {"received"}, {},
         true, Fails::database, "received", true},
        {"ID reused for another text", "input_sent", true, Typing::types, false, false, {}, {}, false,
         Fails::invalid_input, "input_sent", false},
        {"the received answer cannot be written", std::nullopt, true, Typing::types, false, true, {}, {}, false,
         Fails::io, "received", false},
    };
}

// Types as the recording injector does; can also close the ledger while it types, as a
// database that fails between reserving and finishing would.
class ScriptedInjector : public RecordingInjector {
public:
    void post(const std::u32string& text, Suffix suffix) override {
        RecordingInjector::post(text, suffix);
        if (ledger != nullptr) ledger->close();
    }
    protocol::Ledger* ledger = nullptr;
};

Fails failure_kind(const std::exception& failure) {
    if (dynamic_cast<const DatabaseFailure*>(&failure) != nullptr) return Fails::database;
    if (dynamic_cast<const InvalidInput*>(&failure) != nullptr) return Fails::invalid_input;
    if (dynamic_cast<const IoFailure*>(&failure) != nullptr) return Fails::io;
    ADD_FAILURE() << "unexpected failure: " << failure.what();
    return Fails::nothing;
}

TEST(DeliveryTable, EveryOutcomeOfOneEvent) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        test::TempDir home;
        const auto file = home.path() / "events.sqlite";
        protocol::Ledger ledger(file);
        if (c.recorded) {
            // The reuse case records another text under the ID.
            ledger.reserve(ID, "scan", c.fails == Fails::invalid_input ? U"other" : TEXT);
            if (*c.recorded != "received") ledger.finish(ID, *c.recorded);
        }
        if (c.ledger_closed) ledger.close();

        auto injector = std::make_shared<ScriptedInjector>();
        if (c.typing == Typing::not_ready) injector->set_not_ready("Bring a window to the front.");
        if (c.typing == Typing::fails) injector->set_failing("keyboard gone");
        if (c.typing == Typing::loses_the_ledger) injector->ledger = &ledger;
        NoticeQueue notices;
        Delivery delivery(ledger, injector, notices);
        ASSERT_TRUE(delivery.set_armed(c.armed));
        delivery.set_suffix(Suffix::tab);

        RecordedReplies replies;
        replies.failing = c.replies_fail;
        Fails failed = Fails::nothing;
        try {
            EXPECT_EQ(delivery.deliver(protocol::Event{"scan", ID, TEXT}, replies), Delivery::Result::answered);
        } catch (const std::exception& failure) {
            failed = failure_kind(failure);
        }

        EXPECT_EQ(failed, c.fails);
        EXPECT_EQ(replies.sent, c.replies);
        // The reason of a failure comes first and stays under the outcome; a text typed is news.
        std::vector<Notice> shown;
        while (auto notice = notices.try_pop_notice()) shown.push_back(*notice);
        EXPECT_EQ(shown, c.notices);
        if (c.typed) {
            EXPECT_THAT(injector->posts(), ElementsAre(RecordingInjector::Post{"AB-12\xe2\x82\xac", Suffix::tab}));
        } else {
            EXPECT_THAT(injector->posts(), ElementsAre());
        }
        ledger.close();
        protocol::Ledger reopened(file);
        EXPECT_EQ(reopened.status(ID), c.recorded_after);
        EXPECT_EQ(reopened.unfinished().size(), c.told_cut_off_later ? 1u : 0u);
    }
}

// The key poster on a platform that makes no event source, or no event: the text is
// not reported typed. The phone and the ledger get "input_failed", the status line the
// reason; and readiness was asked of the platform once for the event.
TEST(Delivery, AKeyPosterThatCannotMakeEventsGivesInputFailed) {
    for (const bool source : {false, true}) {
        SCOPED_TRACE(source ? "no event" : "no event source");
        test::TempDir home;
        protocol::Ledger ledger(home.path() / "events.sqlite");
        auto platform = std::make_shared<test::RecordingKeyPosterPlatform>();
        platform->can_make_source = source;
        platform->unmade_event = 0;
        NoticeQueue notices;
        Delivery delivery(ledger, std::make_shared<KeyPoster>(platform), notices);
        ASSERT_TRUE(delivery.set_armed(true));
        RecordedReplies replies;
        EXPECT_EQ(delivery.deliver(protocol::Event{"scan", ID, TEXT}, replies), Delivery::Result::answered);
        EXPECT_THAT(replies.sent, ElementsAre("received", "input_failed"));
        EXPECT_EQ(ledger.status(ID), "input_failed");
        const auto reason = notices.try_pop_notice();
        ASSERT_TRUE(reason.has_value());
        EXPECT_EQ(words(*reason), t(messages::TYPING_FAILED, {{"error", t(messages::KEY_EVENTS_UNAVAILABLE)}}));
        EXPECT_TRUE(platform->posted.empty());
        EXPECT_EQ(platform->front_queries, 1);
    }
}

TEST(Delivery, StoppedItAnswersNothingAndCannotBeArmedAgain) {
    test::TempDir home;
    protocol::Ledger ledger(home.path() / "events.sqlite");
    auto injector = std::make_shared<RecordingInjector>();
    NoticeQueue notices;
    Delivery delivery(ledger, injector, notices);
    ASSERT_TRUE(delivery.set_armed(true));

    delivery.stop();
    EXPECT_FALSE(delivery.armed());
    EXPECT_TRUE(delivery.set_armed(true));
    EXPECT_FALSE(delivery.armed());
    RecordedReplies replies;
    EXPECT_EQ(delivery.deliver(protocol::Event{"scan", ID, TEXT}, replies), Delivery::Result::stopping);
    EXPECT_THAT(replies.sent, ElementsAre());
    EXPECT_THAT(injector->posts(), ElementsAre());
    EXPECT_EQ(notices.size(), 0u);

    delivery.close();
    EXPECT_THROW(ledger.status(ID), DatabaseFailure);
}

// Turned off (headless, where nobody can switch receiving on), a disarmed event is
// answered as ever and told nowhere.
TEST(Delivery, ADisarmedEventWithItsNoticeTurnedOffIsOnlyAnswered) {
    test::TempDir home;
    protocol::Ledger ledger(home.path() / "events.sqlite");
    NoticeQueue notices;
    Delivery delivery(ledger, std::make_shared<RecordingInjector>(), notices);
    delivery.set_unarmed_notices(false);
    RecordedReplies replies;
    EXPECT_EQ(delivery.deliver(protocol::Event{"scan", ID, TEXT}, replies), Delivery::Result::answered);
    EXPECT_THAT(replies.sent, ElementsAre("not_armed"));
    EXPECT_EQ(notices.size(), 0u);
}

TEST(Delivery, ArmingAsksTheInjectorButDisarmingNever) {
    test::TempDir home;
    protocol::Ledger ledger(home.path() / "events.sqlite");
    auto injector = std::make_shared<RecordingInjector>();
    NoticeQueue notices;
    Delivery delivery(ledger, injector, notices);

    injector->is_trusted = false;
    EXPECT_FALSE(delivery.set_armed(true));
    EXPECT_FALSE(delivery.armed());
    EXPECT_TRUE(delivery.set_armed(false));
    injector->is_trusted = true;
    EXPECT_TRUE(delivery.set_armed(true));
    EXPECT_TRUE(delivery.armed());
}

}  // namespace
}  // namespace vantorel::receiver
