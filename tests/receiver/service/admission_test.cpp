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

}  // namespace
}  // namespace vantorel::receiver
