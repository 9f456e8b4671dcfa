/*
 * Builds and runs the launcher's pair of windows: a background drawn as one alpha-blended picture,
 * and a controls window, owned by it, that paints windowless controls into its own 32-bit surface.
 * The constructor reads the form description, creates the window, builds the controls, calls
 * FormCreate and shows the result. From then on messages pass from WindowProc to Dispatch, which
 * sends mouse events to the control under the pointer, and a click runs its handler by name
 * through Click. The two windows share state through the Launcher and move together in WMMove.
 */
#include "MainWnd.h"

#include "Fonts.h"
#include "Launcher.h"
#include "WinShell.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "platform/ResourceBlock.h"
#include "platform/StringTable.h"
#include "shell/PackPictures.h"
#include "shell/form/LinkAddresses.h"
#include "skin/SkinError.h"

#include <windowsx.h>

#include <algorithm>
#include <stdexcept>

namespace {

const wchar_t kClassName[] = L"TMainForm";
constexpr UINT_PTR kButtonTimer = 1;
constexpr UINT kStartFirstRun = WM_APP + 2;

void registerClass() {
    // A static's initialiser runs once, so the second window finds the class already registered.
    static const bool registered = [] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = DefWindowProcW; // replaced per window once it has its object
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        windowClass.hIcon = LoadIconW(windowClass.hInstance, MAKEINTRESOURCEW(1));
        windowClass.lpszClassName = kClassName;
        return RegisterClassExW(&windowClass) != 0;
    }();
    (void)registered;
}

// The form description and its pictures, embedded as resources of type "FORM" named by their
// place in the description (":/" dropped).
std::string formResource(const platform::ResourceBlock* block, const std::string& path) {
    // ":/form/MainWnd.json" is looked up as "form/MainWnd.json".
    const std::string name = path.starts_with(":/") ? path.substr(2) : path;
    std::optional<std::string> data = block ? block->find("FORM", name) : std::nullopt;
    // A missing block or resource gives an empty string here and no error.
    return data ? std::move(*data) : std::string();
}

// The error display of the application: a critical box titled with its name.
void showError(const std::string& message) {
    platform::showMessage(message, "Quellmarch", platform::MsgIcon::Error);
}

} // namespace

TMainForm::TMainForm(Launcher& launcher, HWND owner) : FLauncher(launcher) {
    registerClass();
    const form::FormSpec spec =
        form::readForm(formResource(launcher.resources(), ":/form/MainWnd.json"));
    FWidth = spec.clientWidth;
    FHeight = spec.clientHeight;
    // Centred on the screen's work area.
    RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // With a work area from 0 to 1920 and a form 800 wide, the left edge lands at 560.
    FHandle = CreateWindowExW(0, kClassName, Wide(spec.caption).c_str(), WS_POPUP,
                              work.left + (work.right - work.left - FWidth) / 2,
                              work.top + (work.bottom - work.top - FHeight) / 2, FWidth, FHeight,
                              owner, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!FHandle)
        throw std::runtime_error("The window could not be created");
    // The object is stored before the procedure is switched, because WindowProc finds it through
    // this slot. Messages sent during creation have gone to DefWindowProcW.
    SetWindowLongPtrW(FHandle, GWLP_USERDATA, LONG_PTR(this));
    SetWindowLongPtrW(FHandle, GWLP_WNDPROC, LONG_PTR(&TMainForm::WindowProc));
    // This stands outside the try below: a description that lacks a needed control throws out of
    // the constructor.
    if (!IsBackground())
        BuildControls(spec);
    // An error inside the creation handler is shown; the window is made and shown all the same.
    try {
        FormCreate();
    } catch (const skin::SkinError& error) {
        showError(error.message());
    } catch (const std::exception& error) {
        showError(error.what());
    }
    ShowWindow(FHandle, SW_SHOWNORMAL);
    // If CreateBackground failed before it had a picture, FLayered is empty and UpdateLayered does
    // nothing.
    if (IsBackground())
        UpdateLayered();
    else
        WhitenOutsideRegion();
    UpdateWindow(FHandle);
    // Posted, not called: startRun uses MainFormFG, which Launcher::Run sets only after this
    // constructor returns. The message waits for the loop.
    if (!IsBackground())
        PostMessageW(FHandle, kStartFirstRun, 0, 0);
}

