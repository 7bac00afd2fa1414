// The receiver against real phones: TLS on loopback, a real ledger file, a recording
// injector at the key-posting seam.
#include "receiver/service/notice_words.hpp"
#include "receiver/service/receiver.hpp"

#include "common/errors.hpp"
#include "common/text.hpp"
#include "localization/localization.hpp"
#include "protocol/ledger.hpp"
#include "receiver/identity/identity.hpp"
#include "receiver/net/socket.hpp"
#include "support/notice_printer.hpp"
#include "support/recording_injector.hpp"
#include "support/temp_dir.hpp"
#include "support/test_identity.hpp"
#include "support/test_phone.hpp"
#include "support/thread_count.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;
using testing::ElementsAre;
using testing::StartsWith;
using vantorel::localization::t;
using vantorel::receiver::Notice;
using vantorel::receiver::NoticeKind;
using vantorel::receiver::NoticeQueue;
using vantorel::receiver::Presence;
using vantorel::receiver::Receiver;
using vantorel::receiver::ReceiverTimeouts;
using vantorel::receiver::Suffix;
using vantorel::test::PhoneRead;
using vantorel::test::RecordingInjector;
using vantorel::test::TempDir;
using vantorel::test::TestPhone;

// The replies are compared as whole lines, byte for byte: the order of the keys and the closing
// newline are part of what a phone must receive.
const std::string HELLO_OK = "{\"v\":1,\"type\":\"hello\",\"status\":\"ok\"}\n";
const std::string HELLO_REJECTED = "{\"v\":1,\"type\":\"hello\",\"status\":\"rejected\"}\n";
const std::string PONG = "{\"v\":1,\"type\":\"pong\"}\n";
const json PING = {{"v", 1}, {"type", "ping"}};

// The ID and status go in without JSON escaping, which suits the plain hex IDs and status words
// used here.
std::string status_line(const std::string& id, const std::string& status) {
    return "{\"v\":1,\"type\":\"status\",\"id\":\"" + id + "\",\"status\":\"" + status + "\"}\n";
}

// Twelve padded digits make a well-formed lower-case ID: event_id(1) ends in 000000000001. The
// result has 36 characters, so it fits the 40-byte buffer with its terminating null. The case
// matters, because an upper-case ID ends the connection.
std::string event_id(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "6f1c2a3b-4d5e-4f60-8a7b-%012d", n);
    return text;
}

json event(const std::string& id, const std::string& text, const std::string& kind = "scan") {
    return {{"v", 1}, {"type", kind}, {"id", id}, {"text", text}};
}

std::string notice_connected(const std::string& name) { return t("T1044", {{"name", name}}); }
// An empty error gives the words that stand before the reason. Tests whose exact reason is left
// open use that as a prefix with StartsWith, which holds as long as the catalog text puts the
// error last.
std::string notice_ended(const std::string& error) { return t("T1048", {{"error", error}}); }
// The length both chooses the plural form and is shown as the value. It counts characters, not
// bytes, and leaves the suffix out.
std::string notice_typed(const std::string& kind, const std::string& status, int length) {
    return vantorel::localization::tn("T1047", static_cast<std::uint64_t>(length),
                                      {{"kind", vantorel::receiver::event_kind_words(kind)},
                                       {"status", vantorel::receiver::event_status_words(status)},
                                       {"value", length}});
}

// Short waits; the tests' phones all come from 127.0.0.1 and fail on purpose, so that
// address is never slowed here (the starvation tests slow it).
constexpr ReceiverTimeouts FAST{400ms, 2000ms, 0ms, 0ms};

class ReceiverTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Done here and not in start(), because several tests build their own Receiver on the same
        // directory and need the identity there too.
        vantorel::test::copy_test_identity(home_.path());
    }

    // Port 0 lets the system choose a free port, so tests can run side by side; read it from
    // port() afterwards. The returned reference is good only until receiver_ is replaced or reset.
    Receiver& start(ReceiverTimeouts timeouts = FAST) {
        receiver_ = std::make_unique<Receiver>(home_.path(), injector_, 0, timeouts);
        receiver_->start();
        return *receiver_;
    }

    // The TLS handshake and the check of the fingerprint happen in the constructor, which throws
    // std::runtime_error when the receiver turns the phone away. No hello has been sent when this
    // returns.
    TestPhone connect() { return TestPhone(receiver_->port(), receiver_->fingerprint()); }

    // The hello leaves a "connected" notice on the queue. A test that looks only at what follows
    // calls notices() once to clear it. A wrong reply is recorded as a failure, but the phone is
    // still returned.
    TestPhone paired(const std::string& device = "Test phone") {
        TestPhone phone = connect();
        EXPECT_EQ(phone.hello(receiver_->token(), device), HELLO_OK);
        return phone;
    }

    // Handlers put their notices on the queue before they reply or close, so once the
    // phone has seen that, the notices are there. Left out: that no phone is connected
    // any more, which comes whenever the receiver sees a phone's end (a phone of an
    // earlier case too); the presence tests take every notice.
    std::vector<std::string> notices() {
        // Taking the notices empties the queue, so a second call returns only what has come since
        // the first. It does not wait for anything.
        std::vector<std::string> all;
        while (auto text = receiver_->ui_events().try_pop()) {
            if (*text != t("T1050")) all.push_back(*text);
        }
        return all;
    }

    // For notices no reply announces (a reset seen only by the receiver).
    std::vector<std::string> wait_for_notices(std::size_t count) {
        // On time-out this returns what it has, so the caller's matcher shows which notice is
        // missing. It also stops as soon as the count is reached; a notice beyond it stays on the
        // queue and is not checked.
        std::vector<std::string> all;
        auto deadline = std::chrono::steady_clock::now() + 4s;
        while (all.size() < count && std::chrono::steady_clock::now() < deadline) {
            if (auto text = receiver_->ui_events().try_pop()) {
                if (*text != t("T1050")) all.push_back(*text);
            } else {
                std::this_thread::sleep_for(10ms);
            }
        }
        return all;
    }

    // Until the receiver says that no phone is connected; the notices before that go.
    bool wait_until_no_phone() {
        // The first such notice ends the wait, so one left on the queue by an earlier phone would
        // satisfy it as well. After 4 s without one the result is false.
        const auto deadline = std::chrono::steady_clock::now() + 4s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto text = receiver_->ui_events().try_pop()) {
                if (*text == t("T1050")) return true;
            } else {
                std::this_thread::sleep_for(10ms);
            }
        }
        return false;
    }

    // This closes the receiver for good, so it belongs at the end of a test. After close() no
    // handler is running, and the row read here is the final one. No value means that the event
    // was never recorded.
    std::optional<std::string> ledger_status(const std::string& id) {
        receiver_->close();
        vantorel::protocol::Ledger ledger(home_.path() / "events.sqlite");
        return ledger.status(id);
    }

    // Members are destroyed in reverse order: the receiver goes before the directory that holds
    // its files. The injector is shared, so a test can still read its posts after the receiver is
    // gone.
    TempDir home_;
    std::shared_ptr<RecordingInjector> injector_ = std::make_shared<RecordingInjector>();
    std::unique_ptr<Receiver> receiver_;
};

// A notice as the window shows it: its words and what it does to the status lines.
struct Shown {
    std::string text;
    NoticeKind kind;
    // The kind is compared along with the text, so a notice with the right words but the wrong
    // effect on the status lines fails too.
    bool operator==(const Shown&) const = default;
};

