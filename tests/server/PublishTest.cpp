// qm-publish, run as operators run it: the web root it writes, what it refuses, republishing.
#include "ServerTestUtil.h"
#include "platform/ResourceBlock.h"
#include "settings/SettingsResource.h"
#include "store/ChunkCodec.h"
#include "store/ChunkIndex.h"
#include "store/ChunkStore.h"
#include "support/ChildProcess.h"
#include "support/PublishTool.h"
#include "support/TestUtil.h"
#include "transfer/ManifestReader.h"
#include "transfer/Signing.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

using namespace servertest;
using testsupport::configuredLauncher;
using testsupport::runPublish;
namespace fs = std::filesystem;

namespace {

using Args = std::vector<std::string>;

std::string fixtureGame() {
    return testutil::sourceDir() + "/tests/fixtures/game";
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

bool link(const std::string& target, const std::string& name) {
    std::error_code ec;
    fs::create_symlink(target, name, ec);
    return !ec;
}

bool makePath(const std::string& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    return fs::is_directory(dir, ec);
}

bool removeFile(const std::string& path) {
    std::error_code ec;
    return fs::remove(path, ec);
}

int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The lines of `text` that are not empty.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Creates a file whose name is given as raw bytes (possibly not UTF-8).
bool createRaw(const std::string& dir, const std::string& rawName, const std::string& data) {
    const std::string path = dir + "/" + rawName;
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    ::close(fd);
    return ok;
}

// Every file below `root` with its bytes and modification time, by raw path.
std::map<std::string, std::pair<std::string, std::int64_t>> snapshot(const std::string& root) {
    std::map<std::string, std::pair<std::string, std::int64_t>> out;
    std::error_code ec;
    const fs::path base = root;
    for (fs::recursive_directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        std::string data;
        if (S_ISREG(st.st_mode))
            data = readBytes(it->path().string());
        out[it->path().lexically_relative(base).string()] = {
            data, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
    }
    return out;
}

std::uint64_t stampValue(const std::string& s) {
    return std::stoull(s, nullptr, 16);
}

std::string manifestPath(std::string rel) {
    std::replace(rel.begin(), rel.end(), '/', '\\');
    return rel;
}

// Every attribute of every entry of a files.xml, by path ("self" entries too).
std::map<std::string, std::map<std::string, std::string>> attributesByPath(const std::string& xml) {
    std::map<std::string, std::map<std::string, std::string>> out;
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size()))
        return out;
    for (pugi::xml_node n = doc.document_element().first_child().next_sibling(); n;
         n = n.next_sibling()) {
        auto& attrs = out[n.attribute("path").value()];
        for (pugi::xml_attribute a : n.attributes())
            attrs[a.name()] = a.value();
    }
    return out;
}

// The stamp element's attribute `name`, or "" when missing.
std::string stampAttribute(const std::string& xml, const char* name) {
    pugi::xml_document doc;
    doc.load_buffer(xml.data(), xml.size());
    return doc.document_element().first_child().attribute(name).value();
}

bool setMode(const std::string& path, mode_t mode) {
    return ::chmod(path.c_str(), mode) == 0;
}

std::string randomBytes(size_t size, unsigned seed) {
    std::string out(size, '\0');
    std::mt19937 rng(seed);
    for (char& b : out)
        b = static_cast<char>(rng() & 0xff);
    return out;
}

// The file an index of the store names, rebuilt from its chunks, each checked against its name;
// nullopt when anything is missing or does not match.
std::optional<std::string> rebuildFromStore(const std::string& root, const std::string& indexName,
                                            std::set<std::string>* used = nullptr) {
    const std::optional<store::Sha256> name = store::parseHex(indexName);
    if (!name)
        return std::nullopt;
    const std::string bytes = readBytes(root + "/" + store::indexPath(*name));
    const std::optional<store::ChunkIndex> index = store::parseIndex(bytes);
    if (!index || store::sha256Of(bytes) != *name)
        return std::nullopt;
    std::string file;
    for (const store::ChunkRef& chunk : index->chunks) {
        const std::string rel = store::chunkPath(chunk.hash);
        const std::optional<std::string> plain =
            store::decompressChunk(readBytes(root + "/" + rel), chunk.length);
        if (!plain || store::sha256Of(*plain) != chunk.hash)
            return std::nullopt;
        file += *plain;
        if (used)
            used->insert(rel);
    }
    return file;
}

// The files below `root`/store, by path relative to `root`.
std::set<std::string> storeFiles(const std::string& root) {
    std::set<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root + "/store", ec), end; !ec && it != end;
         it.increment(ec))
        if (it->is_regular_file())
            out.insert(it->path().lexically_relative(root).string());
    return out;
}

struct RefusedName {
    const char* label;
    std::string raw;   // file name as bytes; "dir/name" puts it below a folder
    const char* shown; // how the refusal names it
};

} // namespace

TEST(Publish, RefusesNamesTheManifestCannotCarryAndWritesNothing) {
    const RefusedName cases[] = {
        {"backslash", "back\\slash.txt", "back\\\\slash.txt"},
        {"star", "star*.txt", "star*.txt"},
        {"tab", "tab\tname", "tab\\x09name"},
        {"newline", "line\nbreak", "line\\x0Abreak"},
        {"delete", "del\x7f", "del\\x7F"},
        {"C1 control", "next\xc2\x85line", "next\\xC2\\x85line"},
        {"Latin-1 byte", "caf\xe9.txt", "caf\\xE9.txt"},
        {"overlong slash", "over\xc0\xaflong", "over\\xC0\\xAFlong"},
        {"surrogate", "sur\xed\xa0\x80", "sur\\xED\\xA0\\x80"},
        {"control in a folder name", "dir\x01/inner.txt", "dir\\x01"},
    };
    for (const RefusedName& c : cases) {
        SCOPED_TRACE(c.label);
        testutil::TempDir tmp;
        const std::string game = tmp.filePath("game");
        const std::string root = tmp.filePath("root");
        ASSERT_TRUE(copyTree(fixtureGame(), game));
        ASSERT_EQ(runPublish({game, root}).exitCode, 0);
        const auto before = snapshot(root);

        const auto slash = c.raw.find('/');
        if (slash != std::string::npos) {
            const std::string dir = game + "/" + c.raw.substr(0, slash);
            ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
        }
        ASSERT_TRUE(createRaw(game, c.raw, "data"));

        const auto again = runPublish({game, root});
        EXPECT_EQ(again.exitCode, 1);
        EXPECT_TRUE(contains(again.errors, c.shown)) << again.errors;
        EXPECT_EQ(snapshot(root), before) << "a refused publish changed the web root";

        const std::string fresh = tmp.filePath("fresh");
        EXPECT_EQ(runPublish({game, fresh}).exitCode, 1);
        EXPECT_FALSE(exists(fresh)) << "a refused publish created the web root";
        std::error_code ec;
        fs::remove_all(game, ec);
    }
}