TMainForm::~TMainForm() {
    // The window may be gone already: startGame destroys the background, and Windows destroys an
    // owned window together with its owner.
    if (FHandle && IsWindow(FHandle)) {
        // Messages sent during the destruction now find no object and get default handling, so
        // they do not reach members being torn down.
        SetWindowLongPtrW(FHandle, GWLP_USERDATA, 0);
        DestroyWindow(FHandle);
    }
    if (FCanvasDc) {
        // The surface has to leave the device context before it can be deleted.
        SelectObject(FCanvasDc, FCanvasPrevious);
        DeleteDC(FCanvasDc);
        DeleteObject(FCanvas);
    }
}

bool TMainForm::IsBackground() const {
    // The background is built while MainForm is still null, and the controls window once it is
    // set. Launcher::Run has to keep that order, or both would take the wrong role.
    return FLauncher.MainForm == this || FLauncher.MainForm == nullptr;
}

Control* TMainForm::Find(const std::string& name) const {
    for (const auto& control : FControls)
        if (control->name() == name)
            return control.get();
    return nullptr;
}

// Keeps the controls in the description's order, which is the stacking order: Paint goes through
// them from first to last, ControlAt from last to first.
void TMainForm::BuildControls(const form::FormSpec& spec) {
    const auto picture = [this](const form::ControlSpec& c, const char* role) {
        const std::string path = form::pictureOf(c, role);
        return path.empty() ? Raster()
                            : FLauncher.decode(formResource(FLauncher.resources(), path));
    };
    for (const form::ControlSpec& c : spec.controls) {
        std::unique_ptr<Control> control;
        if (c.kind == "label") {
            auto label = std::make_unique<Label>();
            // The control's own font wins, then the form's, then a default one; a font without a
            // colour draws in black.
            const form::FontSpec font = c.font.value_or(spec.font.value_or(form::FontSpec{}));
            label->setFont(font.name, font.height, font.color.value_or(std::array<uint8_t, 3>{}),
                           font.clearType);
            label->setCaption(c.caption);
            label->setCentred(c.centred);
            control = std::move(label);
        } else if (c.kind == "TImgBtn") {
            auto button = std::make_unique<TImgBtn>();
            // The rectangle goes first because the picture setters below measure strips against
            // it.
            button->setRect({c.x, c.y, c.x + c.w, c.y + c.h});
            button->SetAutoSize(c.autoSize);
            if (const Raster shown = picture(c, "picture"); !shown.empty())
                button->SetPicture(shown);
            button->SetOverPict(picture(c, "overPict"));
            button->SetDownPict(picture(c, "downPict"));
            button->SetUpPict(picture(c, "upPict"));
            button->SetDisPict(picture(c, "disPict"));
            control = std::move(button);
        } else if (c.kind == "TALProgressBar") {
            auto bar = std::make_unique<TALProgressBar>();
            bar->setRect({c.x, c.y, c.x + c.w, c.y + c.h});
            bar->SetBackground(picture(c, "background"));
            bar->SetBar(picture(c, "bar"));
            bar->SetDecoration(picture(c, "decoration"));
            bar->SetPeak(picture(c, "peak"));
            bar->SetMax(c.max);
            bar->SetPeakX(c.peakOffsetX);
            bar->SetPeakY(c.peakOffsetY);
            control = std::move(bar);
        } else if (c.kind == "image") {
            control = std::make_unique<ImageControl>();
        } else {
            control = std::make_unique<PanelControl>();
        }
        control->setName(c.name);
        control->setTag(c.tag);
        // Controls that took their size from a picture keep it.
        const Rect& had = control->rect();
        // Only bars and AutoSize buttons can have a size of their own by now; the other controls
        // take the description's.
        const bool sized =
            !had.empty() && (c.kind == "TALProgressBar" || (c.kind == "TImgBtn" && c.autoSize));
        // An AutoSize button at 10, 20 that shows a 120 by 40 picture gets 10, 20, 130, 60,
        // whatever c.w and c.h say.
        control->setRect(sized ? Rect{c.x, c.y, c.x + had.width(), c.y + had.height()}
                               : Rect{c.x, c.y, c.x + c.w, c.y + c.h});
        control->setVisible(c.visible);
        // Controls start out enabled, and a button's setEnabled also swaps the picture on show, so
        // it is called only to disable.
        if (!c.enabled)
            control->setEnabled(false);
        if (!c.onClick.empty())
            control->onClick = [this, handler = c.onClick] { Click(handler); };
        // Set after the other properties, so that none of the calls above asks a half-built window
        // to paint.
        control->repaint = [this](const Rect& area) { Repaint(area); };
        FControls.push_back(std::move(control));
    }
    lblStatus = dynamic_cast<Label*>(Find("lblStatus"));
    downloadStatus = dynamic_cast<Label*>(Find("downloadStatus"));
    speedStatus = dynamic_cast<Label*>(Find("speedStatus"));
    StartBtn = dynamic_cast<TImgBtn*>(Find("StartBtn"));
    FullCheckBtn = dynamic_cast<TImgBtn*>(Find("FullCheckBtn"));
    CancelBtn = dynamic_cast<TImgBtn*>(Find("CancelBtn"));
    // dynamic_cast gives null both for a missing control and for one of another kind. The static
    // casts below and in BuildRegion rely on this check.
    if (!lblStatus || !downloadStatus || !speedStatus || !StartBtn || !FullCheckBtn || !CancelBtn ||
        !dynamic_cast<TALProgressBar*>(Find("file_progress")) ||
        !dynamic_cast<TALProgressBar*>(Find("total_progress")) ||
        !dynamic_cast<ImageControl*>(Find("background")) || !Find("Panel1"))
        throw std::runtime_error("Form description: a control the launcher needs is missing");
    // What every run reports to; made once, so no run's events outlive them.
    FStatusView = std::make_unique<StatusViewOf>(lblStatus, &FLauncher.texts());
    FSizeView = std::make_unique<LabelViewOf>(downloadStatus);
    FSpeedView = std::make_unique<LabelViewOf>(speedStatus);
    FFileBarView = std::make_unique<BarViewOf>(static_cast<TALProgressBar*>(Find("file_progress")));
    FTotalBarView =
        std::make_unique<BarViewOf>(static_cast<TALProgressBar*>(Find("total_progress")));
    FStartView = std::make_unique<ButtonViewOf>(StartBtn);
    FFullCheckView = std::make_unique<ButtonViewOf>(FullCheckBtn);
}

