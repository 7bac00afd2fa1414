#pragma once
// One copy with the window per state directory: a later copy asks the running one to
// bring its window to the front and ends. The lock lasts as long as the process holds
// it (the system lets go of it when the process ends, however it ends). Main thread only.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

namespace vantorel::receiver {

class WindowInstance {
public:
    enum class Claim {
        claimed,     // this copy holds the lock
        raised,      // another copy holds it and took the request to come to the front
        unanswered,  // another copy holds it but could not be reached
    };

    // Claims the lock of `state_dir`, which exists by now; when another copy holds it,
    // asks that copy to come to the front. Where no lock can be made at all (a folder
    // that takes no new file), the claim counts as made: start-up has already read and
    // written that folder, and the port keeps a second copy from listening. The holder
    // may take the lock a moment before it listens: it has `answer_within` to do so.
    explicit WindowInstance(const std::filesystem::path& state_dir,
                            std::chrono::milliseconds answer_within = std::chrono::seconds(3));
    ~WindowInstance();
    WindowInstance(const WindowInstance&) = delete;
    WindowInstance& operator=(const WindowInstance&) = delete;

    Claim claim() const;

    // From now on each later copy's request calls `raise` on this thread, from the
    // toolkit's event loop (the application object must exist). Claimed copies only.
    void on_raise(std::function<void()> raise);

private:
    struct State;  // the platform's lock and request channel, in the platform's file
    std::unique_ptr<State> state_;
};

// Brings the main window to the front: shown, not minimised, raised and active.
void raise_main_window();

}  // namespace vantorel::receiver
