#pragma once
// The skinned button: shows one of four state pictures (disabled, pressed, hover, normal).
// Still pictures only: the form's buttons are not animated, so a tick re-shows the state's
// picture as it stands.
#include "Control.h"

enum TImgBtnState : int { ibsDisabled = 0, ibsDown = 1, ibsOver = 2, ibsUp = 3 };

class TImgBtn : public Control {
public:
    // With AutoSize the control takes the size of every non-empty picture it shows.
    void SetAutoSize(bool value) { FAutoSize = value; }
    // The picture on show.
    const Raster& Picture() const { return FPicture; }
    void SetPicture(const Raster& picture);

    void SetOverPict(const Raster& picture) { FOverPict = picture; }
    void SetDownPict(const Raster& picture) { FDownPict = picture; }
    void SetUpPict(const Raster& picture) { FUpPict = picture; }
    void SetDisPict(const Raster& picture) { FDisPict = picture; }
    TImgBtnState State() const { return FState; }

    void setEnabled(bool enabled) override;
    void paint(Surface& surface, HDC dc) override;
    bool takesMouse() const override { return true; }
    void mouseDown(bool left) override;
    void mouseUp(bool left) override;
    void mouseEnter() override;
    void mouseLeave() override;
    // The periodic tick: the state's picture again.
    void OnTimer();

private:
    const Raster& pictureOf(TImgBtnState state) const;

    Raster FPicture, FOverPict, FDownPict, FUpPict, FDisPict;
    bool FAutoSize = false;
    bool FPressed = false;
    TImgBtnState FState = ibsUp;
};
