/*
 * Runs a button that shows one picture per state, animated if the state has frames. Mouse events
 * and setEnabled set FState and put a picture into FPicture, which is what paint draws. OnTimer
 * puts the state's current frame there and steps the index shared by the four states. preprocess
 * measures a strip against the control's rectangle, so the rectangle has to be set before the
 * state pictures.
 */
#include "ImgBtn.h"

#include "platform/MessageBox.h"

#include <string>

void TImgBtn::SetPicture(const Raster& picture) {
    FPicture = picture;
    // An empty picture leaves the rectangle alone; otherwise the control would shrink to nothing.
    if (FAutoSize && !picture.empty())
        setRect(
            {rect().left, rect().top, rect().left + picture.width, rect().top + picture.height});
    repaintSelf();
}

void TImgBtn::SetOverPict(const Raster& picture) {
    FOverPict = picture;
    preprocess(picture, FOverFrames);
}

void TImgBtn::SetDownPict(const Raster& picture) {
    FDownPict = picture;
    preprocess(picture, FDownFrames);
}

void TImgBtn::SetUpPict(const Raster& picture) {
    FUpPict = picture;
    preprocess(picture, FUpFrames);
}

void TImgBtn::SetDisPict(const Raster& picture) {
    FDisPict = picture;
    preprocess(picture, FDisFrames);
}

void TImgBtn::SetFramesCount(uint32_t n) {
    FFrameIndex = 0;
    if (n == 0) {
        // Frames derived earlier stay, but the index now steps modulo 1 and so remains at the
        // first of them.
        FFramesCount = 1;
        return;
    }
    FFramesCount = n;
    FFramesReady = false;
}

void TImgBtn::preprocess(const Raster& picture, std::vector<Raster>& frames) const {
    frames.clear();
    const int w = rect().width(), h = rect().height();
    // A still picture needs no frames: currentOf falls back to the picture while the list is
    // empty.
    if (picture.empty() || (picture.width == w && picture.height == h))
        return;
    // A control 30 high with 4 frames needs a strip 120 high.
    const int64_t stripHeight = int64_t(int32_t(uint32_t(h) * FFramesCount));
    if (picture.width != w || picture.height != stripHeight) {
        platform::showMessage("Wymiarowości się nie zgadzają w \"" + name() + "\".",
                              std::to_string(picture.width) + "x" + std::to_string(picture.height) +
                                  "; " + std::to_string(w) + "x" + std::to_string(stripHeight));
        return;
    }
    Raster frame(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            frame.at(x, y) = picture.at(x, y);
    frames.push_back(frame);
    // A zero colour leaves the pixel as it was. FF102030 in band 0 and 00000011 in band 1 give
    // FF102021 in frame 1.
    for (uint32_t k = 1; k < FFramesCount; ++k) {
        // The colours of band k are XOR-ed onto the frame before; the alpha stays band 0's.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                frame.at(x, y) ^= picture.at(x, int(k) * h + y) & 0x00FFFFFFu;
        frames.push_back(frame);
    }
}

std::vector<Raster>& TImgBtn::framesOf(TImgBtnState state) {
    switch (state) {
    case ibsDisabled:
        return FDisFrames;
    case ibsDown:
        return FDownFrames;
    case ibsOver:
        return FOverFrames;
    case ibsUp:
        break;
    }
    return FUpFrames;
}

const std::vector<Raster>& TImgBtn::Frames(TImgBtnState state) const {
    return const_cast<TImgBtn*>(this)->framesOf(state);
}

const Raster& TImgBtn::currentOf(TImgBtnState state) {
    const std::vector<Raster>& frames = framesOf(state);
    // The modulo keeps the index inside a shorter list: index 5 with 4 frames picks frame 1.
    return frames.empty() ? pictureOf(state) : frames[FFrameIndex % frames.size()];
}

const Raster& TImgBtn::pictureOf(TImgBtnState state) const {
    switch (state) {
    case ibsDisabled:
        return FDisPict;
    case ibsDown:
        return FDownPict;
    case ibsOver:
        return FOverPict;
    case ibsUp:
        break;
    }
    return FUpPict;
}

void TImgBtn::setEnabled(bool enabled) {
    // Enabling starts from the up state even with the pointer on the button; the hover picture
    // waits for the next mouseEnter.
    FState = enabled ? ibsUp : ibsDisabled;
    SetPicture(pictureOf(FState));
    Control::setEnabled(enabled);
}

void TImgBtn::mouseDown(bool left) {
    if (!left || !enabled())
        return;
    FState = ibsDown;
    SetPicture(currentOf(ibsDown));
    // Until the release, mouseEnter and mouseLeave do nothing, so the button stays down when the
    // pointer slides off.
    FPressed = true;
}

void TImgBtn::mouseUp(bool left) {
    if (left && enabled()) {
        FState = ibsUp;
        SetPicture(currentOf(ibsUp));
    }
    // Cleared even if the button was disabled during the press, or it would go on ignoring enter
    // and leave once enabled again.
    FPressed = false;
}

void TImgBtn::mouseEnter() {
    if (!enabled() || FPressed)
        return;
    FState = ibsOver;
    SetPicture(currentOf(ibsOver));
}

void TImgBtn::mouseLeave() {
    if (!enabled() || FPressed)
        return;
    FState = ibsUp;
    SetPicture(currentOf(ibsUp));
}

void TImgBtn::OnTimer() {
    // SetFramesCount resets the flag, because another count cuts the same strips differently.
    if (!FFramesReady) {
        FFramesReady = true;
        preprocess(FOverPict, FOverFrames);
        preprocess(FDownPict, FDownFrames);
        preprocess(FUpPict, FUpFrames);
        preprocess(FDisPict, FDisFrames);
    }
    SetPicture(currentOf(FState));
    // Stepping after the show lets the first tick show frame 0; with 4 frames, 3 goes back to 0.
    FFrameIndex = (FFrameIndex + 1) % FFramesCount;
}

void TImgBtn::paint(Surface& surface, HDC) {
    blendOver(surface, FPicture, rect().left, rect().top, rect());
}
