// The launcher as players see it: the real executable, its settings written by tallowin,
// updating from nginx + php-fpm under Xvfb with a window manager (openbox) and a compositor
// (xcompmgr). The screen is captured once the update is done and checked pixel by pixel; the
// picture stays in the build folder (test-artifacts/launcher-screenshot.png).
#include "platform/ResourceBlock.h"
#include "shell/FormDescription.h"
#include "shell/PackPictures.h"
#include "skin/ALProgressBar.h"
#include "skin/PackImage.h"
#include "support/NginxServer.h"
#include "support/PublishTool.h"

#include "QtTestUtil.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Mean absolute difference per channel over the pixels where `mask` (if given) is opaque.
double difference(const QImage& a, const QImage& b, const QImage& mask = QImage()) {
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    qint64 count = 0;
    for (int j = 0; j < std::min(x.height(), y.height()); ++j)
        for (int i = 0; i < std::min(x.width(), y.width()); ++i) {
            if (!mask.isNull() && qAlpha(mask.pixel(i, j)) != 255)
                continue;
            const QRgb p = x.pixel(i, j), q = y.pixel(i, j);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                   std::abs(qBlue(p) - qBlue(q));
            count += 3;
        }
    return count ? sum / static_cast<double>(count) : 1e9;
}

QImage formPicture(const QString& name) {
    return QImage(QStringLiteral(":/skin/form/") + name);
}

// The status label as the launcher draws it over its background.
QImage statusLabel(const QImage& backgroundCrop, const QString& text) {
    QLabel label;
    label.setAttribute(Qt::WA_TranslucentBackground);
    label.resize(backgroundCrop.size());
    label.setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    QFont font(QStringLiteral("Cinzel"));
    font.setPixelSize(11);
    font.setStyleStrategy(QFont::PreferAntialias);
    label.setFont(font);
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, QColor(135, 138, 133));
    label.setPalette(palette);
    label.setText(text);
    QImage image = backgroundCrop.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    label.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

QString tool(const char* name) {
    return QStandardPaths::findExecutable(QLatin1String(name));
}

} // namespace

