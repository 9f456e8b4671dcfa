#include "MainWnd.h"

#include "BackgroundArt.h"
#include "DesktopShortcut.h"
#include "Fonts.h"
#include "Links.h"
#include "PixelRegion.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "platform/ResourceBlock.h"
#include "platform/StringTable.h"
#include "platform/gui/WidgetMessageSink.h"
#include "settings/Settings.h"
#include "skin/ALProgressBar.h"
#include "skin/ImgBtn.h"
#include "skin/PackImage.h"

#include "engine/CauseLog.h"
#include "engine/DownloaderThread.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWindow>

TMainForm* MainForm = nullptr;
TMainForm* MainFormFG = nullptr;
bool DragFlag = false;

namespace {

constexpr int kFirstRunAtTheLatest = 500; // ms after the window was made

ShellContext& context() {
    static ShellContext shell;
    return shell;
}

void reportCreationError(const std::string& message) {
    platform::showErrorBox(message);
}

// The window's update run. The run's end reaches the window's thread through `ended`, called
// on the run's thread once the outcome is set.
class WindowRun : public TDownloaderThread {
public:
    WindowRun(const DownloadSettings& settings, platform::TaskbarProgress* const* taskbar,
              int64_t* storedStamp, std::function<void()> ended)
        : TDownloaderThread(settings, taskbar, storedStamp), ended_(std::move(ended)) {}
    // `ended_` must outlive the thread that calls it.
    ~WindowRun() override {
        Terminate();
        Join();
    }

protected:
    void run() override {
        TDownloaderThread::run();
        ended_();
    }

private:
    std::function<void()> ended_;
};

} // namespace

void SetShellContext(ShellContext shell) {
    context() = std::move(shell);
}

const ShellContext& CurrentShellContext() {
    return context();
}

bool OpenExternal(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return false;
    QDesktopServices::openUrl(url);
    return true;
}

