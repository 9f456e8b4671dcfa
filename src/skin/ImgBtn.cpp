/*
 * Draws a picture button whose four states can each be a still picture or an animation. Mouse and
 * enable events choose FState, and a timer steps FFrameIndex through that state's frames. Whatever
 * is to be seen is put into FPicture, whose change signal resizes the button if asked and
 * schedules a paint. Frames are derived from the state pictures by preprocess, which measures them
 * against the button's current size, so the size should be settled before a strip is assigned or
 * the frame count's rebuild comes round.
 */
#include "ImgBtn.h"

#include "skin/SkinError.h"

#include "platform/MessageBox.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>

namespace skin {

// A null image makes the picture Empty whatever kind was asked for, so a kind other than Empty
// goes with a real image. The signal goes out even when nothing differs, and listeners do their
// work again.
void TPicture::set(Kind kind, const QImage& image) {
    if (image.isNull()) {
        kind_ = Kind::Empty;
        image_ = QImage();
    } else {
        kind_ = kind;
        image_ = image;
    }
    emit changed(this);
}

void TPicture::Assign(const TPicture* source) {
    if (source)
        set(source->kind_, source->image_);
    else
        set(Kind::Empty, QImage());
}

void TPicture::SetPng(const QImage& image) {
    set(Kind::Png, image);
}

void TPicture::SetOther(const QImage& image) {
    set(Kind::Other, image);
}

void TPicture::Clear() {
    set(Kind::Empty, QImage());
}

TImgBtn::TImgBtn(QWidget* parent) : QWidget(parent) {
    // The shown picture only affects size and painting; the four state pictures below lead to new
    // frame lists instead.
    connect(&FPicture, &TPicture::changed, this, [this] { pictureShown(); });
    for (TPicture* picture : {&FOverPict, &FDownPict, &FUpPict, &FDisPict})
        connect(picture, &TPicture::changed, this, [this](TPicture* sender) { OnChange(sender); });
    FTimer.setInterval(static_cast<int>(FInterval));
    connect(&FTimer, &QTimer::timeout, this, [this] { OnTimer(); });
    FTimer.start();
}

TImgBtn::~TImgBtn() {
    FTimer.stop();
}

void TImgBtn::SetAutoSize(bool value) {
    FAutoSize = value;
    pictureShown();
}

// Resizing only on a real difference matters because this runs for each frame the timer shows.
void TImgBtn::pictureShown() {
    if (FAutoSize && !FPicture.IsEmpty() && size() != FPicture.Image().size())
        resize(FPicture.Image().size());
    update();
}

QSize TImgBtn::sizeHint() const {
    return FPicture.IsEmpty() ? QWidget::sizeHint() : FPicture.Image().size();
}

void TImgBtn::paintEvent(QPaintEvent*) {
    if (FPicture.IsEmpty())
        return;
    QPainter painter(this);
    painter.drawImage(0, 0, FPicture.Image());
}

std::vector<QImage>& TImgBtn::framesOf(TImgBtnState state) {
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

const std::vector<QImage>& TImgBtn::Frames(TImgBtnState state) const {
    // The cast only lets both versions share one switch; framesOf picks a list and changes
    // nothing.
    return const_cast<TImgBtn*>(this)->framesOf(state);
}

const TPicture& TImgBtn::pictureOf(TImgBtnState state) const {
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

// Shows the current frame, or the whole state picture when the list has no frame at that index. A
// still picture of the button's own size has an empty list and so takes the second way.
void TImgBtn::showCurrent(TImgBtnState state) {
    if (state < ibsDisabled || state > ibsUp)
        return;
    const std::vector<QImage>& frames = framesOf(state);
    if (FFrameIndex < frames.size())
        FPicture.SetPng(frames[FFrameIndex]);
    else
        FPicture.Assign(&pictureOf(state));
}

// A nonzero count marks the lists as stale and leaves the rebuilding to the next OnTimer. Zero
// stands for one frame, since OnTimer divides by the count.
void TImgBtn::SetFramesCount(quint32 n) {
    FFrameIndex = 0;
    if (n != 0) {
        FFramesCount = n;
        FFramesReady = false;
    } else {
        FFramesCount = 1;
    }
}

void TImgBtn::SetInterval(quint32 ms) {
    FInterval = ms;
    // QTimer takes a signed int, so larger values are capped here while FInterval keeps the
    // requested one.
    FTimer.setInterval(static_cast<int>(qMin<quint32>(ms, INT_MAX)));
}

// The state picture's own notification derives the list once; the setter derives it again from
// the given picture, so a picture of a wrong size is reported twice.
void TImgBtn::SetOverPict(const TPicture* picture) {
    FOverPict.Assign(picture);
    preprocess(picture, FOverFrames);
}

void TImgBtn::SetDownPict(const TPicture* picture) {
    FDownPict.Assign(picture);
    preprocess(picture, FDownFrames);
}

void TImgBtn::SetUpPict(const TPicture* picture) {
    FUpPict.Assign(picture);
    preprocess(picture, FUpFrames);
}

void TImgBtn::SetDisPict(const TPicture* picture) {
    FDisPict.Assign(picture);
    preprocess(picture, FDisFrames);
}

void TImgBtn::SetOverPict(const QImage& png) {
    // A local picture is enough: Assign takes over its kind and image, and no pointer to it is
    // kept.
    TPicture picture;
    picture.SetPng(png);
    SetOverPict(&picture);
}

void TImgBtn::SetDownPict(const QImage& png) {
    TPicture picture;
    picture.SetPng(png);
    SetDownPict(&picture);
}

void TImgBtn::SetUpPict(const QImage& png) {
    TPicture picture;
    picture.SetPng(png);
    SetUpPict(&picture);
}

void TImgBtn::SetDisPict(const QImage& png) {
    TPicture picture;
    picture.SetPng(png);
    SetDisPict(&picture);
}

// Senders are told apart by address, so a picture that is none of the four state members ends in
// the exception.
void TImgBtn::OnChange(const QObject* sender) {
    if (sender == &FOverPict)
        preprocess(&FOverPict, FOverFrames);
    else if (sender == &FDownPict)
        preprocess(&FDownPict, FDownFrames);
    else if (sender == &FUpPict)
        preprocess(&FUpPict, FUpFrames);
    else if (sender == &FDisPict)
        preprocess(&FDisPict, FDisFrames);
    else
        throw SkinError("Invalid picture!");
}

void TImgBtn::MouseDown(Qt::MouseButton button, const QPoint&) {
    if (button != Qt::LeftButton)
        return;
    if (isEnabled()) {
        // FClickPending lets the release count as a click; FPressed keeps enter and leave from
        // replacing the pressed picture meanwhile.
        FClickPending = true;
        showCurrent(ibsDown);
        FState = ibsDown;
        FPressed = true;
    }
}

// Ends a press. Letting go outside the button drops the pending click but still restores the
// normal picture. That picture also appears when the pointer is still above; the over picture
// returns with the next enter event.
void TImgBtn::MouseUp(Qt::MouseButton button, const QPoint& pos) {
    // A button disabled while it was held does not click when let go.
    const bool click =
        button == Qt::LeftButton && FClickPending && isEnabled() && rect().contains(pos);
    if (button == Qt::LeftButton) {
        FClickPending = false;
        if (isEnabled()) {
            showCurrent(ibsUp);
            FState = ibsUp;
        }
    }
    FPressed = false;
    // Last, so a handler may disable, hide or even delete the button.
    if (click)
        emit clicked();
}

void TImgBtn::OnMouseEnter() {
    if (isEnabled() && !FPressed) {
        showCurrent(ibsOver);
        FState = ibsOver;
    }
}

void TImgBtn::OnMouseLeave() {
    if (isEnabled() && !FPressed) {
        showCurrent(ibsUp);
        FState = ibsUp;
    }
}

void TImgBtn::OnTimer() {
    if (!FFramesReady) {
        // Set before the work, so a tick that arrives while a size mismatch is being reported does
        // not derive the lists again.
        FFramesReady = true;
        preprocess(&FOverPict, FOverFrames);
        preprocess(&FDownPict, FDownFrames);
        preprocess(&FUpPict, FUpFrames);
        preprocess(&FDisPict, FDisFrames);
    }
    showCurrent(FState);
    // Advancing after showing means frame 0 is seen first: a count of 4 gives 0, 1, 2, 3, 0. With
    // a count of 1 the index stays 0.
    FFrameIndex = (FFrameIndex + 1) % FFramesCount;
}

void TImgBtn::changeEvent(QEvent* event) {
    // Enabling shows the normal picture, disabling the disabled one: each whole, never a frame.
    if (event->type() == QEvent::EnabledChange) {
        const bool enabled = isEnabled();
        FPicture.Assign(enabled ? &FUpPict : &FDisPict);
        // The next timer tick goes by FState, so it has to agree with the picture just assigned.
        FState = enabled ? ibsUp : ibsDisabled;
        update();
    }
    QWidget::changeEvent(event);
}

bool TImgBtn::event(QEvent* event) {
    // Qt drops mouse events on a disabled widget before the handlers; a release still has to
    // end a press that began while the button was enabled.
    if (event->type() == QEvent::MouseButtonRelease && !isEnabled()) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        MouseUp(mouse->button(), mouse->position().toPoint());
    }
    return QWidget::event(event);
}

void TImgBtn::mousePressEvent(QMouseEvent* event) {
    MouseDown(event->button(), event->position().toPoint());
    event->accept();
}

void TImgBtn::mouseReleaseEvent(QMouseEvent* event) {
    MouseUp(event->button(), event->position().toPoint());
    event->accept();
}

void TImgBtn::enterEvent(QEnterEvent* event) {
    OnMouseEnter();
    QWidget::enterEvent(event);
}

void TImgBtn::leaveEvent(QEvent* event) {
    OnMouseLeave();
    QWidget::leaveEvent(event);
}

// Rebuilds one state's frame list from a vertical strip: the first frame is stored plainly, each
// later one as its XOR difference from the frame before. The list is cleared first, so on every
// early return the state falls back to its whole picture.
void TImgBtn::preprocess(const TPicture* picture, std::vector<QImage>& frames) {
    frames.clear();
    if (!picture)
        return;
    const int w = width();
    const int h = height();
    // A picture of exactly the button's size is a still one and needs no frames.
    if (picture->Width() == w && picture->Height() == h)
        return;
    if (!picture->IsPng())
        return;
    const QImage& png = picture->Image();
    const quint32 n = FFramesCount;
    // The caption shows the 32-bit product; a product that wrapped around never matches, so a
    // huge FramesCount cannot make a short strip yield billions of frames.
    const quint32 stripHeight = n * static_cast<quint32>(h);
    // For an 80x30 button with 4 frames the strip must be 80x120.
    const bool fits = png.width() == w && static_cast<quint32>(png.height()) == stripHeight &&
                      quint64(n) * quint64(h) == stripHeight;
    if (!fits) {
        platform::showMessage(QStringLiteral("Wymiarowości się nie zgadzają w \"%1\".")
                                  .arg(objectName())
                                  .toStdString(),
                              QStringLiteral("%1x%2; %3x%4")
                                  .arg(png.width())
                                  .arg(png.height())
                                  .arg(w)
                                  .arg(stripHeight)
                                  .toStdString(),
                              platform::MsgIcon::None, platform::MsgButtons::Ok);
        return;
    }
    // The XOR runs on 8-bit R, G, B bytes with straight (not premultiplied) alpha; palette,
    // grey and 16-bit strips are converted to that first.
    const bool alpha = png.hasAlphaChannel();
    const QImage strip =
        png.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    const int step = alpha ? 4 : 3;
    frames.push_back(strip.copy(0, 0, w, h));
    for (quint32 k = 1; k < n; ++k) {
        // Starting from the finished previous frame is what makes the differences add up, so
        // frames have to be built in order.
        QImage frame = frames.back().copy();
        for (int y = 0; y < h; ++y) {
            uchar* out = frame.scanLine(y);
            // Frame 2 of height 30 takes its row 5 from strip row 2 * 30 + 5 = 65.
            const uchar* diff = strip.constScanLine(static_cast<int>(k) * h + y);
            for (int x = 0; x < w; ++x) {
                // Only the colour bytes change: 200 with a difference of 15 becomes 199, and 0
                // leaves a byte as it was. The fourth byte is skipped, so all frames carry the
                // first frame's alpha.
                for (int c = 0; c < 3; ++c)
                    out[x * step + c] ^= diff[x * step + c];
            }
        }
        frames.push_back(std::move(frame));
    }
}

} // namespace skin
