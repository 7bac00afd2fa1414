#pragma once
// An Injector that types nothing: it records each post (and, in its log, when each
// began and ended) and can be told to refuse readiness, fail posting or take its time.
// Thread-safe, as the receiver's handlers call it from their own threads.
#include "common/errors.hpp"
#include "common/text.hpp"
#include "receiver/service/injector.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vantorel::test {

class RecordingInjector : public receiver::Injector {
public:
    struct Post {
        std::string text;  // generalized UTF-8
        receiver::Suffix suffix;
        bool operator==(const Post&) const = default;
    };

    bool trusted(bool) override { return is_trusted; }

    void ready() override {
        std::lock_guard guard(lock_);
        if (!not_ready_text_.empty()) throw vantorel::RuntimeRefusal(not_ready_text_);
    }

    void post(const std::u32string& text, receiver::Suffix suffix) override {
        std::string bytes = vantorel::text::encode_wtf8(text);
        std::chrono::milliseconds pause;
        {
            std::lock_guard guard(lock_);
            log_.push_back("start " + bytes);
            pause = pause_;
        }
        std::this_thread::sleep_for(pause);
        std::lock_guard guard(lock_);
        log_.push_back("end " + bytes);
        posts_.push_back({bytes, suffix});
        if (!failure_text_.empty()) throw vantorel::IoFailure(failure_text_);
    }

    void set_not_ready(std::string text) {
        std::lock_guard guard(lock_);
        not_ready_text_ = std::move(text);
    }
    void set_failing(std::string text) {
        std::lock_guard guard(lock_);
        failure_text_ = std::move(text);
    }
    void set_pause(std::chrono::milliseconds pause) {
        std::lock_guard guard(lock_);
        pause_ = pause;
    }
    std::vector<Post> posts() const {
        std::lock_guard guard(lock_);
        return posts_;
    }
    std::vector<std::string> log() const {
        std::lock_guard guard(lock_);
        return log_;
    }

    std::atomic<bool> is_trusted{true};

private:
    mutable std::mutex lock_;
    std::string not_ready_text_;
    std::string failure_text_;
    std::chrono::milliseconds pause_{0};
    std::vector<Post> posts_;
    std::vector<std::string> log_;
};

}  // namespace vantorel::test
