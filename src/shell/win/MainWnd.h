#pragma once
// The launcher's window pair: two popup windows of the class TMainForm, made from the same form
// description and laid over each other. MainForm, the background, shows the background picture
// with per-pixel alpha as a layered window and has the taskbar button; MainFormFG, owned by it,
// holds the controls, cut to them by a window region, with pure white as its colour key.
// Dragging either moves the other.
#include "Control.h"
#include "WinViews.h"
#include "shell/form/FormReader.h"

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

class Launcher;

class TMainForm {
public:
    // Makes the window (hidden) and runs its creation handler, which shows it.
    TMainForm(Launcher& launcher, HWND owner);
    ~TMainForm();
    TMainForm(const TMainForm&) = delete;
    TMainForm& operator=(const TMainForm&) = delete;

    HWND Handle() const { return FHandle; }
    bool IsBackground() const;
    Control* Find(const std::string& name) const;
    // The update run's views of the controls window.
    RunViews Views();
    // The controls a run disables at its start and enables at its end.
    TImgBtn* StartBtn = nullptr;
    TImgBtn* FullCheckBtn = nullptr;

    // Texts, label fonts and button pictures of the language FLanguageBase.
    void ApplyLanguage(const std::string& variablePart);
    void SwitchLanguage(const TImgBtn* button);
    int LanguageBase() const { return FLanguageBase; }

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM w, LPARAM l);
    LRESULT Dispatch(UINT message, WPARAM w, LPARAM l);
    void FormCreate();
    void CreateBackground();
    // Hands the premultiplied background picture to the system.
    void UpdateLayered();
    void CreateControls();
    void BuildControls(const form::FormSpec& spec);
    void BuildRegion();
    void BuildHitMask();
    void WhitenOutsideRegion();
    LRESULT WMNCHitTest(LPARAM l);
    void WMMove();
    void Paint(const Rect& clip, HDC target);
    void Repaint(const Rect& area);
    void MouseMove(int x, int y);
    void BeginDrag();
    void DragTo();
    void MouseButton(bool down, bool left, int x, int y);
    Control* ControlAt(int x, int y) const;
    void Click(const std::string& handler);

    Launcher& FLauncher;
    HWND FHandle = nullptr;
    int FLanguageBase = 0;
    std::vector<std::unique_ptr<Control>> FControls; // creation order = stacking order
    Label* lblStatus = nullptr;
    Label* downloadStatus = nullptr;
    Label* speedStatus = nullptr;
    TImgBtn* CancelBtn = nullptr;
    std::vector<uint8_t> FHitMask; // non-zero: a drag area
    // The surface the controls paint on: a 32-bit top-down bitmap in a memory device context.
    HDC FCanvasDc = nullptr;
    HBITMAP FCanvas = nullptr;
    HGDIOBJ FCanvasPrevious = nullptr;
    uint32_t* FCanvasBits = nullptr;
    int FWidth = 0, FHeight = 0;
    Raster FLayered; // the background window's picture, premultiplied
    Control* FHover = nullptr;
    Control* FPressed = nullptr;
    bool FTracking = false;
    bool FDragging = false;
    POINT FDragStart{}, FDragOrigin{};
    std::unique_ptr<StatusViewOf> FStatusView;
    std::unique_ptr<LabelViewOf> FSizeView, FSpeedView;
    std::unique_ptr<BarViewOf> FFileBarView, FTotalBarView;
    std::unique_ptr<ButtonViewOf> FStartView, FFullCheckView;
};
