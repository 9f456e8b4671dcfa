#pragma once
// The launcher's two windows, laid over each other and owned by LauncherWindows: the background
// window (the pack's picture with per-pixel alpha, no controls, the taskbar entry) and the
// controls window it owns, which carries every control of the form, cut to a region.
#include "FormDescription.h"
#include "NewsPanel.h"
#include "ViewAdapters.h"
#include "frontend/ViewEvents.h"

#include <QImage>
#include <QPoint>
#include <QRegion>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QFrame;
class QLabel;
class LauncherWindows;
namespace skin {
class TALProgressBar;
class TImgBtn;
class TPngPack;
} // namespace skin

// What both windows do alike: a frameless window made from the form description's frame,
// translucent where a compositor runs, that follows the pointer while it is dragged.
class TMainForm : public QWidget {
    Q_OBJECT
protected:
    // `owner`: the window this one is owned by (kept above it), or nullptr.
    TMainForm(LauncherWindows& pair, QWidget* owner);

    // Runs a creation handler: an error stops the rest of it and is shown in the error box; the
    // window is still shown.
    static void RunCreationHandler(const std::function<void()>& handler);

    void BeginDrag(const QPointF& globalPos);
    bool Dragging() const { return FDragging; }
    void EndDrag() { FDragging = false; }
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

    LauncherWindows& FPair;
    form::Form FDescription;

private:
    // The window follows the pointer while the left button is held.
    bool FDragging = false;
    QPoint FDragOffset;
};

// The background window: the pack's picture, cut to its alpha; the launcher's start (settings,
// applications entry) runs in its creation handler. Pressing anywhere on it drags the pair.
class TBackgroundWindow final : public TMainForm {
    Q_OBJECT
public:
    explicit TBackgroundWindow(LauncherWindows& pair);

    // The premultiplied picture.
    const QImage& Picture() const { return FPicture; }
    // Start closes the window on purpose: the message loop may end. Every other close ends the
    // process.
    void CloseForStart();

signals:
    // Closed by Start.
    void mainWindowClosed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();

    QImage FPicture;
    bool FClosingForStart = false;
};

// The controls window: every control of the form, the language's texts and pictures, the news
// panel. Presses on a drag area move the pair; all others go to the controls.
class TControlsWindow final : public TMainForm, private NewsPanelEvents {
    Q_OBJECT
public:
    explicit TControlsWindow(LauncherWindows& pair);
    ~TControlsWindow() override;

    // Controls of the form description.
    QLabel* background = nullptr;
    skin::TALProgressBar* file_progress = nullptr;
    skin::TImgBtn* CloseBtn = nullptr;
    skin::TALProgressBar* total_progress = nullptr;
    skin::TImgBtn* MinBtn = nullptr;
    skin::TImgBtn* WebsiteBtn = nullptr;
    skin::TImgBtn* ForumBtn = nullptr;
    skin::TImgBtn* FbBtn = nullptr;
    skin::TImgBtn* CpBtn = nullptr;
    QLabel* downloadStatus = nullptr;
    skin::TImgBtn* StartBtn = nullptr;
    skin::TImgBtn* FullCheckBtn = nullptr;
    QLabel* lblStatus = nullptr;
    skin::TImgBtn* engBtn = nullptr;
    skin::TImgBtn* secondlangBtn = nullptr;
    QLabel* speedStatus = nullptr;
    skin::TImgBtn* CancelBtn = nullptr;
    QLabel* fileProgress = nullptr;
    QLabel* totalProgress = nullptr;
    QFrame* Panel1 = nullptr;

    // The controls in creation order (stacking order, bottom to top).
    const std::vector<QWidget*>& Controls() const { return FDescription.controls; }

    void ApplyLanguage(const std::string& variablePart);

    // Click handlers.
    void CloseBtnClick();
    void MinBtnClick();
    void WebsiteBtnClick();
    void ForumBtnClick();
    void FbBtnClick();
    void CpBtnClick();
    void LbBtnClick();
    void StartBtnClick();
    void FullCheckBtnClick();
    void engBtnClick();
    void secondlangBtnClick();
    void CancelBtnClick();

    // The language in force: the Tag of its button.
    int FLanguageBase = 0;
    // Drag areas, once the creation handler has built them.
    std::optional<QRegion> FHitMask;
    std::unique_ptr<NewsPanel> FBrowser;
    bool FBrowserReady = false;

    // The status label as the engine sees it.
    StatusLabelAdapter& StatusView() { return FStatusView; }
    // Where the run reports to: the labels, bars and buttons of this window.
    RunViews Views();
    // Whether a press at `pos` (window coordinates) drags.
    bool IsDragArea(const QPoint& pos) const;
    // The region the window is cut to (also given to setMask).
    const QRegion& Region() const { return FRegion; }

    // Browser events (public for the panel's tests).
    void BrowserDocumentComplete(bool ok) override;
    bool BrowserBeforeNavigate2(const QUrl& url) override;
    bool BrowserNewWindow2(const QUrl& requested) override;
    // Creates the news panel over Panel1 and loads the settings' news address, if any.
    void CreateBrowser();

protected:
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void BuildRegion();
    void BuildHitMask();
    void StartFirstRun();
    void SwitchLanguage(const skin::TImgBtn* button);
    void bindClick(QWidget* control, const QString& handler);

    // The image pack, as the pair read it.
    const skin::TPngPack* FPack = nullptr;
    QRegion FRegion;
    StatusLabelAdapter FStatusView;
    LabelAdapter FSizeView, FSpeedView;
    BarAdapter FFileBarView, FTotalBarView;
    ButtonAdapter FStartView, FFullCheckView;
    bool FFirstRunPending = false;
};

// Opens `url` in the default browser when it is an http or https address; false otherwise.
bool OpenExternal(const QUrl& url);
