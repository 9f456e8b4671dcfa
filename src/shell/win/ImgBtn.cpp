#include "ImgBtn.h"

void TImgBtn::SetPicture(const Raster& picture) {
    FPicture = picture;
    if (FAutoSize && !picture.empty())
        setRect(
            {rect().left, rect().top, rect().left + picture.width, rect().top + picture.height});
    repaintSelf();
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
    FState = enabled ? ibsUp : ibsDisabled;
    SetPicture(pictureOf(FState));
    Control::setEnabled(enabled);
}

void TImgBtn::mouseDown(bool left) {
    if (!left || !enabled())
        return;
    FState = ibsDown;
    SetPicture(FDownPict);
    FPressed = true;
}

void TImgBtn::mouseUp(bool left) {
    if (left && enabled()) {
        FState = ibsUp;
        SetPicture(FUpPict);
    }
    FPressed = false;
}

void TImgBtn::mouseEnter() {
    if (!enabled() || FPressed)
        return;
    FState = ibsOver;
    SetPicture(FOverPict);
}

void TImgBtn::mouseLeave() {
    if (!enabled() || FPressed)
        return;
    FState = ibsUp;
    SetPicture(FUpPict);
}

void TImgBtn::OnTimer() {
    SetPicture(pictureOf(FState));
}

void TImgBtn::paint(Surface& surface, HDC) {
    blendOver(surface, FPicture, rect().left, rect().top, rect());
}
