// A state directory on a full disk and on a read-only one, as a small tmpfs and a
// read-only bind mount in a mount namespace of the test's own, which vanish with it.
#include "common/errors.hpp"
#include "localization/localization.hpp"
#include "localization/messages.hpp"
#include "receiver/service/receiver.hpp"
#include "support/child_process.hpp"
#include "support/recording_injector.hpp"
#include "support/temp_dir.hpp"
#include "support/test_identity.hpp"
#include "support/test_phone.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace messages = vantorel::localization::messages;
using vantorel::localization::t;
using vantorel::test::TempDir;

constexpr const char* IN_NAMESPACE = "VANTOREL_TEST_IN_MOUNT_NAMESPACE";

// Runs the current case again, alone, in a new mount namespace (and a user namespace
// in which the user is root, so that no one needs to be root for it); true in that run.
bool in_own_mount_namespace() {
    if (std::getenv(IN_NAMESPACE) != nullptr) return true;
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    const auto run = vantorel::test::run_to_end(
        UNSHARE, {"--map-root-user", "--mount", "--propagation", "private", fs::read_symlink("/proc/self/exe").string(), filter},
        {std::string(IN_NAMESPACE) + "=1"}, 120s);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_THAT(run.out, testing::HasSubstr("[  PASSED  ] 1 test")) << run.out;
    return false;
}

void mount_tmpfs(const fs::path& where, const std::string& options) {
    fs::create_directories(where);
    ASSERT_EQ(::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()), 0)
        << std::strerror(errno);
}

std::string status_line(const std::string& id, const std::string& status) {
    return "{\"v\":1,\"type\":\"status\",\"id\":\"" + id + "\",\"status\":\"" + status + "\"}\n";
}

std::string event_id(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "d15cf011-0000-4000-8000-%012d", n);
    return text;
}

nlohmann::json event(const std::string& id) {
    return {{"v", 1}, {"type", "scan"}, {"id", id}, {"text", "scan " + id}};
}

std::vector<std::string> drain(vantorel::receiver::NoticeQueue& queue) {
    std::vector<std::string> texts;
    while (auto text = queue.try_pop()) texts.push_back(*text);
    return texts;
}

// Fills the file system that holds `file` to its last byte.
void fill(const fs::path& file) {
    std::ofstream out(file, std::ios::binary);
    const std::string block(4096, 'x');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
    }
    // What the last block could not take, byte by byte.
    out.clear();
    while (out.put('x') && out.flush()) {
    }
}

// With the disk full, an event gets no answer and its connection ends, as after any
// failure of the ledger; the window's status line says why and where. Once there is
// room again, receiving goes on.
TEST(FullDisk, TheStatusLineSaysTheLedgersDiskIsFullAndReceivingGoesOnOnceThereIsRoom) {
    if (!in_own_mount_namespace()) return;
    TempDir scratch;
    const fs::path disk = scratch.path() / "disk";
    mount_tmpfs(disk, "size=320k,mode=0755");
    const fs::path home = disk / "state";
    vantorel::test::copy_test_identity(home);
    const auto injector = std::make_shared<vantorel::test::RecordingInjector>();
    vantorel::receiver::Receiver receiver(home, injector, 0, {400ms, 2000ms, 0ms, 0ms});
    receiver.start();
    ASSERT_TRUE(receiver.set_armed(true));
    fill(disk / "filler");

    int typed = 0;
    int refused_at = -1;
    for (int n = 0; n < 300 && refused_at < 0; ++n) {
        vantorel::test::TestPhone phone(receiver.port(), receiver.fingerprint());
        drain(receiver.ui_events());
        EXPECT_THAT(phone.hello(receiver.token()), testing::HasSubstr("\"ok\""));
        phone.send_json(event(event_id(n)));
        const std::string reply = phone.reply();
        if (reply.empty()) {
            refused_at = n;
            break;
        }
        // The log may still have had room: then the event goes all the way.
        EXPECT_EQ(reply, status_line(event_id(n), "received"));
        EXPECT_EQ(phone.reply(), status_line(event_id(n), "input_sent"));
        ++typed;
    }
    ASSERT_GE(refused_at, 0) << "the full disk never refused an event";
    EXPECT_EQ(injector->posts().size(), static_cast<std::size_t>(typed)) << "the refused event was typed";
    // The notice follows the connection's end; the window shows the newest.
    std::vector<std::string> notices;
    for (int tries = 0; tries < 100 && notices.empty(); ++tries) {
        notices = drain(receiver.ui_events());
        if (notices.empty()) std::this_thread::sleep_for(20ms);
    }
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back(), t(messages::LEDGER_DISK_FULL, {{"path", (home / "events.sqlite").string()}}));

    fs::remove(disk / "filler");
    vantorel::test::TestPhone phone(receiver.port(), receiver.fingerprint());
    EXPECT_THAT(phone.hello(receiver.token()), testing::HasSubstr("\"ok\""));
    const std::string id = event_id(1000);
    phone.send_json(event(id));
    EXPECT_EQ(phone.reply(), status_line(id, "received"));
    EXPECT_EQ(phone.reply(), status_line(id, "input_sent"));
    EXPECT_EQ(injector->posts().size(), static_cast<std::size_t>(typed + 1));
}

// A state directory on a read-only disk, first start or not, is refused in words
// that name it, before any file is looked for.
TEST(ReadOnlyStateDirectory, IsRefusedWithItsPathAndWhatToDo) {
    if (!in_own_mount_namespace()) return;
    TempDir scratch;
    for (const bool used_before : {false, true}) {
        SCOPED_TRACE(used_before ? "used before" : "new");
        const fs::path home = scratch.path() / (used_before ? "used" : "new");
        fs::create_directory(home);
        fs::permissions(home, fs::perms::owner_all, fs::perm_options::replace);
        if (used_before) vantorel::test::copy_test_identity(home);
        // A read-only view of the directory, in its place.
        ASSERT_EQ(::mount(home.c_str(), home.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
        ASSERT_EQ(::mount(nullptr, home.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0)
            << std::strerror(errno);
        try {
            vantorel::receiver::Receiver receiver(home, std::make_shared<vantorel::test::RecordingInjector>(), 0);
            ADD_FAILURE() << "the receiver started";
        } catch (const vantorel::RuntimeRefusal& refusal) {
            EXPECT_EQ(vantorel::localization::describe(refusal), t(messages::STATE_DIRECTORY_READ_ONLY, {{"path", home.string()}}));
        }
        ::umount(home.c_str());
    }
}

}  // namespace
