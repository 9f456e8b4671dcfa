// The publisher's staged changes: nothing visible changes before commit, and a commit that fails
// half-way puts back every file it had already replaced.
#include "Staging.h"
#include "ServerTestUtil.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace servertest;
using publish::Staging;
namespace fs = std::filesystem;

namespace {

// Joins `rel` to the test's folder, so that each path a test hands over is a full one.
fs::path at(const testutil::TempDir& dir, const char* rel) {
    return fs::path(dir.path()) / rel;
}

std::string q(const fs::path& p) {
    return p.string();
}

// Uses the overload that reports through `ec` and does not throw, so a lookup that fails counts as
// absent.
bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

} // namespace

TEST(Staging, CommitPutsEverythingInPlaceInOrderAndLeavesNothingBehind) {
    testutil::TempDir root;
    // Two files exist beforehand, so one commit has to replace a file, delete one and add one in a
    // new folder.
    ASSERT_TRUE(writeBytes(q(at(root, "a.bz2")), "old a"));
    ASSERT_TRUE(writeBytes(q(at(root, "files.xml.sig")), "old sig"));
    {
        // The inner scope destroys the Staging object before the final checks, which therefore
        // also cover what its destructor does.
        Staging staging(root.path());
        std::string error;
        // Has to come before the write of new/dir/c.bz2, whose folder does not exist yet.
        ASSERT_TRUE(staging.makeFolders("new/dir/c", error)) << error;
        ASSERT_TRUE(staging.write(at(root, "a.bz2"), "new a", error)) << error;
        ASSERT_TRUE(staging.write(at(root, "new/dir/c.bz2"), "new c", error)) << error;
        staging.remove(at(root, "files.xml.sig"));
        EXPECT_EQ(readBytes(q(at(root, "a.bz2"))), "old a") << "changed before the commit";
        EXPECT_FALSE(present(at(root, "new/dir/c.bz2")));
        ASSERT_TRUE(staging.commit(error)) << error;
    }
    EXPECT_EQ(readBytes(q(at(root, "a.bz2"))), "new a");
    EXPECT_EQ(readBytes(q(at(root, "new/dir/c.bz2"))), "new c");
    EXPECT_FALSE(present(at(root, "files.xml.sig")));
    // Comparing the full listing catches a leftover under whatever name.
    EXPECT_EQ(filesBelow(root.path()), (std::vector<std::string>{"a.bz2", "new/dir/c.bz2"}));
}

TEST(Staging, AFailedCommitPutsBackWhatItHadReplaced) {
    testutil::TempDir root;
    ASSERT_TRUE(writeBytes(q(at(root, "a.bz2")), "old a"));
    ASSERT_TRUE(writeBytes(q(at(root, "b.bz2")), "old b"));
    ASSERT_TRUE(writeBytes(q(at(root, "files.xml")), "old list"));
    std::string error;
    {
        Staging staging(root.path());
        ASSERT_TRUE(staging.makeFolders("sub/c", error)) << error;
        ASSERT_TRUE(staging.write(at(root, "a.bz2"), "new a", error)) << error;
        ASSERT_TRUE(staging.write(at(root, "sub/c.bz2"), "new c", error)) << error;
        // Its staged file is missing, so putting it in place fails after two swaps.
        staging.add(at(root, "b.bz2"));
        // Staged behind the failing entry, while a.bz2 and sub/c.bz2 are ahead of it: the rollback
        // has one replaced and one new file to undo, and this one must keep its old content.
        ASSERT_TRUE(staging.write(at(root, "files.xml"), "new list", error)) << error;
        EXPECT_FALSE(staging.commit(error));
        EXPECT_NE(error.find("b.bz2"), std::string::npos) << error;
    }
    EXPECT_EQ(readBytes(q(at(root, "a.bz2"))), "old a");
    // The failing file itself must also still hold its old content.
    EXPECT_EQ(readBytes(q(at(root, "b.bz2"))), "old b");
    EXPECT_EQ(readBytes(q(at(root, "files.xml"))), "old list");
    EXPECT_EQ(filesBelow(root.path()), (std::vector<std::string>{"a.bz2", "b.bz2", "files.xml"}))
        << "a staged file, a backup or a new folder was left behind";
}

TEST(Staging, OnlyItsOwnLeftoversAreRecognised) {
    // A leftover needs both parts: the ending .qmnew or .qmold, and before it a name such as
    // x.bz2, files.xml, files.xml.sig or download.php.
    for (const char* name : {"a.bz2.qmnew", "dir x.bz2.qmold", "files.xml.qmnew",
                             "files.xml.sig.qmold", "download.php.qmnew"})
        EXPECT_TRUE(Staging::isLeftover(name)) << name;
    // The first two have the ending but a foreign name, the third has nothing before .bz2, and the
    // last two lack the ending.
    for (const char* name : {"notes.qmnew", "x.qmold", ".bz2.qmnew", "a.bz2", "files.xml"})
        EXPECT_FALSE(Staging::isLeftover(name)) << name;
}
