#include "MainWnd.h"

#include "DesktopShortcut.h"
#include "Fonts.h"
#include "LauncherWindows.h"
#include "Links.h"
#include "PackPictures.h"
#include "PixelRegion.h"
#include "engine/DownloaderThread.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "platform/StringTable.h"
#include "platform/gui/WidgetMessageSink.h"
#include "skin/ALProgressBar.h"
#include "skin/ImgBtn.h"
#include "skin/PackImage.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace {

constexpr int kFirstRunAtTheLatest = 500; // ms after the window was made

} // namespace

bool OpenExternal(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return false;
    QDesktopServices::openUrl(url);
    return true;
}

// ---- both windows

TMainForm::TMainForm(LauncherWindows& pair, QWidget* owner)
    : QWidget(owner, owner ? Qt::Tool | Qt::FramelessWindowHint : Qt::FramelessWindowHint),
      FPair(pair) {
    // The owner needs its native window for this one to become its transient.
    if (owner)
        owner->winId();
    FDescription = form::buildFrame(this);
    setWindowTitle(FDescription.caption);
    resize(FDescription.clientWidth, FDescription.clientHeight);
    // Per-pixel alpha needs a compositor, and the choice picks the native window's visual, so
    // it is made before the native window.
    if (pair.context().compositor)
        setAttribute(Qt::WA_TranslucentBackground);
}

void TMainForm::RunCreationHandler(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const skin::SkinError& error) {
        platform::showErrorBox(error.message());
    } catch (const std::exception& error) {
        platform::showErrorBox(error.what());
    } catch (...) {
        platform::showErrorBox(std::string());
    }
}

void TMainForm::BeginDrag(const QPointF& globalPos) {
    // The window follows the pointer itself: a window manager's move (openbox's, for one)
    // reports the new position only when the button is released, and the partner would stay
    // behind until then.
    FDragOffset = globalPos.toPoint() - pos();
    FDragging = true;
}

void TMainForm::mouseMoveEvent(QMouseEvent* event) {
    if (FDragging && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - FDragOffset);
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void TMainForm::mouseReleaseEvent(QMouseEvent* event) {
    FDragging = false;
    QWidget::mouseReleaseEvent(event);
}

// ---- the background window

TBackgroundWindow::TBackgroundWindow(LauncherWindows& pair) : TMainForm(pair, nullptr) {
    // The form's frame only: the background window never paints controls.
    winId();
    RunCreationHandler([this] { FormCreate(); });
    if (const QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
    show();
}

void TBackgroundWindow::FormCreate() {
    const ShellContext& shell = FPair.context();
    if (!FPair.loadSettings()) {
        QCoreApplication::quit();
        platform::endProcess(1);
    }
    // The applications entry is what docks attach the taskbar progress to: written whether or
    // not the player gets a desktop shortcut.
    const QString shortcutName = QString::fromStdString(FPair.settings().shortcutName);
    const QString desktopId = DesktopId(shortcutName, shell.executablePath);
    QGuiApplication::setDesktopFileName(desktopId);
    const QString description = QStringLiteral("Play Quellmarch");
    CreateApplicationEntry(desktopId, shell.executablePath,
                           IsUsableShortcutName(shortcutName) ? shortcutName : desktopId,
                           shell.appDir, description);
    if (!FPair.settings().skipShortcut)
        CreateDesktopIcon(shell.executablePath, shortcutName, shell.appDir, description);

    // Without its pictures the launcher cannot draw itself: it ends without a word.
    const LauncherArt& art = FPair.art();
    if (art.backgroundError)
        std::rethrow_exception(art.backgroundError);
    setFixedSize(art.background.picture.size());
    FPicture = art.background.picture;

    // The window is translucent where a compositor runs. Either way it is cut to its picture,
    // so the pointer passes through fully transparent pixels; without a compositor, where
    // partial alpha does not blend (the screen shows the premultiplied colour), the cut is at
    // half transparency. There the window is opaque: the picture, drawn as it is, gives those
    // very pixels, and an alpha window would have the X server composite it on every map and
    // paint.
    if (!shell.compositor)
        setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    setMask(shell.compositor ? art.background.anyAlpha : art.background.halfOpaque);
}

void TBackgroundWindow::CloseForStart() {
    FClosingForStart = true;
    close();
}

void TBackgroundWindow::paintEvent(QPaintEvent* event) {
    if (FPicture.isNull()) {
        QWidget::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, FPicture);
}

void TBackgroundWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    FPair.setDragFlag(false);
    BeginDrag(event->globalPosition());
}

void TBackgroundWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    TControlsWindow* controls = FPair.controls();
    if (!isEnabled() || !controls || controls->pos() == pos())
        return;
    controls->move(pos());
    // The owned window stays on top; raising the owner would cover it where no window manager
    // keeps the order.
    controls->raise();
}

