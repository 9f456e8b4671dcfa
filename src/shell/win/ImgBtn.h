#pragma once
// The skinned button: shows one of four state pictures (disabled, pressed, hover, normal), each
// either a still picture of the control's size or a strip of FramesCount bands, the first band
// the first frame and each later one the XOR of its frame with the one before. A periodic tick
// shows the state's current frame and steps to the next.
#include "Control.h"

#include <cstdint>
#include <vector>

enum TImgBtnState : int { ibsDisabled = 0, ibsDown = 1, ibsOver = 2, ibsUp = 3 };

class TImgBtn : public Control {
public:
    // With AutoSize the control takes the size of every non-empty picture it shows.
    void SetAutoSize(bool value) { FAutoSize = value; }
    // The picture on show.
    const Raster& Picture() const { return FPicture; }
    void SetPicture(const Raster& picture);

    // Each copies the picture and derives that state's frames from it.
    void SetOverPict(const Raster& picture);
    void SetDownPict(const Raster& picture);
    void SetUpPict(const Raster& picture);
    void SetDisPict(const Raster& picture);
    TImgBtnState State() const { return FState; }
    uint32_t FramesCount() const { return FFramesCount; }
    // 0 keeps one frame; any other count derives every state's frames again at the next tick.
    void SetFramesCount(uint32_t n);
    uint32_t FrameIndex() const { return FFrameIndex; }
    const std::vector<Raster>& Frames(TImgBtnState state) const;

    // Empties `frames`, then fills it from a strip of FramesCount bands of the control's size.
    // A picture of any other size is reported in a box naming the control.
    void preprocess(const Raster& picture, std::vector<Raster>& frames) const;

    void setEnabled(bool enabled) override;
    void paint(Surface& surface, HDC dc) override;
    bool takesMouse() const override { return true; }
    void mouseDown(bool left) override;
    void mouseUp(bool left) override;
    void mouseEnter() override;
    void mouseLeave() override;
    // The periodic tick: derives the frames once, shows the state's current frame, steps on.
    void OnTimer();

private:
    const Raster& pictureOf(TImgBtnState state) const;
    std::vector<Raster>& framesOf(TImgBtnState state);
    // The state's frame at FFrameIndex, or its picture when it has no frames.
    const Raster& currentOf(TImgBtnState state);

    Raster FPicture, FOverPict, FDownPict, FUpPict, FDisPict;
    std::vector<Raster> FOverFrames, FDownFrames, FUpFrames, FDisFrames;
    bool FAutoSize = false;
    bool FPressed = false;
    bool FFramesReady = false;
    uint32_t FFramesCount = 1;
    uint32_t FFrameIndex = 0;
    TImgBtnState FState = ibsUp;
};
