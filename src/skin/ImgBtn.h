#pragma once
// The skinned button: shows one of four state pictures (hover, pressed, normal, disabled) and
// can animate each state through frames derived from a vertical picture strip.
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QTimer>
#include <QWidget>

#include <vector>

namespace skin {

// A picture that tells its owner about every change, an assignment of equal content included.
// Kind keeps apart PNG pictures (the only ones a strip can come from) and other graphics.
class TPicture : public QObject {
    Q_OBJECT
public:
    enum class Kind { Empty, Png, Other };

    explicit TPicture(QObject* parent = nullptr) : QObject(parent) {}

    // Copies `source` (nullptr or an empty picture clears).
    void Assign(const TPicture* source);
    // A PNG picture; a null image clears.
    void SetPng(const QImage& image);
    // A picture of another kind (a plain bitmap); a null image clears.
    void SetOther(const QImage& image);
    void Clear();

    const QImage& Image() const { return image_; }
    Kind GetKind() const { return kind_; }
    bool IsPng() const { return kind_ == Kind::Png; }
    bool IsEmpty() const { return kind_ == Kind::Empty; }
    int Width() const { return image_.width(); }
    int Height() const { return image_.height(); }

signals:
    void changed(skin::TPicture* sender);

private:
    void set(Kind kind, const QImage& image);

    Kind kind_ = Kind::Empty;
    QImage image_;
};

enum TImgBtnState : int { ibsDisabled = 0, ibsDown = 1, ibsOver = 2, ibsUp = 3 };

class TImgBtn : public QWidget {
    Q_OBJECT
public:
    explicit TImgBtn(QWidget* parent = nullptr);
    ~TImgBtn() override;

    // The picture on show (the image control's own picture). The form may set the first one.
    TPicture& Picture() { return FPicture; }
    const TPicture& Picture() const { return FPicture; }
    // With AutoSize the control takes the size of every non-empty picture it shows.
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool value);

    quint32 FramesCount() const { return FFramesCount; }
    void SetFramesCount(quint32 n);
    quint32 Interval() const { return FInterval; }
    void SetInterval(quint32 ms);

    const TPicture& OverPict() const { return FOverPict; }
    const TPicture& DownPict() const { return FDownPict; }
    const TPicture& UpPict() const { return FUpPict; }
    const TPicture& DisPict() const { return FDisPict; }
    // Each copies the picture (nullptr clears) and derives that state's frames from it. The
    // QImage forms take a PNG picture (a null image clears).
    void SetOverPict(const TPicture* picture);
    void SetDownPict(const TPicture* picture);
    void SetUpPict(const TPicture* picture);
    void SetDisPict(const TPicture* picture);
    void SetOverPict(const QImage& png);
    void SetDownPict(const QImage& png);
    void SetUpPict(const QImage& png);
    void SetDisPict(const QImage& png);

    TImgBtnState State() const { return FState; }
    bool Pressed() const { return FPressed; }
    quint32 FrameIndex() const { return FFrameIndex; }
    // The frame list of a state (empty for a still picture).
    const std::vector<QImage>& Frames(TImgBtnState state) const;

    // Empties `frames`, then fills it from a strip of FramesCount bands of the control's size.
    // A PNG of any other size is reported in a message box naming the control (objectName()).
    void preprocess(const TPicture* picture, std::vector<QImage>& frames);

    // Handlers, public so a form can drive them; the widget's own events call them.
    void MouseDown(Qt::MouseButton button, const QPoint& pos);
    void MouseUp(Qt::MouseButton button, const QPoint& pos);
    void OnMouseEnter();
    void OnMouseLeave();
    void OnTimer();
    // A state picture changed; any other sender throws SkinError "Invalid picture!".
    void OnChange(const QObject* sender);

    QSize sizeHint() const override;

signals:
    // The left button went up inside the control after the control took its press.
    void clicked();

protected:
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::vector<QImage>& framesOf(TImgBtnState state);
    const TPicture& pictureOf(TImgBtnState state) const;
    void showCurrent(TImgBtnState state);
    void pictureShown();

    TPicture FPicture;
    bool FAutoSize = false;
    bool FPressed = false;
    bool FClickPending = false;
    bool FFramesReady = false;
    quint32 FFramesCount = 1;
    quint32 FInterval = 1000;
    QTimer FTimer;
    quint32 FFrameIndex = 0;
    TPicture FOverPict, FDownPict, FUpPict, FDisPict;
    std::vector<QImage> FOverFrames, FDownFrames, FUpFrames, FDisFrames;
    TImgBtnState FState = ibsUp;
};

} // namespace skin
