// qm-publish, run as operators run it: the web root it writes, what it refuses, republishing.
#include "ServerTestUtil.h"
#include "support/PublishTool.h"
#include "support/TestUtil.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace servertest;
using testsupport::runPublish;
namespace fs = std::filesystem;

namespace {

QString fixtureGame() {
    return testutil::sourceDir() + QStringLiteral("/tests/fixtures/game");
}

// Creates a file whose name is given as raw bytes (possibly not UTF-8).
bool createRaw(const QString& dir, const std::string& rawName, const QByteArray& data) {
    const std::string path = QFile::encodeName(dir).toStdString() + "/" + rawName;
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, data.constData(), static_cast<size_t>(data.size())) == data.size();
    ::close(fd);
    return ok;
}

// Every file below `root` with its bytes and modification time, by raw path.
std::map<std::string, std::pair<QByteArray, std::int64_t>> snapshot(const QString& root) {
    std::map<std::string, std::pair<QByteArray, std::int64_t>> out;
    std::error_code ec;
    const fs::path base = QFile::encodeName(root).toStdString();
    for (fs::recursive_directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        QByteArray data;
        if (S_ISREG(st.st_mode))
            data = readBytes(QFile::decodeName(it->path().c_str()));
        out[it->path().lexically_relative(base).string()] = {
            data, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
    }
    return out;
}

std::uint64_t stampValue(const std::string& s) {
    return std::stoull(s, nullptr, 16);
}

QByteArray manifestPath(const QString& rel) {
    QByteArray p = rel.toUtf8();
    p.replace('/', '\\');
    return p;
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
        QTemporaryDir tmp;
        const QString game = tmp.filePath(QStringLiteral("game"));
        const QString root = tmp.filePath(QStringLiteral("root"));
        ASSERT_TRUE(copyTree(fixtureGame(), game));
        ASSERT_EQ(runPublish({game, root}).exitCode, 0);
        const auto before = snapshot(root);

        const auto slash = c.raw.find('/');
        if (slash != std::string::npos) {
            const std::string dir =
                QFile::encodeName(game).toStdString() + "/" + c.raw.substr(0, slash);
            ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
        }
        ASSERT_TRUE(createRaw(game, c.raw, "data"));

        const auto again = runPublish({game, root});
        EXPECT_EQ(again.exitCode, 1);
        EXPECT_TRUE(again.errors.contains(QString::fromUtf8(c.shown)))
            << again.errors.toStdString();
        EXPECT_EQ(snapshot(root), before) << "a refused publish changed the web root";

        const QString fresh = tmp.filePath(QStringLiteral("fresh"));
        EXPECT_EQ(runPublish({game, fresh}).exitCode, 1);
        EXPECT_FALSE(QFileInfo::exists(fresh)) << "a refused publish created the web root";
        // QDir cannot remove names that are not UTF-8.
        std::error_code ec;
        fs::remove_all(QFile::encodeName(game).toStdString(), ec);
    }
}

