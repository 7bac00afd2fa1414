// The program's entry: builds the catalog chain, then dispatches to the diagnostics
// or to the receiver.
#include "desktop_entry/diagnostics.hpp"
#include "localization/localization.hpp"
#include "receiver/startup/startup.hpp"

#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr int FAILURE_STATUS = 1;

int fail(const std::exception& failure) {
    std::cerr << vantorel::localization::describe(failure) << std::endl;
    return FAILURE_STATUS;
}

}  // namespace

int main(int argc, char** argv) {
    vantorel::receiver::use_parent_console();
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        vantorel::localization::initialize();
    } catch (const std::exception& failure) {
        // Started from a menu, the window program has no standard error to show.
        return vantorel::receiver::report_failure_before_start(args, failure.what(), std::cerr);
    }

    try {
        if (args.size() == 2 && args[0] == "--diagnostics") {
            vantorel::desktop_entry::diagnostics(args[1]);
            return 0;
        }
        return vantorel::receiver::main(args, std::cout, std::cerr);
    } catch (const std::exception& failure) {
        return fail(failure);
    }
}
