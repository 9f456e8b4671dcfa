// qm-publish, run as operators run it: the web root it writes, what it refuses, republishing.
#include "ServerTestUtil.h"
#include "platform/ResourceBlock.h"
#include "settings/SettingsResource.h"
#include "support/PublishTool.h"
#include "support/TestUtil.h"
#include "transfer/Signature.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace servertest;
using testsupport::configuredLauncher;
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

// Every attribute of every entry of a files.xml, by path ("self" entries too).
std::map<std::string, std::map<std::string, std::string>> attributesByPath(const QByteArray& xml) {
    std::map<std::string, std::map<std::string, std::string>> out;
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.constData(), static_cast<size_t>(xml.size())))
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
std::string stampAttribute(const QByteArray& xml, const char* name) {
    pugi::xml_document doc;
    doc.load_buffer(xml.constData(), static_cast<size_t>(xml.size()));
    return doc.document_element().first_child().attribute(name).value();
}

bool setMode(const QString& path, mode_t mode) {
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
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
    QByteArray program(40000, '\0');
    QRandomGenerator rng(7);
    for (char& b : program)
        b = static_cast<char>(rng.bounded(256));
    const QByteArray launcher = configuredLauncher(program);
    const QString launcherFile = tmp.filePath(QStringLiteral("built/qm-launcher-configured"));
    ASSERT_TRUE(writeBytes(launcherFile, launcher));
    // Any execute bit counts, also one for the group alone.
    const std::map<QString, mode_t> modes = {{launcherFile, 0750},
                                             {game + QStringLiteral("/bin/game.sh"), 0755},
                                             {game + QStringLiteral("/config/settings.cfg"), 0610},
                                             {game + QStringLiteral("/readme.txt"), 0644}};
    for (const auto& [path, mode] : modes)
        ASSERT_TRUE(setMode(path, mode));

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

    // The attributes older launchers ignore, against digests computed here.
    const auto attrs = attributesByPath(readBytes(root + QStringLiteral("/files.xml")));
    std::map<std::string, std::pair<QByteArray, bool>> originals{{"Quellmarch", {launcher, true}}};
    for (const QString& rel : filesBelow(game)) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(game + QLatin1Char('/') + rel).constData(), &st), 0);
        originals[manifestPath(rel).toStdString()] = {readBytes(game + QLatin1Char('/') + rel),
                                                      (st.st_mode & 0111) != 0};
    }
    ASSERT_EQ(attrs.size(), originals.size());
    for (const auto& [path, original] : originals) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(attrs.count(path));
        const auto& a = attrs.at(path);
        EXPECT_EQ(a.at("sha256"),
                  QCryptographicHash::hash(original.first, QCryptographicHash::Sha256)
                      .toHex()
                      .toStdString());
        EXPECT_EQ(a.at("length"), std::to_string(original.first.size()));
        EXPECT_EQ(a.count("exec") ? a.at("exec") : "", original.second ? "1" : "");
    }
    EXPECT_EQ(attrs.at("bin\\game.sh").count("exec"), 1u);
    EXPECT_EQ(attrs.at("config\\settings.cfg").count("exec"), 1u);
    EXPECT_EQ(attrs.at("readme.txt").count("exec"), 0u);
    EXPECT_EQ(stampAttribute(readBytes(root + QStringLiteral("/files.xml")), "expires"), "")
        << "an unsigned list has no expiry";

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

    const auto r = runPublish({QStringLiteral("--yes"), fixtureGame(), root});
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
    const QString inGame = tmp.filePath(QStringLiteral("launcher"));
    ASSERT_TRUE(writeBytes(inGame, configuredLauncher("program")));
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
        {"expiry without signing",
         {QStringLiteral("--expires"), QStringLiteral("3"), game, root},
         2,
         root},
        {"expiry of no days",
         {QStringLiteral("--sign"), inGame, QStringLiteral("--expires"), QStringLiteral("0"), game,
          root},
         2,
         root},
        {"signing key that is no key", {QStringLiteral("--sign"), inGame, game, root}, 1, root},
        {"missing signing key",
         {QStringLiteral("--sign"), tmp.filePath(QStringLiteral("nokey")), game, root},
         1,
         root},
        {"key generation with a folder",
         {QStringLiteral("--generate-key"), tmp.filePath(QStringLiteral("k")), game},
         2,
         tmp.filePath(QStringLiteral("k"))},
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

