// The self-update's scripts and the self path check: update.bat as text, update.sh run for real
// by /bin/sh in a temporary folder against a stand-in launcher process.
#include "engine/SelfUpdate.h"
#include "engine/UpdateScript.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

namespace {

void writeFile(const QString& path, const QByteArray& content, mode_t mode) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(content);
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool waitForFile(const QString& path, int timeoutMs = 20000) {
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        if (QFileInfo::exists(path))
            return true;
        QThread::msleep(20);
    }
    return false;
}

// A process that is alive and not a zombie.
bool alive(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(") ") + 2, 1) != "Z";
}

} // namespace

// ---- update.bat ------------------------------------------------------------------------------

TEST(UpdateBat, EightCrLfLinesWithTheNamesInUtf8AfterTheCodePageSwitch) {
    struct Case {
        const char* name;
        QString exeName;
        QByteArray selfPath;
        bool newExists;
        QByteArray expected;
    };
    const Case cases[] = {
        {"plain", "Quellmarch.exe", "Quellmarch.exe", true,
         "@echo off\r\nchcp 65001\r\ntaskkill /PID 4242\r\nping 127.0.0.1 -n 3 > nul\r\n"
         "del \"Quellmarch.exe\"\r\nren \"Quellmarch.exe.new\" \"Quellmarch.exe\"\r\n"
         "start \"\" \"Quellmarch.exe\"\r\ndel update.bat\r\n"},
        {"spaced", "Quell march.exe", "Quell march.exe", true,
         "@echo off\r\nchcp 65001\r\ntaskkill /PID 4242\r\nping 127.0.0.1 -n 3 > nul\r\n"
         "del \"Quell march.exe\"\r\nren \"Quell march.exe.new\" \"Quell march.exe\"\r\n"
         "start \"\" \"Quell march.exe\"\r\ndel update.bat\r\n"},
        // A copy written straight into its folder: no rename line.
        {"non-ASCII, folder part", QString::fromUtf16(u"Läufer 名前.exe"),
         "bin\\L\xc3\xa4ufer \xe5\x90\x8d\xe5\x89\x8d.exe", false,
         "@echo off\r\nchcp 65001\r\ntaskkill /PID 4242\r\nping 127.0.0.1 -n 3 > nul\r\n"
         "del \"L\xc3\xa4ufer \xe5\x90\x8d\xe5\x89\x8d.exe\"\r\n"
         "start \"\" \"bin\\L\xc3\xa4ufer \xe5\x90\x8d\xe5\x89\x8d.exe\"\r\ndel update.bat\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UpdateBatText(4242, c.exeName, c.selfPath, c.newExists), c.expected);
    }
}

// ---- Self paths ------------------------------------------------------------------------------

TEST(SelfPath, OnlyNamesInsideTheFolderThatNoShellInterprets) {
    const QString accepted[] = {
        "launcher",      "Quell Launcher", QString::fromUtf16(u"Läufer 名前"),
        "bin\\launcher", "bin/launcher",   "launcher-1.2_x+y,z@w=v",
    };
    for (const QString& path : accepted)
        EXPECT_TRUE(SelfPathProblem(path).isEmpty()) << path.toStdString();

    const QString refused[] = {
        "",
        "it's",
        "a\"b",
        "$HOME",
        "a`id`",
        "a\\\\b",     // a doubled backslash is no separator
        "\\launcher", // nor a leading one
        "launcher\\", // nor a trailing one
        "a\nb",
        "a\tb",
        "/usr/bin/launcher",
        "C:\\launcher",
        "..\\launcher",
        "bin\\..\\..\\launcher",
        "./launcher",
        "a;b",
        "a|b",
        "a&b",
        "a*b",
        "a%b", // the command interpreter expands it inside quotes
        "a(b)",
        "~launcher",
        QString::fromUtf16(u"a\u202eb"), // direction override
        QString::fromUtf16(u"a\u00a0b"), // no-break space
        QString::fromUtf16(u"a\u2028b"), // line separator
        QString::fromUtf16(u"a\u201cb"), // typographic quotation mark
        QString(QChar(0xd800)) + "x",    // unpaired surrogate
    };
    for (const QString& path : refused)
        EXPECT_FALSE(SelfPathProblem(path).isEmpty()) << path.toStdString();
}

// ---- update.sh -------------------------------------------------------------------------------

TEST(UpdateSh, ShellQuoteGivesBackEveryByteAsOneWord) {
    const QByteArray texts[] = {
        "",         "plain",       "two words",
        "it's",     "''",          "$HOME $(id) `id`",
        "a\\b\\'c", "line\nbreak", "\xc3\xa4\xe5\x90\x8d",
        "*?[a]",    "-n",
    };
    for (const QByteArray& text : texts) {
        QProcess sh;
        sh.start("/bin/sh", {"-c", "printf '%s|' " + QString::fromUtf8(ShellQuote(text))});
        ASSERT_TRUE(sh.waitForFinished(10000));
        EXPECT_EQ(sh.readAllStandardOutput(), text + "|") << text.toStdString();
    }
}

namespace {

constexpr char kNewCopy[] = "#!/bin/sh\necho started > started.txt\n";
constexpr mode_t kOldMode = 0751;

// One prepared folder: the old launcher, its new copy, the script, and a stand-in for the
// running launcher.
class ScriptRun {
public:
    ScriptRun(const QString& root, const QString& folder, const QString& oldName,
              const QString& newFile, const QString& target)
        : dir_(root + QLatin1Char('/') + folder) {
        input.folder = QFile::encodeName(dir_);
        input.oldName = QFile::encodeName(oldName);
        input.newFile = QFile::encodeName(newFile);
        input.target = QFile::encodeName(target);
        writeFile(path(oldName), "old launcher\n", kOldMode);
        writeFile(path(newFile), kNewCopy, 0600);
    }

    QString path(const QString& name) const { return dir_ + QLatin1Char('/') + name; }

    // The stand-in for the running launcher: a shell running `command` in the folder, with
    // the new copy's name as $1.
    void startLauncher(const QString& command) {
        launcher_.setWorkingDirectory(dir_);
        launcher_.start("/bin/sh", {"-c", command, "sh", QString::fromUtf8(input.newFile)});
        ASSERT_TRUE(launcher_.waitForStarted(10000));
        input.pid = launcher_.processId();
        input.startTime = ProcessStartTime(input.pid);
        ASSERT_FALSE(input.startTime.isEmpty());
    }

    // Writes update.sh and runs it to its end; its exit code.
    int runScript() {
        writeFile(path(kUpdateShName), UpdateShText(input), 0644);
        QProcess sh;
        // Anything a name could make the shell do would show up here or one folder up.
        sh.setWorkingDirectory(dir_);
        sh.start("/bin/sh", {path(kUpdateShName)});
        EXPECT_TRUE(sh.waitForFinished(60000));
        return sh.exitStatus() == QProcess::NormalExit ? sh.exitCode() : -1;
    }

    ~ScriptRun() {
        if (launcher_.state() != QProcess::NotRunning) {
            launcher_.kill();
            launcher_.waitForFinished(5000);
        }
    }

    UpdateShInput input;
    QProcess launcher_;

private:
    QString dir_;
};

} // namespace

TEST(UpdateSh, WaitsForTheLauncherThenRenamesKeepsTheModeStartsTheCopyAndRemovesItself) {
    struct Case {
        const char* name;
        QString folder;
        QString oldName;
        QString newFile;
        QString target;
    };
    const Case cases[] = {
        {"plain", "plain", "launcher", "launcher.new", "launcher"},
        {"spaced", "my games/Quell march", "Quell Launcher", "Quell Launcher.new",
         "Quell Launcher"},
        {"non-ASCII", QString::fromUtf16(u"Spiele/Läufer 名前"), QString::fromUtf16(u"Läufer 名前"),
         QString::fromUtf16(u"Läufer 名前.new"), QString::fromUtf16(u"Läufer 名前")},
        // The folder and the executable's own name are whatever the player chose.
        {"hostile", "it's $(touch ../pwned) `touch ../pwned`", "a'b $(touch pwned)\n;x",
         "a'b $(touch pwned)\n;x.new", "a'b $(touch pwned)\n;x"},
        // Downloaded straight under a folder part: the old file goes, the copy starts there.
        {"folder part", "direct", "launcher", "bin/launcher", "bin/launcher"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        ScriptRun run(root.path(), c.folder, c.oldName, c.newFile, c.target);
        // It notes whether the new copy was still untouched when it ended.
        run.startLauncher("sleep 0.5; [ -f \"$1\" ] && echo untouched > waited.txt");

        EXPECT_EQ(run.runScript(), 0);
        EXPECT_EQ(readFile(run.path("waited.txt")), "untouched\n");
        EXPECT_EQ(readFile(run.path(c.target)), kNewCopy);
        EXPECT_EQ(modeOf(run.path(c.target)), kOldMode);
        EXPECT_FALSE(QFileInfo::exists(run.path(c.target + ".new")));
        EXPECT_EQ(QFileInfo::exists(run.path(c.oldName)), c.oldName == c.target);
        EXPECT_FALSE(QFileInfo::exists(run.path(kUpdateShName)));
        EXPECT_TRUE(waitForFile(run.path("started.txt")));
        for (const QString& dir : {root.path(), run.path(QString())}) {
            const QStringList pwned = QDir(dir).entryList({"pwned*"}, QDir::Files);
            EXPECT_TRUE(pwned.isEmpty()) << pwned.join(' ').toStdString();
        }
    }
}

TEST(UpdateSh, LeavesTheOldLauncherWhenItCannotReplaceIt) {
    enum class Launcher { IgnoresTerm, EndsOnTerm, RecycledPid, Gone };
    struct Case {
        const char* name;
        Launcher launcher;
        bool removeNewCopy;
        int exitCode;
        bool replaced;
        bool launcherSurvives;
    };
    const Case cases[] = {
        // Outlives the wait and TERM: nothing is touched, the next start tries again.
        {"launcher never ends", Launcher::IgnoresTerm, false, 1, false, true},
        // Ended by TERM after the first bound: then replaced.
        {"launcher ends on TERM", Launcher::EndsOnTerm, false, 0, true, false},
        // Same pid, another start time: another process, never signalled.
        {"recycled pid", Launcher::RecycledPid, false, 0, true, true},
        {"new copy missing", Launcher::Gone, true, 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        ScriptRun run(root.path(), "game", "launcher", "launcher.new", "launcher");
        run.input.waitTenths = 5;
        run.input.graceTenths = 5;
        switch (c.launcher) {
        case Launcher::IgnoresTerm:
            run.startLauncher("trap '' TERM; exec sleep 30");
            break;
        case Launcher::EndsOnTerm:
            run.startLauncher("exec sleep 30");
            break;
        case Launcher::RecycledPid:
            run.startLauncher("exec sleep 30");
            run.input.startTime = "1";
            break;
        case Launcher::Gone:
            run.input.pid = 999999999; // above any pid the kernel hands out
            break;
        }
        if (c.removeNewCopy)
            QFile::remove(run.path("launcher.new"));

        EXPECT_EQ(run.runScript(), c.exitCode);
        EXPECT_EQ(readFile(run.path("launcher")), c.replaced ? kNewCopy : "old launcher\n");
        EXPECT_EQ(modeOf(run.path("launcher")), kOldMode);
        EXPECT_EQ(readFile(run.path("launcher.new")),
                  c.replaced || c.removeNewCopy ? "<missing>" : kNewCopy);
        EXPECT_FALSE(QFileInfo::exists(run.path(kUpdateShName)));
        // A script that gave up has not reached the start, which comes right before its end.
        if (c.replaced) {
            EXPECT_TRUE(waitForFile(run.path("started.txt")));
        } else {
            EXPECT_FALSE(QFileInfo::exists(run.path("started.txt")));
        }
        if (c.launcher != Launcher::Gone) {
            EXPECT_EQ(alive(run.input.pid), c.launcherSurvives);
        }
    }
}
