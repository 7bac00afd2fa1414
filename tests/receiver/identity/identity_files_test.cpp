#include "receiver/identity/identity_files.hpp"

#include "common/errors.hpp"
#include "common/read_file.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

using namespace std::string_literals;
using ::testing::HasSubstr;
namespace files = vantorel::receiver::files;
namespace fs = std::filesystem;

namespace {

class FilesTest : public ::testing::Test {
protected:
    vantorel::test::TempDir scratch;
    const fs::path root = scratch.path();
};

TEST_F(FilesTest, DirectoryIsCreatedWithItsParentsAndMayExistAlready) {
    // A name outside ASCII: the wide-character calls must get it right.
    const fs::path state = root / fs::path(u8"Zo\u00eb") / "Vantorel Receiver";
    files::prepare_private_directory(state);
    EXPECT_TRUE(fs::is_directory(state));
    EXPECT_NO_THROW(files::prepare_private_directory(state));

    std::ofstream(root / "plain-file") << "x";
    EXPECT_THROW(files::prepare_private_directory(root / "plain-file" / "below"), vantorel::IoFailure);
}

TEST_F(FilesTest, FilesReadBackByteForByte) {
    // Line ends, NUL and Ctrl-Z would change in a text-mode file; the length passes one read buffer.
    std::string content = "-----BEGIN\r\n\n\0\x1a\xff end"s;
    content += std::string(10000, 'k');
    const struct {
        const char* name;
        std::string content;
    } cases[] = {{"receiver.key", content}, {"pair-token", "abc"}, {"empty", ""}};
    for (const auto& c : cases) {
        const fs::path path = root / fs::path(u8"\u00e9tat") / c.name;
        fs::create_directories(path.parent_path());
        EXPECT_FALSE(files::exists(path)) << c.name;
        files::create_private_file(path, c.content);
        EXPECT_TRUE(files::exists(path)) << c.name;
        EXPECT_EQ(vantorel::read_file(path), c.content) << c.name;
        EXPECT_EQ(fs::file_size(path), c.content.size()) << c.name;
    }
}

TEST_F(FilesTest, CreatingNeverReplacesAnExistingFile) {
    const fs::path path = root / "pair-token";
    files::create_private_file(path, "the first token, kept");
    try {
        files::create_private_file(path, "a second one");
        FAIL() << "an existing file was overwritten";
    } catch (const vantorel::IoFailure& failure) {
        EXPECT_THAT(failure.what(), HasSubstr("pair-token"));
    }
    EXPECT_EQ(vantorel::read_file(path), "the first token, kept");
}

// Each creation writes a partial file of its own: one that another start (or a
// crash) left is neither written through nor taken for ours, and ours never stays.
TEST_F(FilesTest, ACreationWritesAPartialFileOfItsOwnAndLeavesNone) {
    const fs::path path = root / "receiver.key";
    const fs::path other = root / "receiver.key.partial";
    std::ofstream(other) << "another start's partial file";
    files::create_private_file(path, "complete");
    EXPECT_EQ(vantorel::read_file(path), "complete");
    EXPECT_EQ(vantorel::read_file(other), "another start's partial file");

    // Refused because the file exists: the new content is not left beside it either.
    EXPECT_THROW(files::create_private_file(path, "another"), vantorel::IoFailure);
    EXPECT_EQ(vantorel::read_file(path), "complete");
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 2);
}

// What stands at a name, never through a link; a file this process made is its own
// and private. (Where links need a privilege, as on Windows, the link case is left out.)
TEST_F(FilesTest, LookSeesWhatStandsAtANameWithoutFollowingALink) {
    files::create_private_file(root / "made", "x");
    fs::create_directory(root / "directory");
    struct Case {
        fs::path name;
        files::Entry::Kind kind;
    };
    std::vector<Case> cases = {
        {root / "missing", files::Entry::Kind::absent},
        {root / "made", files::Entry::Kind::file},
        {root / "directory", files::Entry::Kind::other},
    };
    std::error_code no_links;
    fs::create_symlink(root / "made", root / "link", no_links);
    if (!no_links) cases.push_back({root / "link", files::Entry::Kind::link});
    fs::create_symlink(root / "nothing", root / "dangling", no_links);
    if (!no_links) cases.push_back({root / "dangling", files::Entry::Kind::link});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.string());
        EXPECT_EQ(files::look(c.name).kind, c.kind);
    }
    const files::Entry made = files::look(root / "made");
    EXPECT_TRUE(made.ours);
    EXPECT_TRUE(made.private_to_owner);
    EXPECT_FALSE(made.owner.empty());
    EXPECT_TRUE(files::writable(root));
}

TEST_F(FilesTest, MissingPlacesFailWithTheirPath) {
    const fs::path nowhere = root / "missing" / "receiver.crt";
    EXPECT_FALSE(files::exists(nowhere));
    const auto fails_naming_it = [&](auto operation) {
        try {
            operation();
            ADD_FAILURE() << "no failure";
        } catch (const vantorel::IoFailure& failure) {
            EXPECT_THAT(failure.what(), HasSubstr("receiver.crt"));
        }
    };
    fails_naming_it([&] { vantorel::read_file(nowhere); });
    fails_naming_it([&] { files::create_private_file(nowhere, "pem"); });
    EXPECT_FALSE(fs::exists(nowhere.parent_path()));
}

}  // namespace
