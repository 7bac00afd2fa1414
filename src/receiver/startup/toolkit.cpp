#include "receiver/startup/toolkit.hpp"

#include "common/errors.hpp"

#include <QApplication>

namespace vantorel::receiver {
namespace {

// The toolkit keeps references to these for the life of the application.
int toolkit_argc = 1;
char toolkit_program[] = "vantorel-receiver";
char* toolkit_argv[] = {toolkit_program, nullptr};

}  // namespace

struct Toolkit::Application {
    QApplication application{toolkit_argc, toolkit_argv};
};

Toolkit::Toolkit() = default;
Toolkit::~Toolkit() = default;

void Toolkit::open() {
    if (app_ || QApplication::instance() != nullptr) return;
    if (const auto reason = toolkit_unavailable()) {
        throw Failure("The window cannot open: " + *reason + "; start the receiver with --no-ui to run it without a window.");
    }
    app_ = std::make_unique<Application>();
}

}  // namespace vantorel::receiver
