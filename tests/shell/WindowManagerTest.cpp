// The real launcher under Xvfb with a window manager (openbox), with and without a compositor
// (xcompmgr), driven as a player would with xdotool: the window pair stays together while it is
// dragged, and a message box stays above the pair when the player clicks the window.
#include "support/LoopbackListener.h"
#include "support/NginxServer.h"
#include "support/PublishTool.h"

#include "QtTestUtil.h"

#include <QDir>
#include <QFile>
#include <QPoint>
#include <QProcess>
#include <QRegularExpression>
#include <QSize>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace {

#if defined(QM_LAUNCHER_EXE) && defined(QM_TALLOWIN)

// Runs the launcher in a virtual X server, moves the mouse with xdotool and judges the result from
// window positions and stacking order printed by a shell script. A test first calls configure() to
// prepare a launcher copy for a URL, then run() with its own script part, once without and once
// with a compositor. The script's lines come back as text, and places() turns them into positions
// and sizes by label and window id. Configuration, script, logs and home folder share one
// temporary folder per test.
struct Geometry {
    QPoint at;
    QSize size;
};

// A launcher copy configured by tallowin for `url`, run by `script` inside its own X server with
// openbox and, when asked, xcompmgr. The script sees $launcher (the launcher's pid) and the
// shell functions `windows` (its visible windows) and `where LABEL` (one line per window:
// LABEL ID X Y WIDTH HEIGHT); what it prints comes back.
class WindowManagerSession : public ::testing::Test {
protected:
    // Skipping here keeps the test body from running, so a machine without one of these tools
    // reports a skip and not a failure.
    void SetUp() override {
        for (const char* name :
             {"xvfb-run", "Xvfb", "openbox", "xcompmgr", "xdotool", "xprop", "timeout"})
            if (QStandardPaths::findExecutable(QLatin1String(name)).isEmpty())
                GTEST_SKIP() << name << " is not installed";
        ASSERT_TRUE(tmp_.isValid());
    }

    // Call it before run(), which starts the copy from launcherDir_. A failed assertion leaves
    // only this function, but the test is still marked as failed.
    void configure(const QString& url) {
        launcherDir_ = tmp_.filePath(QStringLiteral("launcher"));
        ASSERT_TRUE(QDir().mkpath(launcherDir_));
        const QString launcher = launcherDir_ + QStringLiteral("/quellmarch");
        // A copy is needed because tallowin writes the settings into the executable itself with
        // --in-place; the built launcher has to stay unchanged for other tests.
        ASSERT_TRUE(QFile::copy(QStringLiteral(QM_LAUNCHER_EXE), launcher));
        QProcess tallowin;
        tallowin.start(QStringLiteral(QM_TALLOWIN),
                       {QStringLiteral("--url"), url, QStringLiteral("--game-path"),
                        QStringLiteral("bin/game.sh"), QStringLiteral("--shortcut-off"),
                        QStringLiteral("--backup-off"), launcher, QStringLiteral("--in-place")});
        ASSERT_TRUE(tallowin.waitForFinished(30000));
        ASSERT_EQ(tallowin.exitCode(), 0) << tallowin.readAllStandardError().toStdString();
    }

    QString run(const QString& body, bool compositor) {
        const QString script = tmp_.filePath(QStringLiteral("session.sh"));
        QFile file(script);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The common start of each session. The window manager, and the compositor if asked for,
        // get a second to take over before the launcher opens its windows. The loop then waits up
        // to 150 times 0.1 s, about 15 seconds, for both windows and goes on regardless, so a
        // failed start shows up as missing lines in the output.
        file.write(R"script(set -u
cd "$LAUNCHER_DIR"
openbox >"$LOGS/openbox.log" 2>&1 &
sleep 1
if [ "$COMPOSITOR" = 1 ]; then xcompmgr >"$LOGS/xcompmgr.log" 2>&1 & sleep 1; fi
HOME="$HOME_DIR" QT_QPA_PLATFORM=xcb ./quellmarch >"$LOGS/launcher.log" 2>&1 &
launcher=$!
windows() { xdotool search --onlyvisible --pid $launcher 2>/dev/null; }
where() {
    for w in $(windows); do
        eval "$(xdotool getwindowgeometry --shell $w)"
        echo "$1 $w $X $Y $WIDTH $HEIGHT"
    done
}
i=0
while [ "$(windows | wc -l)" -lt 2 ] && [ $i -lt 150 ]; do sleep 0.1; i=$((i+1)); done
sleep 2
)script");
        // Appended after the common part, so the body can use $launcher, windows and where. The
        // closing lines end the launcher and wait for it before the X server goes down.
        file.write(body.toUtf8());
        file.write("\nkill $launcher\nwait $launcher\n");
        file.close();

        QProcess x;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LAUNCHER_DIR"), launcherDir_);
        env.insert(QStringLiteral("LOGS"), tmp_.path());
        env.insert(QStringLiteral("HOME_DIR"), tmp_.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("COMPOSITOR"), compositor ? QStringLiteral("1") : QString("0"));
        // The script picks the xcb platform for the launcher itself. Dropping the session bus
        // address keeps the launcher from being handed the bus of the desktop running the tests.
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        x.setProcessEnvironment(env);
        // Error output is mixed into the result so a failing assertion can print it; places()
        // skips lines that don't have six fields.
        x.setProcessChannelMode(QProcess::MergedChannels);
        // xvfb-run -a picks a free display number. The inner limit of 120 seconds ends a hung
        // session before the 130 seconds waited for below, so what was printed until then can
        // still be read.
        x.start(QStringLiteral("timeout"),
                {QStringLiteral("120"), QStringLiteral("xvfb-run"), QStringLiteral("-a"),
                 QStringLiteral("-s"), QStringLiteral("-screen 0 1024x768x24"),
                 QStringLiteral("sh"), script});
        EXPECT_TRUE(x.waitForFinished(130000));
        return QString::fromUtf8(x.readAllStandardOutput());
    }

