#pragma once
// Recording fakes of the key posters' platform seams. They answer with canned values
// and record every call, so tests compare the exact events a text turns into.
// Not thread-safe: one test thread drives each fake.
#include "common/errors.hpp"
#include "receiver/keys/key_poster.hpp"
#include "receiver/keys/unicode_key_poster.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantorel::test {

// One event as it reached the HID tap.
struct PostedKeyEvent {
    receiver::Key key;
    bool key_down;
    std::optional<std::u16string> unicode;  // none: no string was attached
    int source;                             // which event source made it (1, 2, ...)
    bool flags_cleared;                     // clear_flags() came before the post
    bool operator==(const PostedKeyEvent&) const = default;
};

// One event call, in the order the poster made them.
struct KeyEventCall {
    enum Kind { create, post };
    Kind kind;
    receiver::Key key;
    bool key_down;
    bool operator==(const KeyEventCall&) const = default;
};

class RecordingKeyPosterPlatform : public receiver::KeyPosterPlatform {
public:
    // Canned answers.
    bool is_trusted = true;
    std::optional<long> frontmost = 4242;
    long own_pid = 1000;
    bool can_make_source = true;
    std::optional<std::size_t> unmade_event;  // the 0-based event creation that gives no event
    bool source_refuses_text = false;  // prepare() fails as a source that cannot type it
    std::string_view nothing_in_front = localization::messages::NO_APPLICATION_IN_FRONT;

    // What was asked of the platform.
    int trust_queries = 0;
    int prompting_trust_queries = 0;
    int front_queries = 0;
    int sources_made = 0;
    std::vector<PostedKeyEvent> posted;
    std::vector<KeyEventCall> calls;  // creations and posts
    std::vector<std::pair<std::u32string, std::optional<receiver::Key>>> prepared;  // text and suffix key of each prepare()

    bool process_trusted() override {
        ++trust_queries;
        return is_trusted;
    }
    bool process_trusted_with_prompt() override {
        ++prompting_trust_queries;
        return is_trusted;
    }
    std::optional<long> frontmost_process_id() override {
        ++front_queries;
        return frontmost;
    }
    long own_process_id() override { return own_pid; }
    std::string_view nothing_in_front_message() override { return nothing_in_front; }
    std::unique_ptr<receiver::KeyEventSource> create_event_source() override {
        if (!can_make_source) {
            return nullptr;
        }
        return std::make_unique<Source>(*this, ++sources_made);
    }

private:
    class Event : public receiver::KeyEvent {
    public:
        Event(RecordingKeyPosterPlatform& owner, PostedKeyEvent event) : owner_(owner), event_(std::move(event)) {}
        void set_unicode_string(const char16_t* units, std::size_t length) override {
            event_.unicode = std::u16string(units, length);
        }
        void clear_flags() override { event_.flags_cleared = true; }
        void post() override {
            owner_.posted.push_back(event_);
            owner_.calls.push_back({KeyEventCall::post, event_.key, event_.key_down});
        }

    private:
        RecordingKeyPosterPlatform& owner_;
        PostedKeyEvent event_;
    };

    class Source : public receiver::KeyEventSource {
    public:
        Source(RecordingKeyPosterPlatform& owner, int id) : owner_(owner), id_(id) {}
        void prepare(std::u32string_view text, std::optional<receiver::Key> suffix) override {
            owner_.prepared.emplace_back(text, suffix);
            if (owner_.source_refuses_text) throw RuntimeRefusal("the text cannot be typed whole");
        }
        std::unique_ptr<receiver::KeyEvent> create_keyboard_event(receiver::Key key, bool key_down) override {
            if (owner_.unmade_event && *owner_.unmade_event == made_++) return nullptr;
            owner_.calls.push_back({KeyEventCall::create, key, key_down});
            return std::make_unique<Event>(owner_, PostedKeyEvent{key, key_down, std::nullopt, id_, false});
        }

    private:
        RecordingKeyPosterPlatform& owner_;
        int id_;
        std::size_t made_ = 0;
    };
};

class RecordingUnicodeKeyPlatform : public receiver::UnicodeKeyPlatform {
public:
    // Canned answers.
    std::uintptr_t foreground = 0x1234;
    std::uint32_t window_owner = 4242;
    std::uint32_t own_pid = 1000;
    // The 0-based SendInput call that answers 0 instead of 1; none: all are taken.
    std::optional<std::size_t> refuse_call;
    std::uint32_t refusal_answer = 0;  // what that call answers

    // What was asked of the platform.
    int platform_calls = 0;
    std::vector<std::uintptr_t> owner_queries;
    std::vector<receiver::KeyboardInput> sent;  // every record handed to SendInput, refused ones too
    // Each pause, with the number of records sent before it.
    std::vector<std::pair<std::size_t, std::chrono::milliseconds>> pauses;

    std::uintptr_t foreground_window() override {
        ++platform_calls;
        return foreground;
    }
    std::uint32_t window_process_id(std::uintptr_t window) override {
        ++platform_calls;
        owner_queries.push_back(window);
        return window_owner;
    }
    std::uint32_t own_process_id() override {
        ++platform_calls;
        return own_pid;
    }
    std::uint32_t send_input(const receiver::KeyboardInput& input) override {
        ++platform_calls;
        sent.push_back(input);
        return refuse_call && *refuse_call == sent.size() - 1 ? refusal_answer : 1;
    }
    void pause(std::chrono::milliseconds duration) override { pauses.emplace_back(sent.size(), duration); }
};

}  // namespace vantorel::test