TEST(Publish, ManifestListsEveryFileWithDigestSizeAndMarks) {
    QTemporaryDir tmp;
    const QString game = tmp.filePath(QStringLiteral("game"));
    const QString root = tmp.filePath(QStringLiteral("root"));
    ASSERT_TRUE(copyTree(fixtureGame(), game));
    QByteArray launcher(40000, '\0');
    QRandomGenerator rng(7);
    for (char& b : launcher)
        b = static_cast<char>(rng.bounded(256));
    const QString launcherFile = tmp.filePath(QStringLiteral("built/qm-launcher-configured"));
    ASSERT_TRUE(writeBytes(launcherFile, launcher));

    // A restrictive umask must not make the web root unreadable to the web server's user.
    const mode_t oldMask = ::umask(077);
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const auto r =
        runPublish({QStringLiteral("--critical"), QStringLiteral("bin/*"), QStringLiteral("--once"),
                    QStringLiteral("*.cfg"), QStringLiteral("--self"), launcherFile,
                    QStringLiteral("--self-name"), QStringLiteral("Quellmarch"), game, root});
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    ::umask(oldMask);
    ASSERT_EQ(r.exitCode, 0) << r.errors.toStdString();

    const ParsedManifest m = parseManifest(readBytes(root + QStringLiteral("/files.xml")));
    ASSERT_TRUE(m.ok);
    ASSERT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{1,16}$"))
                    .match(QString::fromStdString(m.stamp))
                    .hasMatch())
        << m.stamp;
    EXPECT_GE(stampValue(m.stamp), static_cast<std::uint64_t>(before));
    EXPECT_LE(stampValue(m.stamp), static_cast<std::uint64_t>(after));

    ASSERT_FALSE(m.elements.empty());
    const Element& self = m.elements.front();
    EXPECT_EQ(self.name, "self");
    EXPECT_EQ(self.path, "Quellmarch");
    EXPECT_EQ(self.hash, md5Hex(launcher).toStdString());
    const QByteArray selfBz2 = readBytes(root + QStringLiteral("/Quellmarch.bz2"));
    EXPECT_EQ(self.size, std::to_string(selfBz2.size()));
    QByteArray decoded;
    qsizetype used = 0;
    EXPECT_TRUE(bunzipOne(selfBz2, decoded, used));
    EXPECT_EQ(decoded, launcher);

    // The remaining elements: exactly the game's files, in the manifest's path form.
    std::set<std::string> expectedPaths;
    for (const QString& rel : filesBelow(game))
        expectedPaths.insert(manifestPath(rel).toStdString());
    std::set<std::string> seen;
    for (std::size_t i = 1; i < m.elements.size(); ++i) {
        const Element& e = m.elements[i];
        SCOPED_TRACE(e.path);
        EXPECT_TRUE(seen.insert(e.path).second) << "listed twice";
        QString rel = QString::fromStdString(e.path);
        rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
        const QByteArray original = readBytes(game + QLatin1Char('/') + rel);
        const QByteArray bz2 = readBytes(root + QLatin1Char('/') + rel + QStringLiteral(".bz2"));
        EXPECT_EQ(e.name, rel.startsWith(QStringLiteral("bin/")) ? "critical" : "file");
        EXPECT_EQ(e.once, rel.endsWith(QStringLiteral(".cfg")));
        EXPECT_EQ(e.hash, md5Hex(original).toStdString());
        EXPECT_EQ(e.size, std::to_string(bz2.size()));
        ASSERT_TRUE(bunzipOne(bz2, decoded, used));
        EXPECT_EQ(decoded, original);
        EXPECT_EQ(used, bz2.size()) << "more than one stream in the .bz2";
    }
    EXPECT_EQ(seen, expectedPaths);

    // Nothing else lands in the web root: no temporary files, no lock left behind.
    QStringList expectedFiles{QStringLiteral("files.xml"), QStringLiteral("download.php"),
                              QStringLiteral("Quellmarch.bz2")};
    for (const QString& rel : filesBelow(game))
        expectedFiles << rel + QStringLiteral(".bz2");
    expectedFiles.sort();
    EXPECT_EQ(filesBelow(root), expectedFiles);
    EXPECT_EQ(readBytes(root + QStringLiteral("/download.php")),
              readBytes(testutil::sourceDir() + QStringLiteral("/server/download.php")));
    for (const QString& rel : expectedFiles) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(root + QLatin1Char('/') + rel).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u) << rel.toStdString();
    }
}

