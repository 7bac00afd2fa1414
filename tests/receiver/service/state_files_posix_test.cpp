// The state directory as careless hands leave it: links at the files' names, a key
// that others may read or that is another user's, and two first starts at once. Each
// is refused with its own text naming the file, and nothing outside the directory is
// read, made or changed; two programs started at once share one whole identity.
#include "common/errors.hpp"
#include "localization/localization.hpp"
#include "localization/messages.hpp"
#include "receiver/identity/identity.hpp"
#include "receiver/service/receiver.hpp"
#include "support/child_process.hpp"
#include "support/recording_injector.hpp"
#include "support/temp_dir.hpp"
#include "support/test_identity.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace messages = vantorel::localization::messages;
using vantorel::localization::t;
using vantorel::test::TempDir;

// Each test gives the receiver a state directory in a scratch directory of its own, spoils or
// contends for it, and compares the outcome with text built from the same paths. The refusal test
// runs a table of cases through one loop: a normal start, the case's change, a snapshot, a second
// start that should throw, and the snapshot again. The lock test holds the creation lock itself
// while it asks for an identity. The race test runs the real executable in pairs and checks what
// each copy prints against the identity left on disk.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Every entry below `directory`, links as links, with the content of each file.
std::map<std::string, std::string> snapshot(const fs::path& directory) {
    // Sorted by name, so two snapshots compare equal whatever order the iterator visits the
    // entries in.
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
        // fs::relative resolves links: a live link from receiver.key to the sibling directory is
        // listed as ../outside/receiver.key, while a dangling one keeps its own name.
        const std::string name = fs::relative(entry.path(), directory).string();
        // Tested first because is_regular_file follows links: a live link would be listed with its
        // target's content and a dangling one as a directory.
        if (entry.is_symlink()) {
            entries[name] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (name.ends_with("-shm") && entry.is_regular_file()) {
            // A fixed text stands in for the content, so the file's presence is still compared but
            // its bytes are not.
            entries[name] = "<the ledger's shared index, rewritten by every open>";
        } else {
            entries[name] = entry.is_regular_file() ? read(entry.path()) : "<dir>";
        }
    }
    return entries;
}

// Gives "name (uid)", or just "(uid)" when the user database has no entry: 65534 becomes "(65534)"
// on a system without a name for it.
std::string owner_text(uid_t uid) {
    const passwd* entry = ::getpwuid(uid);
    return (entry != nullptr ? std::string(entry->pw_name) + " (" : "(") + std::to_string(uid) + ")";
}

// Both paths lie in one scratch directory, so a file can be renamed from one to the other without
// crossing file systems.
struct Places {
    fs::path home;     // the state directory, holding the test identity (and a ledger)
    fs::path outside;  // a directory beside it that the receiver must leave alone
};

// The rename has to come first, since a link cannot be made at a name that is still taken. Content
// and permissions move along unchanged, so the link is all that differs from a normal directory.
void move_out_and_link(const Places& places, const char* name) {
    fs::rename(places.home / name, places.outside / name);
    fs::create_symlink(places.outside / name, places.home / name);
}

// The paths differ for each case, as each gets a new scratch directory, so both the change and the
// expected text are functions of them.
struct CarelessCase {
    const char* what;
    // Runs once the earlier receiver is gone and before the snapshots, so its own changes do not
    // count as the receiver's.
    std::function<void(const Places&)> make;
    // The refusal's text, from the places.
    std::function<std::string(const Places&)> text;
};

// The path expected is the link's own, inside the state directory, not the one it points to.
std::string link_text(const Places& places, const char* name) {
    return t(messages::STATE_FILE_IS_LINK, {{"path", (places.home / name).string()}});
}

// Permissions are given as four octal digits, such as "0640", and must match the refusal's text
// exactly.
std::string key_text(const Places& places, uid_t owner, const char* permissions) {
    return t(messages::KEY_NOT_PRIVATE,
             {{"path", (places.home / "receiver.key").string()}, {"owner", owner_text(owner)}, {"permissions", permissions}});
}

