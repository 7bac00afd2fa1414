/*
 * Hands out one flag for the whole process, made at the first call.
 */
#include "receiver/keys/own_window_focus.hpp"

namespace vantorel::receiver {

OwnWindowFocus& own_window_focus() {
    static OwnWindowFocus focus;
    return focus;
}

}  // namespace vantorel::receiver