namespace {

QByteArray randomBytes(qsizetype size, quint32 seed) {
    QByteArray out(size, '\0');
    QRandomGenerator rng(seed);
    for (char& b : out)
        b = static_cast<char>(rng.bounded(256));
    return out;
}

// qm-publish under a file-size limit: writes past it fail with EFBIG, as on a full disk.
testsupport::PublishResult runPublishLimited(const QStringList& args, rlim_t fileSizeLimit) {
    testsupport::PublishResult r;
    QProcess p;
    p.setChildProcessModifier([fileSizeLimit] {
        const struct rlimit limit { fileSizeLimit, fileSizeLimit };
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    p.start(testsupport::publishToolPath(), args);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.exitCode = p.exitCode();
    r.output = QString::fromUtf8(p.readAllStandardOutput());
    r.errors = QString::fromUtf8(p.readAllStandardError());
    return r;
}

std::set<std::string> listedPaths(const QString& root) {
    std::set<std::string> paths;
    for (const auto& [path, attrs] :
         attributesByPath(readBytes(root + QStringLiteral("/files.xml"))))
        paths.insert(path);
    return paths;
}

} // namespace

TEST(Publish, UnchangedRepublishKeepsTheStampAndTheList) {
    QTemporaryDir tmp;
    const QString game = tmp.filePath(QStringLiteral("game"));
    const QString root = tmp.filePath(QStringLiteral("root"));
    ASSERT_TRUE(copyTree(fixtureGame(), game));
    ASSERT_EQ(runPublish({game, root}).exitCode, 0);
    const auto before = snapshot(root);
    const std::string stamp = parseManifest(readBytes(root + QStringLiteral("/files.xml"))).stamp;

    const auto again = runPublish({game, root});
    ASSERT_EQ(again.exitCode, 0) << again.errors.toStdString();
    EXPECT_TRUE(again.output.contains(QStringLiteral("nothing changed")))
        << again.output.toStdString();
    EXPECT_EQ(snapshot(root), before) << "files.xml or a .bz2 was written again";

    // A changed mark is a change: new stamp.
    const auto marked =
        runPublish({QStringLiteral("--once"), QStringLiteral("readme.txt"), game, root});
    ASSERT_EQ(marked.exitCode, 0) << marked.errors.toStdString();
    const std::string markedStamp =
        parseManifest(readBytes(root + QStringLiteral("/files.xml"))).stamp;
    EXPECT_GT(stampValue(markedStamp), stampValue(stamp));
    EXPECT_FALSE(marked.output.contains(QStringLiteral("nothing changed")));

    // A forced stamp wins even when nothing changed.
    const auto forced =
        runPublish({QStringLiteral("--once"), QStringLiteral("readme.txt"),
                    QStringLiteral("--stamp"), QStringLiteral("fffffff0"), game, root});
    ASSERT_EQ(forced.exitCode, 0) << forced.errors.toStdString();
    EXPECT_EQ(parseManifest(readBytes(root + QStringLiteral("/files.xml"))).stamp, "fffffff0");
}

TEST(Publish, DryRunNamesTheChangesAndWritesNothing) {
    QTemporaryDir tmp;
    const QString game = tmp.filePath(QStringLiteral("game"));
    const QString root = tmp.filePath(QStringLiteral("root"));
    ASSERT_TRUE(copyTree(fixtureGame(), game));

    const QString fresh = tmp.filePath(QStringLiteral("fresh"));
    const auto first = runPublish({QStringLiteral("--dry-run"), game, fresh});
    ASSERT_EQ(first.exitCode, 0) << first.errors.toStdString();
    EXPECT_TRUE(first.output.contains(QStringLiteral("add readme.txt\n")));
    EXPECT_FALSE(QFileInfo::exists(fresh)) << "a dry run created the web root";

    ASSERT_EQ(runPublish({game, root}).exitCode, 0);
    ASSERT_TRUE(writeBytes(game + QStringLiteral("/readme.txt"), "changed\n"));
    ASSERT_TRUE(writeBytes(game + QStringLiteral("/new file.txt"), "new\n"));
    ASSERT_TRUE(QFile::remove(game + QStringLiteral("/data/levels/level 1.dat")));
    ASSERT_TRUE(setMode(game + QStringLiteral("/data/empty.bin"), 0755));
    const auto before = snapshot(root);

    const auto r = runPublish({QStringLiteral("--dry-run"), game, root});
    ASSERT_EQ(r.exitCode, 0) << r.errors.toStdString();
    EXPECT_EQ(snapshot(root), before);
    QStringList lines = r.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString summary = lines.takeLast();
    lines.sort();
    EXPECT_EQ(lines, (QStringList{QStringLiteral("add new file.txt"),
                                  QStringLiteral("change data/empty.bin"),
                                  QStringLiteral("change readme.txt"),
                                  QStringLiteral("remove data/levels/level 1.dat")}))
        << r.output.toStdString();
    EXPECT_TRUE(summary.contains(QStringLiteral("1 to add, 2 to change, 1 to remove, 3 unchanged")))
        << summary.toStdString();
}

TEST(Publish, AWriteErrorStopsAtOnceAndLeavesTheWebRootAsItWas) {
    struct Case {
        const char* label;
        bool fresh; // publish into a web root that does not exist yet
        std::function<bool(const QString& game, const QString& root)> arrange;
        rlim_t fileSizeLimit; // 0: none
        const char* message;
    };
    const Case cases[] = {
        {"full disk while compressing", false,
         [](const QString& game, const QString&) {
             return writeBytes(game + QStringLiteral("/readme.txt"), "changed\n") &&
                    writeBytes(game + QStringLiteral("/big1.bin"), randomBytes(600000, 1)) &&
                    writeBytes(game + QStringLiteral("/big2.bin"), randomBytes(600000, 2));
         },
         300000, "File too large"},
        {"full disk on a fresh web root", true,
         [](const QString& game, const QString&) {
             return writeBytes(game + QStringLiteral("/big.bin"), randomBytes(600000, 3));
         },
         300000, "File too large"},
        {"a file where a folder must go", false,
         [](const QString& game, const QString& root) {
             return writeBytes(game + QStringLiteral("/readme.txt"), "changed\n") &&
                    writeBytes(game + QStringLiteral("/maps/a.txt"), "a") &&
                    writeBytes(root + QStringLiteral("/maps"), "operator's file");
         },
         0, "Not a directory"},
        {"a folder in the way of a .bz2", false,
         [](const QString& game, const QString& root) {
             return writeBytes(game + QStringLiteral("/added.txt"), "a") &&
                    QDir().mkpath(root + QStringLiteral("/added.txt.bz2"));
         },
         0, "in the way"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QTemporaryDir tmp;
        const QString game = tmp.filePath(QStringLiteral("game"));
        const QString root = tmp.filePath(QStringLiteral("root"));
        ASSERT_TRUE(copyTree(fixtureGame(), game));
        if (!c.fresh) {
            ASSERT_EQ(runPublish({game, root}).exitCode, 0);
        }
        ASSERT_TRUE(c.arrange(game, root));
        const auto before = snapshot(root);

        const QStringList args{QStringLiteral("--jobs"), QStringLiteral("1"), game, root};
        const auto r =
            c.fileSizeLimit ? runPublishLimited(args, c.fileSizeLimit) : runPublish(args);
        EXPECT_EQ(r.exitCode, 1);
        const QStringList lines = r.errors.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 1) << "one message:\n" << r.errors.toStdString();
        EXPECT_TRUE(lines[0].contains(QLatin1String(c.message))) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].contains(QStringLiteral("nothing was published")));
        if (c.fresh) {
            EXPECT_FALSE(QFileInfo::exists(root)) << "the web root it created stays";
        } else {
            EXPECT_EQ(snapshot(root), before) << "the web root changed";
        }
    }
}

