// A real self-update against nginx + php-fpm: a probe executable (SelfUpdateProbe.cpp) stands in
// for the launcher in a game folder; the server publishes, with qm-publish --self, a copy of it
// that carries a resource of its own and so a digest of its own. The probe downloads the copy,
// writes update.sh and ends; the script replaces and restarts it; the copy then runs the normal
// update of the game folder, without replacing itself again.
#include "platform/ResourceBlock.h"
#include "support/FaultServer.h"
#include "support/NginxServer.h"
#include "support/PublishTool.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

using testsupport::Md5Hex;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// A launcher name that needs quoting and UTF-8 all the way through the script.
const QString kName = QString::fromUtf16(u"Quell Läufer");
const QByteArray kStampBytes("\xc0\xf3\xa1\x67\0\0\0\0", 8); // 0x67a1f3c0, little-endian

const std::vector<std::pair<QString, QByteArray>> kGame = {
    {"readme.txt", "Read me first.\n"},
    {"data/maps/level 1.map", QByteArray("map row\n").repeated(500)},
    {QString::fromUtf16(u"bin/名前.dll"), "library\n"},
};

unsigned modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class SelfUpdateEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root_.isValid());
        for (const auto& [path, content] : kGame)
            WriteFile(path_("source/" + path), content);
        ASSERT_TRUE(QDir().mkpath(path_("game")));
        // The running launcher: the probe as built, with a mode of its own.
        ASSERT_TRUE(QFile::copy(QStringLiteral(QM_SELFUPDATE_PROBE), launcher()));
        ASSERT_EQ(::chmod(QFile::encodeName(launcher()).constData(), 0750), 0);
        // The published launcher: the same program with a resource added.
        ASSERT_TRUE(QDir().mkpath(path_("release")));
        ASSERT_TRUE(QFile::copy(QStringLiteral(QM_SELFUPDATE_PROBE), release()));
        platform::ResourceBlock block;
        block.set(platform::ResourceBlock::RcData, QStringLiteral("PROBE"), "2");
        block.set(platform::ResourceBlock::RcData, QStringLiteral("64832"),
                  testsupport::launcherSettingsResource());
        QString error;
        ASSERT_TRUE(block.writeToFile(release(), &error)) << error.toStdString();
        oldBytes_ = ReadFile(launcher());
        ASSERT_NE(Md5Hex(oldBytes_), Md5Hex(ReadFile(release())));

        const auto published = testsupport::runPublish(
            {path_("source"), path_("web"), "--self", release(), "--stamp", "67a1f3c0", "--quiet"});
        ASSERT_EQ(published.exitCode, 0) << published.errors.toStdString();
        server_ = std::make_unique<testsupport::NginxServer>(path_("web"), 120);
        ASSERT_TRUE(server_->isRunning()) << server_->errorText().toStdString();
    }
    void TearDown() override {
        if (server_)
            server_->stop();
    }

    QString path_(const QString& relative) const { return root_.filePath(relative); }
    QString launcher() const { return path_("game/" + kName); }
    QString release() const { return path_("release/" + kName); }
    QString log() const { return path_("probe.log"); }
    QStringList logLines() const {
        return QString::fromUtf8(ReadFile(log())).split('\n', Qt::SkipEmptyParts);
    }

    // Runs the launcher in `workingDir` until it ends; its exit code.
    int runLauncher(const QString& workingDir, bool stay = false) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QM_PROBE_BASE_URL", server_->baseUrl());
        env.insert("QM_PROBE_LOG", log());
        if (stay)
            env.insert("QM_PROBE_STAY", "1");
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(workingDir);
        process.start(launcher(), {});
        EXPECT_TRUE(process.waitForFinished(90000));
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // No script, no copy beside the launcher, the launcher and the game folder untouched.
    void expectUntouched() const {
        EXPECT_EQ(ReadFile(launcher()), oldBytes_);
        EXPECT_FALSE(QFileInfo::exists(path_("game/update.sh")));
        EXPECT_FALSE(QFileInfo::exists(launcher() + ".new"));
        EXPECT_EQ(QDir(path_("game")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList{kName});
    }

    QTemporaryDir root_;
    QByteArray oldBytes_;
    std::unique_ptr<testsupport::NginxServer> server_;
};

} // namespace

TEST_F(SelfUpdateEndToEnd, LauncherReplacesItselfAndTheNewCopyUpdatesTheGame) {
    ASSERT_EQ(runLauncher(path_("game")), 0);

    // The restarted copy logs its end; it stops by itself within a minute.
    QElapsedTimer timer;
    timer.start();
    while (!logLines().join('\n').contains("end version=2") && timer.elapsed() < 90000)
        QThread::msleep(50);
    EXPECT_EQ(
        logLines(),
        (QStringList{"start version=1", "end version=1 tag=-4 status=Downloading " + kName,
                     "start version=2", "end version=2 tag=6 status=You may start the game"}));

    EXPECT_EQ(ReadFile(launcher()), ReadFile(release()));
    EXPECT_EQ(modeOf(launcher()), 0750u);
    EXPECT_FALSE(QFileInfo::exists(launcher() + ".new"));
    EXPECT_FALSE(QFileInfo::exists(path_("game/update.sh")));
    for (const auto& [path, content] : kGame)
        EXPECT_EQ(ReadFile(path_("game/" + path)), content) << path.toStdString();
    EXPECT_EQ(ReadFile(path_("game/data.dat")), kStampBytes);
}

TEST_F(SelfUpdateEndToEnd, CopyThatCannotBeUsedLeavesTheLauncherAsItWas) {
    const QString elsewhere = path_("elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    const struct {
        const char* name;
        bool corrupt; // the server holds another file than the list describes
        bool stay;    // started from another working directory, where the copy lands
        QString box;
    } cases[] = {
        {"digest mismatch", true, false, "box caption=" + kName + " text=Hashes mismatch!"},
        {"copy outside the folder", false, true,
         "box caption=Unable to download... text=The new copy \"" + kName +
             ".new\" is not in the launcher's folder \"" + path_("game") + "/\"."},
    };
    const QByteArray published = ReadFile(path_("web/" + kName + ".bz2"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(log());
        WriteFile(path_("web/" + kName + ".bz2"),
                  c.corrupt ? testsupport::Bz2Compress(oldBytes_) : published);

        EXPECT_EQ(runLauncher(c.stay ? elsewhere : path_("game"), c.stay), 0);
        EXPECT_EQ(logLines(), (QStringList{"start version=1", c.box,
                                           "end version=1 tag=3 status=Could not update files"}));
        expectUntouched();
        EXPECT_TRUE(QDir(elsewhere).isEmpty());
    }
}