    // Each run overwrites the log, so this returns the output of the latest session only.
    std::string launcherLog() const {
        QFile file(tmp_.filePath(QStringLiteral("launcher.log")));
        file.open(QIODevice::ReadOnly);
        return file.readAll().toStdString();
    }

    // The windows' places per label, from the lines `where` printed.
    static std::map<QString, std::map<qulonglong, Geometry>> places(const QString& output) {
        // The line "start 4194311 112 84 800 600" becomes result["start"][4194311] with position
        // (112, 84) and size 800 by 600. Window ids are decimal here, as xdotool prints them.
        std::map<QString, std::map<qulonglong, Geometry>> result;
        for (const QString& line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QStringList f = line.split(QLatin1Char(' '));
            if (f.size() != 6)
                continue;
            result[f[0]][f[1].toULongLong()] = {QPoint(f[2].toInt(), f[3].toInt()),
                                                QSize(f[4].toInt(), f[5].toInt())};
        }
        return result;
    }

    QTemporaryDir tmp_;
    QString launcherDir_;
};

#endif

} // namespace

#if defined(QM_LAUNCHER_EXE) && defined(QM_TALLOWIN)

TEST_F(WindowManagerSession, BothWindowsFollowThePointerAtEveryStepOfADrag) {
    QTemporaryDir web;
    const QString game = web.filePath(QStringLiteral("game"));
    const QString root = web.filePath(QStringLiteral("root"));
    ASSERT_TRUE(
        qttest::copyTree(qttest::sourceDir() + QStringLiteral("/tests/fixtures/game"), game));
    const auto published = testsupport::runPublish({game.toStdString(), root.toStdString()});
    ASSERT_EQ(published.exitCode, 0) << published.errors;
    testsupport::NginxServer server(root.toStdString(), 300);
    ASSERT_TRUE(server.isRunning()) << server.errorText();
    // Comes after the server is up, because its address is known only then and is written into the
    // launcher copy.
    configure(QString::fromStdString(server.baseUrl()));

    // Pressed on the background picture where no control lies, then moved in steps.
    constexpr int kSteps = 6;
    const QPoint step(12, 8);
    // The three placeholders take the step count and the offset. The pointer is placed relative to
    // the first window found, which is enough since both windows are expected at the same spot.
    // The pauses let the window manager act before positions are read, and "--" keeps a negative
    // offset from being read as an option.
    const QString drag = QStringLiteral(R"script(
eval "$(xdotool getwindowgeometry --shell $(windows | head -n 1))"
where start
xdotool mousemove $((X + 390)) $((Y + 410)); sleep 0.3
xdotool mousedown 1; sleep 0.3
for s in $(seq 1 %1); do xdotool mousemove_relative -- %2 %3; sleep 0.4; where step$s; done
xdotool mouseup 1; sleep 0.5
where end
)script")
                             .arg(kSteps)
                             .arg(step.x())
                             .arg(step.y());
    // Each round starts a new launcher and X server, so the second drag does not begin where the
    // first ended.
    for (const bool compositor : {false, true}) {
        SCOPED_TRACE(compositor ? "with a compositor" : "without a compositor");
        const QString output = run(drag, compositor);
        const auto seen = places(output);
        ASSERT_TRUE(seen.count(QStringLiteral("start"))) << output.toStdString() << launcherLog();
        ASSERT_EQ(seen.at(QStringLiteral("start")).size(), 2u) << output.toStdString();
        // Taken from the window with the lowest id. The other window is compared with the same
        // origin, so a pair that drifts apart fails even if both windows move.
        const QPoint origin = seen.at(QStringLiteral("start")).begin()->second.at;
        // Rounds 1 to 6 are the steps and round 7 is the position after release. Since min(7, 6)
        // is 6, the end must equal the last step: from (112, 84), step 3 is expected at (148, 108)
        // and both step 6 and the end at (184, 132).
        for (int s = 1; s <= kSteps + 1; ++s) {
            const QString label =
                s <= kSteps ? QStringLiteral("step%1").arg(s) : QStringLiteral("end");
            SCOPED_TRACE(label.toStdString());
            ASSERT_TRUE(seen.count(label)) << output.toStdString();
            const auto& windows = seen.at(label);
            ASSERT_EQ(windows.size(), 2u) << output.toStdString();
            const QPoint expected = origin + step * std::min(s, kSteps);
            for (const auto& [id, geometry] : windows) {
                EXPECT_EQ(geometry.at, expected) << "window " << id;
                EXPECT_EQ(geometry.size, QSize(800, 600)) << "window " << id;
            }
        }
    }
}

