/*
 * Drives UnicodeKeyPoster against a recording platform, so no real key is pressed. A case makes a
 * fresh recorder, sets the answers it should give, hands it to a poster and calls post(), ready()
 * or trusted(). It then reads back what the recorder holds: the events sent, the pauses, the
 * window owner queries or the count of platform calls. Expected events are built from down and up
 * pairs in sending order, so a comparison checks content, order and length at once. Failures are
 * matched by exception type and, for the T1041 and T1042 messages, by the localized text.
 */
#include "receiver/keys/unicode_key_poster.hpp"

#include "common/errors.hpp"
#include "localization/localization.hpp"
#include "support/recording_key_platforms.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantorel::receiver {
namespace {

using test::RecordingUnicodeKeyPlatform;
using Records = std::vector<KeyboardInput>;

// The fields are virtual key, scan code and flags. For text the virtual key stays 0 and the UTF-16
// unit travels as the scan code; 4 is KEYEVENTF_UNICODE and 6 adds KEYEVENTF_KEYUP (2) to it.
Records unicode_pair(std::uint16_t unit) { return {{0, unit, 4}, {0, unit, 6}}; }
// A real key such as Enter (13) goes by its virtual key code, without the Unicode flag: 0 presses
// it and 2 releases it.
Records key_pair(std::uint16_t vk) { return {{vk, 0, 0}, {vk, 0, 2}}; }

Records concat(std::initializer_list<Records> parts) {
    Records all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

struct PostCase {
    const char* name;
    // UTF-32, one element per code point, while the expected records count UTF-16 units; the two
    // differ above U+FFFF.
    std::u32string text;
    Suffix suffix;
    Records expected;
};

TEST(UnicodeKeyPosterPost, SendsTwoRecordsPerCodeUnitThenTheSuffixKey) {
    const Records Ab = concat({unicode_pair(0x41), unicode_pair(0x62)});
    // U+1F600 shows the surrogate split: less 0x10000 it is 0xF600, whose upper ten bits (0x3D)
    // give 0xD83D and lower ten (0x200) give 0xDE00. Each half gets its own down and up. The two
    // accented cases show that text is sent as given, neither composed nor decomposed.
    const std::vector<PostCase> cases = {
        {"two letters", U"Ab", Suffix::none, Ab},
        {"enter", U"Ab", Suffix::enter, concat({Ab, key_pair(13)})},
        {"tab", U"Ab", Suffix::tab, concat({Ab, key_pair(9)})},
        {"above the BMP, high surrogate first", U"\U0001F600", Suffix::none,
         concat({unicode_pair(0xD83D), unicode_pair(0xDE00)})},
        {"decomposed letter", U"e\u0301", Suffix::none, concat({unicode_pair(0x65), unicode_pair(0x301)})},
        {"precomposed letter", U"\u00E9", Suffix::none, unicode_pair(0xE9)},
        {"empty text keeps the suffix", U"", Suffix::tab, key_pair(9)},
        {"empty text, no suffix", U"", Suffix::none, {}},
    };
    for (const PostCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto platform = std::make_shared<RecordingUnicodeKeyPlatform>();
        UnicodeKeyPoster poster(platform);
        poster.post(c.text, c.suffix);
        EXPECT_EQ(platform->sent, c.expected);
    }
}

struct RefusedCase {
    const char* name;
    Suffix suffix;
    // Counted from 0. With "Ab" and Enter, 0 and 1 are the pair of A, 2 and 3 that of b, 4 and 5
    // that of Enter.
    std::size_t refused;       // the SendInput call that is not taken
    // One event goes out per call, so 1 is the one answer that means success; 0 and 2 must both
    // fail.
    std::uint32_t answer;      // what SendInput answers for it
};

TEST(UnicodeKeyPosterPost, StopsAtTheFirstRefusedEvent) {
    // If the lookup gave back the bare id, the text comparison below could match without a real
    // message behind it.
    ASSERT_NE(localization::t("T1042"), "T1042") << "catalogs not loaded";
    // The full run of six events. The case without a suffix can share it, because it stops at the
    // first event, long before Enter would matter.
    const Records all = concat({unicode_pair(0x41), unicode_pair(0x62), key_pair(13)});
    const std::vector<RefusedCase> cases = {
        {"third event of the text", Suffix::enter, 2, 0},
        {"a key up, leaving its key down alone", Suffix::enter, 1, 0},
        {"the suffix key up", Suffix::enter, 5, 0},
        {"an answer above 1", Suffix::none, 0, 2},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto platform = std::make_shared<RecordingUnicodeKeyPlatform>();
        platform->refuse_call = c.refused;
        platform->refusal_answer = c.answer;
        UnicodeKeyPoster poster(platform);
        try {
            poster.post(U"Ab", c.suffix);
            ADD_FAILURE() << "no failure";
        } catch (const IoFailure& failure) {
            EXPECT_EQ(vantorel::localization::describe(failure), localization::t("T1042"));
        }
        // The recorder keeps the refused event too, hence the + 1: refused = 2 expects the first
        // three records. An exact match also rules out a retry, a later event or an extra key up
        // sent to tidy up.
        const Records through_refused(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(c.refused + 1));
        EXPECT_EQ(platform->sent, through_refused);
    }
}

// With a key delay every key up taken is followed by a pause, the last one too, so the
// next text's first event keeps its distance; never a key down, so that no key is held
// through the pause; a refused event is not, and nothing pauses without a delay.
TEST(UnicodeKeyPosterPost, PausesAfterEachKeyUpTakenForTheKeyDelay) {
    using std::chrono::milliseconds;
    using Pauses = std::vector<std::pair<std::size_t, milliseconds>>;
    // The first number of a pause is how many events had been sent when it began. "Ab" with Enter
    // makes six events with key ups at 2, 4 and 6. Refusing index 2 or index 3 leaves just the
    // pause after A, since b's key up is never taken.
    const struct {
        const char* name;
        milliseconds delay;
        std::optional<std::size_t> refused;
        Pauses expected;
    } cases[] = {
        {"no delay", milliseconds(0), std::nullopt, {}},
        {"after each of three key ups", milliseconds(20), std::nullopt,
         {{2, milliseconds(20)}, {4, milliseconds(20)}, {6, milliseconds(20)}}},
        {"none after the refused third", milliseconds(7), 2, {{2, milliseconds(7)}}},
        {"none after a refused key up", milliseconds(7), 3, {{2, milliseconds(7)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto platform = std::make_shared<RecordingUnicodeKeyPlatform>();
        platform->refuse_call = c.refused;
        UnicodeKeyPoster poster(platform, c.delay);
        try {
            poster.post(U"Ab", Suffix::enter);
        } catch (const IoFailure&) {
            // A throw is accepted only in a case that sets up a refusal.
            EXPECT_TRUE(c.refused.has_value());
        }
        EXPECT_EQ(platform->pauses, c.expected);
    }
}

struct ReadinessCase {
    const char* name;
    // 0 stands for no foreground window.
    std::uintptr_t foreground;
    // 0 stands for an owner that could not be found out. It differs from the poster's own process
    // id, so the window counts as foreign and typing may go ahead.
    std::uint32_t owner;
    bool ready;
};

TEST(UnicodeKeyPosterReadiness, NeedsAForegroundWindowOfAnotherProcess) {
    ASSERT_NE(localization::t("T1041"), "T1041") << "catalogs not loaded";
    const std::uint32_t own = 1000;
    const std::vector<ReadinessCase> cases = {
        {"another process in front", 0x1234, 4242, true},
        {"owner unknown", 0x1234, 0, true},
        {"no foreground window", 0, 4242, false},
        {"own window in front", 0x1234, own, false},
    };
    for (const ReadinessCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto platform = std::make_shared<RecordingUnicodeKeyPlatform>();
        platform->foreground = c.foreground;
        platform->window_owner = c.owner;
        platform->own_pid = own;
        UnicodeKeyPoster poster(platform);
        if (c.ready) {
            EXPECT_NO_THROW(poster.ready());
            // The owner is asked for exactly once, and for the very window reported as being in
            // front.
            EXPECT_EQ(platform->owner_queries, std::vector<std::uintptr_t>{c.foreground});
            continue;
        }
        // post() has to make the same check itself, so a caller that skips ready() gets the same
        // refusal.
        for (const bool via_post : {false, true}) {
            try {
                via_post ? poster.post(U"Ab", Suffix::enter) : poster.ready();
                ADD_FAILURE() << "no failure, via post: " << via_post;
            } catch (const RuntimeRefusal& failure) {
                EXPECT_EQ(vantorel::localization::describe(failure), localization::t("T1041"));
            }
        }
        // The recorder is shared by both rounds, so this covers post() as well: the refusal comes
        // before the first event.
        EXPECT_TRUE(platform->sent.empty());
        // With no window there is nothing to ask about. That case sets the owner to 4242, which
        // would pass as foreign if the poster looked at the owner alone.
        if (c.foreground == 0) {
            EXPECT_TRUE(platform->owner_queries.empty());
        }
    }
}

TEST(UnicodeKeyPosterTrusted, AnswersTrueWithoutAskingThePlatform) {
    auto platform = std::make_shared<RecordingUnicodeKeyPlatform>();
    UnicodeKeyPoster poster(platform);
    EXPECT_TRUE(poster.trusted(true));
    EXPECT_TRUE(poster.trusted(false));
    // Zero also means that constructing the poster makes no platform call.
    EXPECT_EQ(platform->platform_calls, 0);
}

}  // namespace
}  // namespace vantorel::receiver