TEST(LauncherScreenshot, AfterACompletedUpdateTheWindowShowsStartEnabledAndBothBarsFull) {
#if !defined(QM_LAUNCHER_EXE) || !defined(QM_TALLOWIN)
    GTEST_SKIP() << "the launcher or tallowin is not built";
#else
    for (const char* name : {"xvfb-run", "Xvfb", "openbox", "xcompmgr", "convert"})
        if (tool(name).isEmpty())
            GTEST_SKIP() << name << " is not installed";

    QTemporaryDir tmp;
    const QString game = tmp.filePath(QStringLiteral("game"));
    const QString root = tmp.filePath(QStringLiteral("root"));
    const QString launcherDir = tmp.filePath(QStringLiteral("launcher"));
    ASSERT_TRUE(
        qttest::copyTree(qttest::sourceDir() + QStringLiteral("/tests/fixtures/game"), game));
    const auto published = testsupport::runPublish({game.toStdString(), root.toStdString()});
    ASSERT_EQ(published.exitCode, 0) << published.errors;
    testsupport::NginxServer server(root.toStdString(), 180);
    ASSERT_TRUE(server.isRunning()) << server.errorText();

    // A launcher copy as an operator makes it: the build's executable, the news plugin beside
    // it, the settings written by tallowin.
    ASSERT_TRUE(QDir().mkpath(launcherDir));
    const QString launcher = launcherDir + QStringLiteral("/quellmarch");
    ASSERT_TRUE(QFile::copy(QStringLiteral(QM_LAUNCHER_EXE), launcher));
#ifdef QM_NEWS_PLUGIN
    QFile::copy(QStringLiteral(QM_NEWS_PLUGIN),
                launcherDir + QStringLiteral("/libqm_news_webengine.so"));
#endif
    QProcess tallowin;
    tallowin.start(QStringLiteral(QM_TALLOWIN),
                   {QStringLiteral("--url"), QString::fromStdString(server.baseUrl()),
                    QStringLiteral("--game-path"), QStringLiteral("bin/game.sh"),
                    QStringLiteral("--shortcut-off"), QStringLiteral("--backup-off"), launcher,
                    QStringLiteral("--in-place")});
    ASSERT_TRUE(tallowin.waitForFinished(30000));
    ASSERT_EQ(tallowin.exitCode(), 0) << tallowin.readAllStandardError().toStdString();

    // One X session: window manager, compositor, the launcher; the screen is taken once the
    // install stamp is written and the window had a moment to show the end of the run. The
    // screen is read from the X server's framebuffer file: reading it back through the X
    // protocol (xwd) returned stale or black window contents on this Xvfb.
    const QString shot = tmp.filePath(QStringLiteral("screen.png"));
    const QString script = tmp.filePath(QStringLiteral("session.sh"));
    QFile session(script);
    ASSERT_TRUE(session.open(QIODevice::WriteOnly));
    session.write(R"(set -u
cd "$LAUNCHER_DIR"
openbox >"$LOGS/openbox.log" 2>&1 &
sleep 1
xcompmgr >"$LOGS/xcompmgr.log" 2>&1 &
sleep 1
HOME="$HOME_DIR" QT_QPA_PLATFORM=xcb ./quellmarch >"$LOGS/launcher.log" 2>&1 &
launcher=$!
i=0
while [ ! -f bin/data.dat ] && [ $i -lt 900 ]; do sleep 0.1; i=$((i+1)); done
sleep 3
convert "xwd:$FBDIR/Xvfb_screen0" "$SHOT"
kill $launcher
wait $launcher
)");
    session.close();
    QProcess x;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LAUNCHER_DIR"), launcherDir);
    env.insert(QStringLiteral("LOGS"), tmp.path());
    env.insert(QStringLiteral("HOME_DIR"), tmp.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("SHOT"), shot);
    const QString framebuffer = tmp.filePath(QStringLiteral("fb"));
    QDir().mkpath(framebuffer);
    env.insert(QStringLiteral("FBDIR"), framebuffer);
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    x.setProcessEnvironment(env);
    x.setProcessChannelMode(QProcess::MergedChannels);
    x.start(QStringLiteral("timeout"),
            {QStringLiteral("170"), QStringLiteral("xvfb-run"), QStringLiteral("-a"),
             QStringLiteral("-s"), QStringLiteral("-screen 0 1024x768x24 -fbdir ") + framebuffer,
             QStringLiteral("sh"), script});
    ASSERT_TRUE(x.waitForFinished(180000));
    const auto log = [&] {
        QFile file(tmp.filePath(QStringLiteral("launcher.log")));
        file.open(QIODevice::ReadOnly);
        return (x.readAll() + file.readAll()).toStdString();
    };
    ASSERT_TRUE(QFile::exists(launcherDir + QStringLiteral("/bin/data.dat"))) << log();
    const QImage screen(shot);
    ASSERT_FALSE(screen.isNull()) << log();

    const QString artifacts = QStringLiteral(QM_ARTIFACT_DIR);
    QDir().mkpath(artifacts);
    QFile::remove(artifacts + QStringLiteral("/launcher-screenshot.png"));
    QFile::copy(shot, artifacts + QStringLiteral("/launcher-screenshot.png"));

    // The launcher's own pictures, read from the copy that ran, and its font.
    form::initResources();
    QFontDatabase::addApplicationFont(qttest::sourceDir() +
                                      QStringLiteral("/resources/fonts/Cinzel-Regular.ttf"));
    const std::optional<platform::ResourceBlock> block =
        platform::ResourceBlock::readFile(launcher.toStdString());
    ASSERT_TRUE(block);
    skin::TPngPack pack;
    ASSERT_TRUE(pack.Load(&*block, 1));
    QImage background, startUp, startDisabled;
    skin::GetImage(pack, picture::Background, background);
    skin::GetImage(pack, picture::Start, startUp);
    skin::GetImage(pack, picture::StartDisabled, startDisabled);
    background = background.convertToFormat(QImage::Format_ARGB32);

    // Centred on the 1024 by 768 screen.
    const QPoint origin((1024 - background.width()) / 2, (768 - background.height()) / 2);
    const QImage window = screen.copy(QRect(origin, background.size()));

    // The background where no control lies: a band above the link buttons.
    const QRect band(240, 400, 300, 20);
    EXPECT_LT(difference(window.copy(band), background.copy(band), background.copy(band)), 3.0);

    // Start shows its normal picture, not the disabled one.
    const QRect start(QPoint(617, 458), startUp.size());
    const double toUp = difference(window.copy(start), startUp, startUp);
    const double toDisabled = difference(window.copy(start), startDisabled, startUp);
    EXPECT_LT(toUp, 3.0);
    EXPECT_GT(toDisabled, toUp + 5.0);

    // Both bars full: as the bar control draws itself at its maximum.
    struct Bar {
        const char* name;
        QPoint at;
        int peakY;
    };
    for (const Bar& b :
         {Bar{"file_progress", {249, 479}, -1}, Bar{"total_progress", {249, 505}, 0}}) {
        SCOPED_TRACE(b.name);
        skin::TALProgressBar full, empty;
        for (skin::TALProgressBar* bar : {&full, &empty}) {
            bar->SetBackground(
                formPicture(QStringLiteral("%1_background.png").arg(QLatin1String(b.name))));
            bar->SetBar(formPicture(QStringLiteral("%1_bar.png").arg(QLatin1String(b.name))));
            bar->SetDecoration(
                formPicture(QStringLiteral("%1_decoration.png").arg(QLatin1String(b.name))));
            bar->SetPeak(formPicture(QStringLiteral("%1_peak.png").arg(QLatin1String(b.name))));
            bar->SetPeakX(-11);
            bar->SetPeakY(b.peakY);
        }
        full.SetPosition(100);
        const QImage drawnFull = full.grab().toImage();
        const QImage drawnEmpty = empty.grab().toImage();
        const QImage onScreen = window.copy(QRect(b.at, drawnFull.size()));
        EXPECT_LT(difference(onScreen, drawnFull), 3.0);
        EXPECT_GT(difference(onScreen, drawnEmpty), difference(onScreen, drawnFull) + 5.0);
    }

    // The status line reads "You may start the game": closest to that text as the label draws
    // it, far from the other end-of-run texts.
    const QRect status(225, 535, 344, 15);
    const QImage statusOnScreen = window.copy(status);
    const double wanted =
        difference(statusOnScreen,
                   statusLabel(background.copy(status), QStringLiteral("You may start the game")));
    for (const char* other : {"All files are up to date", "Checking files", "Loading...", ""})
        EXPECT_GT(
            difference(statusOnScreen, statusLabel(background.copy(status), QLatin1String(other))),
            wanted + 0.5)
            << other;
#endif
}
