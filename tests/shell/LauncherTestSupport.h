#pragma once
// What the launcher's window tests share: a resource block built in memory (a test image pack,
// the embedded font), the string table, and a fixture that makes the window pair from settings
// filled by the test instead of a settings resource.
#include "platform/ResourceBlock.h"
#include "platform/StringTable.h"
#include "settings/Settings.h"
#include "shell/Fonts.h"
#include "shell/LauncherWindows.h"
#include "shell/PackPictures.h"
#include "skin/PngPack.h"

#include "QtTestUtil.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>

namespace launchertest {

// An image pack: PNG datastreams, then the directory (Offset-0 record first, ending at the
// body's end), XOR-ed with the body's SHA-1 cycled, the digest behind.
inline std::string makePack(const std::map<int, QImage>& images) {
    QByteArray body;
    QByteArray directory;
    for (const auto& [number, image] : images) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        char record[12];
        qToLittleEndian<qint32>(number, record);
        qToLittleEndian<quint32>(0, record + 4);
        qToLittleEndian<quint32>(static_cast<quint32>(body.size()), record + 8);
        directory.append(record, 12);
        body += png;
    }
    body += directory;
    const QByteArray digest = QCryptographicHash::hash(body, QCryptographicHash::Sha1);
    QByteArray stored = body;
    for (qsizetype i = 0; i < stored.size(); ++i)
        stored[i] = static_cast<char>(stored[i] ^ digest[i % 20]);
    return (stored + digest).toStdString();
}

// A picture of `size` in one colour, fully opaque.
inline QImage solid(QSize size, QColor colour) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// Places inside the test pictures that the region tests look at.
inline constexpr QPoint kClearCorner{2, 2};    // alpha 0 in the button pictures (a 6x6 corner)
inline constexpr QPoint kWhiteSpot{20, 12};    // pure white, opaque, in the Start pictures (4x4)
inline constexpr QPoint kBackgroundHole{5, 5}; // alpha 0 in the background (10x10 corner)

// A button picture: a colour per image number, a fully transparent corner; the Start pictures
// also carry a small pure white spot (the colour key).
inline QImage buttonPicture(int number, QSize size) {
    QImage image = solid(size, QColor::fromHsv((number * 37) % 360, 200, 160));
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(QRect(0, 0, 6, 6), Qt::transparent);
    if (number % 100 >= picture::StartDisabled)
        painter.fillRect(QRect(kWhiteSpot, QSize(4, 4)), Qt::white);
    return image;
}

// Where the news panel goes (Panel1), fully transparent in the background as shipped.
inline constexpr QRect kPanelPlace{8, 8, 465, 17};

// The background: dark and opaque, with a fully transparent corner and strip under the news
// panel, a faint band (alpha 60) and a half transparent band (alpha 128) along the bottom.
inline QImage backgroundPicture() {
    QImage image = solid(QSize(800, 600), QColor(40, 42, 38));
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(QRect(0, 0, 10, 10), Qt::transparent);
    painter.fillRect(kPanelPlace, Qt::transparent);
    painter.fillRect(QRect(0, 580, 800, 10), QColor(200, 100, 50, 60));
    painter.fillRect(QRect(0, 590, 800, 10), QColor(200, 100, 50, 128));
    return image;
}

// The background and both languages' button pictures, sized as the form's buttons.
inline std::map<int, QImage> packImages() {
    using namespace picture;
    std::map<int, QImage> images{{Background, backgroundPicture()}};
    for (int base : {0, 100}) {
        for (int n : {Cancel, CancelHover, FullCheckDisabled, FullCheck, FullCheckHover})
            images[base + n] = buttonPicture(base + n, QSize(120, 31));
        for (int n : {StartDisabled, Start, StartHover})
            images[base + n] = buttonPicture(base + n, QSize(146, 109));
    }
    return images;
}

inline QImage packImage(int number) {
    return packImages().at(number).convertToFormat(QImage::Format_ARGB32);
}

inline std::string readSourceFile(const QString& relative) {
    QFile file(qttest::sourceDir() + QLatin1Char('/') + relative);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << relative.toStdString();
    return file.readAll().toStdString();
}

// The launcher's resources as the build embeds them, with the test pack as image pack 1.
inline const platform::ResourceBlock& resources() {
    static const platform::ResourceBlock block = [] {
        platform::ResourceBlock b;
        b.set(platform::ResourceBlock::RcData, "TRAJANPRO",
              readSourceFile(QStringLiteral("resources/fonts/Cinzel-Regular.ttf")));
        b.set(platform::ResourceBlock::RcData, "1", makePack(packImages()));
        return b;
    }();
    return block;
}

inline const platform::StringTable& strings() {
    static const platform::StringTable table =
        *platform::StringTable::parse(readSourceFile(QStringLiteral("resources/strings.txt")));
    return table;
}

// The context the window pair is made with: resources and texts as shipped, the settings
// given, no update run, no news panel, no taskbar.
inline ShellContext testContext(const QString& appDir, const Settings& settings = Settings()) {
    ShellContext shell;
    shell.resources = &resources();
    shell.strings = &strings();
    shell.loadSettings = [settings] { return std::optional<Settings>(settings); };
    shell.appDir = appDir;
    shell.executablePath = appDir + QStringLiteral("quellmarch");
    shell.startRun = false;
    return shell;
}

// Fonts and their face names are registered before the first label exists, as main() does.
inline void registerFonts() {
    static const bool done = [] {
        PreloadEmbeddedFonts(&resources(), strings());
        QGuiApplication::setQuitOnLastWindowClosed(false);
        return true;
    }();
    (void)done;
}

// The window pair over a temporary launcher folder.
class WindowPairTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerFonts();
        ASSERT_TRUE(dir_.isValid());
        appDir_ = dir_.path() + QLatin1Char('/');
        settings_ = Settings();
        settings_.baseUrl = "http://127.0.0.1:9/";
        settings_.gamePath = "game.sh";
        settings_.skipShortcut = true;
        shell_ = testContext(appDir_);
        // The settings as the test has left them when it makes the pair.
        shell_.loadSettings = [this] { return std::optional<Settings>(settings_); };
        // The applications entry is written at every start: into the test's folder.
        savedDataHome_ = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", (dir_.path() + QStringLiteral("/data")).toUtf8());
    }
    void TearDown() override {
        pair_.reset();
        savedDataHome_.isNull() ? qunsetenv("XDG_DATA_HOME")
                                : qputenv("XDG_DATA_HOME", savedDataHome_);
    }
    // Makes both windows with the context as set up (and changed by the test).
    void makePair() {
        pair_ = std::make_unique<LauncherWindows>(shell_);
        ASSERT_NE(bg(), nullptr);
        ASSERT_NE(fg(), nullptr);
    }
    TBackgroundWindow* bg() const { return pair_->background(); }
    TControlsWindow* fg() const { return pair_->controls(); }

    QTemporaryDir dir_;
    QString appDir_;
    Settings settings_;
    ShellContext shell_;
    std::unique_ptr<LauncherWindows> pair_;
    QByteArray savedDataHome_;
};

} // namespace launchertest