TMainForm::TMainForm()
    : QWidget(MainForm, MainForm ? Qt::Tool | Qt::FramelessWindowHint : Qt::FramelessWindowHint),
      FTexts(std::make_unique<TextList>()) {
    if (!MainForm) {
        MainForm = this;
    } else {
        MainFormFG = this;
        // The owner needs its native window for this one to become its transient.
        MainForm->winId();
    }
    FStatusView = StatusLabelAdapter(nullptr, FTexts.get());

    form::Form description = form::buildFrame(this);
    setWindowTitle(description.caption);
    resize(description.clientWidth, description.clientHeight);

    // Per-pixel alpha needs a compositor, and the choice picks the native window's visual, so
    // it is made before the native window, which the foreground's event filter needs.
    if (context().compositor)
        setAttribute(Qt::WA_TranslucentBackground);
    if (!isBackground())
        move(MainForm->pos());
    winId();

    // The background window never paints controls: it takes the form without them.
    if (!isBackground())
        form::buildControls(this, description,
                            [this](QWidget* c, const QString& h) { bindClick(c, h); });
    FControls = description.controls;
    for (QWidget* control : FControls) {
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

    FormCreate();

    if (isBackground()) {
        if (const QScreen* screen = this->screen())
            move(screen->availableGeometry().center() - rect().center());
    } else {
        windowHandle()->installEventFilter(this);
    }
    show();
}

TMainForm::~TMainForm() {
    FBrowser.reset();
    FThread.reset();
    if (MainFormFG == this)
        MainFormFG = nullptr;
    if (MainForm == this)
        MainForm = nullptr;
}

void TMainForm::bindClick(QWidget* control, const QString& handler) {
    auto* button = qobject_cast<skin::TImgBtn*>(control);
    if (!button)
        return;
    static const QHash<QString, void (TMainForm::*)()> handlers{
        {QStringLiteral("CloseBtnClick"), &TMainForm::CloseBtnClick},
        {QStringLiteral("MinBtnClick"), &TMainForm::MinBtnClick},
        {QStringLiteral("WebsiteBtnClick"), &TMainForm::WebsiteBtnClick},
        {QStringLiteral("ForumBtnClick"), &TMainForm::ForumBtnClick},
        {QStringLiteral("FbBtnClick"), &TMainForm::FbBtnClick},
        {QStringLiteral("CpBtnClick"), &TMainForm::CpBtnClick},
        {QStringLiteral("LbBtnClick"), &TMainForm::LbBtnClick},
        {QStringLiteral("StartBtnClick"), &TMainForm::StartBtnClick},
        {QStringLiteral("FullCheckBtnClick"), &TMainForm::FullCheckBtnClick},
        {QStringLiteral("engBtnClick"), &TMainForm::engBtnClick},
        {QStringLiteral("secondlangBtnClick"), &TMainForm::secondlangBtnClick},
        {QStringLiteral("CancelBtnClick"), &TMainForm::CancelBtnClick},
    };
    const auto handlerIt = handlers.constFind(handler);
    if (handlerIt == handlers.constEnd())
        throw std::runtime_error("Form description: unknown handler " + handler.toStdString());
    connect(button, &skin::TImgBtn::clicked, this, *handlerIt);
}

void TMainForm::FormCreate() {
    // An error stops the rest of the handler; the window is still shown.
    try {
        if (isBackground())
            BackgroundCreate();
        else
            ForegroundCreate();
    } catch (const skin::SkinError& error) {
        reportCreationError(error.message());
    } catch (const std::exception& error) {
        reportCreationError(error.what());
    } catch (...) {
        reportCreationError(std::string());
    }
}

void TMainForm::BackgroundCreate() {
    const ShellContext& shell = context();
    if (!shell.loadSettings || !shell.loadSettings()) {
        QCoreApplication::quit();
        platform::endProcess(1);
    }
    // The applications entry is what docks attach the taskbar progress to: written whether or
    // not the player gets a desktop shortcut.
    const QString shortcutName = QString::fromStdString(GlobalSettings.shortcutName);
    const QString desktopId = DesktopId(shortcutName, shell.executablePath);
    QGuiApplication::setDesktopFileName(desktopId);
    const QString description = QStringLiteral("Play Quellmarch");
    CreateApplicationEntry(desktopId, shell.executablePath,
                           IsUsableShortcutName(shortcutName) ? shortcutName : desktopId,
                           shell.appDir, description);
    if (!GlobalSettings.skipShortcut)
        CreateDesktopIcon(shell.executablePath, shortcutName, shell.appDir, description);

    // Without its pictures the launcher cannot draw itself: it ends without a word.
    if (!FPack.Load(shell.resources, 1))
        platform::endProcess(1);
    const BackgroundArt art =
        shell.backgroundArt ? shell.backgroundArt() : LoadBackgroundArt(shell.resources);
    setFixedSize(art.picture.size());
    FPicture = art.picture;

    // The window is translucent where a compositor runs. Either way it is cut to its picture,
    // so the pointer passes through fully transparent pixels; without a compositor, where
    // partial alpha does not blend (the screen shows the premultiplied colour), the cut is at
    // half transparency. There the window is opaque: the picture, drawn as it is, gives those
    // very pixels, and an alpha window would have the X server composite it on every map and
    // paint.
    if (!shell.compositor)
        setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    FRegion = shell.compositor ? art.anyAlpha : art.halfOpaque;
    setMask(FRegion);
}

void TMainForm::ForegroundCreate() {
    const ShellContext& shell = context();
    if (!FPack.Load(shell.resources, 1))
        platform::endProcess(1);
    if (shell.strings)
        LoadEmbeddedFonts(shell.resources, *shell.strings);
    ApplyLanguage(std::string());
    BuildRegion();

    FTaskbarOwner =
        shell.makeTaskbar
            ? shell.makeTaskbar(DesktopId(QString::fromStdString(GlobalSettings.shortcutName),
                                          shell.executablePath))
            : nullptr;
    FTaskbar = FTaskbarOwner.get();
    if (FTaskbar)
        FTaskbar->SetProgressState(platform::TaskbarState::NoProgress);

    StartBtn->setEnabled(false);
    FullCheckBtn->setEnabled(false);

    BuildHitMask();

    // The browser engine takes a while to start: the windows appear first.
    FBrowserReady = false;
    QTimer::singleShot(0, this, [this] { CreateBrowser(); });

    FUi = std::make_unique<platform::QtUiThread>(this);
    // The first run starts once the window is on screen: its first checks would otherwise hold
    // up both windows' first frames. Without an exposure (a
    // window kept off screen) it starts a moment later all the same.
    if (shell.startRun) {
        FFirstRunPending = true;
        QTimer::singleShot(kFirstRunAtTheLatest, this, &TMainForm::StartFirstRun);
    }
}

void TMainForm::StartFirstRun() {
    if (!FFirstRunPending)
        return;
    FFirstRunPending = false;
    StartRun(GlobalSettings.backup, false);
}

void TMainForm::BuildRegion() {
    QRegion region;
    region += Panel1->geometry();
    if (!FPack.Load(context().resources, 1))
        platform::endProcess(1);
    // Image -1 is the background window's picture, premultiplied already: shared, not converted
    // once more.
    QImage picture = MainForm && MainForm != this ? MainForm->Picture() : QImage();
    if (picture.isNull())
        skin::GetImage(FPack, -1, picture);
    background->setPixmap(QPixmap::fromImage(picture));
    background->resize(picture.size());

    for (QWidget* control : FControls) {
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
    for (QWidget* control : FControls)
        if (!control->isHidden())
            control->render(&shot, control->pos(), QRegion(), QWidget::DrawChildren);
    region -= regionWhere(shot, [](QRgb p) { return p == 0xffffffffu; });
    setAutoFillBackground(!context().compositor);
    FRegion = region;
    setMask(FRegion);
}

void TMainForm::BuildHitMask() {
    // The window's area covered by those rectangles, as a window-sized mask would hold it; a
    // region answers the same questions without a bitmap to make at start.
    QRegion mask;
    for (QWidget* control : FControls)
        if (!control->isHidden() && form::tagOf(control) != 0 &&
            !qobject_cast<skin::TImgBtn*>(control))
            mask += control->geometry();
    FHitMask = mask & rect();
}

bool TMainForm::IsDragArea(const QPoint& pos) const {
    return FHitMask && FHitMask->contains(pos);
}

void TMainForm::ApplyLanguage(const std::string& variablePart) {
    const ShellContext& shell = context();
    FTexts->replace(shell.strings ? shell.strings->block(FLanguageBase)
                                  : std::vector<std::string>());
    const QString face = FaceName(QString::fromStdString(FTexts->at(0)));

    const int t = form::tagOf(lblStatus);
    if (t != 0) {
        FStatusView.setCaption(t < 0 ? FTexts->at(-t) + variablePart : FTexts->at(t));
        for (QLabel* label : {lblStatus, downloadStatus, speedStatus}) {
            QFont font = label->font();
            font.setFamilies(form::familiesFor(face));
            label->setFont(font);
        }
    }

    const int b = FLanguageBase;
    QImage png;
    skin::GetImage(FPack, b + 50, png);
    CancelBtn->SetDisPict(png);
    CancelBtn->Picture().SetPng(png);
    CancelBtn->SetUpPict(png);
    CancelBtn->SetDownPict(png);
    skin::GetImage(FPack, b + 51, png);
    CancelBtn->SetOverPict(png);
    skin::GetImage(FPack, b + 52, png);
    FullCheckBtn->SetDisPict(png);
    if (!FullCheckBtn->isEnabled())
        FullCheckBtn->Picture().SetPng(png);
    skin::GetImage(FPack, b + 53, png);
    FullCheckBtn->SetUpPict(png);
    FullCheckBtn->SetDownPict(png);
    if (FullCheckBtn->isEnabled())
        FullCheckBtn->Picture().SetPng(png);
    skin::GetImage(FPack, b + 54, png);
    FullCheckBtn->SetOverPict(png);
    skin::GetImage(FPack, b + 55, png);
    StartBtn->SetDisPict(png);
    if (!StartBtn->isEnabled())
        StartBtn->Picture().SetPng(png);
    skin::GetImage(FPack, b + 56, png);
    StartBtn->SetUpPict(png);
    StartBtn->SetDownPict(png);
    if (StartBtn->isEnabled())
        StartBtn->Picture().SetPng(png);
    skin::GetImage(FPack, b + 57, png);
    StartBtn->SetOverPict(png);
}

void TMainForm::SwitchLanguage(const skin::TImgBtn* button) {
    const int base = form::tagOf(button);
    if (base == FLanguageBase)
        return;
    const std::string variablePart =
        form::tagOf(lblStatus) < 0 ? FStatusView.variablePart() : std::string();
    FLanguageBase = base;
    ApplyLanguage(variablePart);
}

void TMainForm::engBtnClick() {
    SwitchLanguage(engBtn);
}

void TMainForm::secondlangBtnClick() {
    SwitchLanguage(secondlangBtn);
}

void TMainForm::StartRun(bool backup, bool forceFullCheck) {
    DownloadSettings settings;
    settings.baseUrl = GlobalSettings.baseUrl;
    settings.gamePath = GlobalSettings.gamePath;
    settings.publicKey = GlobalSettings.publicKey;
    settings.backup = backup;
    settings.forceFullCheck = forceFullCheck;
    settings.statusLabel = &FStatusView;
    settings.sizeLabel = &FSizeView;
    settings.speedLabel = &FSpeedView;
    settings.fileBar = &FFileBarView;
    settings.totalBar = &FTotalBarView;
    settings.startButton = &FStartView;
    settings.fullCheckButton = &FFullCheckView;
    settings.texts = FTexts.get();
    settings.ui = FUi.get();
    settings.appDir = context().appDir.toStdString();
    settings.applicationName = QCoreApplication::applicationName().toStdString();
    // Causes go to a log beside the launcher, for support; the boxes stay as they are.
    settings.causeSink = [log = CauseLog(settings.appDir + "quellmarch.log")](
                             const std::string& text) { log.append(text); };
    // The run's end is handled on the window's thread, for this run only: a run replaced in the
    // meantime has gone, and what it left is no longer asked.
    const uint64_t generation = ++FRunGeneration;
    auto ended = [this, generation] {
        FUi->post([this, generation] {
            if (generation != FRunGeneration || !FThread)
                return;
            const RunOutcome outcome = FThread->Outcome();
            if (outcome.endsLauncher())
                platform::endProcess(0);
            // The update script waits for this process to end before it replaces the launcher.
            if (outcome.kind == RunOutcome::Kind::SelfUpdateHandedOver)
                QCoreApplication::quit();
        });
    };
    auto next = std::make_unique<WindowRun>(settings, &FTaskbar, &GlobalSettings.installStamp,
                                            std::move(ended));
    // The address was refused (its box has been shown): the launcher cannot update anything.
    if (next->Outcome().failure == RunOutcome::Failure::BadBaseAddress)
        platform::endProcess(1);
    // The previous run has ended (Full check is only enabled then); it goes after the new one
    // exists.
    FThread = std::move(next);
    FThread->start();
}

void TMainForm::CloseBtnClick() {
    platform::endProcess(0);
}

void TMainForm::CancelBtnClick() {
    platform::endProcess(0);
}

void TMainForm::MinBtnClick() {
    if (MainForm)
        MainForm->showMinimized();
}

void TMainForm::WebsiteBtnClick() {
    OpenExternal(QUrl(links::Website));
}

void TMainForm::ForumBtnClick() {
    OpenExternal(QUrl(links::Forum));
}

void TMainForm::FbBtnClick() {
    OpenExternal(QUrl(links::ChatInvite));
}

void TMainForm::CpBtnClick() {
    OpenExternal(QUrl(links::Register));
}

void TMainForm::LbBtnClick() {
    OpenExternal(QUrl(links::Library));
}

void TMainForm::StartBtnClick() {
    QString game = QString::fromStdString(GlobalSettings.gamePath);
    game.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString path = context().appDir + game;
    // Downloaded files arrive without execute permission.
    QFile file(path);
    const QFileDevice::Permissions permissions = file.permissions();
    if (file.exists() && !(permissions & QFileDevice::ExeOwner)) {
        QFileDevice::Permissions wanted = permissions | QFileDevice::ExeOwner;
        if (permissions & QFileDevice::ReadGroup)
            wanted |= QFileDevice::ExeGroup;
        if (permissions & QFileDevice::ReadOther)
            wanted |= QFileDevice::ExeOther;
        file.setPermissions(wanted);
    }
    // The path alone, no shell and no arguments: nothing in it is interpreted.
    platform::startDetached(path.toStdString(), {}, QDir::currentPath().toStdString());
    if (MainForm) {
        MainForm->FClosingForStart = true;
        MainForm->close();
    }
}

void TMainForm::FullCheckBtnClick() {
    StartBtn->setEnabled(false);
    FullCheckBtn->setEnabled(false);
    StartRun(false, true);
}

void TMainForm::CreateBrowser() {
    const ShellContext& shell = context();
    NewsPanelFactory* factory = shell.newsFactory ? shell.newsFactory() : nullptr;
    if (!factory || !Panel1)
        return;
    FBrowserReady = false;
    FBrowser = factory->create(this, this);
    FBrowser->widget()->setGeometry(Panel1->geometry());
    FBrowser->widget()->hide();
    const QUrl news(QString::fromStdString(GlobalSettings.newsUrl));
    const QString scheme = news.scheme().toLower();
    if (news.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
        FBrowser->load(news);
}

void TMainForm::BrowserDocumentComplete(bool ok) {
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

bool TMainForm::BrowserBeforeNavigate2(const QUrl& url) {
    if (!FBrowserReady)
        return false;
    // Addresses come from the page: only web addresses leave for the default browser.
    OpenExternal(url);
    return true;
}

bool TMainForm::BrowserNewWindow2(const QUrl&) {
    if (!FBrowserReady || !FBrowser)
        return false;
    const QString address = FBrowser->locationUrl().toString();
    // Shown after the browser's callback has returned, not inside it.
    QTimer::singleShot(0, this, [address] {
        platform::showMessage(address.toStdString(), "NewWindow2", platform::MsgIcon::Information);
    });
    return true;
}

void TMainForm::paintEvent(QPaintEvent* event) {
    if (isBackground() && !FPicture.isNull()) {
        QPainter painter(this);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(0, 0, FPicture);
        return;
    }
    if (!isBackground() && testAttribute(Qt::WA_TranslucentBackground)) {
        // The white fill is the colour key: see-through.
        QPainter painter(this);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(rect(), Qt::transparent);
        return;
    }
    QWidget::paintEvent(event);
}

void TMainForm::BeginDrag(const QPointF& globalPos) {
    // The window follows the pointer itself: a window manager's move (openbox's, for one)
    // reports the new position only when the button is released, and the partner would stay
    // behind until then.
    FDragOffset = globalPos.toPoint() - pos();
    FDragging = true;
}

void TMainForm::mousePressEvent(QMouseEvent* event) {
    if (isBackground() && event->button() == Qt::LeftButton) {
        DragFlag = false;
        BeginDrag(event->globalPosition());
        return;
    }
    QWidget::mousePressEvent(event);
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

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    // Queued behind the painting of this exposure.
    if (FFirstRunPending && watched == windowHandle() && event->type() == QEvent::Expose &&
        windowHandle()->isExposed())
        QTimer::singleShot(0, this, &TMainForm::StartFirstRun);
    // The foreground window's hit test: presses on a drag area move the window pair, all
    // other presses go to the controls.
    if (watched != windowHandle() || isBackground() || !isEnabled())
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        DragFlag = IsDragArea(mouse->position().toPoint());
        if (!DragFlag)
            return false;
        if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton)
            BeginDrag(mouse->globalPosition());
        return true;
    }
    case QEvent::MouseMove:
        if (!FDragging)
            return false;
        mouseMoveEvent(static_cast<QMouseEvent*>(event));
        return true;
    case QEvent::MouseButtonRelease:
        if (!FDragging)
            return false;
        FDragging = false;
        return true;
    default:
        return false;
    }
}

void TMainForm::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (!isEnabled())
        return;
    // A move of the foreground window caused by the background window does not echo back.
    if (!isBackground() && !DragFlag)
        return;
    TMainForm* partner = isBackground() && MainFormFG ? MainFormFG : MainForm;
    if (!partner || partner == this || partner->pos() == pos())
        return;
    partner->move(pos());
    // The owned window stays on top; raising the owner would cover it where no window
    // manager keeps the order.
    if (partner == MainFormFG)
        partner->raise();
}

void TMainForm::closeEvent(QCloseEvent* event) {
    if (FClosingForStart) {
        event->accept();
        emit mainWindowClosed();
        return;
    }
    // A close from the window system ends the launcher at once, as Close does, without
    // waiting for a running update.
    platform::endProcess(0);
}
