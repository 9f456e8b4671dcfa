#pragma once
// The launcher window: two instances of TMainForm laid over each other. MainForm, the first,
// is the background window (the pack's picture with per-pixel alpha, no controls, the taskbar
// entry); MainFormFG, the second, is owned by it and carries every control of the form,
// cut to a region.
#include "BackgroundArt.h"
#include "FormDescription.h"
#include "NewsPanel.h"
#include "ViewAdapters.h"
#include "platform/TaskbarProgress.h"
#include "platform/gui/QtUiThread.h"
#include "skin/PngPack.h"
#include "transfer/TextList.h"

#include <QImage>
#include <QPoint>
#include <QRegion>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QFrame;
class QLabel;
class TDownloaderThread;
namespace platform {
class ResourceBlock;
class StringTable;
} // namespace platform
namespace skin {
class TALProgressBar;
class TImgBtn;
} // namespace skin

// Where the windows take what the running executable would give them. main() fills it from
// the executable; tests fill it from their own resources and settings.
struct ShellContext {
    const platform::ResourceBlock* resources = nullptr; // image pack 1 and the fonts
    const platform::StringTable* strings = nullptr;
    // Fills GlobalSettings; false ends the process with exit code 1.
    std::function<bool()> loadSettings;
    QString appDir;         // the launcher's folder, with a trailing "/"
    QString executablePath; // the shortcut's target
    // The background window's picture (LoadBackgroundArt); unset: loaded when the window is.
    std::function<BackgroundArt()> backgroundArt;
    // Whether the windows may use per-pixel alpha (a compositing manager runs).
    bool compositor = false;
    // The taskbar progress of the application entry named by the desktop id; may return
    // nullptr.
    std::function<std::unique_ptr<platform::TaskbarProgress>(const QString& desktopId)> makeTaskbar;
    // Where the news panel comes from; nullptr: no panel.
    std::function<NewsPanelFactory*()> newsFactory;
    // Whether the first update run starts with the foreground window.
    bool startRun = true;
};

void SetShellContext(ShellContext context);
const ShellContext& CurrentShellContext();

class TMainForm;
// The two instances; the first TMainForm made becomes MainForm, the second MainFormFG.
extern TMainForm* MainForm;
extern TMainForm* MainFormFG;
// True when the latest press on the foreground window landed on a drag area.
extern bool DragFlag;

class TMainForm : public QWidget, private NewsPanelEvents {
    Q_OBJECT
public:
    // Builds the form, runs FormCreate and shows the window. MainFormFG needs MainForm first.
    TMainForm();
    ~TMainForm() override;

    bool isBackground() const { return this == MainForm; }

    // Controls of the form description (all null in the background window after its creation).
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
    const std::vector<QWidget*>& Controls() const { return FControls; }

    void FormCreate();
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

    // Members.
    platform::TaskbarProgress* FTaskbar = nullptr;
    std::unique_ptr<TextList> FTexts;
    int FLanguageBase = 0;
    skin::TPngPack FPack;
    // Drag areas of the foreground window, once its creation handler has built them.
    std::optional<QRegion> FHitMask;
    std::unique_ptr<TDownloaderThread> FThread;
    std::unique_ptr<NewsPanel> FBrowser;
    bool FBrowserReady = false;

    // The premultiplied picture of the background window.
    const QImage& Picture() const { return FPicture; }
    // The status label as the engine sees it.
    StatusLabelAdapter& StatusView() { return FStatusView; }
    // Whether a press at `pos` (window coordinates) of the foreground window drags.
    bool IsDragArea(const QPoint& pos) const;
    // The region the foreground window is cut to (also given to setMask).
    const QRegion& Region() const { return FRegion; }

    // Browser events (public for the panel's tests).
    void BrowserDocumentComplete(bool ok) override;
    bool BrowserBeforeNavigate2(const QUrl& url) override;
    bool BrowserNewWindow2(const QUrl& requested) override;
    // Creates the news panel over Panel1 and loads the settings' news address, if any.
    void CreateBrowser();

signals:
    // The background window was closed by Start: the message loop may end.
    void mainWindowClosed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BackgroundCreate();
    void ForegroundCreate();
    void BuildRegion();
    void BuildHitMask();
    void StartRun(bool backup, bool forceFullCheck);
    void StartFirstRun();
    void SwitchLanguage(const skin::TImgBtn* button);
    void BeginDrag(const QPointF& globalPos);
    void bindClick(QWidget* control, const QString& handler);

    std::vector<QWidget*> FControls;
    QImage FPicture;
    QRegion FRegion;
    std::unique_ptr<platform::TaskbarProgress> FTaskbarOwner;
    std::unique_ptr<platform::QtUiThread> FUi;
    // Counts the runs started; a run's end is handled only while it is the latest one.
    uint64_t FRunGeneration = 0;
    StatusLabelAdapter FStatusView{nullptr, nullptr};
    LabelAdapter FSizeView, FSpeedView;
    BarAdapter FFileBarView, FTotalBarView;
    ButtonAdapter FStartView, FFullCheckView;
    // Dragging: the window follows the pointer while the left button is held.
    bool FDragging = false;
    bool FFirstRunPending = false;
    QPoint FDragOffset;
    // Start closes the background window on purpose; every other close ends the process.
    bool FClosingForStart = false;
};

// Opens `url` in the default browser when it is an http or https address; false otherwise.
bool OpenExternal(const QUrl& url);
