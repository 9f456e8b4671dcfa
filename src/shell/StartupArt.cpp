#include "StartupArt.h"

#include "FormDescription.h"
#include "PixelRegion.h"
#include "platform/ResourceBlock.h"
#include "skin/PngPack.h"

#include <fontconfig/fontconfig.h>

BackgroundArt PrepareBackground(const QImage& picture) {
    const QImage source = picture.convertToFormat(QImage::Format_ARGB32);
    BackgroundArt art;
    art.picture = QImage(source.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < source.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        auto* out = reinterpret_cast<QRgb*>(art.picture.scanLine(y));
        for (int x = 0; x < source.width(); ++x) {
            const unsigned a = static_cast<unsigned>(qAlpha(in[x]));
            const auto mul = [a](int c) {
                return static_cast<int>((static_cast<unsigned>(c) * a + 127) / 255);
            };
            out[x] =
                qRgba(mul(qRed(in[x])), mul(qGreen(in[x])), mul(qBlue(in[x])), static_cast<int>(a));
        }
    }
    art.anyAlpha = regionWhere(source, [](QRgb p) { return qAlpha(p) != 0; });
    art.halfOpaque = regionWhere(source, [](QRgb p) { return qAlpha(p) >= 128; });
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

std::optional<BackgroundArt> StartupArt::background() {
    std::unique_lock lock(mutex_);
    if (!thread_.joinable())
        return std::nullopt;
    changed_.wait(lock, [this] { return backgroundDone_; });
    return background_;
}

void StartupArt::run() {
    std::optional<BackgroundArt> art;
    skin::TPngPack pack;
    const bool packRead = pack.TryLoad(platform::ResourceBlock::self(), 1);
    // The font configuration is read once per process, by whoever asks first; the labels'
    // embedded font would otherwise have the main thread read it.
    FcInit();
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return applicationReady_ || stopping_; });
        if (!applicationReady_) {
            backgroundDone_ = true;
            changed_.notify_all();
            return;
        }
    }
    // Failures are left to the windows, which meet them again and report them in order.
    try {
        if (packRead) {
            QImage picture;
            pack.GetImage(-1, picture);
            art = PrepareBackground(picture);
        }
    } catch (...) {
        art.reset();
    }
    {
        std::lock_guard lock(mutex_);
        background_ = std::move(art);
        backgroundDone_ = true;
        changed_.notify_all();
    }
    // What the foreground window asks for next.
    form::preloadPictures();
    for (const skin::TEntry& entry : pack.Entries()) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return;
        }
        try {
            QImage picture;
            pack.GetImage(entry.Index, picture);
        } catch (...) {
        }
    }
}