RunViews TMainForm::Views() {
    // The window keeps ownership of the views. They are null in the background window, which
    // builds no controls.
    return {FStatusView.get(),   FSizeView.get(),  FSpeedView.get(),    FFileBarView.get(),
            FTotalBarView.get(), FStartView.get(), FFullCheckView.get()};
}

// What is thrown from here is caught in the constructor and the window is shown regardless, so a
// message may meet a window without its surface; Dispatch and Repaint test FCanvasDc for that.
void TMainForm::FormCreate() {
    if (IsBackground()) {
        CreateBackground();
        return;
    }
    CreateControls();
}

void TMainForm::CreateBackground() {
    // Loaded here because the background is the first window made, and the first run later takes
    // its backup choice from these settings.
    if (!FLauncher.loadSettings())
        platform::endProcess(1);
    const Settings& settings = FLauncher.settings();
    if (!settings.skipShortcut)
        CreateDesktopIcon(platform::executablePath(), settings.shortcutName,
                          platform::executableDir(), "Play Quellmarch");
    const Raster picture = FLauncher.packPicture(picture::Background);
    FWidth = picture.width;
    FHeight = picture.height;
    // The zeros are ignored under SWP_NOMOVE: the window keeps the corner computed for the form's
    // size.
    SetWindowPos(FHandle, nullptr, 0, 0, FWidth, FHeight, SWP_NOMOVE | SWP_NOZORDER);

    // With AC_SRC_ALPHA, UpdateLayeredWindow expects colours already multiplied by their alpha.
    FLayered = picture.premultiplied();
    // The style has to be set first, since UpdateLayeredWindow fails on a window that is not
    // layered.
    SetWindowLongPtrW(FHandle, GWL_EXSTYLE,
                      GetWindowLongPtrW(FHandle, GWL_EXSTYLE) | WS_EX_LAYERED);
    UpdateLayered();
}

