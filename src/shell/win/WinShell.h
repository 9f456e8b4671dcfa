#pragma once
// What the launcher asks of the Windows shell: message boxes above its window, progress on its
// taskbar button, the desktop shortcut, web pages in the default browser. UTF-8 texts.
#include "platform/MessageBox.h"
#include "platform/TaskbarProgress.h"

#include <windows.h>

#include <chrono>
#include <memory>
#include <string>

struct ITaskbarList3;

std::wstring Wide(const std::string& utf8);

// Boxes owned by the launcher's controls window, so they stay above it; before it exists and
// in other threads' boxes they wait the same way.
class WinMessageSink : public platform::MessageSink {
public:
    void setOwner(HWND owner) { owner_ = owner; }
    platform::MsgResult show(const platform::MessageRequest& request) override;

private:
    HWND owner_ = nullptr;
};

// The taskbar button's progress (ITaskbarList3), at most a few updates a second plus the
// final values. `create` gives null where the system has no taskbar list.
class TaskbarList : public platform::TaskbarProgress {
public:
    static std::unique_ptr<TaskbarList> create(HWND mainWindow);
    ~TaskbarList() override;
    void SetProgressState(platform::TaskbarState state) override;
    void SetProgressValue(int64_t completed, int64_t total) override;

private:
    TaskbarList(ITaskbarList3* list, HWND window) : list_(list), window_(window) {}
    ITaskbarList3* list_;
    HWND window_;
    std::chrono::steady_clock::time_point last_{};
};

// A shell link `name`.lnk on the user's desktop to `target`, replacing one of that name. An
// empty name writes nothing; a name that is no plain file name (separators, "..", control
// characters) neither. Throws std::runtime_error when the link object cannot be made, and
// "Assertion failure" when the shell refuses its icon.
void CreateDesktopIcon(const std::string& target, const std::string& name,
                       const std::string& folder, const std::string& description);

// The desktop folder of the current user (UTF-8), empty when the shell has none.
std::string DesktopFolder();

// Starts `program` (a full path) without arguments, shown as it asks, in the launcher's current
// folder; failures are not reported.
void StartProgram(const std::string& program);

// Opens `address` in the default browser; failures are not reported.
void OpenAddress(HWND window, const std::string& address);
