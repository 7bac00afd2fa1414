// A build without the window toolkit (the headless Windows build). Window mode cannot
// open: the start-up's failure path reports that on standard error, after the final
// close, as for any toolkit that cannot open its window; --no-ui runs as everywhere.
#include "common/errors.hpp"
#include "localization/localization.hpp"
#include "localization/messages.hpp"
#include "receiver/startup/error_box.hpp"
#include "receiver/startup/event_loop_interrupt.hpp"
#include "receiver/startup/startup.hpp"
#include "receiver/startup/toolkit.hpp"
#include "receiver/startup/window_instance.hpp"
#include "receiver/window/run_gui.hpp"

#include <string>

namespace vantorel::receiver {
namespace {

std::string no_window() { return localization::t(localization::messages::NO_WINDOW_IN_BUILD); }

}  // namespace

struct Toolkit::Application {};

Toolkit::Toolkit() = default;
Toolkit::~Toolkit() = default;

void Toolkit::open() { throw Failure(no_window()); }

// Reached only after open(), which always fails here.
void show_startup_error(Toolkit&, const std::string&, const std::string&) { throw Failure(no_window()); }

// Window mode never gets as far as the lock here.
struct WindowInstance::State {};
WindowInstance::WindowInstance(const std::filesystem::path&, std::chrono::milliseconds) : state_(std::make_unique<State>()) {}
WindowInstance::~WindowInstance() = default;
WindowInstance::Claim WindowInstance::claim() const { return Claim::claimed; }
void WindowInstance::on_raise(std::function<void()>) {}
void raise_main_window() {}

struct EventLoopInterrupt::State {
    explicit State(InterruptWatch& watched) : watch(watched) {}
    InterruptWatch& watch;
};

EventLoopInterrupt::EventLoopInterrupt(InterruptWatch& watch, std::function<void()>)
    : state_(std::make_unique<State>(watch)) {}
EventLoopInterrupt::~EventLoopInterrupt() = default;
bool EventLoopInterrupt::interrupted() const { return false; }

}  // namespace vantorel::receiver

namespace vantorel::receiver::window {

void run_gui(Receiver&, const std::string&) { throw Failure(no_window()); }

}  // namespace vantorel::receiver::window
