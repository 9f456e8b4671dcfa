// The window pair driving real update runs against nginx + php-fpm on 127.0.0.1: the first run
// at start, then Full check, which forces a full check without touching the backup folder; and a
// run that fails, whose cause goes to the log beside the launcher.
#include "LauncherTestSupport.h"
#include "engine/Updater.h"
#include "platform/MessageBox.h"
#include "skin/ALProgressBar.h"
#include "skin/ImgBtn.h"
#include "support/LoopbackListener.h"
#include "support/NginxServer.h"
#include "support/PublishTool.h"

#include <QDir>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>
#include <QWindow>

#include <mutex>

using namespace launchertest;

namespace {

std::string boxTexts(const platform::RecordingMessageSink& boxes) {
    std::string text;
    for (const platform::MessageRequest& box : boxes.records())
        text += box.caption + ": " + box.text + "\n";
    return text;
}

class RecordingTaskbar : public platform::TaskbarProgress {
public:
    void SetProgressState(platform::TaskbarState state) override {
        std::lock_guard lock(mutex_);
        states_.push_back(state);
    }
    void SetProgressValue(int64_t, int64_t) override {}
    std::vector<platform::TaskbarState> states() const {
        std::lock_guard lock(mutex_);
        return states_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<platform::TaskbarState> states_;
};

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class FullCheck : public WindowPairTest {
protected:
    void SetUp() override {
        WindowPairTest::SetUp();
        previousDir_ = QDir::currentPath();
    }
    void TearDown() override {
        WindowPairTest::TearDown();
        QDir::setCurrent(previousDir_);
    }
    QString previousDir_;
};

} // namespace

TEST_F(FullCheck, RunsAtStartAndAgainOnFullCheckWithAForcedCheckAndNoBackupReset) {
    QTemporaryDir tmp;
    const QString game = tmp.filePath(QStringLiteral("game"));
    const QString root = tmp.filePath(QStringLiteral("root"));
    ASSERT_TRUE(
        qttest::copyTree(qttest::sourceDir() + QStringLiteral("/tests/fixtures/game"), game));
    const auto published = testsupport::runPublish({game.toStdString(), root.toStdString()});
    ASSERT_EQ(published.exitCode, 0) << published.errors;
    testsupport::NginxServer server(root.toStdString(), 120);
    ASSERT_TRUE(server.isRunning()) << server.errorText();

    // The launcher's folder is the working directory: game files land there.
    QDir::setCurrent(appDir_);
    QDir().mkpath(appDir_ + QStringLiteral("backup"));
    ASSERT_TRUE(QFile(appDir_ + QStringLiteral("backup/old.txt")).open(QIODevice::WriteOnly));
    settings_.baseUrl = server.baseUrl();
    settings_.gamePath = "bin\\game.sh";
    settings_.backup = true;
    platform::RecordingMessageSink boxes;
    platform::ScopedMessageSink scoped(&boxes);
    auto* taskbar = new RecordingTaskbar;
    shell_.makeTaskbar = [taskbar](const QString&) {
        return std::unique_ptr<platform::TaskbarProgress>(taskbar);
    };
    shell_.startRun = true;
    makePair();

    // The first run, once the window is on screen: a new manifest, so a full check that empties
    // the backup folder first.
    EXPECT_EQ(pair_->run(), nullptr);
    ASSERT_TRUE(qttest::spinUntil([&] { return pair_->run() != nullptr; }, 5000));
    ASSERT_TRUE(qttest::spinUntil([&] { return fg()->StartBtn->isEnabled(); }, 60000))
        << fg()->lblStatus->text().toStdString();
    EXPECT_TRUE(boxes.records().empty()) << boxTexts(boxes);
    EXPECT_EQ(fg()->lblStatus->text(), QStringLiteral("You may start the game"));
    EXPECT_TRUE(fg()->FullCheckBtn->isEnabled());
    for (const skin::TALProgressBar* bar : {fg()->file_progress, fg()->total_progress})
        EXPECT_EQ(bar->Position(), bar->Max());
    const QString level = QStringLiteral("data/levels/level 1.dat");
    EXPECT_EQ(readAll(appDir_ + level), readAll(game + QLatin1Char('/') + level));
    EXPECT_FALSE(QFile::exists(appDir_ + QStringLiteral("backup/old.txt")));
    // The stamp reaches the window with the run's end, right after the buttons.
    EXPECT_TRUE(qttest::spinUntil([&] { return pair_->settings().installStamp != 0; }, 5000));
    const std::vector<platform::TaskbarState> states = taskbar->states();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.front(), platform::TaskbarState::NoProgress); // set by the window
    EXPECT_EQ(states.back(), platform::TaskbarState::NoProgress);  // the run's end