void TBackgroundWindow::closeEvent(QCloseEvent* event) {
    if (FClosingForStart) {
        event->accept();
        emit mainWindowClosed();
        return;
    }
    // A close from the window system ends the launcher at once, as Close does, without
    // waiting for a running update.
    platform::endProcess(0);
}

// ---- the controls window

TControlsWindow::TControlsWindow(LauncherWindows& pair)
    : TMainForm(pair, pair.background()), FStatusView(nullptr, &pair.texts()) {
    move(pair.background()->pos());
    // The event filter below needs the native window.
    winId();
    form::buildControls(this, FDescription,
                        [this](QWidget* c, const QString& h) { bindClick(c, h); });
    for (QWidget* control : FDescription.controls) {
        const QString name = control->objectName();
#define QM_CONTROL(member)                                                                         \
    if (name == QLatin1String(#member))                                                            \
        member = qobject_cast<decltype(member)>(control);
        QM_CONTROL(background)
        QM_CONTROL(file_progress)
        QM_CONTROL(CloseBtn)
        QM_CONTROL(total_progress)
        QM_CONTROL(MinBtn)
        QM_CONTROL(WebsiteBtn)
        QM_CONTROL(ForumBtn)
        QM_CONTROL(FbBtn)
        QM_CONTROL(CpBtn)
        QM_CONTROL(downloadStatus)
        QM_CONTROL(StartBtn)
        QM_CONTROL(FullCheckBtn)
        QM_CONTROL(lblStatus)
        QM_CONTROL(engBtn)
        QM_CONTROL(secondlangBtn)
        QM_CONTROL(speedStatus)
        QM_CONTROL(CancelBtn)
        QM_CONTROL(fileProgress)
        QM_CONTROL(totalProgress)
        QM_CONTROL(Panel1)
#undef QM_CONTROL
    }
    FStatusView.attach(lblStatus);
    FSizeView.attach(downloadStatus);
    FSpeedView.attach(speedStatus);
    FFileBarView.attach(file_progress);
    FTotalBarView.attach(total_progress);
    FStartView.attach(StartBtn);
    FFullCheckView.attach(FullCheckBtn);

    RunCreationHandler([this] { FormCreate(); });
    windowHandle()->installEventFilter(this);
    show();
}

TControlsWindow::~TControlsWindow() {
    FBrowser.reset();
}

void TControlsWindow::bindClick(QWidget* control, const QString& handler) {
    auto* button = qobject_cast<skin::TImgBtn*>(control);
    if (!button)
        return;
    static const QHash<QString, void (TControlsWindow::*)()> handlers{
        {QStringLiteral("CloseBtnClick"), &TControlsWindow::CloseBtnClick},
        {QStringLiteral("MinBtnClick"), &TControlsWindow::MinBtnClick},
        {QStringLiteral("WebsiteBtnClick"), &TControlsWindow::WebsiteBtnClick},
        {QStringLiteral("ForumBtnClick"), &TControlsWindow::ForumBtnClick},
        {QStringLiteral("FbBtnClick"), &TControlsWindow::FbBtnClick},
        {QStringLiteral("CpBtnClick"), &TControlsWindow::CpBtnClick},
        {QStringLiteral("LbBtnClick"), &TControlsWindow::LbBtnClick},
        {QStringLiteral("StartBtnClick"), &TControlsWindow::StartBtnClick},
        {QStringLiteral("FullCheckBtnClick"), &TControlsWindow::FullCheckBtnClick},
        {QStringLiteral("engBtnClick"), &TControlsWindow::engBtnClick},
        {QStringLiteral("secondlangBtnClick"), &TControlsWindow::secondlangBtnClick},
        {QStringLiteral("CancelBtnClick"), &TControlsWindow::CancelBtnClick},
    };
    const auto handlerIt = handlers.constFind(handler);
    if (handlerIt == handlers.constEnd())
        throw std::runtime_error("Form description: unknown handler " + handler.toStdString());
    connect(button, &skin::TImgBtn::clicked, this, *handlerIt);
}

void TControlsWindow::FormCreate() {
    const ShellContext& shell = FPair.context();
    FPack = &FPair.pack();
    if (shell.strings)
        LoadEmbeddedFonts(shell.resources, *shell.strings);
    ApplyLanguage(std::string());
    BuildRegion();
    FPair.createTaskbar();

    StartBtn->setEnabled(false);
    FullCheckBtn->setEnabled(false);

    BuildHitMask();

    // The browser engine takes a while to start: the windows appear first.
    FBrowserReady = false;
    QTimer::singleShot(0, this, [this] { CreateBrowser(); });

    // The first run starts once the window is on screen: its first checks would otherwise hold
    // up both windows' first frames. Without an exposure (a window kept off screen) it starts a
    // moment later all the same.
    if (shell.startRun) {
        FFirstRunPending = true;
        QTimer::singleShot(kFirstRunAtTheLatest, this, &TControlsWindow::StartFirstRun);
    }
}

void TControlsWindow::StartFirstRun() {
    if (!FFirstRunPending)
        return;
    FFirstRunPending = false;
    FPair.startRun(FPair.settings().backup, false);
}

void TControlsWindow::BuildRegion() {
    QRegion region;
    region += Panel1->geometry();
    // The background window's picture, premultiplied already: shared, not converted once more.
    QImage picture = FPair.background()->Picture();
    if (picture.isNull())
        skin::GetImage(*FPack, picture::Background, picture);
    background->setPixmap(QPixmap::fromImage(picture));
    background->resize(picture.size());

    for (QWidget* control : Controls()) {
        if (control == background || control->isHidden())
            continue;
        region += control->geometry();
        const auto* button = qobject_cast<const skin::TImgBtn*>(control);
        if (button && button->Picture().IsPng() && button->Picture().Image().hasAlphaChannel()) {
            // Toggling each fully transparent pixel: one region of them, toggled at once.
            const QRegion clear =
                regionWhere(button->Picture().Image(), [](QRgb p) { return qAlpha(p) == 0; });
            region = region.xored(clear.translated(control->pos()));
        }
    }

    // White is the colour key: the window's fill and every pure white pixel of its pictures
    // are see-through. Emulated once, from the controls as they first render over white. The
    // controls alone: with a compositor the window's own paint clears to transparent, which
    // would hide the white fill under the background's transparent pixels (the news panel's
    // strip among them) and keep them in the shape.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    QImage shot(size(), QImage::Format_ARGB32_Premultiplied);
    shot.fill(Qt::white);
    for (QWidget* control : Controls())
        if (!control->isHidden())
            control->render(&shot, control->pos(), QRegion(), QWidget::DrawChildren);
    region -= regionWhere(shot, [](QRgb p) { return p == 0xffffffffu; });
    setAutoFillBackground(!FPair.context().compositor);
    FRegion = region;
    setMask(FRegion);
}

void TControlsWindow::BuildHitMask() {
    // The window's area covered by those rectangles, as a window-sized mask would hold it; a
    // region answers the same questions without a bitmap to make at start.
    QRegion mask;
    for (QWidget* control : Controls())
        if (!control->isHidden() && form::tagOf(control) != 0 &&
            !qobject_cast<skin::TImgBtn*>(control))
            mask += control->geometry();
    FHitMask = mask & rect();
}

bool TControlsWindow::IsDragArea(const QPoint& pos) const {
    return FHitMask && FHitMask->contains(pos);
}

void TControlsWindow::ApplyLanguage(const std::string& variablePart) {
    const ShellContext& shell = FPair.context();
    TextList& texts = FPair.texts();
    texts.replace(shell.strings ? shell.strings->block(FLanguageBase) : std::vector<std::string>());
    const QString face = FaceName(QString::fromStdString(texts.at(0)));

    const int t = form::tagOf(lblStatus);
    if (t != 0) {
        FStatusView.setCaption(t < 0 ? texts.at(-t) + variablePart : texts.at(t));
        for (QLabel* label : {lblStatus, downloadStatus, speedStatus}) {
            QFont font = label->font();
            font.setFamilies(form::familiesFor(face));
            label->setFont(font);
        }
    }

    // The language's button pictures; a disabled button shows its disabled picture.
    const auto image = [this](int number) {
        QImage png;
        skin::GetImage(*FPack, FLanguageBase + number, png);
        return png;
    };
    QImage png = image(picture::Cancel);
    CancelBtn->SetDisPict(png);
    CancelBtn->Picture().SetPng(png);
    CancelBtn->SetUpPict(png);
    CancelBtn->SetDownPict(png);
    CancelBtn->SetOverPict(image(picture::CancelHover));
    for (const auto& [button, disabled, normal, hover] :
         {std::tuple{FullCheckBtn, picture::FullCheckDisabled, picture::FullCheck,
                     picture::FullCheckHover},
          std::tuple{StartBtn, picture::StartDisabled, picture::Start, picture::StartHover}}) {
        png = image(disabled);
        button->SetDisPict(png);
        if (!button->isEnabled())
            button->Picture().SetPng(png);
        png = image(normal);
        button->SetUpPict(png);
        button->SetDownPict(png);
        if (button->isEnabled())
            button->Picture().SetPng(png);
        button->SetOverPict(image(hover));
    }
}

void TControlsWindow::SwitchLanguage(const skin::TImgBtn* button) {
    const int base = form::tagOf(button);
    if (base == FLanguageBase)
        return;
    const std::string variablePart =
        form::tagOf(lblStatus) < 0 ? FStatusView.variablePart() : std::string();
    FLanguageBase = base;
    ApplyLanguage(variablePart);
}

void TControlsWindow::engBtnClick() {
    SwitchLanguage(engBtn);
}

void TControlsWindow::secondlangBtnClick() {
    SwitchLanguage(secondlangBtn);
}

RunViews TControlsWindow::Views() {
    return {&FStatusView,   &FSizeView,  &FSpeedView,    &FFileBarView,
            &FTotalBarView, &FStartView, &FFullCheckView};
}

void TControlsWindow::CloseBtnClick() {
    platform::endProcess(0);
}

void TControlsWindow::CancelBtnClick() {
    platform::endProcess(0);
}

void TControlsWindow::MinBtnClick() {
    FPair.background()->showMinimized();
}

void TControlsWindow::WebsiteBtnClick() {
    OpenExternal(QUrl(links::Website));
}

void TControlsWindow::ForumBtnClick() {
    OpenExternal(QUrl(links::Forum));
}

void TControlsWindow::FbBtnClick() {
    OpenExternal(QUrl(links::ChatInvite));
}

void TControlsWindow::CpBtnClick() {
    OpenExternal(QUrl(links::Register));
}

void TControlsWindow::LbBtnClick() {
    OpenExternal(QUrl(links::Library));
}

void TControlsWindow::StartBtnClick() {
    FPair.startGame();
}

void TControlsWindow::FullCheckBtnClick() {
    StartBtn->setEnabled(false);
    FullCheckBtn->setEnabled(false);
    FPair.startRun(false, true);
}

void TControlsWindow::CreateBrowser() {
    const ShellContext& shell = FPair.context();
    NewsPanelFactory* factory = shell.newsFactory ? shell.newsFactory() : nullptr;
    if (!factory || !Panel1)
        return;
    FBrowserReady = false;
    FBrowser = factory->create(this, this);
    FBrowser->widget()->setGeometry(Panel1->geometry());
    FBrowser->widget()->hide();
    const QUrl news(QString::fromStdString(FPair.settings().newsUrl));
    const QString scheme = news.scheme().toLower();
    if (news.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
        FBrowser->load(news);
}

void TControlsWindow::BrowserDocumentComplete(bool ok) {
    // Refused navigations report a failed load: only a completed document counts.
    if (!ok || !FBrowser)
        return;
    FBrowserReady = true;
    // The panel's place was cut from the shape with the see-through pixels around it: it
    // joins the shape once there is something to see.
    FRegion += FBrowser->widget()->geometry();
    setMask(FRegion);
    FBrowser->widget()->show();
    Panel1->lower();
    FBrowser->widget()->raise();
    update();
}

bool TControlsWindow::BrowserBeforeNavigate2(const QUrl& url) {
    if (!FBrowserReady)
        return false;
    // Addresses come from the page: only web addresses leave for the default browser.
    OpenExternal(url);
    return true;
}

bool TControlsWindow::BrowserNewWindow2(const QUrl&) {
    if (!FBrowserReady || !FBrowser)
        return false;
    const QString address = FBrowser->locationUrl().toString();
    // Shown after the browser's callback has returned, not inside it.
    QTimer::singleShot(0, this, [address] {
        platform::showMessage(address.toStdString(), "NewWindow2", platform::MsgIcon::Information);
    });
    return true;
}

void TControlsWindow::paintEvent(QPaintEvent* event) {
    if (!testAttribute(Qt::WA_TranslucentBackground)) {
        QWidget::paintEvent(event);
        return;
    }
    // The white fill is the colour key: see-through.
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
}

bool TControlsWindow::eventFilter(QObject* watched, QEvent* event) {
    // Queued behind the painting of this exposure.
    if (FFirstRunPending && watched == windowHandle() && event->type() == QEvent::Expose &&
        windowHandle()->isExposed())
        QTimer::singleShot(0, this, &TControlsWindow::StartFirstRun);
    // The hit test: presses on a drag area move the window pair, all other presses go to the
    // controls.
    if (watched != windowHandle() || !isEnabled())
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const bool onDragArea = IsDragArea(mouse->position().toPoint());
        FPair.setDragFlag(onDragArea);
        if (!onDragArea)
            return false;
        if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton)
            BeginDrag(mouse->globalPosition());
        return true;
    }
    case QEvent::MouseMove:
        if (!Dragging())
            return false;
        mouseMoveEvent(static_cast<QMouseEvent*>(event));
        return true;
    case QEvent::MouseButtonRelease:
        if (!Dragging())
            return false;
        EndDrag();
        return true;
    default:
        return false;
    }
}

void TControlsWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // A move caused by the background window does not echo back.
    TBackgroundWindow* owner = FPair.background();
    if (!isEnabled() || !FPair.dragFlag() || owner->pos() == pos())
        return;
    owner->move(pos());
}

void TControlsWindow::closeEvent(QCloseEvent*) {
    // A close from the window system ends the launcher at once, as Close does, without
    // waiting for a running update.
    platform::endProcess(0);
}