void TMainForm::UpdateLayered() {
    if (FLayered.empty())
        return;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = FLayered.width;
    info.bmiHeader.biHeight = -FLayered.height; // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap && bits) {
        // Rows of a 32-bit bitmap carry no padding, so the pixels copy over in one run.
        std::copy(FLayered.pixels.begin(), FLayered.pixels.end(), static_cast<uint32_t*>(bits));
        const HGDIOBJ previous = SelectObject(memory, bitmap);
        SIZE size{FLayered.width, FLayered.height};
        POINT origin{0, 0};
        BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
        // The null position leaves the window where it is; the size and the content are replaced
        // together.
        UpdateLayeredWindow(FHandle, screen, nullptr, &size, memory, &origin, 0, &blend, ULW_ALPHA);
        SelectObject(memory, previous);
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
}

void TMainForm::CreateControls() {
    // The window's surface: white, the colour key, where no control paints.
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = FWidth;
    // Negative for top-down rows: Paint finds pixel x, y at y * FWidth + x.
    info.bmiHeader.biHeight = -FHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(nullptr);
    FCanvasDc = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
    void* bits = nullptr;
    FCanvas = CreateDIBSection(FCanvasDc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!FCanvas || !bits)
        throw std::runtime_error("The window's surface could not be created");
    FCanvasBits = static_cast<uint32_t*>(bits);
    FCanvasPrevious = SelectObject(FCanvasDc, FCanvas);

    // An unusable pack ends the process here, before fonts and texts are loaded.
    FLauncher.pack();
    // The substitutes are in place before ApplyLanguage gives the labels their face, so no label
    // makes its font from the untranslated name.
    LoadEmbeddedFonts(FLauncher.resources(), FLauncher.strings());
    ApplyLanguage(std::string());
    // White is see-through. Keyed before the region is set: Wine drops a region given to a
    // window before it turned layered, and the order changes nothing on Windows.
    SetWindowLongPtrW(FHandle, GWL_EXSTYLE,
                      GetWindowLongPtrW(FHandle, GWL_EXSTYLE) | WS_EX_LAYERED);
    SetLayeredWindowAttributes(FHandle, RGB(255, 255, 255), 0, LWA_COLORKEY);
    // The shape is cut from the pictures on show, so this has to follow ApplyLanguage, which sets
    // them.
    BuildRegion();
    FLauncher.createTaskbar();
    StartBtn->setEnabled(false);
    FullCheckBtn->setEnabled(false);
    BuildHitMask();
    // The buttons show their state's picture again once a second.
    SetTimer(FHandle, kButtonTimer, 1000, nullptr);
}

// Shapes the window as the panel's rectangle joined with those of the visible controls, less the
// transparent pixels of the buttons. Clicks in the parts left out reach whatever lies behind.
void TMainForm::BuildRegion() {
    Control* panel = Find("Panel1");
    auto* background = static_cast<ImageControl*>(Find("background"));
    const auto rectRegion = [](const Rect& r) {
        return CreateRectRgn(r.left, r.top, r.right, r.bottom);
    };
    HRGN region = rectRegion(panel->rect());
    background->setPicture(FLauncher.packPicture(picture::Background));
    for (const auto& control : FControls) {
        // The background control is left out so that its rectangle does not fill the shape.
        if (control.get() == background || !control->visible())
            continue;
        HRGN part = rectRegion(control->rect());
        CombineRgn(region, region, part, RGN_OR);
        DeleteObject(part);
        const auto* button = dynamic_cast<const TImgBtn*>(control.get());
        if (!button)
            continue;
        // Every fully transparent pixel of the picture on show is toggled out: one region of
        // them (runs along each row), toggled at once.
        const Raster& shown = button->Picture();
        std::vector<RECT> runs;
        for (int y = 0; y < shown.height; ++y)
            for (int x = 0; x < shown.width;) {
                if (Raster::alphaOf(shown.at(x, y)) != 0) {
                    ++x;
                    continue;
                }
                // With the button at 100, 50, transparent pixels 3 to 5 of row 2 become 103, 52,
                // 106, 53; right and bottom are exclusive.
                const int start = x;
                while (x < shown.width && Raster::alphaOf(shown.at(x, y)) == 0)
                    ++x;
                const int left = control->rect().left, top = control->rect().top;
                runs.push_back({left + start, top + y, left + x, top + y + 1});
            }
        if (runs.empty())
            continue;
        // ExtCreateRegion wants the header and the rectangles in one block, the rectangles
        // directly behind.
        std::vector<char> data(sizeof(RGNDATAHEADER) + runs.size() * sizeof(RECT));
        auto* header = reinterpret_cast<RGNDATA*>(data.data());
        header->rdh.dwSize = sizeof(RGNDATAHEADER);
        header->rdh.iType = RDH_RECTANGLES;
        header->rdh.nCount = DWORD(runs.size());
        header->rdh.rcBound = {control->rect().left, control->rect().top,
                               control->rect().left + shown.width,
                               control->rect().top + shown.height};
        std::copy(runs.begin(), runs.end(), reinterpret_cast<RECT*>(header->Buffer));
        HRGN holes = ExtCreateRegion(nullptr, DWORD(data.size()), header);
        // XOR drops what both regions hold. The button's rectangle was joined just above, so holes
        // inside it are cut out; a hole outside the region would be added instead.
        CombineRgn(region, region, holes, RGN_XOR);
        DeleteObject(holes);
    }
    // The window owns the region from here on.
    SetWindowRgn(FHandle, region, TRUE);
}

