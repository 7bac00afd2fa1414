#include "receiver/identity/identity_files.hpp"

#include "common/atomic_file.hpp"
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

// What stands at a name, never through a link; a file this process made is its own
// and private. (Where links need a privilege, as on Windows, the link case is left out.)
TEST_F(FilesTest, LookSeesWhatStandsAtANameWithoutFollowingALink) {
    vantorel::write_file_atomically(root / "made", "x", vantorel::FileAccess::owner_only);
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
    EXPECT_FALSE(fs::exists(nowhere.parent_path()));
}

}  // namespace