TEST(Publish, RepublishIsNewerRecompressesChangesAndRemovesStaleFiles) {
    QTemporaryDir tmp;
    const QString game = tmp.filePath(QStringLiteral("game"));
    const QString root = tmp.filePath(QStringLiteral("root"));
    ASSERT_TRUE(copyTree(fixtureGame(), game));
    // A stamp ahead of the clock: the next publish must still go above it.
    const std::uint64_t ahead =
        static_cast<std::uint64_t>(QDateTime::currentSecsSinceEpoch()) + 100000;
    ASSERT_EQ(
        runPublish({QStringLiteral("--stamp"), QString::number(ahead, 16), game, root}).exitCode,
        0);
    const ParsedManifest first = parseManifest(readBytes(root + QStringLiteral("/files.xml")));
    ASSERT_EQ(stampValue(first.stamp), ahead);
    // An operator's own file in the web root, never listed by a manifest.
    ASSERT_TRUE(writeBytes(root + QStringLiteral("/extra/keep.bz2"), "mine"));
    const auto before = snapshot(root);

    // Changed content whose modification time is older than its .bz2: still recompressed.
    const QString readme = game + QStringLiteral("/readme.txt");
    ASSERT_TRUE(writeBytes(readme, "new readme contents\n"));
    const struct timespec longAgo[2] = {{1000000, 0}, {1000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(readme).constData(), longAgo, 0), 0);
    ASSERT_TRUE(writeBytes(game + QStringLiteral("/data/added file.txt"), "added\n"));
    ASSERT_TRUE(QDir(game + QStringLiteral("/data/levels")).removeRecursively());

    const auto r = runPublish({game, root});
    ASSERT_EQ(r.exitCode, 0) << r.errors.toStdString();
    const ParsedManifest second = parseManifest(readBytes(root + QStringLiteral("/files.xml")));
    EXPECT_GT(stampValue(second.stamp), stampValue(first.stamp));

    std::map<std::string, Element> byPath;
    for (const Element& e : second.elements)
        byPath[e.path] = e;
    ASSERT_TRUE(byPath.count("readme.txt"));
    EXPECT_EQ(byPath["readme.txt"].hash, md5Hex("new readme contents\n").toStdString());
    QByteArray decoded;
    qsizetype used = 0;
    ASSERT_TRUE(bunzipOne(readBytes(root + QStringLiteral("/readme.txt.bz2")), decoded, used));
    EXPECT_EQ(decoded, "new readme contents\n");
    ASSERT_TRUE(byPath.count("data\\added file.txt"));
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/data/added file.txt.bz2")));

    EXPECT_FALSE(byPath.count("data\\levels\\level 1.dat"));
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/data/levels/level 1.dat.bz2")));
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/data/levels")))
        << "the emptied folder stays";
    EXPECT_EQ(readBytes(root + QStringLiteral("/extra/keep.bz2")), "mine");

    // An unchanged file keeps its .bz2 as it was.
    const auto after = snapshot(root);
    EXPECT_EQ(after.at("bin/game.sh.bz2"), before.at("bin/game.sh.bz2"));
    EXPECT_EQ(byPath["bin\\game.sh"].size,
              std::to_string(after.at("bin/game.sh.bz2").first.size()));
}

TEST(Publish, StaleRemovalNeverLeavesTheWebRoot) {
    QTemporaryDir tmp;
    const QString root = tmp.filePath(QStringLiteral("root"));
    const QString outside = tmp.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(writeBytes(tmp.filePath(QStringLiteral("victim.bz2")), "victim"));
    ASSERT_TRUE(writeBytes(outside + QStringLiteral("/x.bz2"), "victim"));
    ASSERT_TRUE(QDir().mkpath(root));
    ASSERT_TRUE(QFile::link(outside, root + QStringLiteral("/linked")));
    // A previous manifest that lists paths leading out of the web root.
    const QByteArray hostile = "<files><v timestamp=\"1\"/>"
                               "<self path=\"..\\victim\" hash=\"\" size=\"6\"/>"
                               "<file path=\"..\\victim\" size=\"6\"/>"
                               "<file path=\"sub\\..\\..\\victim\" size=\"6\"/>"
                               "<file path=\"" +
                               QFile::encodeName(tmp.filePath(QStringLiteral("victim"))) +
                               "\" size=\"6\"/>"
                               "<file path=\"linked\\x\" size=\"6\"/></files>";
    ASSERT_TRUE(writeBytes(root + QStringLiteral("/files.xml"), hostile));

    const auto r = runPublish({fixtureGame(), root});
    ASSERT_EQ(r.exitCode, 0) << r.errors.toStdString();
    EXPECT_EQ(readBytes(tmp.filePath(QStringLiteral("victim.bz2"))), "victim");
    EXPECT_EQ(readBytes(outside + QStringLiteral("/x.bz2")), "victim");
}