// Wine shapes a colour-keyed window by its key alone and leaves what lies outside the region
// unpainted (black): white there, once, makes it see-through as the region means. On Windows
// the region hides those pixels anyway.
void TMainForm::WhitenOutsideRegion() {
    // GetWindowRgn copies into a region that must already exist, hence the empty one.
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    if (GetWindowRgn(FHandle, region) == ERROR) {
        DeleteObject(region);
        return;
    }
    // With the region still set, the fill would be clipped to it and miss the very pixels it is
    // for.
    SetWindowRgn(FHandle, nullptr, FALSE);
    HDC dc = GetDC(FHandle);
    PatBlt(dc, 0, 0, FWidth, FHeight, WHITENESS);
    ReleaseDC(FHandle, dc);
    // The copy now belongs to the window and must not be deleted here.
    SetWindowRgn(FHandle, region, TRUE);
}

void TMainForm::BuildHitMask() {
    // One entry per pixel, row by row: in a window 800 wide, pixel 5, 2 is entry 1605.
    FHitMask.assign(size_t(FWidth) * size_t(FHeight), 0);
    for (const auto& control : FControls) {
        // A nonzero tag makes a visible control a drag area, except on buttons, which have to
        // receive their presses.
        if (!control->visible() || control->tag() == 0 || dynamic_cast<TImgBtn*>(control.get()))
            continue;
        const Rect r = control->rect().intersected({0, 0, FWidth, FHeight});
        for (int y = r.top; y < r.bottom; ++y)
            std::fill_n(FHitMask.begin() + ptrdiff_t(y) * FWidth + r.left, r.width(), 1);
    }
}

// Puts the texts and pictures that start at FLanguageBase in force; variablePart is the tail of
// the status text to carry over into the new language.
void TMainForm::ApplyLanguage(const std::string& variablePart) {
    TextList& texts = FLauncher.texts();
    texts.replace(FLauncher.strings().block(FLanguageBase));
    const std::string face = FaceName(texts.at(0));
    // The tag is the number of the status text, negative if a variable part follows: at -12 the
    // caption is text 12 with variablePart appended. At 0 the caption and the faces stay as they
    // are.
    const int t = lblStatus->tag();
    if (t != 0) {
        FStatusView->setCaption(t < 0 ? texts.at(-t) + variablePart : texts.at(t));
        for (Label* label : {lblStatus, downloadStatus, speedStatus})
            label->setFace(face);
    }
    // Pictures are numbered per language like the texts: base 100 and number 7 give image 107.
    const auto image = [this](int number) { return FLauncher.packPicture(FLanguageBase + number); };
    Raster png = image(picture::Cancel);
    CancelBtn->SetDisPict(png);
    CancelBtn->SetPicture(png);
    CancelBtn->SetUpPict(png);
    CancelBtn->SetDownPict(png);
    CancelBtn->SetOverPict(image(picture::CancelHover));
    for (const auto& [button, disabled, normal, hover] :
         {std::tuple{FullCheckBtn, picture::FullCheckDisabled, picture::FullCheck,
                     picture::FullCheckHover},
          std::tuple{StartBtn, picture::StartDisabled, picture::Start, picture::StartHover}}) {
        png = image(disabled);
        button->SetDisPict(png);
        // SetDisPict only stores the picture. What is on show changes through SetPicture, so each
        // of the two pictures is shown only if it fits the button's present state.
        if (!button->enabled())
            button->SetPicture(png);
        png = image(normal);
        button->SetUpPict(png);
        button->SetDownPict(png);
        if (button->enabled())
            button->SetPicture(png);
        button->SetOverPict(image(hover));
    }
}

