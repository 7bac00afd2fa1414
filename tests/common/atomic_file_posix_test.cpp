// What only POSIX can show: the modes of new files, and links at the target.
#include "common/atomic_file.hpp"

#include "common/errors.hpp"
#include "common/read_file.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

using vantorel::FileAccess;
using vantorel::IfExists;
using vantorel::write_file_atomically;
namespace fs = std::filesystem;

namespace {

mode_t mode_of(const fs::path& path) {
    struct stat found {};
    EXPECT_EQ(::lstat(path.c_str(), &found), 0) << path;
    return found.st_mode & 07777;
}

// A private file is 0600 whatever the umask, even one that takes the owner's bits
// away; any other file gets what the umask leaves of 0666, as a plain open would.
TEST(AtomicFileModes, PrivateFilesAreOwnerOnlyAndOthersFollowTheUmask) {
    const struct {
        mode_t umask;
        FileAccess access;
        mode_t mode;
    } cases[] = {
        {022, FileAccess::owner_only, 0600}, {0, FileAccess::owner_only, 0600}, {0377, FileAccess::owner_only, 0600},
        {022, FileAccess::usual, 0644},      {002, FileAccess::usual, 0664},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "umask " << std::oct << c.umask << ", owner only " << (c.access == FileAccess::owner_only));
        vantorel::test::TempDir scratch;
        const mode_t before = ::umask(c.umask);
        write_file_atomically(scratch.path() / "new", "x", c.access, IfExists::replace);
        write_file_atomically(scratch.path() / "created", "x", c.access, IfExists::keep);
        ::umask(before);
        EXPECT_EQ(mode_of(scratch.path() / "new"), c.mode);
        EXPECT_EQ(mode_of(scratch.path() / "created"), c.mode);
    }
}

// A link at the target is never written through: replaced as a name, or, when
// nothing may be replaced, refused; the file it points to is left alone.
TEST(AtomicFileLinks, ALinkAtTheTargetIsReplacedOrRefusedNeverFollowed) {
    for (const bool replace : {true, false}) {
        SCOPED_TRACE(replace ? "replace" : "keep");
        vantorel::test::TempDir scratch;
        const fs::path outside = scratch.path() / "outside";
        std::ofstream(outside) << "theirs";
        fs::create_symlink(outside, scratch.path() / "link");
        fs::create_symlink(scratch.path() / "nowhere", scratch.path() / "dangling");
        for (const char* name : {"link", "dangling"}) {
            const fs::path target = scratch.path() / name;
            if (replace) {
                write_file_atomically(target, "ours", FileAccess::usual, IfExists::replace);
                EXPECT_FALSE(fs::is_symlink(target)) << name;
                EXPECT_EQ(vantorel::read_file(target), "ours") << name;
            } else {
                EXPECT_THROW(write_file_atomically(target, "ours", FileAccess::usual, IfExists::keep), vantorel::IoFailure)
                    << name;
                EXPECT_TRUE(fs::is_symlink(target)) << name;
            }
        }
        EXPECT_EQ(vantorel::read_file(outside), "theirs");
        EXPECT_FALSE(fs::exists(scratch.path() / "nowhere"));
    }
}

}  // namespace