// Unlike notices(), this keeps T1050 and the kinds, which the presence tests need in order to
// check the sequence as a whole.
std::vector<Shown> drain(NoticeQueue& queue) {
    std::vector<Shown> all;
    while (auto notice = queue.try_pop_notice()) all.push_back({vantorel::receiver::words(*notice), notice->kind});
    return all;
}

// T1083 tells of a phone that came and T1084 of one that went. In both, the number is of the
// phones connected afterwards, and it also chooses the plural form.
std::string notice_count(std::string_view id, const std::string& name, int phones) {
    return vantorel::localization::tn(id, static_cast<std::uint64_t>(phones), {{"name", name}, {"value", phones}});
}

// The count shows once there are two phones, and when one goes while others stay;
// waiting for a phone again only once the last one has gone, after why it went. A
// name left empty reads as an unnamed phone where a sentence goes on after it.
TEST(PresenceTest, CountsWhileTwoOrMoreAndWaitingOnceTheLastHasGone) {
    // The count runs 1, 2, 3, 2, 1, 0. The first arrival is told without a number, the next two
    // with 2 and 3, the goings of A and the unnamed phone with 2 and 1. When B goes nobody is
    // left, so its reason is followed by T1050 and not by a count of 0. The going of C changes
    // nothing, and the count stays at 0 and does not fall to -1.
    NoticeQueue queue;
    Presence presence(queue);
    presence.arrived("A");
    presence.arrived("B");
    presence.arrived("");
    presence.left("A", std::nullopt);
    presence.left("", std::nullopt);
    EXPECT_EQ(presence.phones(), 1);
    presence.left("B", Notice::plain("B's connection ended", NoticeKind::reason));
    presence.left("C", std::nullopt);  // more goings than comings say nothing more
    EXPECT_EQ(presence.phones(), 0);
    EXPECT_THAT(drain(queue),
                ElementsAre(Shown{notice_connected("A"), NoticeKind::news},
                            Shown{notice_count("T1083", "B", 2), NoticeKind::news},
                            Shown{notice_count("T1083", t("T1043"), 3), NoticeKind::news},
                            Shown{notice_count("T1084", "A", 2), NoticeKind::status},
                            Shown{notice_count("T1084", t("T1043"), 1), NoticeKind::status},
                            Shown{"B's connection ended", NoticeKind::reason}, Shown{t("T1050"), NoticeKind::status}));
}

// Phones coming and going on four threads at once: read in order, every count shown
// is the number of phones then connected, and "waiting" follows exactly the goings
// that leave no phone, so it is never on screen while a phone is connected.
TEST(PresenceTest, TheNoticesAgreeWithTheCountUnderRaces) {
    const std::string first = notice_connected("p");
    // This turns a text back into its number, so the replay below can check a count without
    // parsing words that depend on the catalog. Four threads with one phone each can never have
    // more than four connected.
    std::map<std::string, int> told;  // each text with a count, and the count it tells
    for (int phones = 1; phones <= 4; ++phones) {
        told[notice_count("T1083", "p", phones)] = phones;
        told[notice_count("T1084", "p", phones)] = phones;
    }
    for (int round = 0; round < 20; ++round) {
        // Each round starts from an empty queue and a count of 0. In it, four threads bring 50
        // phones each, so 200 comings and 200 goings compete.
        NoticeQueue queue;
        Presence presence(queue);
        std::vector<std::thread> phones;
        for (int p = 0; p < 4; ++p) {
            phones.emplace_back([&presence] {
                for (int i = 0; i < 50; ++i) {
                    presence.arrived("p");
                    presence.left("p", Notice::plain("went", NoticeKind::reason));
                }
            });
        }
        for (auto& phone : phones) phone.join();
        // The threads have ended, so the queue now holds the complete sequence, in the order in
        // which Presence put it there.
        const auto all = drain(queue);
        int connected = 0;
        // The sequence is replayed with a count of its own: news adds one, "went" takes one away.
        // The notice after "went" must already agree with the new count, so a reason and its
        // status must stand side by side with no other thread's notice between them. For two
        // phones that come and then go, connected runs 1, 2, 1, 0. The status notices themselves
        // match neither branch when their turn comes.
        for (std::size_t i = 0; i < all.size(); ++i) {
            const std::string& text = all[i].text;
            if (all[i].kind == NoticeKind::news) {
                ++connected;
                ASSERT_EQ(text, connected == 1 ? first : notice_count("T1083", "p", connected)) << "round " << round;
            } else if (text == "went") {
                --connected;
                // A reason is never the last notice, and this check also keeps the access to the
                // next one within the vector.
                ASSERT_LT(i + 1, all.size());
                const std::string& next = all[i + 1].text;
                if (connected == 0) {
                    ASSERT_EQ(next, t("T1050")) << "round " << round << ", notice " << i;
                } else {
                    // Looked up with count() first, because operator[] would insert an unknown
                    // text with the number 0. An arrival that slipped in here fails as well:
                    // either its text is not in the map or its number is one too high.
                    ASSERT_EQ(told.count(next), 1u) << next;
                    ASSERT_EQ(told[next], connected) << "round " << round << ", notice " << i;
                }
            }
        }
        EXPECT_EQ(connected, 0);
        EXPECT_EQ(presence.phones(), 0);
    }
}

// A hello with another pairing's token is told with the name the phone gave.
TEST(PresenceTest, ARefusedPhoneIsNamedWhenItGaveAName) {
    NoticeQueue queue;
    Presence presence(queue);
    // Refused phones are never counted as connected, so neither call is followed by a count or by
    // T1050.
    presence.refused("Pixel 8");
    presence.refused(std::nullopt);
    EXPECT_THAT(drain(queue), ElementsAre(Shown{t("T1081", {{"name", "Pixel 8"}}), NoticeKind::reason},
                                          Shown{t("T1082"), NoticeKind::reason}));
}

// The consumer is woken once for the notices that come while it has not yet found the
// queue empty; it takes them all and the next notice wakes it again.
TEST(NoticeQueueTest, AWakeUpForTheFirstNoticeOfEachRound) {
    NoticeQueue queue;
    queue.push(Notice::plain("before"));
    int wakes = 0;
    // Setting the waker while a notice is already waiting calls it at once. Otherwise a consumer
    // that attaches late would sleep on "before" until something else came.
    queue.set_waker([&wakes] { ++wakes; });
    EXPECT_EQ(wakes, 1) << "a notice was waiting already";
    queue.push(Notice::plain("one more"));
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(queue.try_pop(), "before");
    // "one more" is still on the queue here, so the consumer is still busy taking notices and
    // needs no second wake-up.
    queue.push(Notice::plain("while taking"));
    EXPECT_EQ(wakes, 1) << "the queue was not yet found empty";
    EXPECT_EQ(queue.try_pop(), "one more");
    EXPECT_EQ(queue.try_pop(), "while taking");
    // The pop that comes back empty closes the round. After it, the three pushes below raise the
    // number of wake-ups from 1 to 2, not to 4.
    EXPECT_EQ(queue.try_pop(), std::nullopt);
    for (const char* text : {"first", "second", "third"}) queue.push(Notice::plain(text));
    EXPECT_EQ(wakes, 2);
    while (queue.try_pop()) {
    }
    // An empty function takes the waker away; a later push still queues its notice but wakes
    // nobody.
    queue.set_waker({});
    queue.push(Notice::plain("unheard"));
    EXPECT_EQ(wakes, 2);
}