void TMainForm::SwitchLanguage(const TImgBtn* button) {
    if (button->tag() == FLanguageBase)
        return;
    // Fetched before ApplyLanguage replaces the caption it belongs to.
    const std::string variablePart =
        lblStatus->tag() < 0 ? FStatusView->variablePart() : std::string();
    // A language button's tag is its base number; ApplyLanguage reads the member, so it is set
    // first.
    FLanguageBase = button->tag();
    ApplyLanguage(variablePart);
}

// Handler names come from the form description; a name not listed here does nothing.
void TMainForm::Click(const std::string& handler) {
    if (handler == "CloseBtnClick" || handler == "CancelBtnClick")
        platform::endProcess(0);
    if (handler == "MinBtnClick") {
        // Windows hides owned windows along with a minimized owner, so minimizing the background
        // takes the controls window with it.
        ShowWindow(FLauncher.MainForm->Handle(), SW_MINIMIZE);
    } else if (handler == "WebsiteBtnClick") {
        OpenAddress(FLauncher.MainForm->Handle(), addresses::Website);
    } else if (handler == "ForumBtnClick") {
        OpenAddress(FLauncher.MainForm->Handle(), addresses::Forum);
    } else if (handler == "FbBtnClick") {
        OpenAddress(FLauncher.MainForm->Handle(), addresses::ChatInvite);
    } else if (handler == "CpBtnClick") {
        OpenAddress(FLauncher.MainForm->Handle(), addresses::Register);
    } else if (handler == "LbBtnClick") {
        OpenAddress(FLauncher.MainForm->Handle(), addresses::Library);
    } else if (handler == "StartBtnClick") {
        FLauncher.startGame();
    } else if (handler == "FullCheckBtnClick") {
        // Both go off before the run starts, so that neither the game nor another check can be
        // started from here while it works.
        StartBtn->setEnabled(false);
        FullCheckBtn->setEnabled(false);
        FLauncher.startRun(false, true);
    } else if (handler == "engBtnClick" || handler == "secondlangBtnClick") {
        SwitchLanguage(
            static_cast<TImgBtn*>(Find(handler == "engBtnClick" ? "engBtn" : "secondlangBtn")));
    }
}

LRESULT TMainForm::WMNCHitTest(LPARAM l) {
    // A window is disabled while a modal box it owns is open; it must not be dragged then.
    if (!IsWindowEnabled(FHandle))
        return HTNOWHERE;
    if (IsBackground()) {
        FLauncher.DragFlag = false;
        // The whole background counts as a caption: a press on it arrives as WM_NCLBUTTONDOWN,
        // where Dispatch begins a drag.
        return HTCAPTION;
    }
    RECT window{};
    GetWindowRect(FHandle, &window);
    // The position comes in screen coordinates, which are negative on a monitor left of or above
    // the main one; these macros keep the sign.
    const int x = GET_X_LPARAM(l) - window.left, y = GET_Y_LPARAM(l) - window.top;
    FLauncher.DragFlag = x >= 0 && y >= 0 && x < FWidth && y < FHeight &&
                         FHitMask[size_t(y) * size_t(FWidth) + size_t(x)] != 0;
    return FLauncher.DragFlag ? HTCAPTION : DefWindowProcW(FHandle, WM_NCHITTEST, 0, l);
}

void TMainForm::WMMove() {
    if (!IsWindowEnabled(FHandle))
        return;
    // Ends the echo: dragging the background clears DragFlag, so the controls window it moves
    // stops here. The other way round, the background moves the controls window to where it
    // already is, which causes no further WM_MOVE.
    if (!IsBackground() && !FLauncher.DragFlag)
        return;
    RECT r{};
    if (!GetWindowRect(FHandle, &r))
        return;
    TMainForm* partner =
        IsBackground() && FLauncher.MainFormFG ? FLauncher.MainFormFG : FLauncher.MainForm;
    SetWindowPos(partner->Handle(), HWND_TOP, r.left, r.top, 0, 0, SWP_NOSIZE);
}

