/*
 * Asks uname for the machine type and joins system name, release and version into one line, such
 * as "Linux 6.1.0 #1 SMP".
 */
#include "desktop_entry/platform_info.hpp"

#include "common/errors.hpp"

#include <cerrno>
#include <cstring>
#include <sys/utsname.h>

namespace vantorel::desktop_entry {

PlatformInfo platform_information() {
    utsname names{};
    if (::uname(&names) != 0) throw IoFailure(std::string("The system does not name itself: ") + std::strerror(errno));
    return {names.machine, std::string(names.sysname) + " " + names.release + " " + names.version};
}

}  // namespace vantorel::desktop_entry
