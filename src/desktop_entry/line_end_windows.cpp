/*
 * Gives write_report the two-character line end of Windows text files.
 */
#include "desktop_entry/report.hpp"

namespace vantorel::desktop_entry {

std::string_view platform_line_end() { return "\r\n"; }

}  // namespace vantorel::desktop_entry