TEST(Publish, ManifestListsEveryFileWithDigestSizeAndMarks) {
    testutil::TempDir tmp;
    const std::string game = tmp.filePath("game");
    const std::string root = tmp.filePath("root");
    ASSERT_TRUE(copyTree(fixtureGame(), game));
    const std::string program = randomBytes(40000, 7);
    const std::string launcher = configuredLauncher(program);
    const std::string launcherFile = tmp.filePath("built/qm-launcher-configured");
    ASSERT_TRUE(writeBytes(launcherFile, launcher));
    // Any execute bit counts, also one for the group alone.
    const std::map<std::string, mode_t> modes = {{launcherFile, 0750},
                                                 {game + "/bin/game.sh", 0755},
                                                 {game + "/config/settings.cfg", 0610},
                                                 {game + "/readme.txt", 0644}};
    for (const auto& [path, mode] : modes)
        ASSERT_TRUE(setMode(path, mode));

    // A restrictive umask must not make the web root unreadable to the web server's user.
    const mode_t oldMask = ::umask(077);
    const int64_t before = nowSeconds();
    const auto r = runPublish({"--critical", "bin/*", "--once", "*.cfg", "--self", launcherFile,
                               "--self-name", "Quellmarch", game, root});
    const int64_t after = nowSeconds();
    ::umask(oldMask);
    ASSERT_EQ(r.exitCode, 0) << r.errors;

    const ParsedManifest m = parseManifest(readBytes(root + "/files.xml"));
    ASSERT_TRUE(m.ok);
    ASSERT_TRUE(std::regex_match(m.stamp, std::regex("[0-9a-f]{1,16}"))) << m.stamp;
    EXPECT_GE(stampValue(m.stamp), static_cast<std::uint64_t>(before));
    EXPECT_LE(stampValue(m.stamp), static_cast<std::uint64_t>(after));

    ASSERT_FALSE(m.elements.empty());
    const Element& self = m.elements.front();
    EXPECT_EQ(self.name, "self");
    EXPECT_EQ(self.path, "Quellmarch");
    EXPECT_EQ(self.hash, md5Hex(launcher));
    const std::string selfBz2 = readBytes(root + "/Quellmarch.bz2");
    EXPECT_EQ(self.size, std::to_string(selfBz2.size()));
    std::string decoded;
    int64_t used = 0;
    EXPECT_TRUE(bunzipOne(selfBz2, decoded, used));
    EXPECT_EQ(decoded, launcher);

    // The remaining elements: exactly the game's files, in the manifest's path form.
    std::set<std::string> expectedPaths;
    for (const std::string& rel : filesBelow(game))
        expectedPaths.insert(manifestPath(rel));
    std::set<std::string> seen;
    for (std::size_t i = 1; i < m.elements.size(); ++i) {
        const Element& e = m.elements[i];
        SCOPED_TRACE(e.path);
        EXPECT_TRUE(seen.insert(e.path).second) << "listed twice";
        std::string rel = e.path;
        std::replace(rel.begin(), rel.end(), '\\', '/');
        const std::string original = readBytes(game + '/' + rel);
        const std::string bz2 = readBytes(root + '/' + rel + ".bz2");
        EXPECT_EQ(e.name, rel.rfind("bin/", 0) == 0 ? "critical" : "file");
        EXPECT_EQ(e.once, endsWith(rel, ".cfg"));
        EXPECT_EQ(e.hash, md5Hex(original));
        EXPECT_EQ(e.size, std::to_string(bz2.size()));
        ASSERT_TRUE(bunzipOne(bz2, decoded, used));
        EXPECT_EQ(decoded, original);
        EXPECT_EQ(used, static_cast<int64_t>(bz2.size())) << "more than one stream in the .bz2";
    }
    EXPECT_EQ(seen, expectedPaths);

    // The attributes older launchers ignore, against digests computed here.
    const auto attrs = attributesByPath(readBytes(root + "/files.xml"));
    std::map<std::string, std::pair<std::string, bool>> originals{{"Quellmarch", {launcher, true}}};
    for (const std::string& rel : filesBelow(game)) {
        struct stat st {};
        ASSERT_EQ(::stat((game + '/' + rel).c_str(), &st), 0);
        originals[manifestPath(rel)] = {readBytes(game + '/' + rel), (st.st_mode & 0111) != 0};
    }
    ASSERT_EQ(attrs.size(), originals.size());
    for (const auto& [path, original] : originals) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(attrs.count(path));
        const auto& a = attrs.at(path);
        EXPECT_EQ(a.at("sha256"), sha256Hex(original.first));
        EXPECT_EQ(a.at("length"), std::to_string(original.first.size()));
        EXPECT_EQ(a.count("exec") ? a.at("exec") : "", original.second ? "1" : "");
    }
    EXPECT_EQ(attrs.at("bin\\game.sh").count("exec"), 1u);
    EXPECT_EQ(attrs.at("config\\settings.cfg").count("exec"), 1u);
    EXPECT_EQ(attrs.at("readme.txt").count("exec"), 0u);
    EXPECT_EQ(stampAttribute(readBytes(root + "/files.xml"), "expires"), "")
        << "an unsigned list has no expiry";

    // Nothing else lands in the web root: no temporary files, no lock left behind; the store
    // holds the entries' indexes and their chunks.
    std::vector<std::string> expectedFiles{"files.xml", "download.php", "Quellmarch.bz2"};
    for (const std::string& rel : filesBelow(game))
        expectedFiles.push_back(rel + ".bz2");
    std::set<std::string> stored;
    for (const auto& [path, a] : attrs) {
        ASSERT_TRUE(rebuildFromStore(root, a.at("index"), &stored)) << path;
        stored.insert(store::indexPath(*store::parseHex(a.at("index"))));
    }
    expectedFiles.insert(expectedFiles.end(), stored.begin(), stored.end());
    std::sort(expectedFiles.begin(), expectedFiles.end());
    EXPECT_EQ(filesBelow(root), expectedFiles);
    EXPECT_EQ(readBytes(root + "/download.php"),
              readBytes(testutil::sourceDir() + "/server/download.php"));
    for (const std::string& rel : expectedFiles) {
        struct stat st {};
        ASSERT_EQ(::stat((root + '/' + rel).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u) << rel;
    }
}

