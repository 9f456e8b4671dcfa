// The self-update with the real launcher, on Qt's offscreen platform against nginx + php-fpm.
// Copy A is the launcher as built, configured with tallowin; the server publishes copy B, the
// same launcher with another reserved settings text (so another digest), as the "self" entry.
// A downloads B, writes update.sh and ends; the script puts B in A's place and starts it; B
// finds itself current and brings the game folder up to date. B has no reason to quit, so the
// test ends it, and every other process that runs from the test's folder.
#include "support/FaultServer.h"
#include "support/NginxServer.h"
#include "support/PublishTool.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::Md5Hex;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

const QString kName = QStringLiteral("quellmarch");
const QByteArray kStampBytes("\x5e\x11\x0a\x68\0\0\0\0", 8); // 0x680a115e, little-endian

const std::vector<std::pair<QString, QByteArray>> kGame = {
    {"bin/game.sh", "#!/bin/sh\necho game\n"},
    {"data/maps/level 1.map", QByteArray("map row\n").repeated(400)},
    {"readme.txt", "Read me first.\n"},
};

QString readLink(const QString& path) {
    char buffer[4096];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer - 1);
    return n > 0 ? QFile::decodeName(QByteArray(buffer, static_cast<int>(n))) : QString();
}

// Live processes (zombies have no exe link) whose executable is `exe`, as the file now at that
// path: a process that runs a file since replaced shows the path with " (deleted)".
QList<qint64> processesRunning(const QString& exe) {
    QList<qint64> pids;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (ok && readLink(QStringLiteral("/proc/%1/exe").arg(pid)) == exe)
            pids << pid;
    }
    return pids;
}

// Live processes other than this one that run from `root` or a file under it.
QList<qint64> processesUnder(const QString& root) {
    QList<qint64> pids;
    const QString prefix = root + QLatin1Char('/');
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok || pid == ::getpid())
            continue;
        const QString exe = readLink(QStringLiteral("/proc/%1/exe").arg(pid));
        const QString cwd = readLink(QStringLiteral("/proc/%1/cwd").arg(pid));
        if (!exe.isEmpty() && (exe.startsWith(prefix) || cwd.startsWith(prefix)))
            pids << pid;
    }
    return pids;
}

// Ends every process under `root`: TERM, then KILL for any still there after five seconds.
void endProcessesUnder(const QString& root) {
    for (const int signal : {SIGTERM, SIGKILL}) {
        const QList<qint64> pids = processesUnder(root);
        for (const qint64 pid : pids)
            ::kill(static_cast<pid_t>(pid), signal);
        QElapsedTimer timer;
        timer.start();
        while (!processesUnder(root).isEmpty() && timer.elapsed() < 5000)
            QThread::msleep(50);
    }
}

QStringList filesUnder(const QString& folder) {
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next().mid(folder.size() + 1);
    files.sort();
    return files;
}

class LauncherSelfUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.isValid());
        root_ = QFileInfo(tmp_.path()).canonicalFilePath();
        for (const auto& [path, content] : kGame)
            WriteFile(path_("source/" + path), content);
        for (const char* folder : {"game", "web", "release", "home/.config", "home/runtime"})
            ASSERT_TRUE(QDir().mkpath(path_(folder)));
        ASSERT_EQ(::chmod(QFile::encodeName(path_("home/runtime")).constData(), 0700), 0);

        // The copies carry the server's address, so the server starts first, on the empty web
        // root that is published into below.
        server_ = std::make_unique<testsupport::NginxServer>(path_("web"), 180);
        ASSERT_TRUE(server_->isRunning()) << server_->errorText().toStdString();
        ASSERT_NO_FATAL_FAILURE(configure(launcher(), QString()));
        ASSERT_NO_FATAL_FAILURE(configure(release(), QStringLiteral("release 2")));
        oldBytes_ = ReadFile(launcher());
        newBytes_ = ReadFile(release());
        ASSERT_NE(Md5Hex(oldBytes_), Md5Hex(newBytes_));

        const auto published = testsupport::runPublish(
            {path_("source"), path_("web"), "--self", release(), "--stamp", "680a115e", "--quiet"});
        ASSERT_EQ(published.exitCode, 0) << published.errors.toStdString();
    }
    void TearDown() override {
        if (!root_.isEmpty())
            endProcessesUnder(root_);
        if (server_)
            server_->stop();
    }

    QString path_(const QString& relative) const { return root_ + QLatin1Char('/') + relative; }
    QString launcher() const { return path_("game/" + kName); }
    QString release() const { return path_("release/" + kName); }

    // Writes the launcher of this build, set up for the test's server, to `copy`.
    void configure(const QString& copy, const QString& reserved) {
        QProcess tallowin;
        tallowin.start(QStringLiteral(QM_TALLOWIN),
                       {"--url", server_->baseUrl(), "--game-path", "bin/game.sh", "--shortcut-off",
                        "--backup-off", "--reserved", reserved, QStringLiteral(QM_LAUNCHER_EXE),
                        "-o", copy});
        ASSERT_TRUE(tallowin.waitForFinished(30000));
        ASSERT_EQ(tallowin.exitCode(), 0) << tallowin.readAllStandardError().toStdString();
    }

    // The launcher's environment, inherited by update.sh and the restarted copy: no display, no
    // session bus, and a home of its own.
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"})
            env.remove(QLatin1String(name));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("HOME", path_("home"));
        env.insert("XDG_CONFIG_HOME", path_("home/.config"));
        env.insert("XDG_DATA_HOME", path_("home/.local/share"));
        env.insert("XDG_CACHE_HOME", path_("home/.cache"));
        env.insert("XDG_RUNTIME_DIR", path_("home/runtime"));
        return env;
    }

    QTemporaryDir tmp_;
    QString root_;
    QByteArray oldBytes_, newBytes_;
    std::unique_ptr<testsupport::NginxServer> server_;
};

} // namespace

TEST_F(LauncherSelfUpdate, ReplacesItselfWithThePublishedCopyWhichThenUpdatesTheGame) {
    QProcess first;
    first.setProcessEnvironment(environment());
    first.setWorkingDirectory(path_("game"));
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start(launcher(), {});
    ASSERT_TRUE(first.waitForStarted(10000));
    const qint64 firstPid = first.processId();
    // The self-update ends the first copy by itself.
    ASSERT_TRUE(first.waitForFinished(60000)) << first.readAll().toStdString();
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0) << first.readAll().toStdString();

    // The restarted copy's run is over once the stamp is written and the script is gone.
    const auto done = [&] {
        return QFileInfo::exists(path_("game/bin/data.dat")) &&
               !QFileInfo::exists(path_("game/update.sh"));
    };
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 90000)
        QThread::msleep(100);
    ASSERT_TRUE(done()) << "game folder: " << filesUnder(path_("game")).join(' ').toStdString();

    EXPECT_EQ(ReadFile(launcher()), newBytes_);
    EXPECT_TRUE(QFileInfo(launcher()).isExecutable());
    QStringList expected{kName, "bin/data.dat"};
    for (const auto& [path, content] : kGame) {
        expected << path;
        EXPECT_EQ(ReadFile(path_("game/" + path)), content) << path.toStdString();
    }
    expected.sort();
    // No ".new" copy, no script, nothing else.
    EXPECT_EQ(filesUnder(path_("game")), expected);
    EXPECT_EQ(ReadFile(path_("game/bin/data.dat")), kStampBytes);

    // One launcher runs: the copy at the launcher's path (not the first one, whose file was
    // replaced), and it stays.
    const QList<qint64> running = processesRunning(launcher());
    ASSERT_EQ(running.size(), 1);
    EXPECT_NE(running.front(), firstPid);
    EXPECT_EQ(processesRunning(launcher() + " (deleted)"), QList<qint64>{});

    endProcessesUnder(root_);
    EXPECT_EQ(processesUnder(root_), QList<qint64>{});
}
