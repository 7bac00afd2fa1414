// The window's toolkit speaks the program's language: with the window open, the
// toolkit's own catalog of that language is what the process has mapped (read from
// /proc, as any observer would see it), and none for English, the toolkit's own.
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_identity.hpp"
#include "support/test_phone.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// The toolkit catalogs ("qtbase_de.qm") that process `pid` has mapped.
std::set<std::string> toolkit_catalogs_of(pid_t pid) {
    std::set<std::string> names;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    const std::regex catalog(R"(/(qtbase_[A-Za-z_]+\.qm)$)");
    for (std::string line; std::getline(maps, line);) {
        std::smatch match;
        if (std::regex_search(line, match, catalog)) names.insert(match[1]);
    }
    return names;
}

TEST(ToolkitTexts, TheWindowLoadsTheToolkitCatalogOfItsLanguage) {
    const struct {
        const char* language;
        std::set<std::string> catalogs;
    } cases[] = {
        {"de", {"qtbase_de.qm"}},
        {"pt-BR", {"qtbase_pt_BR.qm"}},
        {"ru", {"qtbase_ru.qm"}},
        {"tr", {"qtbase_tr.qm"}},
        {"en", {}},
    };
    vantorel::test::TempDir scratch;
    const fs::path state = scratch.path() / "state";
    vantorel::test::copy_test_identity(state);
    const fs::path runtime = scratch.path() / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        const int port = free_port();
        vantorel::test::ChildProcess child(
            VANTOREL_EXECUTABLE, {"--port", std::to_string(port), "--host", "127.0.0.1", "--state-dir", state.string()},
            {"LANGUAGE=" + std::string(c.language), "QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + runtime.string()});
        // The toolkit opens before the listener does.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!vantorel::test::tcp_port_open(port) && std::chrono::steady_clock::now() < deadline) {
            ASSERT_FALSE(child.wait(100ms).has_value()) << child.stderr_text();
        }
        ASSERT_TRUE(vantorel::test::tcp_port_open(port)) << child.stderr_text();
        EXPECT_EQ(toolkit_catalogs_of(child.pid()), c.catalogs);
        child.send_signal(SIGINT);
        EXPECT_EQ(child.wait(10s), 0);
    }
}

}  // namespace
