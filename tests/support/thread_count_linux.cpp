#include "support/thread_count.hpp"

#include <filesystem>
#include <fstream>
#include <string>

namespace vantorel::test {

// The tasks under /proc/self/task, leaving out any that is only a zombie: a joined
// thread can stay listed for a moment while the kernel finishes its exit.
std::optional<int> thread_count() {
    int count = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream stat(task.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;  // gone meanwhile
        const auto close = line.rfind(')');
        if (close == std::string::npos || close + 2 >= line.size()) continue;
        const char state = line[close + 2];
        if (state != 'Z' && state != 'X') ++count;
    }
    if (error) return std::nullopt;
    return count;
}

}  // namespace vantorel::test