    // A file changed behind the launcher's back is found only by a full check; the backup
    // folder is left alone by Full check.
    QFile changed(appDir_ + level);
    ASSERT_TRUE(changed.open(QIODevice::ReadWrite));
    QByteArray bytes = changed.readAll();
    ASSERT_FALSE(bytes.isEmpty());
    bytes[0] = static_cast<char>(bytes[0] ^ 0x5a);
    changed.seek(0);
    changed.write(bytes);
    changed.close();
    ASSERT_TRUE(QFile(appDir_ + QStringLiteral("backup/kept.txt")).open(QIODevice::WriteOnly));

    const Updater* first = pair_->run();
    QTest::mouseClick(fg()->windowHandle(), Qt::LeftButton, {},
                      fg()->FullCheckBtn->geometry().center());
    EXPECT_FALSE(fg()->StartBtn->isEnabled());
    EXPECT_FALSE(fg()->FullCheckBtn->isEnabled());
    EXPECT_NE(pair_->run(), first);
    ASSERT_TRUE(qttest::spinUntil([&] { return fg()->StartBtn->isEnabled(); }, 60000))
        << fg()->lblStatus->text().toStdString();
    EXPECT_EQ(fg()->lblStatus->text(), QStringLiteral("You may start the game"));
    EXPECT_EQ(readAll(appDir_ + level), readAll(game + QLatin1Char('/') + level));
    EXPECT_TRUE(QFile::exists(appDir_ + QStringLiteral("backup/kept.txt")));
    EXPECT_TRUE(boxes.records().empty()) << boxTexts(boxes);
}

TEST_F(FullCheck, AFailedRunWritesItsCauseWithATimeStampToTheLogBesideTheLauncher) {
    // A port nobody listens on any more: the list's request is refused.
    uint16_t port = 0;
    const int listener = testsupport::openLoopbackListener(port);
    ASSERT_GE(listener, 0);
    testsupport::closeSocket(listener);
    QDir::setCurrent(appDir_);
    settings_.baseUrl = "http://127.0.0.1:" + std::to_string(port) + "/";
    platform::RecordingMessageSink boxes;
    platform::ScopedMessageSink scoped(&boxes);
    shell_.startRun = true;
    makePair();

    ASSERT_TRUE(qttest::spinUntil([&] { return pair_->run() != nullptr; }, 5000));
    // The run ends with the buttons back on after the failed status; its box is logged by then.
    ASSERT_TRUE(qttest::spinUntil(
        [&] {
            return fg()->lblStatus->text() == QStringLiteral("Could not update files") &&
                   fg()->StartBtn->isEnabled() &&
                   readAll(appDir_ + QStringLiteral("quellmarch.log")).endsWith('\n');
        },
        30000));
    // The player sees the box as before; the cause is for support.
    ASSERT_EQ(boxes.records().size(), 1u) << boxTexts(boxes);
    EXPECT_EQ(boxes.records()[0].caption, "Unable to download...");
    EXPECT_EQ(fg()->lblStatus->text(), QStringLiteral("Could not update files"));
    const QStringList lines = QString::fromUtf8(readAll(appDir_ + QStringLiteral("quellmarch.log")))
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines[0].contains(
        QRegularExpression(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z "
                                          "\\[error\\] Unable to download\\.\\.\\. -- cause: "
                                          "http://127\\.0\\.0\\.1:%1/files\\.xml: .*[Cc]onnect")
                               .arg(port))))
        << lines[0].toStdString();
}