TEST(CarelessStateDirectory, EachCaseIsRefusedWithItsTextAndNothingOutsideIsTouched) {
    // Files the test creates belong to the effective user, so this is the owner expected in the
    // key cases without a chown.
    const uid_t me = ::geteuid();
    std::vector<CarelessCase> cases = {
        {"receiver.key a link to a key elsewhere that others may read",
         [](const Places& p) {
             move_out_and_link(p, "receiver.key");
             // The key is now both a link and too open; the text expected below shows that the
             // link is what gets reported.
             fs::permissions(p.outside / "receiver.key", fs::perms(0644));
         },
         [](const Places& p) { return link_text(p, "receiver.key"); }},
        {"receiver.crt a link", [](const Places& p) { move_out_and_link(p, "receiver.crt"); },
         [](const Places& p) { return link_text(p, "receiver.crt"); }},
        {"pair-token a link", [](const Places& p) { move_out_and_link(p, "pair-token"); },
         [](const Places& p) { return link_text(p, "pair-token"); }},
        {"receiver.key a dangling link (so both files seem missing)",
         [](const Places& p) {
             fs::remove(p.home / "receiver.key");
             fs::remove(p.home / "receiver.crt");
             // A check that follows the link finds nothing there, and a start that then created
             // the key through it would leave made-key outside, where the second snapshot shows
             // it.
             fs::create_symlink(p.outside / "made-key", p.home / "receiver.key");
         },
         [](const Places& p) { return link_text(p, "receiver.key"); }},
        {"events.sqlite a link to a ledger elsewhere",
         [](const Places& p) { move_out_and_link(p, "events.sqlite"); },
         [](const Places& p) { return link_text(p, "events.sqlite"); }},
        {"events.sqlite a dangling link",
         [](const Places& p) {
             fs::remove(p.home / "events.sqlite");
             fs::create_symlink(p.outside / "made-ledger", p.home / "events.sqlite");
         },
         [](const Places& p) { return link_text(p, "events.sqlite"); }},
        {"events.sqlite-wal a dangling link",
         [](const Places& p) {
             fs::remove(p.home / "events.sqlite-wal");  // the log that the earlier start kept
             fs::create_symlink(p.outside / "made-wal", p.home / "events.sqlite-wal");
         },
         [](const Places& p) { return link_text(p, "events.sqlite-wal"); }},
        {"receiver.key readable by everyone", [](const Places& p) { fs::permissions(p.home / "receiver.key", fs::perms(0644)); },
         [me](const Places& p) { return key_text(p, me, "0644"); }},
        {"receiver.key readable by its group",
         [](const Places& p) { fs::permissions(p.home / "receiver.key", fs::perms(0640)); },
         [me](const Places& p) { return key_text(p, me, "0640"); }},
    };
    // Only root may give a file away (the test command runs as root).
    if (me == 0) {
        // A failed ASSERT inside the lambda leaves only the lambda, so the loop would still go on
        // to the start and its checks. The mode stays 0600, which leaves the owner as the only
        // reason to refuse.
        cases.push_back({"receiver.key another user's, though private to them",
                         [](const Places& p) { ASSERT_EQ(::chown((p.home / "receiver.key").c_str(), 65534, 65534), 0); },
                         [](const Places& p) { return key_text(p, 65534, "0600"); }});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir scratch;
        const Places places{scratch.path() / "state", scratch.path() / "outside"};
        vantorel::test::copy_test_identity(places.home);
        fs::create_directory(places.outside);
        // A ledger made by an earlier start, closed again.
        {
            // Construction alone is enough to leave events.sqlite behind, which the ledger cases
            // need: renaming a missing file throws.
            vantorel::receiver::Receiver first(places.home, std::make_shared<vantorel::test::RecordingInjector>(), 0);
        }
        c.make(places);
        const auto home_before = snapshot(places.home);
        const auto outside_before = snapshot(places.outside);
        try {
            vantorel::receiver::Receiver receiver(places.home, std::make_shared<vantorel::test::RecordingInjector>(), 0);
            // Records the failure without throwing, so the snapshots below are compared even when
            // the start went through.
            ADD_FAILURE() << "the receiver started";
        } catch (const vantorel::RuntimeRefusal& refusal) {
            EXPECT_EQ(vantorel::localization::describe(refusal), c.text(places));
        }
        EXPECT_EQ(snapshot(places.outside), outside_before) << "written outside the state directory";
        EXPECT_EQ(snapshot(places.home), home_before);
    }
}