TEST(Publish, LeavesOutVersionControlAndDesktopFilesUnlessAsked) {
    QTemporaryDir tmp;
    const QString game = tmp.filePath(QStringLiteral("game"));
    for (const char* rel :
         {"readme.txt", ".gitignore", "git.txt", ".git/HEAD", ".git/objects/ab", "sub/.svn/entries",
          "sub/.git", ".DS_Store", "data/Thumbs.db", "data/map.dat"})
        ASSERT_TRUE(writeBytes(game + QLatin1Char('/') + QLatin1String(rel), "x"));
    const std::set<std::string> kept{"readme.txt", ".gitignore", "git.txt", "data\\map.dat"};

    const QString root = tmp.filePath(QStringLiteral("root"));
    ASSERT_EQ(runPublish({game, root}).exitCode, 0);
    EXPECT_EQ(listedPaths(root), kept);
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/.git")));

    const QString all = tmp.filePath(QStringLiteral("all"));
    ASSERT_EQ(runPublish({QStringLiteral("--include-default-excluded"), game, all}).exitCode, 0);
    std::set<std::string> everything = kept;
    everything.insert({".git\\HEAD", ".git\\objects\\ab", "sub\\.svn\\entries", "sub\\.git",
                       ".DS_Store", "data\\Thumbs.db"});
    EXPECT_EQ(listedPaths(all), everything);
}

