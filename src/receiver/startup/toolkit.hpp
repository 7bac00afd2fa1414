#pragma once
// The window toolkit of window mode. Headless runs never create it. Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>


namespace vantorel::receiver {

// Makes the display libraries safe for several threads (Xlib on X11: the key poster
// and the toolkit share it). Call before anything else touches the display.
void prepare_display_threads();

// Why the toolkit could not open its windows here, or nothing when it can: a phrase
// such as "no X display could be reached (DISPLAY is not set)" that each caller puts
// into a sentence of its own. Ask before creating the application object, which
// would abort the process instead. Where the toolkit would try platforms that cannot
// open here (a plugin that is not installed, a server that is not there), it is told
// to try only the others, so that it neither warns about them nor fails on them.
std::optional<std::string> toolkit_unavailable();

// Runs `create`, which makes the toolkit's application object, so that the process
// never aborts in it: a Failure with sentence(reason) when toolkit_unavailable() gives
// one, before `create` runs; and should the toolkit still fail fatally inside
// `create`, sentence(its reason) on standard error and the end of the process with
// status 1. Call it before anything that would need closing has been made.
void create_toolkit(const std::function<std::string(const std::string& reason)>& sentence,
                    const std::function<void()>& create);

// The application object, created on first use and destroyed with this.
class Toolkit {
public:
    Toolkit();
    ~Toolkit();
    Toolkit(const Toolkit&) = delete;
    Toolkit& operator=(const Toolkit&) = delete;

    // Creates the application unless one exists (as in tests). A plain Failure with
    // the reason when the toolkit cannot open.
    void open();

private:
    struct Application;  // the toolkit's application object, in the toolkit's own file
    std::unique_ptr<Application> app_;
};

}  // namespace vantorel::receiver