// The other start holds the creation lock for longer than this one waits.
TEST(CarelessStateDirectory, AStartThatCannotGetTheCreationLockSaysAnotherCopyIsStarting) {
    TempDir scratch;
    const fs::path home = scratch.path() / "state";
    vantorel::receiver::prepare_state_directory(home);
    // Nobody else wants the lock yet, so no waiting is needed. It is held to the end of the test,
    // and so through the whole call below.
    const vantorel::receiver::files::CreationLock other(home, 0ms);
    ASSERT_TRUE(other.taken());
    try {
        // The rival is in the same process and thread, so the lock has to exclude a second holder
        // there too; 50ms keeps the wait short.
        vantorel::receiver::ensure_identity(home, 50ms);
        ADD_FAILURE() << "no refusal";
    } catch (const vantorel::RuntimeRefusal& refusal) {
        EXPECT_EQ(vantorel::localization::describe(refusal), t(messages::ANOTHER_COPY_STARTING, {{"path", home.string()}}));
    }
    // Still checked with the lock held, so taking the lock must not leave an entry in the
    // directory either.
    EXPECT_TRUE(fs::is_empty(home)) << "nothing is made without the lock";
}

// Two copies of the program started at once on a new state directory, a number of
// times: one makes the identity, the other waits for it and uses it. Both come up
// and publish the same fingerprint and token, and the directory holds them whole.
TEST(FirstStartRace, TwoProgramsStartedAtOnceShareOneWholeIdentity) {
    constexpr int RACES = 60;
    constexpr int AT_ONCE = 6;
    for (int first = 0; first < RACES; first += AT_ONCE) {
        // Declared before the programs and so destroyed after them: no directory goes away while
        // its program object still exists.
        std::vector<std::unique_ptr<TempDir>> scratch;
        std::vector<std::unique_ptr<vantorel::test::ChildProcess>> programs;
        for (int race = 0; race < AT_ONCE; ++race) {
            scratch.push_back(std::make_unique<TempDir>());
            const fs::path home = scratch.back()->path() / "state";
            for (int copy = 0; copy < 2; ++copy) {
                // Port 0 lets the system choose a free port, so the twelve programs of a batch do
                // not compete for one.
                programs.push_back(std::make_unique<vantorel::test::ChildProcess>(
                    VANTOREL_EXECUTABLE, std::vector<std::string>{"--no-ui", "--port", "0", "--host", "192.0.2.10",
                                                                  "--state-dir", home.string()}));
            }
        }
        for (int race = 0; race < AT_ONCE; ++race) {
            SCOPED_TRACE("race " + std::to_string(first + race));
            std::vector<std::string> uris;
            for (int copy = 0; copy < 2; ++copy) {
                // Programs were added in pairs, so race 3, copy 1 is at index 7.
                auto& program = *programs[static_cast<std::size_t>(2 * race + copy)];
                const std::optional<std::string> uri = program.read_stdout_line(60s);
                // Sent even when no line arrived, so that a copy which failed to report is also
                // told to stop before the wait.
                program.send_signal(SIGINT);
                const std::optional<int> status = program.wait(20s);
                EXPECT_TRUE(uri.has_value()) << "copy " << copy << " did not start: " << program.stderr_text();
                // An empty status, from a program that did not end in time, is unequal to 0 and
                // fails here as well.
                EXPECT_EQ(status, 0) << program.stderr_text();
                uris.push_back(uri.value_or(""));
            }
            const fs::path home = scratch[static_cast<std::size_t>(race)]->path() / "state";
            try {
                // Both copies have ended, so this reads what they left. Had it to make a new
                // identity instead, the fingerprint would not match the printed ones.
                const auto identity = vantorel::receiver::ensure_identity(home);
                for (const auto& uri : uris) {
                    EXPECT_THAT(uri, testing::HasSubstr("fp=" + identity.fingerprint));
                    EXPECT_THAT(uri, testing::HasSubstr("token=" + identity.token));
                }
            } catch (const std::exception& e) {
                // Caught here so that the remaining races are still checked and their programs
                // stopped.
                ADD_FAILURE() << "no whole identity left: " << e.what();
            }
            for (const auto& [name, content] : snapshot(home)) {
                EXPECT_THAT(name, testing::Not(testing::HasSubstr(".partial"))) << "left behind";
            }
        }
    }
}

}  // namespace