TEST(Publish, RepublishIsNewerRecompressesChangesAndRemovesStaleFiles) {
    testutil::TempDir tmp;
    const std::string game = tmp.filePath("game");
    const std::string root = tmp.filePath("root");
    ASSERT_TRUE(copyTree(fixtureGame(), game));
    // A stamp ahead of the clock: the next publish must still go above it.
    const std::uint64_t ahead = static_cast<std::uint64_t>(nowSeconds()) + 100000;
    char aheadText[32];
    std::snprintf(aheadText, sizeof aheadText, "%llx", static_cast<unsigned long long>(ahead));
    ASSERT_EQ(runPublish({"--stamp", aheadText, game, root}).exitCode, 0);
    const ParsedManifest first = parseManifest(readBytes(root + "/files.xml"));
    ASSERT_EQ(stampValue(first.stamp), ahead);
    // An operator's own file in the web root, never listed by a manifest.
    ASSERT_TRUE(writeBytes(root + "/extra/keep.bz2", "mine"));
    const auto before = snapshot(root);

    // Changed content whose modification time is older than its .bz2: still recompressed.
    const std::string readme = game + "/readme.txt";
    ASSERT_TRUE(writeBytes(readme, "new readme contents\n"));
    const struct timespec longAgo[2] = {{1000000, 0}, {1000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, readme.c_str(), longAgo, 0), 0);
    ASSERT_TRUE(writeBytes(game + "/data/added file.txt", "added\n"));
    std::error_code ec;
    fs::remove_all(game + "/data/levels", ec);
    ASSERT_FALSE(ec) << ec.message();

    const auto r = runPublish({game, root});
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    const ParsedManifest second = parseManifest(readBytes(root + "/files.xml"));
    EXPECT_GT(stampValue(second.stamp), stampValue(first.stamp));

    std::map<std::string, Element> byPath;
    for (const Element& e : second.elements)
        byPath[e.path] = e;
    ASSERT_TRUE(byPath.count("readme.txt"));
    EXPECT_EQ(byPath["readme.txt"].hash, md5Hex("new readme contents\n"));
    std::string decoded;
    int64_t used = 0;
    ASSERT_TRUE(bunzipOne(readBytes(root + "/readme.txt.bz2"), decoded, used));
    EXPECT_EQ(decoded, "new readme contents\n");
    ASSERT_TRUE(byPath.count("data\\added file.txt"));
    EXPECT_TRUE(exists(root + "/data/added file.txt.bz2"));

    EXPECT_FALSE(byPath.count("data\\levels\\level 1.dat"));
    EXPECT_FALSE(exists(root + "/data/levels/level 1.dat.bz2"));
    EXPECT_FALSE(exists(root + "/data/levels")) << "the emptied folder stays";
    EXPECT_EQ(readBytes(root + "/extra/keep.bz2"), "mine");

    // An unchanged file keeps its .bz2 as it was.
    const auto after = snapshot(root);
    EXPECT_EQ(after.at("bin/game.sh.bz2"), before.at("bin/game.sh.bz2"));
    EXPECT_EQ(byPath["bin\\game.sh"].size,
              std::to_string(after.at("bin/game.sh.bz2").first.size()));
}

TEST(Publish, StaleRemovalNeverLeavesTheWebRoot) {
    testutil::TempDir tmp;
    const std::string root = tmp.filePath("root");
    const std::string outside = tmp.filePath("outside");
    ASSERT_TRUE(writeBytes(tmp.filePath("victim.bz2"), "victim"));
    ASSERT_TRUE(writeBytes(outside + "/x.bz2", "victim"));
    ASSERT_TRUE(makePath(root));
    ASSERT_TRUE(link(outside, root + "/linked"));
    // A previous manifest that lists paths leading out of the web root.
    const std::string hostile = "<files><v timestamp=\"1\"/>"
                                "<self path=\"..\\victim\" hash=\"\" size=\"6\"/>"
                                "<file path=\"..\\victim\" size=\"6\"/>"
                                "<file path=\"sub\\..\\..\\victim\" size=\"6\"/>"
                                "<file path=\"" +
                                tmp.filePath("victim") +
                                "\" size=\"6\"/>"
                                "<file path=\"linked\\x\" size=\"6\"/></files>";
    ASSERT_TRUE(writeBytes(root + "/files.xml", hostile));

    const auto r = runPublish({"--yes", fixtureGame(), root});
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(readBytes(tmp.filePath("victim.bz2")), "victim");
    EXPECT_EQ(readBytes(outside + "/x.bz2"), "victim");
}

// A .bz2 left in the web root stands only when it decodes to the game file: its size and time
// stamp say nothing about its content.
TEST(Publish, ReusesOnlyABz2ThatDecodesToItsFile) {
    testutil::TempDir tmp;
    const std::string game = tmp.filePath("game");
    const std::string root = tmp.filePath("root");
    const std::string text = randomBytes(4000, 7);
    ASSERT_TRUE(writeBytes(game + "/big.dat", text));
    ASSERT_TRUE(writeBytes(game + "/readme.txt", "readme\n"));
    ASSERT_EQ(runPublish({game, root}).exitCode, 0);
    const std::string bz2 = root + "/big.dat.bz2";
    const std::string genuine = readBytes(bz2);
    struct stat published {};
    ASSERT_EQ(::stat(bz2.c_str(), &published), 0);

    std::string flipped = genuine;
    flipped[flipped.size() / 2] ^= 0x20;
    std::string other = bzip2("other content");
    ASSERT_LT(other.size(), genuine.size());
    other.resize(genuine.size(), 'x');
    const struct {
        const char* label;
        std::string bytes;
    } swaps[] = {{"a byte changed", flipped}, {"another file's stream, padded", other}};
    for (const auto& swap : swaps) {
        SCOPED_TRACE(swap.label);
        ASSERT_EQ(swap.bytes.size(), genuine.size());
        ASSERT_TRUE(writeBytes(bz2, swap.bytes));
        const struct timespec times[2] = {published.st_atim, published.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, bz2.c_str(), times, 0), 0);

        const auto r = runPublish({game, root});
        ASSERT_EQ(r.exitCode, 0) << r.errors;
        EXPECT_TRUE(contains(r.output, "1 compressed, 1 unchanged")) << r.output;
        std::string decoded;
        int64_t used = 0;
        ASSERT_TRUE(bunzipOne(readBytes(bz2), decoded, used));
        EXPECT_EQ(decoded, text);
        EXPECT_EQ(readBytes(bz2), genuine);
    }
}