// What the window reads for a notice: the wire's kind and status in words, the count
// choosing the noun's form, a failure by its reason; a value this build has no word
// for stays as it came.
TEST(NoticeWordsTest, ProtocolValuesCountsAndReasonsBecomeWords) {
    using vantorel::receiver::NoticeValue;
    using vantorel::receiver::words;
    // The wire's own values are put into the notice and only words() turns them into text, so the
    // sender of a notice needs no catalog.
    const auto outcome = [](const char* kind, const char* status, std::uint64_t length) {
        return Notice{"T1047",
                      {{"kind", NoticeValue::kind_of_event(kind)},
                       {"status", NoticeValue::status_of_event(status)},
                       {"value", NoticeValue::counted(length)}}};
    };
    // The sentences are written out in English on purpose of the check: expectations built with
    // tn() would follow the catalog wherever it went. A length of 1 takes the singular, 2 and 0
    // the plural, and "probe" and "input_confirmed" pass through unchanged.
    EXPECT_EQ(words(outcome("scan", "input_sent", 1)), "Last scan: typed, 1 character.");
    EXPECT_EQ(words(outcome("test", "input_failed", 2)), "Last test scan: typing failed, 2 characters.");
    EXPECT_EQ(words(outcome("probe", "input_confirmed", 0)), "Last probe: input_confirmed, 0 characters.");
    const vantorel::RuntimeRefusal refusal(vantorel::Reason("T1040"));
    // A reason that is itself a catalog ID is translated before it goes into the outer sentence.
    // The system's own text, as in the IoFailure below, is shown as it is.
    EXPECT_EQ(words(Notice{"T1046", {{"error", NoticeValue::failed(refusal)}}}), t("T1046", {{"error", t("T1040")}}));
    EXPECT_EQ(words(Notice::failed(refusal)), t("T1040"));
    EXPECT_EQ(words(Notice::failed(vantorel::IoFailure("Connection reset by peer"))), "Connection reset by peer");
    // Braces in a plain text are not taken for a placeholder.
    EXPECT_EQ(words(Notice::plain("as it is {}")), "as it is {}");
}

TEST(NoticeQueueTest, UnboundedUntilACapacityDropsTheOldest) {
    vantorel::receiver::NoticeQueue queue;
    for (int i = 0; i < 1000; ++i) queue.push(Notice::plain(std::to_string(i)));
    EXPECT_EQ(queue.size(), 1000u);

    // Setting the capacity trims the queue at once: of 0 to 999 only 998 and 999 remain. The push
    // of "new" then drops 998, which leaves 999 and "new".
    queue.set_capacity(2);
    EXPECT_EQ(queue.size(), 2u);
    queue.push(Notice::plain("new"));
    EXPECT_EQ(queue.try_pop(), "999");
    EXPECT_EQ(queue.try_pop(), "new");
    EXPECT_EQ(queue.try_pop(), std::nullopt);
}

TEST_F(ReceiverTest, PortZeroPublishesTheBoundPortAndPhonesPinTheCertificate) {
    // Built by hand, because start() would have bound a port already and the 0 before it could not
    // be seen.
    receiver_ = std::make_unique<Receiver>(home_.path(), injector_, 0, FAST);
    EXPECT_EQ(receiver_->port(), 0);
    receiver_->start();
    EXPECT_GT(receiver_->port(), 0);

    TestPhone phone = paired("Pixel");
    EXPECT_THAT(notices(), ElementsAre(notice_connected("Pixel")));
    // Here it is the phone that gives up: it expects another fingerprint than the one the
    // receiver's certificate has.
    EXPECT_THROW(TestPhone(receiver_->port(), std::string(64, '0')), std::runtime_error);
}