// Draws the clipped area anew in the window's surface and copies it to the target in one step, so
// half-drawn states are not seen.
void TMainForm::Paint(const Rect& clip, HDC target) {
    const Rect area = clip.intersected({0, 0, FWidth, FHeight});
    if (area.empty())
        return;
    // GDI may hold back drawing calls; they have to land before the pixels are written directly.
    GdiFlush();
    for (int y = area.top; y < area.bottom; ++y)
        std::fill_n(FCanvasBits + ptrdiff_t(y) * FWidth + area.left, area.width(), 0xFFFFFFFFu);
    Surface surface{FCanvasBits, FWidth, area};
    // IntersectClipRect can only narrow the clip, so without the restore below each paint would
    // leave less to draw on.
    const int saved = SaveDC(FCanvasDc);
    // Pixel writers keep to the surface's clip, text drawn by GDI to the device context's; both
    // get the same area.
    IntersectClipRect(FCanvasDc, area.left, area.top, area.right, area.bottom);
    for (const auto& control : FControls) {
        if (!control->visible() || control->rect().intersected(area).empty())
            continue;
        control->paint(surface, FCanvasDc);
        GdiFlush(); // text drawn by the system lands before the next control's pixels
    }
    RestoreDC(FCanvasDc, saved);
    BitBlt(target, area.left, area.top, area.width(), area.height(), FCanvasDc, area.left, area.top,
           SRCCOPY);
}

void TMainForm::Repaint(const Rect& area) {
    // Requests that come before the surface exists are dropped; showing the window paints it in
    // full.
    if (!FHandle || !FCanvasDc)
        return;
    RECT r{area.left, area.top, area.right, area.bottom};
    InvalidateRect(FHandle, &r, FALSE);
    // Shown at once: the run's hand-over returns only after the window shows the change.
    UpdateWindow(FHandle);
}

// A press on a drag area moves the window with the pointer, one move per pointer step, each
// with its WM_MOVE, so the partner follows at every step. The window follows the pointer itself
// rather than through the system's move loop, which a window manager may run and report only
// at its end.
void TMainForm::BeginDrag() {
    RECT window{};
    GetWindowRect(FHandle, &window);
    GetCursorPos(&FDragStart);
    FDragOrigin = {window.left, window.top};
    FDragging = true;
    // With the capture, moves and the release still arrive when a quick pointer gets outside the
    // window.
    SetCapture(FHandle);
}

void TMainForm::DragTo() {
    POINT now{};
    // Read in screen coordinates, since client coordinates shift with the window being moved.
    GetCursorPos(&now);
    // Counted from the start of the drag, so missed steps do not add up. Grabbed at 500, 300 with
    // the window at 100, 80, a pointer at 520, 290 puts it at 120, 70.
    SetWindowPos(FHandle, nullptr, FDragOrigin.x + now.x - FDragStart.x,
                 FDragOrigin.y + now.y - FDragStart.y, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

Control* TMainForm::ControlAt(int x, int y) const {
    // Backwards, because the control painted last lies on top.
    for (auto it = FControls.rbegin(); it != FControls.rend(); ++it) {
        Control* control = it->get();
        // Hidden and disabled controls let the search go on beneath them. An enabled one that
        // takes no mouse ends it with null, so it covers a button below.
        if (control->visible() && control->enabled() && control->rect().contains(x, y))
            return control->takesMouse() ? control : nullptr;
    }
    return nullptr;
}

void TMainForm::MouseMove(int x, int y) {
    // One request yields a single WM_MOUSELEAVE. Dispatch clears the flag when that arrives, and
    // the next move asks again.
    if (!FTracking) {
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, FHandle, 0};
        FTracking = TrackMouseEvent(&track) != 0;
    }
    Control* now = ControlAt(x, y);
    if (now == FHover)
        return;
    Control* before = FHover;
    FHover = now;
    if (before)
        before->mouseLeave();
    if (now)
        now->mouseEnter();
}

void TMainForm::MouseButton(bool down, bool left, int x, int y) {
    if (down) {
        Control* control = ControlAt(x, y);
        if (!control)
            return;
        // Only the left button takes the capture, so that its release comes back here even from
        // outside the window.
        if (left) {
            FPressed = control;
            SetCapture(FHandle);
        }
        control->mouseDown(left);
        return;
    }
    // A left release goes to the control that took the press, wherever the pointer is now; a right
    // one to the control under it.
    Control* control = left ? FPressed : ControlAt(x, y);
    if (left) {
        FPressed = nullptr;
        ReleaseCapture();
    }
    if (!control)
        return;
    control->mouseUp(left);
    // A click: the left button went up over the control that took its press.
    if (left && control->rect().contains(x, y) && control->onClick)
        control->onClick();
}

LRESULT CALLBACK TMainForm::WindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    // Null once the destructor has cleared it.
    auto* self = reinterpret_cast<TMainForm*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self)
        return DefWindowProcW(window, message, w, l);
    // An error escaping a handler is shown; the launcher goes on.
    try {
        // The system calls this procedure, and a C++ exception must not travel through its frames.
        return self->Dispatch(message, w, l);
    } catch (const skin::SkinError& error) {
        showError(error.message());
    } catch (const std::exception& error) {
        showError(error.what());
    }
    return 0;
}