TEST(Publish, FollowsOnlyLinksInsideTheGameFolderAndHonoursExclusions) {
    QTemporaryDir tmp;
    const QString game = tmp.filePath(QStringLiteral("game"));
    const QString root = tmp.filePath(QStringLiteral("root"));
    ASSERT_TRUE(writeBytes(game + QStringLiteral("/readme.txt"), "inside\n"));
    ASSERT_TRUE(writeBytes(tmp.filePath(QStringLiteral("secret/key.txt")), "outside\n"));
    ASSERT_TRUE(QFile::link(game + QStringLiteral("/readme.txt"),
                            game + QStringLiteral("/inside-link.txt")));
    ASSERT_TRUE(QFile::link(tmp.filePath(QStringLiteral("secret/key.txt")),
                            game + QStringLiteral("/outside-link.txt")));
    ASSERT_TRUE(
        QFile::link(tmp.filePath(QStringLiteral("secret")), game + QStringLiteral("/outside-dir")));
    ASSERT_TRUE(QFile::link(game, game + QStringLiteral("/loop")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(game + QStringLiteral("/pipe")).constData(), 0644), 0);
    // Excluded before the name check: an operator can leave a bad name out.
    ASSERT_TRUE(createRaw(game, "skip\\me.log", "x"));
    ASSERT_TRUE(writeBytes(game + QStringLiteral("/logs/today.log"), "x"));

    const auto r = runPublish({QStringLiteral("--exclude"), QStringLiteral("*.log"), game, root});
    ASSERT_EQ(r.exitCode, 0) << r.errors.toStdString();
    const ParsedManifest m = parseManifest(readBytes(root + QStringLiteral("/files.xml")));
    std::set<std::string> paths;
    for (const Element& e : m.elements)
        paths.insert(e.path);
    EXPECT_EQ(paths, (std::set<std::string>{"inside-link.txt", "readme.txt"}));
    EXPECT_EQ(readBytes(root + QStringLiteral("/inside-link.txt.bz2")),
              readBytes(root + QStringLiteral("/readme.txt.bz2")));
    EXPECT_TRUE(r.errors.contains(QStringLiteral("outside-link.txt")));
}

TEST(Publish, UsageAndLayoutErrorsWriteNothing) {
    QTemporaryDir tmp;
    const QString game = tmp.filePath(QStringLiteral("game"));
    const QString root = tmp.filePath(QStringLiteral("root"));
    ASSERT_TRUE(copyTree(fixtureGame(), game));
    const QString inGame = game + QStringLiteral("/bin/game.sh");
    struct Case {
        const char* label;
        QStringList args;
        int exitCode;
        QString mustNotExist;
    } cases[] = {
        {"no arguments", {}, 2, {}},
        {"one argument", {game}, 2, {}},
        {"stamp with prefix",
         {QStringLiteral("--stamp"), QStringLiteral("0x12"), game, root},
         2,
         root},
        {"stamp of 17 digits",
         {QStringLiteral("--stamp"), QStringLiteral("10000000000000000"), game, root},
         2,
         root},
        {"self name without self",
         {QStringLiteral("--self-name"), QStringLiteral("x"), game, root},
         2,
         root},
        {"web root inside the game",
         {game, game + QStringLiteral("/www")},
         1,
         game + QStringLiteral("/www")},
        {"game inside the web root",
         {game, tmp.path()},
         1,
         tmp.filePath(QStringLiteral("files.xml"))},
        {"launcher named like a game file",
         {QStringLiteral("--self"), inGame, QStringLiteral("--self-name"),
          QStringLiteral("bin/game.sh"), game, root},
         1,
         root},
        {"launcher name with a control character",
         {QStringLiteral("--self"), inGame, QStringLiteral("--self-name"), QStringLiteral("a\tb"),
          game, root},
         1,
         root},
        {"launcher name a shell would interpret",
         {QStringLiteral("--self"), inGame, QStringLiteral("--self-name"),
          QStringLiteral("run$(id).sh"), game, root},
         1,
         root},
        {"launcher name with a quote",
         {QStringLiteral("--self"), inGame, QStringLiteral("--self-name"), QStringLiteral("it's"),
          game, root},
         1,
         root},
        {"missing game folder", {tmp.filePath(QStringLiteral("nope")), root}, 1, root},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto r = runPublish(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.errors.toStdString();
        EXPECT_FALSE(r.errors.isEmpty());
        if (!c.mustNotExist.isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(c.mustNotExist));
        }
    }
}