TEST_F(ReceiverTest, HelloNeedsTheExactTokenFirst) {
    start();
    std::string token = receiver_->token();
    // One byte of the token is replaced by a two-byte character, so this text is one byte longer
    // than the token. The comparison has to cope with that as it does with the shorter prefix.
    std::string non_ascii = "\xc3\xa9" + token.substr(1);
    // A token that is a text but not ours is most likely an old pairing's: the window
    // says so. Anything else is no phone of ours and goes unmentioned.
    const std::string old_pairing = t("T1082");
    struct Case {
        const char* name;
        json message;
        // A reference, not a copy: the loop tells the accepted case by comparing this address with
        // that of HELLO_OK. With a std::string by value that comparison would never be true.
        const std::string& reply;
        std::vector<std::string> notices;
    };
    const Case cases[] = {
        {"right token", {{"v", 1}, {"type", "hello"}, {"token", token}}, HELLO_OK, {notice_connected(t("T1043"))}},
        {"wrong token", {{"v", 1}, {"type", "hello"}, {"token", std::string(token.size(), 'x')}}, HELLO_REJECTED,
         {old_pairing}},
        {"token prefix", {{"v", 1}, {"type", "hello"}, {"token", token.substr(0, token.size() - 1)}}, HELLO_REJECTED,
         {old_pairing}},
        {"numeric token", {{"v", 1}, {"type", "hello"}, {"token", 12345}}, HELLO_REJECTED, {}},
        {"no token", {{"v", 1}, {"type", "hello"}}, HELLO_REJECTED, {}},
        {"non-ASCII token", {{"v", 1}, {"type", "hello"}, {"token", non_ascii}}, HELLO_REJECTED, {old_pairing}},
        {"ping first", PING, HELLO_REJECTED, {}},
        {"event first", event(event_id(1), "abc"), HELLO_REJECTED, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestPhone phone = connect();
        phone.send_json(c.message);
        EXPECT_EQ(phone.reply(), c.reply);
        EXPECT_EQ(notices(), c.notices);
        // An accepted phone must also be usable, which the ping shows; a refused one must find its
        // connection closed after the reply.
        if (&c.reply == &HELLO_OK) {
            phone.send_json(PING);
            EXPECT_EQ(phone.reply(), PONG);
        } else {
            EXPECT_TRUE(phone.closed_by_receiver());
        }
    }
}

// A name of up to 80 characters is shown whole, a longer one as its first 79 and an
// ellipsis (cut between characters, never inside one); the same goes for a phone
// refused for an old pairing, which is named when it gave a name.
TEST_F(ReceiverTest, DeviceNameIsShownWholeUpTo80CharactersAndShortenedBeyond) {
    start();
    // The limit counts characters. These 79 take 158 bytes, so a limit counted in bytes would
    // already cut the 80-character name, which must be shown whole.
    std::string seventy_nine;
    for (int i = 0; i < 79; ++i) seventy_nine += "\xc3\xa9";  // two bytes, one character each
    const std::string eighty = seventy_nine + "\xc3\xa9";
    const std::string shortened = seventy_nine + "\xe2\x80\xa6";
    std::string four_byte;
    for (int i = 0; i < 100; ++i) four_byte += "\xf0\x9f\x93\xb1";
    struct Case {
        const char* name;
        json device;
        std::string shown;             // in the connected notice
        std::string refused;           // in the notice of a refused old pairing
    };
    // A number or null counts as no name, and the connected notice then uses the words for an
    // unnamed phone. An empty string is kept as it is in that notice, yet a refused phone with an
    // empty name is told as one without a name. The name "{name}" must come out literally and not
    // be filled in a second time.
    const Case cases[] = {
        {"80 characters", eighty, eighty, t("T1081", {{"name", eighty}})},
        {"81 characters", eighty + "x", shortened, t("T1081", {{"name", shortened}})},
        {"far longer, in 4-byte characters", seventy_nine + four_byte, shortened, t("T1081", {{"name", shortened}})},
        {"a number", 42, t("T1043"), t("T1082")},
        {"null", nullptr, t("T1043"), t("T1082")},
        {"empty", "", "", t("T1082")},
        {"braces", "{name}", "{name}", t("T1081", {{"name", "{name}"}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Both phones live in this inner block, so their destructors have hung up before the
            // wait below begins.
            TestPhone phone = connect();
            EXPECT_EQ(phone.hello(receiver_->token(), c.device), HELLO_OK);
            EXPECT_THAT(notices(), ElementsAre(notice_connected(c.shown)));

            // The first phone is still connected now. The refusal must give its own notice alone,
            // with no count of two phones.
            TestPhone old = connect();
            EXPECT_EQ(old.hello(std::string(receiver_->token().size(), 'x'), c.device), HELLO_REJECTED);
            EXPECT_THAT(notices(), ElementsAre(c.refused));
        }
        // The phone hung up itself: until the receiver has seen it go, the next case's
        // phone would be counted as a second one.
        ASSERT_TRUE(wait_until_no_phone());
    }
}

TEST_F(ReceiverTest, FreshEventIsTypedOnceAndARepeatGetsItsRecordedStatus) {
    start().set_armed(true);
    // The suffix is read when an event is typed and not when the phone connects: the second event,
    // on the same connection, goes out with none.
    receiver_->set_suffix(Suffix::enter);
    TestPhone phone = paired();
    std::string id = event_id(1);

    phone.send_json(event(id, "AB-12\xe2\x82\xac"));
    EXPECT_EQ(phone.reply(), status_line(id, "received"));
    EXPECT_EQ(phone.reply(), status_line(id, "input_sent"));

    // The same ID with the same text is answered from the ledger with its final status alone,
    // without a new "received". The ping behind it makes a surplus reply visible, because that
    // would arrive before the pong.
    phone.send_json(event(id, "AB-12\xe2\x82\xac"));
    phone.send_json(PING);
    EXPECT_EQ(phone.reply(), status_line(id, "input_sent"));
    EXPECT_EQ(phone.reply(), PONG);  // the repeat had exactly one reply

    std::string test_id = event_id(2);
    receiver_->set_suffix(Suffix::none);
    phone.send_json(event(test_id, "x", "test"));
    EXPECT_EQ(phone.reply(), status_line(test_id, "received"));
    EXPECT_EQ(phone.reply(), status_line(test_id, "input_sent"));

    EXPECT_THAT(injector_->posts(), ElementsAre(RecordingInjector::Post{"AB-12\xe2\x82\xac", Suffix::enter},
                                                RecordingInjector::Post{"x", Suffix::none}));
    // The first text counts 6, five ASCII characters and the euro sign, although it takes 8 bytes
    // in UTF-8. The repeat brings no notice.
    EXPECT_THAT(notices(), ElementsAre(notice_connected("Test phone"), notice_typed("scan", "input_sent", 6),
                                       notice_typed("test", "input_sent", 1)));
}

// "not_armed" leaves no row in the ledger. That is what lets a phone send the same ID again later:
// with a row, the second attempt would get the recorded status and never be typed.
TEST_F(ReceiverTest, DisarmedEventsAreAnsweredButNotRecordedSoTheyTypeOnceArmed) {
    start();
    TestPhone phone = paired();
    std::string id = event_id(1);

    phone.send_json(event(id, "later"));
    EXPECT_EQ(phone.reply(), status_line(id, "not_armed"));
    EXPECT_TRUE(injector_->posts().empty());
    EXPECT_THAT(notices(), ElementsAre(notice_connected("Test phone"), t("T1080"))) << "the window tells why";

    ASSERT_TRUE(receiver_->set_armed(true));
    phone.send_json(event(id, "later"));
    EXPECT_EQ(phone.reply(), status_line(id, "received"));
    EXPECT_EQ(phone.reply(), status_line(id, "input_sent"));
    EXPECT_THAT(injector_->posts(), ElementsAre(RecordingInjector::Post{"later", Suffix::none}));

    receiver_->set_armed(false);
    std::string other = event_id(2);
    phone.send_json(event(other, "off again"));
    EXPECT_EQ(phone.reply(), status_line(other, "not_armed"));
    EXPECT_EQ(ledger_status(other), std::nullopt);
}

// Readiness is checked before the event is reserved. The phone therefore gets "not_ready" without
// a "received" before it, and the same ID can still be typed once the injector is ready.
TEST_F(ReceiverTest, NotReadyPutsTheInjectorsTextOnTheQueueAndRecordsNothing) {
    start().set_armed(true);
    injector_->set_not_ready("Bring a window to the front.");
    TestPhone phone = paired();
    std::string id = event_id(1);

    phone.send_json(event(id, "abc"));
    EXPECT_EQ(phone.reply(), status_line(id, "not_ready"));
    EXPECT_THAT(notices(), ElementsAre(notice_connected("Test phone"), "Bring a window to the front."));

    injector_->set_not_ready("");
    phone.send_json(event(id, "abc"));
    EXPECT_EQ(phone.reply(), status_line(id, "received"));
    EXPECT_EQ(phone.reply(), status_line(id, "input_sent"));
    EXPECT_EQ(injector_->posts().size(), 1u);
}

// The window hears how many phones stay when one goes, and when no phone is connected
// any more: after the reason when the last one's connection failed.
TEST_F(ReceiverTest, WaitingForAPhoneAgainOnceTheLastPhoneHasGone) {
    start();
    TestPhone first = paired("First");
    TestPhone second = paired("Second");
    EXPECT_THAT(drain(receiver_->ui_events()),
                ElementsAre(Shown{notice_connected("First"), NoticeKind::news},
                            Shown{notice_count("T1083", "Second", 2), NoticeKind::news}));
    // The notice about the first phone is on the queue before its connection is closed, so waiting
    // for the close is enough to read it. The ping then shows that the second phone was left
    // alone.
    first.end_stream();
    EXPECT_TRUE(first.closed_by_receiver());
    ASSERT_TRUE(second.send_json(PING));
    EXPECT_EQ(second.reply(), PONG);
    EXPECT_THAT(drain(receiver_->ui_events()), ElementsAre(Shown{notice_count("T1084", "First", 1), NoticeKind::status}))
        << "a phone is still connected";

    // The hex escape takes all the digits that follow it, so the text is an "a" and the control
    // character 0x1b. The receiver is not armed here: such a text ends the connection even so.
    ASSERT_TRUE(second.send_json(event(event_id(1), "a\x01b")));
    EXPECT_TRUE(second.closed_by_receiver());
    const auto last = drain(receiver_->ui_events());
    ASSERT_EQ(last.size(), 2u);
    EXPECT_THAT(last[0].text, StartsWith(notice_ended("")));
    EXPECT_EQ(last[0].kind, NoticeKind::reason);
    EXPECT_EQ(last[1], (Shown{t("T1050"), NoticeKind::status}));
}

// Two notices come for one failure: first the reason, then the outcome with the length. The failed
// attempt counts as a post too, so the size of 1 after the repeat shows that it was not tried
// again: "input_failed" is as final as "input_sent".
TEST_F(ReceiverTest, FailedPostIsRecordedAsInputFailedWithBothNotices) {
    start().set_armed(true);
    injector_->set_failing("keyboard gone");
    TestPhone phone = paired();
    std::string id = event_id(1);

    phone.send_json(event(id, "four"));
    EXPECT_EQ(phone.reply(), status_line(id, "received"));
    EXPECT_EQ(phone.reply(), status_line(id, "input_failed"));
    EXPECT_THAT(notices(), ElementsAre(notice_connected("Test phone"), t("T1046", {{"error", "keyboard gone"}}),
                                       notice_typed("scan", "input_failed", 4)));

    phone.send_json(event(id, "four"));
    EXPECT_EQ(phone.reply(), status_line(id, "input_failed"));
    EXPECT_EQ(injector_->posts().size(), 1u);
}

// An ID stands for one payload. Another text under the same ID is neither typed nor answered with
// the old status, and the row of the first text stays as it was, so a new connection still gets
// "input_sent" for it.
TEST_F(ReceiverTest, ReusedIdWithAnotherTextEndsTheConnectionAndKeepsTheRow) {
    start().set_armed(true);
    TestPhone phone = paired();
    std::string id = event_id(1);
    phone.send_json(event(id, "first"));
    EXPECT_EQ(phone.reply(), status_line(id, "received"));
    EXPECT_EQ(phone.reply(), status_line(id, "input_sent"));
    notices();

    phone.send_json(event(id, "second"));
    EXPECT_TRUE(phone.closed_by_receiver());
    EXPECT_THAT(notices(), ElementsAre(notice_ended("Event ID reused for another payload")));

    TestPhone again = paired();
    again.send_json(event(id, "first"));
    EXPECT_EQ(again.reply(), status_line(id, "input_sent"));
    EXPECT_THAT(injector_->posts(), ElementsAre(RecordingInjector::Post{"first", Suffix::none}));
    EXPECT_EQ(ledger_status(id), "input_sent");
}

TEST_F(ReceiverTest, LoneSurrogateIsRefusedByTheLedgerOnlyWhenArmed) {
    start();
    TestPhone phone = paired();
    std::string id = event_id(1);
    // Sent as a raw line, because a json value holding a lone surrogate could not be written out
    // as UTF-8. In the raw literal the backslash stays, so the receiver gets the six characters of
    // the escape and decodes them itself.
    std::string line = R"({"v":1,"type":"scan","id":")" + id + R"(","text":"a\ud800b"})" "\n";

    // While disarmed the event never reaches the ledger, so it is answered like any other and the
    // connection goes on.
    phone.send_raw(line);
    EXPECT_EQ(phone.reply(), status_line(id, "not_armed"));
    phone.send_json(PING);
    EXPECT_EQ(phone.reply(), PONG);
    notices();

    receiver_->set_armed(true);
    phone.send_raw(line);
    EXPECT_TRUE(phone.closed_by_receiver());
    EXPECT_THAT(notices(), ElementsAre(StartsWith(notice_ended(""))));
    EXPECT_TRUE(injector_->posts().empty());
    EXPECT_EQ(ledger_status(id), std::nullopt);
}

// A row that stands at "received" leaves open whether the text was typed. The receiver reports
// that status and does not type, since typing could put the same text in twice.
TEST_F(ReceiverTest, RowLeftReceivedIsReportedAndNeverTyped) {
    std::string id = event_id(1);
    {
        // The row is written in its own block and the ledger closed before the receiver opens the
        // same file. The phone's text must equal the reserved one, or the event would count as a
        // reused ID.
        vantorel::protocol::Ledger ledger(home_.path() / "events.sqlite");
        ledger.reserve(id, "scan", U"left over");
        ledger.close();
    }
    start().set_armed(true);
    TestPhone phone = paired();
    phone.send_json(event(id, "left over"));
    phone.send_json(PING);
    EXPECT_EQ(phone.reply(), status_line(id, "received"));
    EXPECT_EQ(phone.reply(), PONG);
    EXPECT_TRUE(injector_->posts().empty());
}

// Beside an identity, a ledger emptied or with another table than its own would type
// again what it typed before: the receiver is refused as it is built.
TEST_F(ReceiverTest, ALedgerThatIsNotItsOwnRefusesTheReceiver) {
    const fs::path file = home_.path() / "events.sqlite";
    struct Case {
        const char* what;
        const char* schema;  // null: the file is cut to 0 bytes
        const char* failure;
    };
    const Case cases[] = {
        {"cut to 0 bytes", nullptr, "the file is empty"},
        {"an event table without its key",
         "CREATE TABLE event(id TEXT, kind TEXT NOT NULL, status TEXT NOT NULL, payload_hash TEXT, "
         "created INTEGER NOT NULL DEFAULT (unixepoch()))",
         "its tables are not the ones this program writes (table event: column id is not TEXT PRIMARY KEY)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The side files go too: they belong to the database that was there before and must not be
        // combined with the new one.
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
        if (c.schema == nullptr) {
            // The temporary stream creates the empty file and closes it at the end of this
            // statement.
            std::ofstream{file, std::ios::binary};
        } else {
            sqlite3* raw = nullptr;
            ASSERT_EQ(sqlite3_open(file.string().c_str(), &raw), SQLITE_OK);
            EXPECT_EQ(sqlite3_exec(raw, c.schema, nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(raw);
        }
        // The exception is expected from start(), and the rest of the block runs only when none
        // comes. It then sends one event three times, so that the failure message tells how often
        // it was typed.
        try {
            Receiver& receiver = start();
            receiver.set_armed(true);
            TestPhone phone = paired();
            const std::string id = event_id(1);
            for (int sent = 0; sent < 3; ++sent) {
                phone.send_json(event(id, "K140"));
                // A fresh event has a second reply after "received". It is read here so that the
                // next turn does not take it for the answer to its own event.
                if (phone.reply() == status_line(id, "received")) phone.reply();
            }
            ADD_FAILURE() << "the receiver started; one event sent three times was typed "
                          << injector_->posts().size() << " times";
            receiver_->close();
        } catch (const vantorel::DatabaseFailure& failure) {
            EXPECT_EQ(vantorel::localization::describe(failure), c.failure);
        }
    }
}

// A phone gone before its "received" reply: the text is never typed and its row stays
// "received", yet it is not taken later for a text that a crash cut off.
TEST_F(ReceiverTest, AReceivedReplyThatCannotBeSentIsNoTextCutOff) {
    // Readiness is looked at just before the reservation: the phone vanishes then.
    class VanishingPhone : public RecordingInjector {
    public:
        void ready() override {
            // This runs on the receiver's handler thread, hence the atomic pointer. The exchange
            // hands the phone out once, so it is reset a single time.
            if (TestPhone* phone = gone.exchange(nullptr)) {
                phone->reset();
                std::this_thread::sleep_for(100ms);  // the reset has arrived
            }
        }
        std::atomic<TestPhone*> gone{nullptr};
    };
    const auto injector = std::make_shared<VanishingPhone>();
    // Built by hand, because start() would pass the fixture's own injector.
    receiver_ = std::make_unique<Receiver>(home_.path(), injector, 0, FAST);
    receiver_->start();
    receiver_->set_armed(true);
    TestPhone phone = paired();
    const std::string id = event_id(1);
    injector->gone = &phone;
    phone.send_json(event(id, "gone"));
    // The phone is gone and can see neither a reply nor a close, so the test has to wait for the
    // notices themselves.
    EXPECT_THAT(wait_for_notices(2), ElementsAre(notice_connected("Test phone"), StartsWith(notice_ended(""))));
    EXPECT_TRUE(injector->posts().empty());
    EXPECT_EQ(ledger_status(id), "received");
    // The status alone would look like a text cut off by a crash. unfinished() must tell the two
    // apart and leave this row out.
    vantorel::protocol::Ledger ledger(home_.path() / "events.sqlite");
    EXPECT_TRUE(ledger.unfinished().empty());
}

TEST_F(ReceiverTest, InvalidEventsEndTheConnection) {
    start().set_armed(true);
    struct Case {
        const char* name;
        json message;
        std::vector<std::string> notices;  // after the connection notice
    };
    // The first three cases name their reason in a notice. A numeric ID expects an empty list: the
    // connection ends, but the window is told nothing.
    const Case cases[] = {
        {"control character", event(event_id(1), "a\tb"), {notice_ended("Control characters are not sent as text")}},
        {"unknown type", {{"v", 1}, {"type", "scan2"}, {"id", event_id(2)}, {"text", "x"}},
         {notice_ended("Unsupported event")}},
        {"upper-case ID", event("6F1C2A3B-4D5E-4F60-8A7B-000000000003", "x"), {notice_ended("Noncanonical event ID")}},
        {"numeric ID", {{"v", 1}, {"type", "scan"}, {"id", 7}, {"text", "x"}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestPhone phone = paired();
        // Takes the "connected" notice off the queue, so the list of each case holds only what its
        // message brought.
        notices();
        phone.send_json(c.message);
        EXPECT_TRUE(phone.closed_by_receiver());
        EXPECT_EQ(notices(), c.notices);
    }
    EXPECT_TRUE(injector_->posts().empty());
}

TEST_F(ReceiverTest, FailuresBeforeTheHelloAreReportedExceptAnEndOfStream) {
    start();
    // 200 arrays inside each other are well-formed JSON, so depth is the only thing the receiver
    // can object to.
    std::string deep = std::string(200, '[') + std::string(200, ']');
    struct Case {
        const char* name;
        std::string line;  // empty: send nothing and wait
        bool end_stream;
        bool reported;
        std::string error;  // exact text when known
    };
    // "no line end" and "end of stream" both end the stream. What counts is whether bytes were
    // left over: a started line is reported as invalid, while a phone that connects and goes
    // without a word is not mentioned.
    const Case cases[] = {
        {"not JSON", "hello there\n", false, true, ""},
        {"not an object", "[1]\n", false, true, "Unsupported message"},
        {"version 2", R"({"v":2,"type":"hello"})" "\n", false, true, "Unsupported message"},
        {"nested too deeply", R"({"v":1,"type":"hello","token":)" + deep + "}\n", false, true, ""},
        {"no line end", "{\"v\":1", true, true, "Invalid or oversized message"},
        {"silence", "", false, true, "Timed out waiting for data"},
        {"end of stream", "", true, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestPhone phone = connect();
        if (!c.line.empty()) phone.send_raw(c.line);
        if (c.end_stream) phone.end_stream();
        EXPECT_TRUE(phone.closed_by_receiver());
        if (!c.reported) {
            EXPECT_THAT(notices(), ElementsAre());
        } else if (c.error.empty()) {
            EXPECT_THAT(notices(), ElementsAre(StartsWith(notice_ended(""))));
        } else {
            EXPECT_THAT(notices(), ElementsAre(notice_ended(c.error)));
        }
    }
}

TEST_F(ReceiverTest, UnreadableOrMissingMessagesAfterTheHelloEndQuietly) {
    start();
    std::string deep = std::string(200, '[') + std::string(200, ']');
    struct Case {
        const char* name;
        std::string line;
        bool end_stream;
    };
    const Case cases[] = {
        {"silence", "", false},
        {"end of stream", "", true},
        {"not JSON", "ping\n", false},
        {"nested too deeply", R"({"v":1,"type":"ping","x":)" + deep + "}\n", false},
        {"oversized line", std::string(16385, ' '), false},
        {"unsupported version", R"({"v":2,"type":"ping"})" "\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestPhone phone = paired();
        if (!c.line.empty()) phone.send_raw(c.line);
        if (c.end_stream) phone.end_stream();
        EXPECT_TRUE(phone.closed_by_receiver());
        // The connected notice standing alone is the proof: the connection ended in each case, and
        // no T1048 followed it. Before the hello, most of these same inputs are reported.
        EXPECT_THAT(notices(), ElementsAre(notice_connected("Test phone")));
    }
}

TEST_F(ReceiverTest, ResetWhileWaitingForTheNextMessageIsReported) {
    start();
    TestPhone phone = paired();
    // A reset, unlike end_stream(), makes the receiver's read fail. That is an error of the
    // connection and not an ordinary end, so it is reported even after the hello.
    phone.reset();
    EXPECT_THAT(wait_for_notices(2),
                ElementsAre(notice_connected("Test phone"), notice_ended("Connection reset by peer")));
}

TEST_F(ReceiverTest, HandshakeFailuresAreReported) {
    start();
    // These bytes are no TLS record, so the handshake fails at once. The details after the fixed
    // words are left open by the prefix match.
    PhoneRead garbage = vantorel::test::plain_tcp_probe(receiver_->port(), "GET / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(garbage.kind, PhoneRead::Kind::closed);
    EXPECT_THAT(notices(), ElementsAre(StartsWith(notice_ended("TLS handshake failed"))));

    // Nothing is sent this time, so the handshake can end only by its time-out, which has a text
    // of its own.
    PhoneRead silent = vantorel::test::plain_tcp_probe(receiver_->port(), "");
    EXPECT_EQ(silent.kind, PhoneRead::Kind::closed);
    EXPECT_THAT(notices(), ElementsAre(notice_ended("TLS handshake timed out")));
}

TEST_F(ReceiverTest, TricklingPeerIsCutBeforeTheHelloButNotAfterIt) {
    start();
    std::string hello = json{{"v", 1}, {"type", "hello"}, {"token", receiver_->token()}}.dump() + "\n";
    // Each byte comes well within the 400 ms wait; the whole line takes about 3 s.
    TestPhone trickler = connect();
    std::size_t sent = 0;
    PhoneRead last;
    for (; sent < hello.size(); ++sent) {
        trickler.send_raw(hello.substr(sent, 1));
        // The short read does two jobs: it spaces the bytes 50 ms apart, and it notices when the
        // receiver hangs up. A time-out here means that the connection is still open.
        last = trickler.read_line(50ms);
        if (last.kind != PhoneRead::Kind::timed_out) break;
    }
    EXPECT_EQ(last.kind, PhoneRead::Kind::closed);
    EXPECT_LT(sent, hello.size());
    EXPECT_THAT(notices(), ElementsAre(notice_ended("Timed out waiting for data")));

    TestPhone phone = paired();
    std::string ping = PING.dump() + "\n";
    // The 22 bytes of the ping take about 1.1 s, well over 400 ms, and are still answered: after
    // the hello a slow line is not cut for taking longer than that.
    for (char byte : ping) {
        phone.send_raw(std::string(1, byte));
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(phone.reply(), PONG);
}

// Lines that come together (in one record) are answered one by one, in order.
TEST_F(ReceiverTest, LinesInOneRecordAreEachAnswered) {
    start().set_armed(true);
    TestPhone phone = connect();
    const std::string hello = json{{"v", 1}, {"type", "hello"}, {"token", receiver_->token()}}.dump() + "\n";
    const std::string ping = PING.dump() + "\n";
    // Whatever was read beyond the newline of the hello must be kept for the next message. If it
    // were thrown away, the ping and the event behind it would never be answered. The four lines
    // bring five replies, because the event has two.
    ASSERT_TRUE(phone.send_raw(hello + ping + event(event_id(1), "one").dump() + "\n" + ping));
    EXPECT_EQ(phone.reply(), HELLO_OK);
    EXPECT_EQ(phone.reply(), PONG);
    EXPECT_EQ(phone.reply(), status_line(event_id(1), "received"));
    EXPECT_EQ(phone.reply(), status_line(event_id(1), "input_sent"));
    EXPECT_EQ(phone.reply(), PONG);
}

TEST_F(ReceiverTest, FifthConnectionIsClosedBeforeTlsWhileFourAreHeld) {
    start();
    std::vector<TestPhone> phones;
    for (int i = 0; i < 4; ++i) phones.push_back(paired());
    notices();

    // The probe sees the connection closed without having received a byte: there is no refusal
    // message for a phone to read.
    PhoneRead fifth = vantorel::test::plain_tcp_probe(receiver_->port(), "");
    EXPECT_EQ(fifth.kind, PhoneRead::Kind::closed);
    EXPECT_EQ(fifth.line, "");
    EXPECT_THROW(connect(), std::runtime_error);
    EXPECT_THAT(notices(), ElementsAre());  // never reached a handler

    for (TestPhone& phone : phones) {
        phone.send_json(PING);
        EXPECT_EQ(phone.reply(), PONG);
    }

    // A slot given back is taken again.
    phones.front().end_stream();
    EXPECT_TRUE(phones.front().closed_by_receiver());
    std::optional<TestPhone> next;
    // The phone may see its connection closed a moment before the slot is free again, so a refused
    // attempt is repeated every 20 ms for up to 4 s.
    auto deadline = std::chrono::steady_clock::now() + 4s;
    while (!next && std::chrono::steady_clock::now() < deadline) {
        try {
            next.emplace(connect());
        } catch (const std::runtime_error&) {
            std::this_thread::sleep_for(20ms);
        }
    }
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->hello(receiver_->token()), HELLO_OK);
}

TEST_F(ReceiverTest, TwoPhonesNeverInterleaveTextsOrReplies) {
    start().set_armed(true);
    // The pause stretches each post, so that two posts running at the same time would show in the
    // log.
    injector_->set_pause(5ms);
    constexpr int EVENTS = 8;
    TestPhone first = paired();
    TestPhone second = paired();
    for (int i = 0; i < EVENTS; ++i) {
        first.send_json(event(event_id(i), "first-" + std::to_string(i)));
        second.send_json(event(event_id(100 + i), "second-" + std::to_string(i)));
    }
    for (int i = 0; i < EVENTS; ++i) {
        EXPECT_EQ(first.reply(), status_line(event_id(i), "received"));
        EXPECT_EQ(first.reply(), status_line(event_id(i), "input_sent"));
        EXPECT_EQ(second.reply(), status_line(event_id(100 + i), "received"));
        EXPECT_EQ(second.reply(), status_line(event_id(100 + i), "input_sent"));
    }
    std::vector<std::string> log = injector_->log();
    // Two phones with 8 events each write a start and an end per event, 32 entries in all. The
    // loop below reads them in pairs and relies on that number.
    ASSERT_EQ(log.size(), 4u * EVENTS);
    for (std::size_t i = 0; i < log.size(); i += 2) {
        ASSERT_THAT(log[i], StartsWith("start "));
        // Each start must be followed directly by the end of the same text; substr(6) cuts off
        // "start ". An entry of the other phone in between would break the pair.
        EXPECT_EQ(log[i + 1], "end " + log[i].substr(6));
    }
}

TEST_F(ReceiverTest, CloseEndsEveryConnectionAndArmingStaysOff) {
    start().set_armed(true);
    TestPhone phone = paired();
    notices();
    int port = receiver_->port();

    receiver_->close();
    EXPECT_FALSE(receiver_->armed());
    EXPECT_FALSE(vantorel::test::tcp_port_open(port));
    // The call returns true although the receiver stays off, so after close() the return value
    // does not tell the state; armed() does.
    EXPECT_TRUE(receiver_->set_armed(true));
    EXPECT_FALSE(receiver_->armed());

    EXPECT_TRUE(phone.closed_by_receiver());
    phone.send_json(event(event_id(1), "too late"));
    EXPECT_TRUE(injector_->posts().empty());
    // An ending that the receiver brought about itself is not reported as a failed connection.
    EXPECT_THAT(notices(), ElementsAre());
    receiver_->close();  // again: nothing happens
}

TEST_F(ReceiverTest, CloseLetsTheEventInProgressBeTypedRecordedAndAnswered) {
    start().set_armed(true);
    // The pause is long enough for close() to be called while the text is still being typed.
    injector_->set_pause(300ms);
    TestPhone phone = paired();
    const std::string id = event_id(1);
    phone.send_json(event(id, "in progress"));
    // Answered before the typing begins, under the input lock that close() waits for.
    EXPECT_EQ(phone.reply(), status_line(id, "received"));

    receiver_->close();
    // The reply was sent before the connection was closed, so the phone can still read it after
    // close() has returned.
    EXPECT_EQ(phone.reply(), status_line(id, "input_sent"));
    EXPECT_TRUE(phone.closed_by_receiver());
    EXPECT_THAT(injector_->posts(), ElementsAre(RecordingInjector::Post{"in progress", Suffix::none}));
    EXPECT_EQ(ledger_status(id), "input_sent");
}

TEST_F(ReceiverTest, AfterCloseNoThreadOfTheReceiverRuns) {
    // Counted before the receiver exists, so that threads of the test program itself do not
    // matter.
    const std::optional<int> before = vantorel::test::thread_count();
    if (!before) GTEST_SKIP() << "this platform lists no threads for the test";
    // The product's waits: left alone, each handler would wait 8 s for its next bytes.
    start(ReceiverTimeouts{});
    TestPhone phone = paired();
    ASSERT_TRUE(phone.send_raw(R"({"v":1,"type":"pi)"));  // and the rest of the line never comes
    TestPhone silent = connect();                          // no hello yet
    // The accept thread and one handler per phone. Both handlers are waiting by now:
    // the hello was answered, and the handshake is done before a phone returns.
    EXPECT_EQ(vantorel::test::thread_count(), *before + 3);

    const auto begun = std::chrono::steady_clock::now();
    receiver_->close();
    const auto took = std::chrono::steady_clock::now() - begun;
    EXPECT_EQ(vantorel::test::thread_count(), before);
    // Half of the 8 s a handler would wait when left alone, so a close() that only sat out the
    // waits could not pass.
    EXPECT_LT(took, 4s) << "close() waited out the phones' time-outs";
    EXPECT_TRUE(phone.closed_by_receiver());
    EXPECT_TRUE(silent.closed_by_receiver());
    EXPECT_THAT(notices(), ElementsAre(notice_connected("Test phone")));
}

TEST_F(ReceiverTest, DestroyingTheReceiverEndsItsConnections) {
    start().set_armed(true);
    TestPhone phone = paired();
    // close() is not called first: the destructor alone has to end the connection and stop the
    // handler.
    receiver_.reset();

    EXPECT_TRUE(phone.closed_by_receiver());
    phone.send_json(event(event_id(1), "after the end"));
    EXPECT_TRUE(injector_->posts().empty());
}

TEST_F(ReceiverTest, TransientAcceptFailuresDoNotEndAccepting) {
    namespace net = vantorel::receiver::net;
    // The first three accepts fail as an aborted connection or a full descriptor table
    // would; the phone waits in the backlog meanwhile.
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto accept = [calls](const net::Socket& listener, const net::Wakeup& wakeup) {
        // fetch_add returns the value before the addition, so calls 0, 1 and 2 fail and the fourth
        // goes on to the real accept.
        if (calls->fetch_add(1) < 3) {
            net::Accepted refused;
            refused.outcome = net::Accepted::Outcome::transient;
            refused.error = "Software caused connection abort";
            return refused;
        }
        return net::accept_connection(listener, wakeup);
    };
    receiver_ = std::make_unique<Receiver>(home_.path(), injector_, 0, FAST, accept);
    receiver_->start();
    TestPhone phone = paired();
    phone.send_json(PING);
    EXPECT_EQ(phone.reply(), PONG);
    EXPECT_GT(calls->load(), 3);
}

TEST_F(ReceiverTest, ArmingNeedsATrustedInjector) {
    start();
    // Trust is asked for at each arming and not once at the start: the same receiver can be armed
    // as soon as the flag is back. A refused arming leaves it off.
    injector_->is_trusted = false;
    EXPECT_FALSE(receiver_->set_armed(true));
    EXPECT_FALSE(receiver_->armed());
    EXPECT_TRUE(receiver_->set_armed(false));  // disarming never asks

    injector_->is_trusted = true;
    EXPECT_TRUE(receiver_->set_armed(true));
    EXPECT_TRUE(receiver_->armed());
}

TEST_F(ReceiverTest, SuffixIsNoneUntilSet) {
    // The receiver is never started here: the suffix can be chosen before that. The loop ends with
    // none, so going back to the initial value is covered too.
    receiver_ = std::make_unique<Receiver>(home_.path(), injector_, 0, FAST);
    EXPECT_EQ(receiver_->suffix(), Suffix::none);
    for (const Suffix value : {Suffix::tab, Suffix::enter, Suffix::none}) {
        receiver_->set_suffix(value);
        EXPECT_EQ(receiver_->suffix(), value);
    }
}

// TLS 1.2 only with forward secrecy and an AEAD cipher: a recorded session cannot be
// read later with the key, and no CBC construction is offered. TLS 1.3 as the library has it.
TEST_F(ReceiverTest, TlsOffersOnlyForwardSecretAeadSuites) {
    // The refused handshakes come faster than a loaded machine ends their handlers: a
    // new connection may then take the place of an older one from the same address.
    ReceiverTimeouts timeouts = FAST;
    timeouts.outstayed = 0ms;
    start(timeouts);
    struct Case {
        int max_version;
        const char* ciphers;
        const char* settled;  // null: refused
    };
    // The list with AES128-SHA first shows that the receiver passes over an unsuitable suite and
    // settles on a suitable one further on. The DHE suite is refused as well, although it too has
    // forward secrecy and GCM.
    const Case cases[] = {
        {TLS1_2_VERSION, "AES128-SHA", nullptr},
        {TLS1_2_VERSION, "ECDHE-RSA-AES128-SHA", nullptr},
        {TLS1_2_VERSION, "ECDHE-RSA-AES256-SHA384", nullptr},
        {TLS1_2_VERSION, "AES128-GCM-SHA256", nullptr},
        {TLS1_2_VERSION, "DHE-RSA-AES128-GCM-SHA256", nullptr},
        {TLS1_2_VERSION, "ECDHE-RSA-DES-CBC3-SHA:ECDHE-RSA-RC4-SHA", nullptr},
        {TLS1_1_VERSION, "ALL", nullptr},
        {TLS1_2_VERSION, "AES128-SHA:ECDHE-RSA-AES128-GCM-SHA256", "ECDHE-RSA-AES128-GCM-SHA256"},
        {TLS1_2_VERSION, "ECDHE-RSA-AES256-GCM-SHA384", "ECDHE-RSA-AES256-GCM-SHA384"},
        {TLS1_2_VERSION, "ECDHE-RSA-CHACHA20-POLY1305", "ECDHE-RSA-CHACHA20-POLY1305"},
        {TLS1_3_VERSION, "", "TLS_AES_256_GCM_SHA384"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ciphers) + " up to " + std::to_string(c.max_version));
        try {
            // A refused handshake throws out of the constructor, so both outcomes are checked:
            // coming past this line needs a settled suite, and landing in the catch needs none.
            TestPhone phone(receiver_->port(), receiver_->fingerprint(), TestPhone::WAIT, {c.max_version, c.ciphers});
            EXPECT_NE(c.settled, nullptr) << "accepted: " << phone.protocol() << " " << phone.cipher();
            if (c.settled == nullptr) continue;
            EXPECT_EQ(phone.cipher(), c.settled);
            EXPECT_EQ(phone.hello(receiver_->token()), HELLO_OK);
        } catch (const std::runtime_error& refused) {
            EXPECT_EQ(c.settled, nullptr) << refused.what();
        }
    }
}

TEST_F(ReceiverTest, KeyThatDoesNotMatchTheCertificateFailsStart) {
    EVP_PKEY* other = EVP_EC_gen("P-256");
    ASSERT_NE(other, nullptr);
    {
        // The file is closed at the end of this block, which writes out the buffered key before
        // the receiver reads it.
        std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen((home_.path() / "receiver.key").string().c_str(), "w"),
                                                   std::fclose);
        ASSERT_TRUE(file);
        ASSERT_EQ(PEM_write_PrivateKey(file.get(), other, nullptr, nullptr, 0, nullptr, nullptr), 1);
    }
    EVP_PKEY_free(other);
    // Outside the EXPECT_THROW, because building the receiver must still succeed: the mismatch
    // comes to light in start().
    receiver_ = std::make_unique<Receiver>(home_.path(), injector_, 0, FAST);
    EXPECT_THROW(receiver_->start(), vantorel::IoFailure);
}

TEST_F(ReceiverTest, PortInUseFailsStart) {
    start();
    // The second receiver gets a home of its own, so that the port is the one thing the two
    // compete for.
    TempDir other_home;
    vantorel::test::copy_test_identity(other_home.path());
    Receiver second(other_home.path(), injector_, receiver_->port(), FAST);
    EXPECT_THROW(second.start(), vantorel::IoFailure);
}

TEST_F(ReceiverTest, ProcessEndsCleanlyWithPhonesStillConnected) {
    // In this style the child process runs the test binary anew instead of going on from a fork,
    // which would copy a process without its other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in the child. std::exit() does not unwind the stack, so the phone is never
    // destroyed and is still there when the process ends with code 0.
    EXPECT_EXIT(
        {
            start().set_armed(true);
            TestPhone phone = paired();
            receiver_->close();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
