#include "common/atomic_file.hpp"

#include "common/errors.hpp"
#include "common/read_file.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace std::string_literals;
using testing::HasSubstr;
using vantorel::FileAccess;
using vantorel::IfExists;
using vantorel::IoFailure;
using vantorel::read_file;
using vantorel::write_file_atomically;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> listing(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class AtomicFileTest : public testing::Test {
protected:
    vantorel::test::TempDir scratch;
    // A name outside ASCII: the wide-character calls must get it right.
    const fs::path root = scratch.path() / fs::path(u8"\u00e9tat");
    void SetUp() override { fs::create_directory(root); }
};

// Line ends, NUL and Ctrl-Z would change in a text-mode file; the long one passes
// one write buffer, and what replaces it is shorter, so no tail of it may stay.
TEST_F(AtomicFileTest, ReplacesWholeAndLeavesNothingBeside) {
    const std::string binary = "-----BEGIN\r\n\n\0\x1a\xff end"s + std::string(3 << 20, 'k');
    const fs::path target = root / "file";
    for (const std::string& content : {binary, "short"s, ""s, binary}) {
        write_file_atomically(target, content);
        EXPECT_EQ(read_file(target), content);
        EXPECT_EQ(listing(root), std::vector<std::string>{"file"});
    }
}

// Of two writers creating one file, the first one's stays, and the second's bytes
// are not left beside it; a partial file that another writer (or a crash) left is
// neither written through nor removed.
TEST_F(AtomicFileTest, WithoutReplaceAnExistingFileIsKept) {
    const fs::path target = root / "pair-token";
    std::ofstream(root / "pair-token.partial") << "another writer's";
    write_file_atomically(target, "the first, kept", FileAccess::owner_only, IfExists::keep);
    try {
        write_file_atomically(target, "a second one", FileAccess::owner_only, IfExists::keep);
        ADD_FAILURE() << "an existing file was replaced";
    } catch (const IoFailure& failure) {
        EXPECT_THAT(failure.what(), HasSubstr(target.filename().string()));
    }
    EXPECT_EQ(read_file(target), "the first, kept");
    EXPECT_EQ(read_file(root / "pair-token.partial"), "another writer's");
    EXPECT_EQ(listing(root), (std::vector<std::string>{"pair-token", "pair-token.partial"}));
}

// A step that fails names the target (and what it is, when told) and leaves the
// directory as it was.
TEST_F(AtomicFileTest, AFailedWriteLeavesNoPartialFile) {
    fs::create_directory(root / "standing");
    std::ofstream(root / "standing" / "inside") << "kept";
    const struct {
        const char* name;
        fs::path target;
        FileAccess access;
        IfExists existing;
        const char* what;
    } cases[] = {
        {"missing directory", root / "missing" / "report.json", FileAccess::usual, IfExists::replace, "the report"},
        {"a directory at the target", root / "standing", FileAccess::usual, IfExists::replace, "the report"},
        {"a directory at the target, not replaced", root / "standing", FileAccess::owner_only, IfExists::keep, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            write_file_atomically(c.target, "content", c.access, c.existing, c.what);
            ADD_FAILURE() << "no failure";
        } catch (const IoFailure& failure) {
            EXPECT_THAT(failure.what(), HasSubstr(c.target.filename().string()));
            EXPECT_THAT(failure.what(), HasSubstr("Cannot write " + std::string(*c.what ? "the report " : "") + "'"));
        }
        EXPECT_EQ(listing(root), std::vector<std::string>{"standing"});
        EXPECT_EQ(listing(root / "standing"), std::vector<std::string>{"inside"});
        EXPECT_EQ(read_file(root / "standing" / "inside"), "kept");
    }
}

}  // namespace
