// Admission of accepted connections: the phones' places, the waiting room before the
// hello with its limit per address, giving way when it is full, the slowing of an
// address that keeps failing, and the one deadline from the accept.
#include "receiver/service/admission.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantorel::receiver {
namespace {

using namespace std::chrono_literals;
using Clock = Admission::Clock;

constexpr std::uint32_t PHONE = 0xC0A80002;     // 192.168.0.2
constexpr std::uint32_t ATTACKER = 0xC0A80066;  // 192.168.0.102

std::uint32_t attacker(int n) { return ATTACKER + static_cast<std::uint32_t>(n); }

// A clock the test moves by hand.
class AdmissionTest : public ::testing::Test {
protected:
    Admission make(AdmissionLimits limits = {}) { return Admission(limits, [this] { return now_; }); }
    Clock::time_point now_ = Clock::now();
};

TEST_F(AdmissionTest, PhonesHaveTheirOwnPlacesAndAFifthIsClosed) {
    Admission admission = make(AdmissionLimits{.phones = 4, .waiting = 4});
    std::vector<Admission::Ticket> phones;
    for (int i = 0; i < 4; ++i) {
        phones.push_back(*admission.admit(PHONE + static_cast<std::uint32_t>(i), now_));
        EXPECT_TRUE(phones.back().proven());
        EXPECT_TRUE(phones.back().proven()) << "idempotent";
    }
    EXPECT_EQ(admission.phones(), 4);
    EXPECT_EQ(admission.waiting(), 0);
    EXPECT_EQ(admission.admit(attacker(0), now_), std::nullopt) << "a fifth connection";

    phones.erase(phones.begin());
    EXPECT_EQ(admission.phones(), 3);
    std::optional<Admission::Ticket> next = admission.admit(attacker(0), now_);
    ASSERT_TRUE(next.has_value()) << "a place given back is taken again";
    EXPECT_EQ(admission.waiting(), 1);
}

TEST_F(AdmissionTest, UnprovenConnectionsNeverTakeAPhonesPlace) {
    Admission admission = make(AdmissionLimits{.phones = 4, .waiting = 8});
    std::vector<Admission::Ticket> silent;
    for (int a = 0; a < 4; ++a) {
        for (int i = 0; i < 2; ++i) silent.push_back(*admission.admit(attacker(a), now_));
        EXPECT_EQ(admission.admit(attacker(a), now_), std::nullopt) << "a third before the hello from one address";
    }
    EXPECT_EQ(admission.waiting(), 8);
    // Four phones still come in and prove themselves, though the room is full.
    std::vector<Admission::Ticket> phones;
    for (int i = 0; i < 4; ++i) {
        std::optional<Admission::Ticket> phone = admission.admit(PHONE + static_cast<std::uint32_t>(i), now_);
        ASSERT_TRUE(phone.has_value()) << i;
        EXPECT_TRUE(phone->proven());
        phones.push_back(std::move(*phone));
    }
    EXPECT_EQ(admission.phones(), 4);
}

TEST_F(AdmissionTest, WhenTheRoomIsFullTheOldestOfTheAddressWithTheMostPlacesGivesWay) {
    Admission admission = make(AdmissionLimits{.waiting = 4});
    std::vector<int> shut(4, 0);
    std::vector<Admission::Ticket> waiting;
    std::vector<std::optional<Admission::Exposure>> exposed;
    // attacker 0 twice (the oldest first), then attackers 1 and 2 once each
    for (const int a : {1, 0, 0, 2}) waiting.push_back(*admission.admit(attacker(a), now_));
    for (std::size_t i = 0; i < waiting.size(); ++i) exposed.emplace_back(waiting[i].expose([&shut, i] { ++shut[i]; }));

    std::optional<Admission::Ticket> phone = admission.admit(PHONE, now_);
    ASSERT_TRUE(phone.has_value());
    EXPECT_EQ(shut, (std::vector<int>{0, 1, 0, 0})) << "attacker 0's older connection, though attacker 1's is older";
    EXPECT_TRUE(waiting[1].gave_way());
    EXPECT_FALSE(waiting[0].gave_way());
    EXPECT_EQ(admission.unproven(attacker(0)), 1);
    EXPECT_EQ(admission.waiting(), 4);

    // Now every address holds one place: the oldest gives way, and a phone that gave
    // way is no phone, even with the token.
    std::optional<Admission::Ticket> another = admission.admit(attacker(3), now_);
    ASSERT_TRUE(another.has_value());
    EXPECT_EQ(shut, (std::vector<int>{1, 1, 0, 0}));
    EXPECT_FALSE(waiting[0].proven());
    EXPECT_TRUE(phone->proven());
    EXPECT_EQ(admission.phones(), 1);

    // Shut once only; one that gave way before it was exposed is shut when it is.
    exposed.clear();
    std::optional<Admission::Ticket> third = admission.admit(attacker(4), now_);
    std::optional<Admission::Ticket> fourth = admission.admit(attacker(5), now_);
    ASSERT_TRUE(third.has_value() && fourth.has_value());
    EXPECT_EQ(shut, (std::vector<int>{1, 1, 0, 0})) << "no longer exposed";
    ASSERT_TRUE(waiting[2].gave_way());
    int late = 0;
    {
        const Admission::Exposure exposure = waiting[2].expose([&late] { ++late; });
        EXPECT_EQ(late, 1);
    }
}

// Among addresses holding one place each, one that has failed goes first and a phone
// that proved itself before goes last, however long each has waited: a flood from many
// fresh addresses pushes out its own before a phone making its first connection.
TEST_F(AdmissionTest, AmongEqualHoldersTheFailingGiveWayFirstAndAKnownPhoneLast) {
    Admission admission = make(AdmissionLimits{.waiting = 3});
    { EXPECT_TRUE(admission.admit(PHONE, now_)->proven()); }
    { ASSERT_TRUE(admission.admit(attacker(9), now_).has_value()); }  // ends unproven: one failure

    std::vector<Admission::Ticket> room;
    for (const std::uint32_t peer : {PHONE, attacker(1), attacker(9)}) room.push_back(*admission.admit(peer, now_));
    std::optional<Admission::Ticket> newer = admission.admit(attacker(2), now_);
    ASSERT_TRUE(newer.has_value());
    EXPECT_TRUE(room[2].gave_way()) << "the failing address, though the newest";
    EXPECT_FALSE(room[0].gave_way() || room[1].gave_way());

    std::optional<Admission::Ticket> newest = admission.admit(attacker(3), now_);
    ASSERT_TRUE(newest.has_value());
    EXPECT_TRUE(room[1].gave_way()) << "a fresh address before the known phone";
    EXPECT_FALSE(room[0].gave_way());
    EXPECT_EQ(admission.inconsistency(), std::nullopt);
}

// An address whose connections end without proving themselves gets one new connection
// per pause once it has failed more than it may; a proven hello clears it. A phone at
// another address is never held back meanwhile.
TEST_F(AdmissionTest, AnAddressThatKeepsFailingIsSlowedAndAProvenHelloClearsIt) {
    Admission admission = make(AdmissionLimits{.free_failures = 3, .first_pause = 100ms, .slowest = 400ms});
    const auto fail_once = [&] {
        std::optional<Admission::Ticket> ticket = admission.admit(ATTACKER, now_);
        if (ticket) now_ += 1ms;  // a wrong token, answered and closed
        return ticket.has_value();
    };
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(fail_once()) << "failures free of charge, " << i;
    // From now on one per pause after each failure, the pause doubling up to the slowest.
    for (const auto pause : {100ms, 200ms, 400ms, 400ms}) {
        SCOPED_TRACE(std::to_string(pause.count()) + " ms");
        now_ += pause - 10ms;
        EXPECT_FALSE(fail_once()) << "too early";
        std::optional<Admission::Ticket> phone = admission.admit(PHONE, now_);
        ASSERT_TRUE(phone.has_value()) << "the phone waits for nothing";
        EXPECT_TRUE(phone->proven());
        now_ += 10ms;
        EXPECT_TRUE(fail_once());
    }
    // (The early refusals cost nothing and did not count: each pause held exactly.)
    now_ += 1s;
    std::optional<Admission::Ticket> proving = admission.admit(ATTACKER, now_);
    ASSERT_TRUE(proving.has_value());
    EXPECT_TRUE(proving->proven()) << "the address's phone, with the token";
    proving.reset();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(fail_once()) << "cleared, " << i;
}

TEST_F(AdmissionTest, TheHelloDeadlineCountsFromTheAccept) {
    Admission admission = make(AdmissionLimits{.hello_within = 400ms});
    const Clock::time_point accepted = now_ - 1s;
    const Admission::Ticket ticket = *admission.admit(PHONE, accepted);
    EXPECT_EQ(ticket.hello_deadline(), accepted + 400ms);
}

TEST_F(AdmissionTest, AMovedTicketGivesItsPlaceBackOnce) {
    Admission admission = make(AdmissionLimits{.phones = 1});
    {
        std::optional<Admission::Ticket> first = admission.admit(PHONE, now_);
        Admission::Ticket moved = std::move(*first);
        first.reset();
        EXPECT_TRUE(moved.proven());
        EXPECT_EQ(admission.phones(), 1);
        EXPECT_EQ(admission.admit(PHONE, now_), std::nullopt);
    }
    EXPECT_EQ(admission.phones(), 0);
    EXPECT_TRUE(admission.admit(PHONE, now_).has_value());
}

// Sequences of admissions, proofs, ends, giving way and forgetting, each step checked
// against what it must do and the bookkeeping recounted after it; in the end every
// place is given back.
struct Step {
    enum Kind { admit, prove, end, gave_way, wait, counts } kind;
    int a = 0;  // address, ticket (in the order of the admits) or milliseconds
    int b = 0;  // what is expected
    int c = 0;
    int d = 0;
};
Step admit(int address, bool admitted) { return {Step::admit, address, admitted}; }
Step prove(int ticket, bool proven) { return {Step::prove, ticket, proven}; }
Step end(int ticket) { return {Step::end, ticket}; }
Step gave_way(int ticket, bool gave) { return {Step::gave_way, ticket, gave}; }
Step wait(int ms) { return {Step::wait, ms}; }
Step counts(int phones, int waiting, int leaving, int remembered) {
    return {Step::counts, phones, waiting, leaving, remembered};
}

struct Sequence {
    const char* name;
    AdmissionLimits limits;
    std::vector<Step> steps;
};

TEST_F(AdmissionTest, SequencesKeepTheBookkeepingWholeAndGiveEveryPlaceBack) {
    const std::vector<Sequence> sequences = {
        // Each of the first three ended the process: the record was gone when the one
        // that gave way ended.
        {"gave way, then its address is refused with nothing waiting", {.waiting = 1},
         {admit(0, true), admit(1, true), gave_way(0, true), admit(0, false), end(0), counts(0, 1, 0, 2)}},
        {"gave way, then its address's last waiting one proves itself", {.waiting = 2},
         {admit(0, true), admit(1, true), admit(2, true), gave_way(0, true), admit(0, true), gave_way(1, true),
          prove(3, true), end(0), end(1), counts(1, 1, 0, 3)}},
        {"gave way, then addresses are forgotten for a newcomer", {.waiting = 1, .remembered = 1},
         {admit(0, true), admit(1, true), admit(2, false), counts(0, 1, 1, 2), end(0), counts(0, 1, 0, 2)}},
        {"giving way is no failure of an address that proved itself; of any other it is",
         {.waiting = 1, .free_failures = 1, .first_pause = 1000ms},
         {admit(0, true), prove(0, true), end(0), admit(0, true), admit(1, true), gave_way(1, true), end(1),
          admit(0, true), gave_way(2, true), end(2), admit(0, true), gave_way(3, true), admit(1, false), end(3),
          counts(0, 1, 0, 2), wait(1000), admit(1, true)}},
        {"one address at its limit: the newest takes the oldest's place once it outstayed",
         {.unproven_per_address = 2, .outstayed = 500ms},
         {admit(0, true), admit(0, true), admit(0, false), wait(499), admit(0, false), wait(1), admit(0, true),
          gave_way(0, true), admit(0, true), gave_way(1, true), admit(0, false), counts(0, 2, 2, 1), end(0), end(1),
          counts(0, 2, 0, 1), admit(0, false)}},
        {"a flood from one address pushes out only itself", {.waiting = 3, .unproven_per_address = 2, .outstayed = 0ms},
         {admit(1, true), admit(0, true), admit(0, true), admit(0, true), admit(0, true), gave_way(0, false),
          prove(0, true), counts(1, 2, 2, 2)}},
        {"pushed out by the room before its hello passed, it is no phone", {.waiting = 1},
         {admit(0, true), admit(1, true), prove(0, false), prove(1, true), prove(1, true), counts(1, 0, 0, 2)}},
        {"the phones took every place before its hello passed", {.phones = 1},
         {admit(0, true), admit(1, true), prove(0, true), prove(1, false), admit(2, false), end(1),
          counts(1, 0, 0, 2), end(0), admit(2, true)}},
        {"too many that gave way are still ending", {.waiting = 1, .unproven_per_address = 1, .outstayed = 0ms},
         {admit(0, true), admit(0, true), admit(0, false), admit(1, false), end(0), admit(1, true)}},
        {"failing addresses share an allowance; a new or known one is not held to it",
         {.free_failures = 100, .failing_per_second = 10, .failing_burst = 2},
         {admit(7, true), prove(0, true), end(0), admit(7, true), end(1), admit(0, true), end(2), admit(1, true), end(3),
          admit(2, true), end(4), admit(0, true), admit(1, true), admit(2, true), admit(0, false), admit(5, true),
          admit(7, true), wait(100), admit(0, true), admit(1, false), counts(0, 6, 0, 5)}},
        {"addresses that failed are forgotten for newcomers, those being slowed last",
         {.free_failures = 2, .first_pause = 1000ms, .remembered = 2},
         {admit(0, true), end(0), admit(1, true), end(1), admit(1, true), end(2), counts(0, 0, 0, 2), admit(2, true),
          counts(0, 1, 0, 2), end(3), admit(3, true), counts(0, 1, 0, 2), admit(1, false), wait(1000), admit(4, true),
          admit(1, true), counts(0, 3, 0, 3)}},
    };
    for (const Sequence& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        Admission admission = make(sequence.limits);
        std::vector<std::optional<Admission::Ticket>> tickets;
        for (std::size_t i = 0; i < sequence.steps.size(); ++i) {
            const Step& step = sequence.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            switch (step.kind) {
            case Step::admit:
                tickets.push_back(admission.admit(attacker(step.a), now_));
                EXPECT_EQ(tickets.back().has_value(), step.b != 0);
                break;
            case Step::prove:
                ASSERT_TRUE(tickets.at(step.a).has_value());
                EXPECT_EQ(tickets[step.a]->proven(), step.b != 0);
                break;
            case Step::end:
                ASSERT_TRUE(tickets.at(step.a).has_value());
                tickets[step.a].reset();
                break;
            case Step::gave_way:
                ASSERT_TRUE(tickets.at(step.a).has_value());
                EXPECT_EQ(tickets[step.a]->gave_way(), step.b != 0);
                break;
            case Step::wait:
                now_ += std::chrono::milliseconds(step.a);
                break;
            case Step::counts:
                EXPECT_EQ(admission.phones(), step.a) << "phones";
                EXPECT_EQ(admission.waiting(), step.b) << "waiting";
                EXPECT_EQ(admission.leaving(), step.c) << "gave way, still ending";
                EXPECT_EQ(admission.remembered(), static_cast<std::size_t>(step.d)) << "addresses remembered";
                break;
            }
            EXPECT_EQ(admission.inconsistency(), std::nullopt);
        }
        tickets.clear();
        EXPECT_EQ(admission.phones(), 0);
        EXPECT_EQ(admission.waiting(), 0);
        EXPECT_EQ(admission.leaving(), 0);
        EXPECT_EQ(admission.inconsistency(), std::nullopt);
    }
}

}  // namespace
}  // namespace vantorel::receiver