// The publisher writes only below the web root: a folder there that is a link (to anywhere)
// stops the publish before anything is written.
TEST(Publish, StoreRebuildsEveryFileStoresEachChunkOnceAndPrunes) {
    testutil::TempDir tmp;
    const std::string game = tmp.filePath("game");
    const std::string root = tmp.filePath("root");
    ASSERT_TRUE(copyTree(fixtureGame(), game));
    // Several chunks, half of them compressible, and a second copy that shares all of them.
    std::string big = randomBytes(700000, 11);
    for (std::size_t i = 0; i < big.size(); i += 2)
        big[i] = 'x';
    ASSERT_TRUE(writeBytes(game + "/data/big.bin", big));
    ASSERT_TRUE(writeBytes(game + "/data/copy.bin", big));
    ASSERT_TRUE(writeBytes(game + "/empty.dat", ""));
    ASSERT_EQ(runPublish({game, root}).exitCode, 0);

    // Every entry's index rebuilds its file byte for byte; the store holds nothing else.
    const auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        const auto attrs = attributesByPath(readBytes(root + "/files.xml"));
        std::set<std::string> used;
        for (const auto& [path, a] : attrs) {
            SCOPED_TRACE(path);
            std::string rel = path;
            std::replace(rel.begin(), rel.end(), '\\', '/');
            EXPECT_EQ(a.count("index"), 1u);
            if (!a.count("index"))
                continue;
            const std::optional<std::string> rebuilt = rebuildFromStore(root, a.at("index"), &used);
            EXPECT_EQ(rebuilt, readBytes(game + "/" + rel));
            used.insert(store::indexPath(*store::parseHex(a.at("index"))));
        }
        EXPECT_EQ(attrs.at("data\\big.bin").at("index"), attrs.at("data\\copy.bin").at("index"))
            << "the same content, one index";
        return used;
    };
    const std::set<std::string> first = check("first publish");
    EXPECT_EQ(storeFiles(root), first);
    EXPECT_GT(first.size(), 10u);

    const auto before = snapshot(root + "/store");
    ASSERT_EQ(runPublish({game, root}).exitCode, 0);
    EXPECT_EQ(snapshot(root + "/store"), before) << "an unchanged publish wrote to the store";

    // A small edit adds its chunk and index beside the old release's.
    big.replace(350000, 10, "0123456789");
    ASSERT_TRUE(writeBytes(game + "/data/big.bin", big));
    ASSERT_TRUE(writeBytes(game + "/data/copy.bin", big));
    ASSERT_EQ(runPublish({game, root}).exitCode, 0);
    const std::set<std::string> second = check("after an edit");
    std::size_t added = 0;
    for (const std::string& rel : second)
        added += first.count(rel) ? 0 : 1;
    EXPECT_GE(added, 2u);
    EXPECT_LE(added, 3u) << "more than the chunks around the edit and the index";
    EXPECT_GT(storeFiles(root).size(), second.size());

    const auto pruned = runPublish({"--prune-store", game, root});
    ASSERT_EQ(pruned.exitCode, 0) << pruned.errors;
    EXPECT_EQ(storeFiles(root), second);
    EXPECT_EQ(check("after pruning"), second);
    EXPECT_TRUE(
        contains(pruned.output, std::to_string(first.size() + added - second.size()) + " files"))
        << pruned.output;
}

TEST(Publish, NoStoreWritesNoStoreAndNoIndexes) {
    testutil::TempDir tmp;
    const std::string root = tmp.filePath("root");
    ASSERT_EQ(runPublish({"--no-store", fixtureGame(), root}).exitCode, 0);
    EXPECT_FALSE(exists(root + "/store"));
    const auto attrs = attributesByPath(readBytes(root + "/files.xml"));
    ASSERT_FALSE(attrs.empty());
    for (const auto& [path, a] : attrs)
        EXPECT_EQ(a.count("index"), 0u) << path;
}

