#pragma once
// The signals that end a run the way Ctrl-C does: the interrupt itself, a polite
// termination (kill, a service manager, the session ending) and a hang-up (the
// terminal closed). Each ends the run quietly, after the final close.
#include <signal.h>

namespace vantorel::receiver {

inline constexpr int INTERRUPT_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

inline sigset_t interrupt_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : INTERRUPT_SIGNALS) sigaddset(&set, signal);
    return set;
}

}  // namespace vantorel::receiver
