#include "StartupArt.h"

#include "Fonts.h"
#include "FormDescription.h"
#include "PixelRegion.h"
#include "platform/ResourceBlock.h"
#include "platform/StringTable.h"
#include "skin/LargeImage.h"
#include "skin/PngPack.h"

#include <QFont>
#include <QFontMetrics>

#include <fontconfig/fontconfig.h>

#include <utility>

namespace {

// The pack's pictures of the language with base 0, which the foreground window applies first.
constexpr struct { qint32 first, last; } kFirstLanguagePictures{50, 57};

} // namespace

BackgroundArt PrepareBackground(QImage picture) {
    // In place when the picture is not shared.
    BackgroundArt art;
    art.picture = std::move(picture).convertToFormat(QImage::Format_ARGB32);
    art.anyAlpha = regionWhere(art.picture, [](QRgb p) { return qAlpha(p) != 0; });
    art.halfOpaque = regionWhere(art.picture, [](QRgb p) { return qAlpha(p) >= 128; });
    const int width = art.picture.width();
    const int height = art.picture.height();
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(art.picture.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const unsigned a = static_cast<unsigned>(qAlpha(row[x]));
            const auto mul = [a](int c) {
                return static_cast<int>((static_cast<unsigned>(c) * a + 127) / 255);
            };
            row[x] = qRgba(mul(qRed(row[x])), mul(qGreen(row[x])), mul(qBlue(row[x])),
                           static_cast<int>(a));
        }
    }
    art.picture.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
    return art;
}

StartupArt::~StartupArt() {
    finish();
}

void StartupArt::finish() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }
    if (thread_.joinable())
        thread_.join();
}

void StartupArt::start() {
    thread_ = std::thread([this] { run(); });
}

void StartupArt::applicationReady() {
    std::lock_guard lock(mutex_);
    applicationReady_ = true;
    changed_.notify_all();
}

void StartupArt::publish(std::optional<BackgroundArt> art) {
    std::lock_guard lock(mutex_);
    background_ = std::move(art);
    backgroundDone_ = true;
    changed_.notify_all();
}

bool StartupArt::backgroundDone() {
    std::lock_guard lock(mutex_);
    return backgroundDone_;
}

QImage StartupArt::takeWhiteCanvas(QSize size) {
    std::lock_guard lock(mutex_);
    if (whiteCanvas_.size() != size)
        return QImage();
    return std::exchange(whiteCanvas_, QImage());
}

std::optional<BackgroundArt> StartupArt::background() {
    std::unique_lock lock(mutex_);
    if (!thread_.joinable())
        return std::nullopt;
    changed_.wait(lock, [this] { return backgroundDone_; });
    return background_;
}

void StartupArt::publishFonts() {
    std::lock_guard lock(mutex_);
    fontsDone_ = true;
    changed_.notify_all();
}

void StartupArt::waitForFonts() {
    std::unique_lock lock(mutex_);
    if (!thread_.joinable())
        return;
    changed_.wait(lock, [this] { return fontsDone_; });
}

void StartupArt::prepareWhiteCanvas() {
    // The colour key's canvas: its memory is first touched here, off the main thread.
    QSize size;
    {
        std::lock_guard lock(mutex_);
        if (background_)
            size = background_->picture.size();
    }
    if (!size.isValid())
        return;
    QImage canvas = skin::makeLargeImage(size, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    std::lock_guard lock(mutex_);
    whiteCanvas_ = std::move(canvas);
}

void StartupArt::run() {
    skin::TPngPack pack;
    const bool packRead = pack.TryLoad(platform::ResourceBlock::self(), 1);
    // A plain RGBA picture is decoded at once; any other waits for the application object, which
    // Qt's image reader needs. Failures are left to the windows, which meet them again and
    // report them in order.
    bool early = false;
    try {
        if (QImage plain = packRead ? pack.TryDecodePlain(-1) : QImage(); !plain.isNull()) {
            publish(PrepareBackground(std::move(plain)));
            early = true;
        }
    } catch (...) {
    }
    if (early)
        prepareWhiteCanvas();
    // The font configuration is read once per process, by whoever asks first, and callers that
    // meet in the middle each read it: the main thread waits for the fonts, below, before its
    // first text.
    FcInit();
    // Then what the foreground window's form asks for first, as far as it is plain RGBA: the
    // form's pictures and the first language's button pictures.
    form::preloadPlainPictures();
    if (packRead)
        for (qint32 index = kFirstLanguagePictures.first; index <= kFirstLanguagePictures.last;
             ++index)
            pack.PreloadPlain(index);
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return applicationReady_ || stopping_; });
        if (!applicationReady_) {
            backgroundDone_ = fontsDone_ = true;
            changed_.notify_all();
            return;
        }
    }
    if (!backgroundDone()) {
        std::optional<BackgroundArt> art;
        try {
            if (packRead) {
                QImage picture;
                pack.GetImage(-1, picture);
                art = PrepareBackground(std::move(picture));
            }
        } catch (...) {
            art.reset();
        }
        publish(std::move(art));
    }
    if (!early)
        prepareWhiteCanvas();
    // The fonts' process-wide part: the embedded fonts added, the font list read and the
    // fallbacks for their families worked out, all of which the first text a window paints
    // needs. Only the face names' substitution is left to the main thread.
    try {
        for (const QStringList& families :
             AddEmbeddedFonts(platform::ResourceBlock::self(), platform::StringTable::embedded())) {
            QFont font;
            font.setFamilies(families);
            QFontMetrics(font).height();
        }
    } catch (...) {
    }
    publishFonts();
    // Form pictures that were not plain. The pack's other pictures are decoded when asked for:
    // decoding them all here took processor time the windows' first frames need.
    form::preloadPictures();
}