TEST(Publish, RemovingMoreThanHalfOfThePublishedFilesNeedsYes) {
    const struct {
        const char* label;
        QStringList remove;
        QStringList add;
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
        QTemporaryDir tmp;
        const QString game = tmp.filePath(QStringLiteral("game"));
        const QString root = tmp.filePath(QStringLiteral("root"));
        for (const char* name : {"a", "b", "c", "d"})
            ASSERT_TRUE(writeBytes(game + QLatin1Char('/') + QLatin1String(name), name));
        ASSERT_EQ(runPublish({game, root}).exitCode, 0);
        for (const QString& name : c.remove)
            ASSERT_TRUE(QFile::remove(game + QLatin1Char('/') + name));
        for (const QString& name : c.add)
            ASSERT_TRUE(writeBytes(game + QLatin1Char('/') + name, name.toUtf8()));
        const auto before = snapshot(root);

        QStringList args{game, root};
        if (c.yes)
            args.prepend(QStringLiteral("--yes"));
        const auto r = runPublish(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.errors.toStdString();
        if (c.exitCode == 3) {
            EXPECT_TRUE(r.errors.contains(QStringLiteral("--yes"))) << r.errors.toStdString();
            EXPECT_EQ(snapshot(root), before);
        } else {
            EXPECT_EQ(listedPaths(root).size(), 4u - c.remove.size() + c.add.size());
        }
    }
}

TEST(Publish, SelfMustBeAConfiguredLauncher) {
    QTemporaryDir tmp;
    const QString game = tmp.filePath(QStringLiteral("game"));
    ASSERT_TRUE(copyTree(fixtureGame(), game));
    const auto withSettings = [](const QByteArray& stored) {
        platform::ResourceBlock block;
        block.set(platform::ResourceBlock::RcData, QStringLiteral("TRAJANPRO"), "font");
        if (!stored.isNull())
            block.set(platform::ResourceBlock::RcData, QStringLiteral("64832"), stored);
        return QByteArray("program") + block.serialize();
    };
    SettingsTexts noSlash;
    noSlash.baseUrl = QStringLiteral("http://h/game");
    noSlash.gamePath = QStringLiteral("game");
    const QByteArray good = testsupport::launcherSettingsResource();
    const struct {
        const char* label;
        QByteArray bytes;
        const char* message; // nullptr: accepted
    } cases[] = {
        {"a shell script", "#!/bin/sh\nexec /bin/ls\n", "not a launcher"},
        {"random bytes", randomBytes(5000, 4), "not a launcher"},
        {"a launcher without settings", withSettings(QByteArray()), "no settings"},
        {"damaged settings", withSettings(good.left(good.size() - 3)), "damaged"},
        {"an address without the final slash", withSettings(*EncodeSettingsResource(noSlash)),
         "does not end with"},
        {"a configured launcher", configuredLauncher("program"), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const QString launcher = tmp.filePath(QStringLiteral("Quellmarch"));
        ASSERT_TRUE(writeBytes(launcher, c.bytes));
        const QString root = tmp.filePath(QString::fromLatin1(c.label));
        const auto r = runPublish({QStringLiteral("--self"), launcher, game, root});
        if (!c.message) {
            EXPECT_EQ(r.exitCode, 0) << r.errors.toStdString();
            EXPECT_TRUE(listedPaths(root).count("Quellmarch"));
            continue;
        }
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.errors.contains(QLatin1String(c.message))) << r.errors.toStdString();
        EXPECT_TRUE(r.errors.contains(launcher)) << "names the file";
        EXPECT_FALSE(QFileInfo::exists(root));
    }
}

TEST(Publish, GeneratedKeyIsPrivateAndNeverOverwritten) {
    QTemporaryDir tmp;
    const QString key = tmp.filePath(QStringLiteral("update.key"));
    const auto made = runPublish({QStringLiteral("--generate-key"), key});
    ASSERT_EQ(made.exitCode, 0) << made.errors.toStdString();
    ASSERT_TRUE(made.output.endsWith(QLatin1Char('\n')));
    EXPECT_EQ(made.output.count(QLatin1Char('\n')), 1) << "one line";
    const std::optional<signature::PublicKey> printed =
        signature::decodePublicKey(made.output.toLatin1());
    ASSERT_TRUE(printed) << made.output.toStdString();
    const QByteArray pem = readBytes(key);
    EXPECT_TRUE(pem.startsWith("-----BEGIN PRIVATE KEY-----"));
    EXPECT_EQ(signature::publicKeyOfSecret(pem), printed) << "the printed key is the file's";
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(key).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    for (const QString& target : {key, tmp.filePath(QStringLiteral("update.key/inner"))}) {
        const auto again = runPublish({QStringLiteral("--generate-key"), target});
        EXPECT_EQ(again.exitCode, 1);
        EXPECT_TRUE(again.output.isEmpty());
        EXPECT_FALSE(again.errors.isEmpty());
    }
    EXPECT_EQ(readBytes(key), pem);
}

TEST(Publish, SignedListVerifiesAndSigningAgainRenewsOnlyTheExpiry) {
    QTemporaryDir tmp;
    const QString game = tmp.filePath(QStringLiteral("game"));
    const QString root = tmp.filePath(QStringLiteral("root"));
    const QString key = tmp.filePath(QStringLiteral("update.key"));
    ASSERT_TRUE(copyTree(fixtureGame(), game));
    const auto made = runPublish({QStringLiteral("--generate-key"), key});
    ASSERT_EQ(made.exitCode, 0);
    const signature::PublicKey pub = *signature::decodePublicKey(made.output.toLatin1());
    const QString list = root + QStringLiteral("/files.xml");
    const QString sig = root + QStringLiteral("/files.xml.sig");

    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const auto first = runPublish({QStringLiteral("--sign"), key, QStringLiteral("--expires"),
                                   QStringLiteral("10"), game, root});
    ASSERT_EQ(first.exitCode, 0) << first.errors.toStdString();
    const QByteArray list1 = readBytes(list);
    const QByteArray sig1 = readBytes(sig);
    EXPECT_TRUE(signature::verify(pub, sig1, list1));
    EXPECT_TRUE(sig1.endsWith('\n'));
    EXPECT_EQ(sig1.count('\n'), 1);
    const qint64 expires1 = std::stoll(stampAttribute(list1, "expires"));
    EXPECT_NEAR(expires1, now + 10 * 86400, 120);
    auto bz2Files = [&] {
        auto all = snapshot(root);
        std::erase_if(all, [](const auto& kv) { return !kv.first.ends_with(".bz2"); });
        return all;
    };
    const auto streams = bz2Files();

    // Nothing changed: same stamp, later expiry, a new signature that only fits the new list.
    const auto renewed = runPublish({QStringLiteral("--sign"), key, QStringLiteral("--expires"),
                                     QStringLiteral("20"), game, root});
    ASSERT_EQ(renewed.exitCode, 0) << renewed.errors.toStdString();
    EXPECT_TRUE(renewed.output.contains(QStringLiteral("nothing changed")));
    const QByteArray list2 = readBytes(list);
    EXPECT_EQ(stampAttribute(list2, "timestamp"), stampAttribute(list1, "timestamp"));
    EXPECT_NEAR(std::stoll(stampAttribute(list2, "expires")), expires1 + 10 * 86400, 120);
    EXPECT_TRUE(signature::verify(pub, readBytes(sig), list2));
    EXPECT_FALSE(signature::verify(pub, sig1, list2)) << "the old signature fits the new list";
    EXPECT_FALSE(signature::verify(pub, readBytes(sig), list1)) << "the new one fits the old list";
    EXPECT_EQ(bz2Files(), streams) << "a .bz2 was written again";

    // Dropping the signature must be confirmed; then no signature and no expiry remain.
    const auto before = snapshot(root);
    const auto unsignedRun = runPublish({game, root});
    EXPECT_EQ(unsignedRun.exitCode, 3);
    EXPECT_TRUE(unsignedRun.errors.contains(QStringLiteral("--sign")))
        << unsignedRun.errors.toStdString();
    EXPECT_EQ(snapshot(root), before);
    const auto dropped = runPublish({QStringLiteral("--yes"), game, root});
    ASSERT_EQ(dropped.exitCode, 0) << dropped.errors.toStdString();
    EXPECT_FALSE(QFileInfo::exists(sig));
    EXPECT_EQ(stampAttribute(readBytes(list), "expires"), "");
    EXPECT_EQ(stampAttribute(readBytes(list), "timestamp"), stampAttribute(list1, "timestamp"));
}

TEST(Publish, VersionAndHelpNameTheExitCodes) {
    const auto version = runPublish({QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^qm-publish \\d+\\.\\d+\\.\\d+\\n$"))
                    .match(version.output)
                    .hasMatch())
        << version.output.toStdString();
    const auto help = runPublish({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* text : {"Exit codes", "--dry-run", "--sign", "--generate-key", "--yes"})
        EXPECT_TRUE(help.output.contains(QLatin1String(text))) << text;
}
