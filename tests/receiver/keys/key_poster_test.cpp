#include "receiver/keys/key_poster.hpp"

#include "common/errors.hpp"
#include "localization/localization.hpp"
#include "support/recording_key_platforms.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vantorel::receiver {
namespace {

using test::PostedKeyEvent;
using test::RecordingKeyPosterPlatform;

// Every posted event has had its modifier flags cleared.
std::vector<PostedKeyEvent> pair_of(Key key, std::optional<std::u16string> unicode) {
    return {{key, true, unicode, 1, true}, {key, false, unicode, 1, true}};
}

std::vector<PostedKeyEvent> concat(std::initializer_list<std::vector<PostedKeyEvent>> parts) {
    std::vector<PostedKeyEvent> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

struct PostCase {
    const char* name;
    std::u32string text;
    Suffix suffix;
    std::vector<PostedKeyEvent> expected;
};

TEST(KeyPosterPost, TypesOnePairPerCodePointThenTheSuffixKey) {
    const auto A = pair_of(Key::text, u"A");
    const auto b = pair_of(Key::text, u"b");
    const std::vector<PostCase> cases = {
        {"two letters", U"Ab", Suffix::none, concat({A, b})},
        {"enter", U"Ab", Suffix::enter, concat({A, b, pair_of(Key::enter, std::nullopt)})},
        {"tab", U"Ab", Suffix::tab, concat({A, b, pair_of(Key::tab, std::nullopt)})},
        {"above the BMP is one pair of length 2", U"\U0001F600", Suffix::none, pair_of(Key::text, u"\xD83D\xDE00")},
        {"decomposed letter", U"e\u0301", Suffix::none,
         concat({pair_of(Key::text, u"e"), pair_of(Key::text, u"\u0301")})},
        {"precomposed letter", U"\u00E9", Suffix::none, pair_of(Key::text, u"\u00E9")},
        {"empty text keeps the suffix", U"", Suffix::enter, pair_of(Key::enter, std::nullopt)},
        {"empty text, no suffix", U"", Suffix::none, {}},
    };
    for (const PostCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto platform = std::make_shared<RecordingKeyPosterPlatform>();
        KeyPoster poster(platform);
        poster.post(c.text, c.suffix);
        EXPECT_EQ(platform->posted, c.expected);
        EXPECT_EQ(platform->sources_made, 1);
        EXPECT_EQ(platform->prompting_trust_queries, 0);
    }
}

// A text key's events are both made before either is posted; the suffix key's up event
// is made only once its down event was posted.
TEST(KeyPosterPost, MakesAndPostsEventsInOrder) {
    using test::KeyEventCall;
    const auto text_key = std::vector<KeyEventCall>{
        {KeyEventCall::create, Key::text, true},
        {KeyEventCall::create, Key::text, false},
        {KeyEventCall::post, Key::text, true},
        {KeyEventCall::post, Key::text, false},
    };
    for (const auto& [suffix, key] : {std::pair{Suffix::enter, Key::enter}, std::pair{Suffix::tab, Key::tab}}) {
        SCOPED_TRACE(key == Key::enter ? "enter" : "tab");
        auto platform = std::make_shared<RecordingKeyPosterPlatform>();
        KeyPoster poster(platform);
        poster.post(U"A", suffix);
        std::vector<KeyEventCall> expected = text_key;
        expected.insert(expected.end(), {{KeyEventCall::create, key, true},
                                         {KeyEventCall::post, key, true},
                                         {KeyEventCall::create, key, false},
                                         {KeyEventCall::post, key, false}});
        EXPECT_EQ(platform->calls, expected);
    }
}

TEST(KeyPosterPost, EachCallMakesItsOwnEventSource) {
    auto platform = std::make_shared<RecordingKeyPosterPlatform>();
    KeyPoster poster(platform);
    poster.post(U"a", Suffix::none);
    poster.post(U"b", Suffix::tab);
    ASSERT_EQ(platform->posted.size(), 6u);
    EXPECT_EQ(platform->sources_made, 2);
    EXPECT_EQ(platform->posted[1].source, 1);
    for (std::size_t i = 2; i < platform->posted.size(); ++i) EXPECT_EQ(platform->posted[i].source, 2);
}

// Nothing typed, or typed only in part, is never reported as typed: without an
// event source nothing goes; an event that cannot be made ends the text where it is,
// and a text key's press is never posted without its release.
TEST(KeyPosterPost, FailsWhenThePlatformCannotMakeASourceOrAnEvent) {
    const auto A = pair_of(Key::text, u"A");
    const struct {
        const char* name;
        bool source;
        std::optional<std::size_t> unmade_event;
        std::vector<PostedKeyEvent> posted;
    } cases[] = {
        {"no source", false, std::nullopt, {}},
        {"no first press", true, 0, {}},
        {"no release for the second key", true, 3, A},
        {"no suffix press", true, 4, concat({A, pair_of(Key::text, u"b")})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto platform = std::make_shared<RecordingKeyPosterPlatform>();
        platform->can_make_source = c.source;
        platform->unmade_event = c.unmade_event;
        KeyPoster poster(platform);
        try {
            poster.post(U"Ab", Suffix::enter);
            ADD_FAILURE() << "post() returned";
        } catch (const IoFailure& failure) {
            EXPECT_EQ(vantorel::localization::describe(failure), localization::t(localization::messages::KEY_EVENTS_UNAVAILABLE));
        }
        EXPECT_EQ(platform->posted, c.posted);
    }
}

// A source sees the whole text before the first event, and when it refuses the
// text, nothing at all is typed.
TEST(KeyPosterPost, SourceSeesTheWholeTextFirstAndMayRefuseIt) {
    for (const bool refuses : {false, true}) {
        SCOPED_TRACE(refuses ? "refused" : "accepted");
        auto platform = std::make_shared<RecordingKeyPosterPlatform>();
        platform->source_refuses_text = refuses;
        KeyPoster poster(platform);
        if (refuses) {
            EXPECT_THROW(poster.post(U"Ab😀", Suffix::tab), RuntimeRefusal);
            EXPECT_TRUE(platform->calls.empty()) << "an event was made";
        } else {
            poster.post(U"Ab😀", Suffix::tab);
            EXPECT_EQ(platform->posted.size(), 8u);
        }
        ASSERT_EQ(platform->prepared.size(), 1u);
        EXPECT_EQ(platform->prepared[0].first, U"Ab😀");
        EXPECT_EQ(platform->prepared[0].second, Key::tab);
    }
}

enum class Refusal { permission, runtime };

struct ReadinessCase {
    const char* name;
    bool trusted;
    std::optional<long> frontmost;
    Refusal refusal;
    std::string_view nothing_in_front;  // what the platform says when nothing is
    std::string_view expected_id;       // of a run-time refusal
};

TEST(KeyPosterReadiness, RefusesBeforeAnyEventIsMade) {
    namespace messages = localization::messages;
    ASSERT_NE(localization::t("T1040"), "T1040") << "catalogs not loaded";
    const long own = 1000;
    const std::vector<ReadinessCase> cases = {
        {"not trusted", false, 4242, Refusal::permission, messages::NO_APPLICATION_IN_FRONT, ""},
        {"not trusted, own window in front", false, own, Refusal::permission, messages::NO_APPLICATION_IN_FRONT, ""},
        {"no application in front", true, std::nullopt, Refusal::runtime, messages::NO_APPLICATION_IN_FRONT,
         messages::NO_APPLICATION_IN_FRONT},
        {"own process in front", true, own, Refusal::runtime, messages::NO_APPLICATION_IN_FRONT,
         messages::NO_APPLICATION_IN_FRONT},
        // A platform that sees only some applications explains an empty front its own way;
        // its own window in front is still the plain refusal.
        {"nothing seen in front", true, std::nullopt, Refusal::runtime, messages::NO_X11_WINDOW_IN_FRONT,
         messages::NO_X11_WINDOW_IN_FRONT},
        {"own process in front, seeing only some", true, own, Refusal::runtime, messages::NO_X11_WINDOW_IN_FRONT,
         messages::NO_APPLICATION_IN_FRONT},
    };
    for (const ReadinessCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto platform = std::make_shared<RecordingKeyPosterPlatform>();
        platform->is_trusted = c.trusted;
        platform->frontmost = c.frontmost;
        platform->own_pid = own;
        platform->nothing_in_front = c.nothing_in_front;
        KeyPoster poster(platform);
        const std::string expected =
            c.refusal == Refusal::permission ? localization::desktop("access") : localization::t(c.expected_id);
        const auto check = [&](auto&& call) {
            try {
                call();
                ADD_FAILURE() << "no failure";
            } catch (const PermissionFailure& failure) {
                EXPECT_EQ(c.refusal, Refusal::permission);
                EXPECT_EQ(vantorel::localization::describe(failure), expected);
            } catch (const RuntimeRefusal& failure) {
                EXPECT_EQ(c.refusal, Refusal::runtime);
                EXPECT_EQ(vantorel::localization::describe(failure), expected);
            }
        };
        check([&] { poster.ready(); });
        check([&] { poster.post(U"Ab", Suffix::enter); });
        EXPECT_EQ(platform->sources_made, 0);
        EXPECT_TRUE(platform->posted.empty());
        EXPECT_EQ(platform->prompting_trust_queries, 0) << "readiness never prompts";
    }
}

TEST(KeyPosterReadiness, PassesForAnotherApplicationInFront) {
    auto platform = std::make_shared<RecordingKeyPosterPlatform>();
    KeyPoster poster(platform);
    EXPECT_NO_THROW(poster.ready());
    // One plain query is enough for ready(); this counter leaves out the prompting ones.
    EXPECT_EQ(platform->trust_queries, 1);
}

// The receiver asks ready() and then, for a fresh event, post(): the platform is
// asked once for both. A post() with no ready() passed just before it asks itself,
// and so does one after a refused ready().
TEST(KeyPosterReadiness, AsksThePlatformOncePerText) {
    auto platform = std::make_shared<RecordingKeyPosterPlatform>();
    KeyPoster poster(platform);
    const auto asked = [&] { return std::pair{platform->trust_queries, platform->front_queries}; };
    poster.ready();
    poster.post(U"a", Suffix::none);
    EXPECT_EQ(asked(), std::pair(1, 1)) << "ready() then post()";
    poster.post(U"b", Suffix::none);
    EXPECT_EQ(asked(), std::pair(2, 2)) << "post() alone";
    platform->frontmost = platform->own_pid;
    EXPECT_THROW(poster.ready(), RuntimeRefusal);
    platform->frontmost = 4242;
    poster.post(U"c", Suffix::none);
    EXPECT_EQ(asked(), std::pair(4, 4)) << "post() after a refused ready()";
    platform->frontmost = platform->own_pid;
    EXPECT_THROW(poster.post(U"d", Suffix::none), RuntimeRefusal) << "post() asks afresh";
    EXPECT_EQ(platform->posted.size(), 6u);
}

TEST(KeyPosterTrusted, PromptChoosesThePromptingQuery) {
    for (bool prompt : {false, true}) {
        for (bool answer : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "prompt " << prompt << ", answer " << answer);
            auto platform = std::make_shared<RecordingKeyPosterPlatform>();
            platform->is_trusted = answer;
            KeyPoster poster(platform);
            EXPECT_EQ(poster.trusted(prompt), answer);
            // The two kinds of query have separate counters, so the four combinations show that
            // exactly one is asked and that its answer comes back unchanged.
            EXPECT_EQ(platform->prompting_trust_queries, prompt ? 1 : 0);
            EXPECT_EQ(platform->trust_queries, prompt ? 0 : 1);
        }
    }
    auto platform = std::make_shared<RecordingKeyPosterPlatform>();
    KeyPoster poster(platform);
    poster.trusted();
    EXPECT_EQ(platform->prompting_trust_queries, 0) << "the default does not prompt";
}

}  // namespace
}  // namespace vantorel::receiver