TEST_F(WindowManagerSession, AMessageBoxStaysAboveTheWindowPairWhenTheWindowIsClicked) {
    // Nothing listens there once the listener is closed: the run fails and asks the player to
    // acknowledge it.
    uint16_t port = 0;
    // Opening a listener and closing it again yields a port number that was free a moment ago, so
    // the launcher's connection is refused quickly instead of timing out.
    const int listener = testsupport::openLoopbackListener(port);
    ASSERT_GE(listener, 0);
    testsupport::closeSocket(listener);
    configure(QStringLiteral("http://127.0.0.1:%1/").arg(port));
    // Waits for a third window, the failure box, before noting positions. The first window found
    // may be that box, so the loop looks for one 800 wide and clicks relative to it; the W_ prefix
    // keeps its readings from overwriting X and Y. The last line strips the property name and
    // commas, leaving bare ids.
    const QString click = QStringLiteral(R"script(
i=0
while [ "$(windows | wc -l)" -lt 3 ] && [ $i -lt 150 ]; do sleep 0.1; i=$((i+1)); done
sleep 0.5
where shown
eval "$(xdotool getwindowgeometry --shell $(windows | head -n 1))"
for w in $(windows); do
    eval "$(xdotool getwindowgeometry --shell $w | sed 's/^/W_/')"
    [ "$W_WIDTH" = 800 ] && X=$W_X && Y=$W_Y
done
xdotool mousemove $((X + 250)) $((Y + 410)) click 1; sleep 0.7
echo "stacking $(xprop -root -notype _NET_CLIENT_LIST_STACKING | sed 's/.*# //; s/,//g')"
)script");
    for (const bool compositor : {false, true}) {
        SCOPED_TRACE(compositor ? "with a compositor" : "without a compositor");
        const QString output = run(click, compositor);
        const auto seen = places(output);
        ASSERT_TRUE(seen.count(QStringLiteral("shown"))) << output.toStdString() << launcherLog();
        const auto& windows = seen.at(QStringLiteral("shown"));
        ASSERT_EQ(windows.size(), 3u) << "the failure box did not appear\n"
                                      << output.toStdString() << launcherLog();
        // Multiline mode lets the anchors match at a line within the output, which also holds the
        // position lines and error text.
        static const QRegularExpression stackingLine(QStringLiteral("^stacking (.*)$"),
                                                     QRegularExpression::MultilineOption);
        const QRegularExpressionMatch match = stackingLine.match(output);
        ASSERT_TRUE(match.hasMatch()) << output.toStdString();
        // Bottom to top.
        std::vector<qulonglong> stacking;
        // xprop prints ids in hexadecimal and xdotool in decimal, so they are converted before
        // comparing: 0x400007 is 4194311.
        for (const QString& id : match.captured(1).split(QLatin1Char(' '), Qt::SkipEmptyParts))
            stacking.push_back(id.toULongLong(nullptr, 16));
        // The index in the bottom-to-top list, so a larger number means nearer to the player.
        const auto height = [&](qulonglong id) {
            return std::find(stacking.begin(), stacking.end(), id) - stacking.begin();
        };
        qulonglong box = 0;
        std::vector<qulonglong> pair;
        // Tells the windows apart by size alone: 800 by 600 belongs to the pair and the remaining
        // one is the box. The two checks that follow confirm that this split gave two and one.
        for (const auto& [id, geometry] : windows)
            (geometry.size == QSize(800, 600) ? pair.push_back(id) : void(box = id));
        ASSERT_EQ(pair.size(), 2u) << output.toStdString();
        ASSERT_NE(box, 0u);
        // Checked against both windows, because a box sitting between them would still be partly
        // covered by the upper one.
        for (const qulonglong window : pair)
            EXPECT_GT(height(box), height(window)) << output.toStdString();
    }
}

#endif