LRESULT TMainForm::Dispatch(UINT message, WPARAM w, LPARAM l) {
    switch (message) {
    case WM_NCHITTEST:
        return WMNCHitTest(l);
    case WM_MOVE:
        WMMove();
        return 0;
    case WM_ERASEBKGND:
        // Reports the background as erased: Paint fills its area itself, and erasing first would
        // flicker.
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        // BeginPaint is called even without a surface, because it marks the area as painted;
        // otherwise WM_PAINT would keep coming.
        HDC dc = BeginPaint(FHandle, &paint);
        if (FCanvasDc)
            Paint(
                {paint.rcPaint.left, paint.rcPaint.top, paint.rcPaint.right, paint.rcPaint.bottom},
                dc);
        EndPaint(FHandle, &paint);
        return 0;
    }
    case WM_NCLBUTTONDOWN:
        // Presses on other non-client parts keep their default handling.
        if (w != HTCAPTION)
            break;
        BeginDrag();
        return 0;
    case WM_CAPTURECHANGED:
        // Also reached when another window takes the capture, after which the window must stop
        // following the pointer.
        FDragging = false;
        return 0;
    case WM_MOUSEMOVE:
        if (FDragging)
            DragTo();
        else
            MouseMove(GET_X_LPARAM(l), GET_Y_LPARAM(l));
        return 0;
    case WM_MOUSELEAVE:
        FTracking = false;
        // During a press FHover is kept, and the next MouseMove settles it.
        if (FHover && !FPressed)
            std::exchange(FHover, nullptr)->mouseLeave();
        return 0;
    case WM_LBUTTONUP:
        // The release that ends a drag is no click and does not reach the controls.
        if (FDragging) {
            FDragging = false;
            ReleaseCapture();
        } else {
            MouseButton(false, true, GET_X_LPARAM(l), GET_Y_LPARAM(l));
        }
        return 0;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
        // WM_LBUTTONUP has its own case above, so here the second argument is true for
        // WM_LBUTTONDOWN alone.
        MouseButton(message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN,
                    message == WM_LBUTTONDOWN || message == WM_LBUTTONUP, GET_X_LPARAM(l),
                    GET_Y_LPARAM(l));
        return 0;
    case WM_TIMER:
        if (w == kButtonTimer)
            for (const auto& control : FControls)
                if (auto* button = dynamic_cast<TImgBtn*>(control.get()))
                    button->OnTimer();
        return 0;
    case kStartFirstRun:
        // The first run follows the backup setting and forces no full check, whereas FullCheckBtn
        // asks for a full check without backup.
        FLauncher.startRun(FLauncher.settings().backup, false);
        return 0;
    case WM_CLOSE:
        // A close from the system (Alt+F4, the taskbar) ends the launcher at once, as Close
        // does, without waiting for a running update; Start destroys the window itself.
        platform::endProcess(0);
    case WM_DESTROY:
        // Only the background ends the message loop; its destruction takes the owned controls
        // window along.
        if (IsBackground())
            PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(FHandle, message, w, l);
}