TEST(Publish, AFolderLinkInTheWebRootStopsThePublish) {
    const struct {
        const char* label;
        const char* link; // below the web root
    } cases[] = {{"top folder", "data"}, {"inner folder", "data/levels"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        testutil::TempDir tmp;
        const std::string root = tmp.filePath("root");
        const std::string outside = tmp.filePath("outside");
        ASSERT_TRUE(makePath(outside));
        ASSERT_TRUE(makePath(fs::path(root + "/" + c.link).parent_path().string()));
        ASSERT_TRUE(link(outside, root + "/" + c.link));

        const auto r = runPublish({fixtureGame(), root});
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_TRUE(contains(r.errors, c.link)) << r.errors;
        EXPECT_EQ(filesBelow(outside), std::vector<std::string>{});
        EXPECT_FALSE(exists(root + "/files.xml"));
    }
}

TEST(Publish, FollowsOnlyLinksInsideTheGameFolderAndHonoursExclusions) {
    testutil::TempDir tmp;
    const std::string game = tmp.filePath("game");
    const std::string root = tmp.filePath("root");
    ASSERT_TRUE(writeBytes(game + "/readme.txt", "inside\n"));
    ASSERT_TRUE(writeBytes(tmp.filePath("secret/key.txt"), "outside\n"));
    ASSERT_TRUE(link(game + "/readme.txt", game + "/inside-link.txt"));
    ASSERT_TRUE(link(tmp.filePath("secret/key.txt"), game + "/outside-link.txt"));
    ASSERT_TRUE(link(tmp.filePath("secret"), game + "/outside-dir"));
    ASSERT_TRUE(link(game, game + "/loop"));
    ASSERT_EQ(::mkfifo((game + "/pipe").c_str(), 0644), 0);
    // Excluded before the name check: an operator can leave a bad name out.
    ASSERT_TRUE(createRaw(game, "skip\\me.log", "x"));
    ASSERT_TRUE(writeBytes(game + "/logs/today.log", "x"));

    const auto r = runPublish({"--exclude", "*.log", game, root});
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    const ParsedManifest m = parseManifest(readBytes(root + "/files.xml"));
    std::set<std::string> paths;
    for (const Element& e : m.elements)
        paths.insert(e.path);
    EXPECT_EQ(paths, (std::set<std::string>{"inside-link.txt", "readme.txt"}));
    EXPECT_EQ(readBytes(root + "/inside-link.txt.bz2"), readBytes(root + "/readme.txt.bz2"));
    EXPECT_TRUE(contains(r.errors, "outside-link.txt"));
}

TEST(Publish, UsageAndLayoutErrorsWriteNothing) {
    testutil::TempDir tmp;
    const std::string game = tmp.filePath("game");
    const std::string root = tmp.filePath("root");
    ASSERT_TRUE(copyTree(fixtureGame(), game));
    const std::string inGame = tmp.filePath("launcher");
    ASSERT_TRUE(writeBytes(inGame, configuredLauncher("program")));
    struct Case {
        const char* label;
        Args args;
        int exitCode;
        std::string mustNotExist;
    } cases[] = {
        {"no arguments", {}, 2, {}},
        {"one argument", {game}, 2, {}},
        {"stamp with prefix", {"--stamp", "0x12", game, root}, 2, root},
        {"stamp of 17 digits", {"--stamp", "10000000000000000", game, root}, 2, root},
        {"self name without self", {"--self-name", "x", game, root}, 2, root},
        {"web root inside the game", {game, game + "/www"}, 1, game + "/www"},
        {"game inside the web root", {game, tmp.path()}, 1, tmp.filePath("files.xml")},
        {"launcher named like a game file",
         {"--self", inGame, "--self-name", "bin/game.sh", game, root},
         1,
         root},
        {"launcher name with a control character",
         {"--self", inGame, "--self-name", "a\tb", game, root},
         1,
         root},
        {"launcher name a shell would interpret",
         {"--self", inGame, "--self-name", "run$(id).sh", game, root},
         1,
         root},
        {"launcher name with a quote",
         {"--self", inGame, "--self-name", "it's", game, root},
         1,
         root},
        {"missing game folder", {tmp.filePath("nope"), root}, 1, root},
        {"expiry without signing", {"--expires", "3", game, root}, 2, root},
        {"expiry of no days", {"--sign", inGame, "--expires", "0", game, root}, 2, root},
        {"signing key that is no key", {"--sign", inGame, game, root}, 1, root},
        {"missing signing key", {"--sign", tmp.filePath("nokey"), game, root}, 1, root},
        {"key generation with a folder",
         {"--generate-key", tmp.filePath("k"), game},
         2,
         tmp.filePath("k")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto r = runPublish(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.errors;
        EXPECT_FALSE(r.errors.empty());
        if (!c.mustNotExist.empty()) {
            EXPECT_FALSE(exists(c.mustNotExist));
        }
    }
}

namespace {

// qm-publish under a file-size limit: writes past it fail with EFBIG, as on a full disk.
testsupport::PublishResult runPublishLimited(const Args& args, rlim_t fileSizeLimit) {
    testsupport::PublishResult r;
    testsupport::ChildProcess p;
    testsupport::ChildProcess::Options options;
    options.childSetup = [fileSizeLimit] {
        const struct rlimit limit { fileSizeLimit, fileSizeLimit };
        ::setrlimit(RLIMIT_FSIZE, &limit);
    };
    if (!p.start(testsupport::publishToolPath(), args, options) || !p.waitForFinished(120000) ||
        !p.exitedNormally()) {
        p.kill();
        return r;
    }
    r.exitCode = p.exitCode();
    r.output = p.standardOutput();
    r.errors = p.standardError();
    return r;
}

std::set<std::string> listedPaths(const std::string& root) {
    std::set<std::string> paths;
    for (const auto& [path, attrs] : attributesByPath(readBytes(root + "/files.xml")))
        paths.insert(path);
    return paths;
}

} // namespace

TEST(Publish, UnchangedRepublishKeepsTheStampAndTheList) {
    testutil::TempDir tmp;
    const std::string game = tmp.filePath("game");
    const std::string root = tmp.filePath("root");
    ASSERT_TRUE(copyTree(fixtureGame(), game));
    ASSERT_EQ(runPublish({game, root}).exitCode, 0);
    const auto before = snapshot(root);
    const std::string stamp = parseManifest(readBytes(root + "/files.xml")).stamp;

    const auto again = runPublish({game, root});
    ASSERT_EQ(again.exitCode, 0) << again.errors;
    EXPECT_TRUE(contains(again.output, "nothing changed")) << again.output;
    EXPECT_EQ(snapshot(root), before) << "files.xml or a .bz2 was written again";

    // A changed mark is a change: new stamp.
    const auto marked = runPublish({"--once", "readme.txt", game, root});
    ASSERT_EQ(marked.exitCode, 0) << marked.errors;
    const std::string markedStamp = parseManifest(readBytes(root + "/files.xml")).stamp;
    EXPECT_GT(stampValue(markedStamp), stampValue(stamp));
    EXPECT_FALSE(contains(marked.output, "nothing changed"));

    // A forced stamp wins even when nothing changed.
    const auto forced = runPublish({"--once", "readme.txt", "--stamp", "fffffff0", game, root});
    ASSERT_EQ(forced.exitCode, 0) << forced.errors;
    EXPECT_EQ(parseManifest(readBytes(root + "/files.xml")).stamp, "fffffff0");
}

TEST(Publish, DryRunNamesTheChangesAndWritesNothing) {
    testutil::TempDir tmp;
    const std::string game = tmp.filePath("game");
    const std::string root = tmp.filePath("root");
    ASSERT_TRUE(copyTree(fixtureGame(), game));

    const std::string fresh = tmp.filePath("fresh");
    const auto first = runPublish({"--dry-run", game, fresh});
    ASSERT_EQ(first.exitCode, 0) << first.errors;
    EXPECT_TRUE(contains(first.output, "add readme.txt\n"));
    EXPECT_FALSE(exists(fresh)) << "a dry run created the web root";

    ASSERT_EQ(runPublish({game, root}).exitCode, 0);
    ASSERT_TRUE(writeBytes(game + "/readme.txt", "changed\n"));
    ASSERT_TRUE(writeBytes(game + "/new file.txt", "new\n"));
    ASSERT_TRUE(removeFile(game + "/data/levels/level 1.dat"));
    ASSERT_TRUE(setMode(game + "/data/empty.bin", 0755));
    const auto before = snapshot(root);

    const auto r = runPublish({"--dry-run", game, root});
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(snapshot(root), before);
    std::vector<std::string> changes = lines(r.output);
    ASSERT_FALSE(changes.empty());
    const std::string summary = changes.back();
    changes.pop_back();
    std::sort(changes.begin(), changes.end());
    EXPECT_EQ(changes,
              (std::vector<std::string>{"add new file.txt", "change data/empty.bin",
                                        "change readme.txt", "remove data/levels/level 1.dat"}))
        << r.output;
    EXPECT_TRUE(contains(summary, "1 to add, 2 to change, 1 to remove, 3 unchanged")) << summary;
}

// The files the published list tells launchers to delete, as launchers read them: "path@stamp".
std::vector<std::string> removalsOf(const std::string& root) {
    pugi::xml_document doc;
    if (!ParseManifest(doc, readBytes(root + "/files.xml")))
        return {"(no list)"};
    std::vector<std::string> out;
    for (const Removal& r : ReadRemovals(SplitManifest(doc).stamp))
        out.push_back(r.path + "@" + (r.stamp ? std::to_string(*r.stamp) : "?"));
    return out;
}

TEST(Publish, RemoveDeletedKeepsDroppedFilesFromListToList) {
    testutil::TempDir tmp;
    const std::string game = tmp.filePath("game");
    const std::string root = tmp.filePath("root");
    ASSERT_TRUE(writeBytes(game + "/a.txt", "a\n") && makePath(game + "/sub") &&
                writeBytes(game + "/sub/b.txt", "b\n") && writeBytes(game + "/c.txt", "c\n") &&
                writeBytes(game + "/keep.txt", "keep\n"));
    const auto publish = [&](const std::string& stamp, bool removeDeleted) {
        Args args = {"--stamp", stamp, "--yes", game, root};
        if (removeDeleted)
            args.insert(args.begin(), "--remove-deleted");
        const auto r = runPublish(args);
        EXPECT_EQ(r.exitCode, 0) << r.errors;
        return r;
    };
    publish("100", true);
    EXPECT_EQ(removalsOf(root), std::vector<std::string>{});

    // Without the option nothing is listed: c.txt is not known to later lists either.
    ASSERT_TRUE(removeFile(game + "/c.txt"));
    publish("200", false);
    EXPECT_EQ(removalsOf(root), std::vector<std::string>{});

    ASSERT_TRUE(removeFile(game + "/sub/b.txt"));
    const auto dropped = publish("300", true);
    EXPECT_EQ(removalsOf(root), std::vector<std::string>{"sub\\b.txt@768"});
    EXPECT_TRUE(contains(dropped.output, "launchers delete 1 files earlier lists had (1 dropped "
                                         "now)"))
        << dropped.output;

    // The old list is not trusted: names that would leave the game folder are not carried on.
    std::string xml = readBytes(root + "/files.xml");
    const size_t close = xml.find("</version>");
    ASSERT_NE(close, std::string::npos) << xml;
    xml.insert(close, "<removed path='..\\outside.txt' timestamp='12c'/>");
    xml.insert(xml.find("</files>"),
               "<file path='..\\gone.txt' hash='d41d8cd98f00b204e9800998ecf8427e' size='1'/>");
    ASSERT_TRUE(writeBytes(root + "/files.xml", xml));

    // Dropped names accumulate with the stamp of the list that dropped them; a name published
    // again (in any letter case) leaves the list.
    ASSERT_TRUE(removeFile(game + "/a.txt") && writeBytes(game + "/SUB/B.TXT", "b again\n"));
    publish("400", true);
    EXPECT_EQ(removalsOf(root), (std::vector<std::string>{"a.txt@1024"}));

    // Nothing changed: the list stays as it was, its removals too.
    const auto before = snapshot(root);
    EXPECT_TRUE(contains(runPublish({"--remove-deleted", game, root}).output, "nothing changed"));
    EXPECT_EQ(snapshot(root), before);

    publish("500", false);
    EXPECT_EQ(removalsOf(root), std::vector<std::string>{});
}

TEST(Publish, AWriteErrorStopsAtOnceAndLeavesTheWebRootAsItWas) {
    struct Case {
        const char* label;
        bool fresh; // publish into a web root that does not exist yet
        std::function<bool(const std::string& game, const std::string& root)> arrange;
        rlim_t fileSizeLimit; // 0: none
        const char* message;
    };
    const Case cases[] = {
        {"full disk while compressing", false,
         [](const std::string& game, const std::string&) {
             return writeBytes(game + "/readme.txt", "changed\n") &&
                    writeBytes(game + "/big1.bin", randomBytes(600000, 1)) &&
                    writeBytes(game + "/big2.bin", randomBytes(600000, 2));
         },
         300000, "File too large"},
        {"full disk on a fresh web root", true,
         [](const std::string& game, const std::string&) {
             return writeBytes(game + "/big.bin", randomBytes(600000, 3));
         },
         300000, "File too large"},
        {"a file where a folder must go", false,
         [](const std::string& game, const std::string& root) {
             return writeBytes(game + "/readme.txt", "changed\n") &&
                    writeBytes(game + "/maps/a.txt", "a") &&
                    writeBytes(root + "/maps", "operator's file");
         },
         0, "Not a directory"},
        {"a folder in the way of a .bz2", false,
         [](const std::string& game, const std::string& root) {
             return writeBytes(game + "/added.txt", "a") && makePath(root + "/added.txt.bz2");
         },
         0, "in the way"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        testutil::TempDir tmp;
        const std::string game = tmp.filePath("game");
        const std::string root = tmp.filePath("root");
        ASSERT_TRUE(copyTree(fixtureGame(), game));
        if (!c.fresh) {
            ASSERT_EQ(runPublish({game, root}).exitCode, 0);
        }
        ASSERT_TRUE(c.arrange(game, root));
        const auto before = snapshot(root);

        const Args args{"--jobs", "1", game, root};
        const auto r =
            c.fileSizeLimit ? runPublishLimited(args, c.fileSizeLimit) : runPublish(args);
        EXPECT_EQ(r.exitCode, 1);
        const std::vector<std::string> messages = lines(r.errors);
        ASSERT_EQ(messages.size(), 1u) << "one message:\n" << r.errors;
        EXPECT_TRUE(contains(messages[0], c.message)) << messages[0];
        EXPECT_TRUE(contains(messages[0], "nothing was published"));
        if (c.fresh) {
            EXPECT_FALSE(exists(root)) << "the web root it created stays";
        } else {
            EXPECT_EQ(snapshot(root), before) << "the web root changed";
        }
    }
}

TEST(Publish, LeavesOutVersionControlAndDesktopFilesUnlessAsked) {
    testutil::TempDir tmp;
    const std::string game = tmp.filePath("game");
    for (const char* rel :
         {"readme.txt", ".gitignore", "git.txt", ".git/HEAD", ".git/objects/ab", "sub/.svn/entries",
          "sub/.git", ".DS_Store", "data/Thumbs.db", "data/map.dat"})
        ASSERT_TRUE(writeBytes(game + '/' + rel, "x"));
    const std::set<std::string> kept{"readme.txt", ".gitignore", "git.txt", "data\\map.dat"};

    const std::string root = tmp.filePath("root");
    ASSERT_EQ(runPublish({game, root}).exitCode, 0);
    EXPECT_EQ(listedPaths(root), kept);
    EXPECT_FALSE(exists(root + "/.git"));

    const std::string all = tmp.filePath("all");
    ASSERT_EQ(runPublish({"--include-default-excluded", game, all}).exitCode, 0);
    std::set<std::string> everything = kept;
    everything.insert({".git\\HEAD", ".git\\objects\\ab", "sub\\.svn\\entries", "sub\\.git",
                       ".DS_Store", "data\\Thumbs.db"});
    EXPECT_EQ(listedPaths(all), everything);
}

TEST(Publish, RemovingMoreThanHalfOfThePublishedFilesNeedsYes) {
    const struct {
        const char* label;
        Args remove;
        Args add;
        bool yes;
        int exitCode;
    } cases[] = {
        {"half of them", {"a", "b"}, {}, false, 0},
        {"three of four", {"a", "b", "c"}, {}, false, 3},
        {"three of four, confirmed", {"a", "b", "c"}, {}, true, 0},
        {"another game altogether", {"a", "b", "c", "d"}, {"x", "y", "z", "w", "v"}, false, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        testutil::TempDir tmp;
        const std::string game = tmp.filePath("game");
        const std::string root = tmp.filePath("root");
        for (const char* name : {"a", "b", "c", "d"})
            ASSERT_TRUE(writeBytes(game + '/' + name, name));
        ASSERT_EQ(runPublish({game, root}).exitCode, 0);
        for (const std::string& name : c.remove)
            ASSERT_TRUE(removeFile(game + '/' + name));
        for (const std::string& name : c.add)
            ASSERT_TRUE(writeBytes(game + '/' + name, name));
        const auto before = snapshot(root);

        Args args{game, root};
        if (c.yes)
            args.insert(args.begin(), "--yes");
        const auto r = runPublish(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.errors;
        if (c.exitCode == 3) {
            EXPECT_TRUE(contains(r.errors, "--yes")) << r.errors;
            EXPECT_EQ(snapshot(root), before);
        } else {
            EXPECT_EQ(listedPaths(root).size(), 4u - c.remove.size() + c.add.size());
        }
    }
}

TEST(Publish, SelfMustBeAConfiguredLauncher) {
    testutil::TempDir tmp;
    const std::string game = tmp.filePath("game");
    ASSERT_TRUE(copyTree(fixtureGame(), game));
    const auto withSettings = [](const std::optional<std::string>& stored) {
        platform::ResourceBlock block;
        block.set(platform::ResourceBlock::RcData, "TRAJANPRO", "font");
        if (stored)
            block.set(platform::ResourceBlock::RcData, "64832", *stored);
        return "program" + block.serialize();
    };
    SettingsTexts noSlash;
    noSlash.baseUrl = "http://h/game";
    noSlash.gamePath = "game";
    const std::string good = testsupport::launcherSettingsResource();
    const struct {
        const char* label;
        std::string bytes;
        const char* message; // nullptr: accepted
    } cases[] = {
        {"a shell script", "#!/bin/sh\nexec /bin/ls\n", "not a launcher"},
        {"random bytes", randomBytes(5000, 4), "not a launcher"},
        {"a launcher without settings", withSettings(std::nullopt), "no settings"},
        {"damaged settings", withSettings(good.substr(0, good.size() - 3)), "damaged"},
        {"an address without the final slash", withSettings(*EncodeSettingsResource(noSlash)),
         "does not end with"},
        {"a configured launcher", configuredLauncher("program"), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string launcher = tmp.filePath("Quellmarch");
        ASSERT_TRUE(writeBytes(launcher, c.bytes));
        const std::string root = tmp.filePath(c.label);
        const auto r = runPublish({"--self", launcher, game, root});
        if (!c.message) {
            EXPECT_EQ(r.exitCode, 0) << r.errors;
            EXPECT_TRUE(listedPaths(root).count("Quellmarch"));
            continue;
        }
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(contains(r.errors, c.message)) << r.errors;
        EXPECT_TRUE(contains(r.errors, launcher)) << "names the file";
        EXPECT_FALSE(exists(root));
    }
}

TEST(Publish, GeneratedKeyIsPrivateAndNeverOverwritten) {
    testutil::TempDir tmp;
    const std::string key = tmp.filePath("update.key");
    const auto made = runPublish({"--generate-key", key});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    ASSERT_TRUE(endsWith(made.output, "\n"));
    EXPECT_EQ(std::count(made.output.begin(), made.output.end(), '\n'), 1) << "one line";
    const std::optional<signature::PublicKey> printed = signature::decodePublicKey(made.output);
    ASSERT_TRUE(printed) << made.output;
    const std::string pem = readBytes(key);
    EXPECT_EQ(pem.rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
    EXPECT_EQ(signature::publicKeyOfSecret(pem), printed) << "the printed key is the file's";
    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    for (const std::string& target : {key, tmp.filePath("update.key/inner")}) {
        const auto again = runPublish({"--generate-key", target});
        EXPECT_EQ(again.exitCode, 1);
        EXPECT_TRUE(again.output.empty());
        EXPECT_FALSE(again.errors.empty());
    }
    EXPECT_EQ(readBytes(key), pem);

    // The public key is printed again from the secret key alone.
    const auto shown = runPublish({"--public-key-of", key});
    EXPECT_EQ(shown.exitCode, 0) << shown.errors;
    EXPECT_EQ(shown.output, made.output);
    EXPECT_EQ(runPublish({"--public-key-of", tmp.filePath("missing.key")}).exitCode, 1);
}

TEST(Publish, SignedListVerifiesAndSigningAgainRenewsOnlyTheExpiry) {
    testutil::TempDir tmp;
    const std::string game = tmp.filePath("game");
    const std::string root = tmp.filePath("root");
    const std::string key = tmp.filePath("update.key");
    ASSERT_TRUE(copyTree(fixtureGame(), game));
    const auto made = runPublish({"--generate-key", key});
    ASSERT_EQ(made.exitCode, 0);
    const signature::PublicKey pub = *signature::decodePublicKey(made.output);
    const std::string list = root + "/files.xml";
    const std::string sig = root + "/files.xml.sig";

    const int64_t now = nowSeconds();
    const auto first = runPublish({"--sign", key, "--expires", "10", game, root});
    ASSERT_EQ(first.exitCode, 0) << first.errors;
    const std::string list1 = readBytes(list);
    const std::string sig1 = readBytes(sig);
    EXPECT_TRUE(signature::verify(pub, sig1, list1));
    EXPECT_TRUE(endsWith(sig1, "\n"));
    EXPECT_EQ(std::count(sig1.begin(), sig1.end(), '\n'), 1);
    const int64_t expires1 = std::stoll(stampAttribute(list1, "expires"));
    EXPECT_NEAR(expires1, now + 10 * 86400, 120);
    auto bz2Files = [&] {
        auto all = snapshot(root);
        std::erase_if(all, [](const auto& kv) { return !kv.first.ends_with(".bz2"); });
        return all;
    };
    const auto streams = bz2Files();

    // A dry run names the key and the expiry it would sign with.
    const auto dry = runPublish({"--dry-run", "--sign", key, "--expires", "5", game, root});
    ASSERT_EQ(dry.exitCode, 0) << dry.errors;
    const std::string said =
        "sign with the key " + signature::encodePublicKey(pub) + "; the list would expire ";
    const size_t at = dry.output.find(said);
    ASSERT_NE(at, std::string::npos) << dry.output;
    std::tm parts{};
    ASSERT_TRUE(
        ::strptime(dry.output.substr(at + said.size(), 20).c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts))
        << dry.output;
    EXPECT_NEAR(::timegm(&parts), nowSeconds() + 5 * 86400, 120);
    EXPECT_EQ(readBytes(list), list1);

    // Nothing changed: same stamp, later expiry, a new signature that only fits the new list.
    const auto renewed = runPublish({"--sign", key, "--expires", "20", game, root});
    ASSERT_EQ(renewed.exitCode, 0) << renewed.errors;
    EXPECT_TRUE(contains(renewed.output, "nothing changed"));
    const std::string list2 = readBytes(list);
    EXPECT_EQ(stampAttribute(list2, "timestamp"), stampAttribute(list1, "timestamp"));
    EXPECT_NEAR(std::stoll(stampAttribute(list2, "expires")), expires1 + 10 * 86400, 120);
    EXPECT_TRUE(signature::verify(pub, readBytes(sig), list2));
    EXPECT_FALSE(signature::verify(pub, sig1, list2)) << "the old signature fits the new list";
    EXPECT_FALSE(signature::verify(pub, readBytes(sig), list1)) << "the new one fits the old list";
    EXPECT_EQ(bz2Files(), streams) << "a .bz2 was written again";

    // A signed list with a lower stamp would be refused by every launcher with the key: it
    // must be confirmed. An equal stamp needs nothing.
    const std::string stamp1 = stampAttribute(list1, "timestamp");
    char lower[32];
    std::snprintf(lower, sizeof lower, "%llx", std::stoull(stamp1, nullptr, 16) - 1);
    const auto unconfirmed = snapshot(root);
    const auto older = runPublish({"--sign", key, "--stamp", lower, game, root});
    EXPECT_EQ(older.exitCode, 3) << older.errors;
    EXPECT_TRUE(contains(older.errors, "--yes")) << older.errors;
    EXPECT_EQ(snapshot(root), unconfirmed);
    EXPECT_EQ(runPublish({"--sign", key, "--stamp", stamp1, game, root}).exitCode, 0);

    // Dropping the signature must be confirmed; then no signature and no expiry remain.
    const auto before = snapshot(root);
    const auto unsignedRun = runPublish({game, root});
    EXPECT_EQ(unsignedRun.exitCode, 3);
    EXPECT_TRUE(contains(unsignedRun.errors, "--sign")) << unsignedRun.errors;
    EXPECT_EQ(snapshot(root), before);
    const auto dropped = runPublish({"--yes", game, root});
    ASSERT_EQ(dropped.exitCode, 0) << dropped.errors;
    EXPECT_FALSE(exists(sig));
    EXPECT_EQ(stampAttribute(readBytes(list), "expires"), "");
    EXPECT_EQ(stampAttribute(readBytes(list), "timestamp"), stampAttribute(list1, "timestamp"));
}

TEST(Publish, VersionAndHelpNameTheExitCodes) {
    const auto version = runPublish({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(
        std::regex_match(version.output, std::regex("qm-publish [0-9]+\\.[0-9]+\\.[0-9]+\n")))
        << version.output;
    const auto help = runPublish({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* text : {"Exit codes", "--dry-run", "--sign", "--generate-key", "--yes"})
        EXPECT_TRUE(contains(help.output, text)) << text;
}
