/*
 * Counts this process's threads by walking a thread snapshot and keeping the entries it owns.
 */
#include "support/thread_count.hpp"

#include "common/handle_windows.hpp"

#include <tlhelp32.h>

namespace vantorel::test {

std::optional<int> thread_count() {
    // TH32CS_SNAPTHREAD covers the whole system whatever process id is passed, hence the owner
    // check.
    const Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot.valid()) return std::nullopt;
    const DWORD self = ::GetCurrentProcessId();
    int count = 0;
    THREADENTRY32 entry{};
    // Thread32First fails unless dwSize is set first.
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot.get(), &entry); more; more = ::Thread32Next(snapshot.get(), &entry)) {
        if (entry.th32OwnerProcessID == self) ++count;
    }
    return count;
}

}  // namespace vantorel::test
