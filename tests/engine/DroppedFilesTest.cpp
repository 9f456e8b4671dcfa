// Which files a list's removals delete from a game folder, and which they leave.
#include "engine/DroppedFiles.h"
#include "support/FaultServer.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Files below the working directory, sorted.
std::vector<std::string> files() {
    // Paths come back relative to the working directory and without the leading "./", so they
    // compare directly with the names written in the test. Folders are skipped, so an emptied
    // "old" folder would not show here.
    std::vector<std::string> out;
    for (const auto& item : fs::recursive_directory_iterator("."))
        if (!item.is_directory())
            out.push_back(item.path().lexically_relative(".").string());
    // Directory iteration has no fixed order. Sorting by byte value puts capitals first, so
    // "Quellmarch" comes before "bad stamp.txt" in the expected list.
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST(DroppedFiles, OnlyRemovalsNewerThanTheFolderAndNamedByNoEntryAreDeleted) {
    testutil::TempDir dir;
    testutil::WorkingDir inside(dir.path());
    ASSERT_TRUE(dir.isValid() && inside.isValid());
    for (const char* path : {"old/gone.txt", "older.txt", "Back.txt", "Quellmarch", "kept.dat",
                             "bad stamp.txt", "twice.txt"})
        testsupport::WriteFile(path, path);
    // The leading quote closes the path attribute that the text before it leaves open.
    const std::string md5 = "' hash='d41d8cd98f00b204e9800998ecf8427e'/>";
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(("<files><version timestamp='300'>"
                                 // dropped after the folder's release: deleted
                                 "<removed path='old\\gone.txt' timestamp='200'/>"
                                 "<removed path='twice.txt' timestamp='300'/>"
                                 // the folder's release had dropped it already: a file there
                                 // now is the player's
                                 "<removed path='older.txt' timestamp='100'/>"
                                 // the list's own files, in another letter case too
                                 "<removed path='back.txt' timestamp='300'/>"
                                 "<removed path='Quellmarch' timestamp='300'/>"
                                 "<removed path='kept.dat' timestamp='300'/>"
                                 "<removed path='missing\\file.txt' timestamp='300'/>"
                                 "<removed path='bad stamp.txt' timestamp='x'/>"
                                 "<removed path='twice.txt' timestamp='300'/>"
                                 "</version><self path='Quellmarch" +
                                 md5 + "<file path='Back.txt" + md5 + "</files>")
                                    .c_str()));
    const ManifestParts parts = SplitManifest(doc);
    std::vector<File> entries;
    ASSERT_EQ(ReadEntries(parts.firstEntry, true, entries), "");
    // The folder's stamp is 0x100 and the list's timestamps are hexadecimal too: '200' and '300'
    // are newer and count, while '100' is equal and does not.
    const DroppedFiles dropped(parts, entries, 0x100);

    // The kept file is given as a full path yet matches the relative name in the list. The missing
    // file and the second removal of twice.txt add no message, and the bad stamp is reported ahead
    // of kept.dat although it stands later in the list.
    EXPECT_EQ(dropped.Remove({dir.filePath("kept.dat")}),
              (std::vector<std::string>{
                  "Old file \"bad stamp.txt\" not deleted: its timestamp is not a stamp.",
                  "Old file \"kept.dat\" not deleted: the launcher's own files are never "
                  "deleted."}));
    EXPECT_EQ(files(), (std::vector<std::string>{"Back.txt", "Quellmarch", "bad stamp.txt",
                                                 "kept.dat", "older.txt"}));

    // A folder already at the list's release deletes nothing.
    testsupport::WriteFile("old/gone.txt", "again");
    // At 0x300 even the removals stamped '300' are no longer newer, so kept.dat goes unmentioned
    // although no kept files are passed. The unreadable stamp is reported whatever the folder's
    // stamp is.
    EXPECT_EQ(DroppedFiles(parts, entries, 0x300).Remove({}),
              std::vector<std::string>{
                  "Old file \"bad stamp.txt\" not deleted: its timestamp is not a stamp."});
    EXPECT_TRUE(fs::exists("old/gone.txt"));
}
