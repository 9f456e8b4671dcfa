/*
 * Wraps the Windows shell calls of the launcher: message boxes, taskbar progress, a desktop
 * shortcut, starting a program and opening an address. Text arrives as UTF-8 and goes through Wide
 * before it reaches a wide-character call. The taskbar list and the shortcut are COM objects, and
 * nothing here initialises COM, so the calling thread must have done that first. Most failures end
 * quietly; CreateDesktopIcon throws when the link object can't be made or its icon can't be set.
 */
#include "WinShell.h"

#include "platform/CommandLine.h"
#include "platform/Utf.h"

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <stdexcept>

// wchar_t holds one UTF-16 unit on Windows, so units are copied one for one and surrogate pairs
// stay intact.
std::wstring Wide(const std::string& utf8) {
    const std::u16string text = platform::utf16FromUtf8(utf8);
    return std::wstring(text.begin(), text.end());
}

platform::MsgResult WinMessageSink::show(const platform::MessageRequest& request) {
    UINT style = MB_SETFOREGROUND;
    switch (request.icon) {
    case platform::MsgIcon::Error:
        style |= MB_ICONERROR;
        break;
    case platform::MsgIcon::Warning:
        style |= MB_ICONWARNING;
        break;
    case platform::MsgIcon::Information:
        style |= MB_ICONINFORMATION;
        break;
    case platform::MsgIcon::None:
        break;
    }
    switch (request.buttons) {
    case platform::MsgButtons::Ok:
        style |= MB_OK;
        break;
    case platform::MsgButtons::OkCancel:
        style |= MB_OKCANCEL;
        break;
    case platform::MsgButtons::YesNo:
        style |= MB_YESNO;
        break;
    }
    switch (MessageBoxW(owner_, Wide(request.text).c_str(), Wide(request.caption).c_str(), style)) {
    case IDCANCEL:
        return platform::MsgResult::Cancel;
    case IDYES:
        return platform::MsgResult::Yes;
    case IDNO:
        return platform::MsgResult::No;
    // IDOK lands here, and so does the 0 that MessageBoxW returns when it can't show the box. For
    // a Yes/No question that counts as No, so an unseen question is not taken as agreed to.
    default:
        return request.buttons == platform::MsgButtons::YesNo ? platform::MsgResult::No
                                                              : platform::MsgResult::Ok;
    }
}

// Gives null when the shell offers no taskbar list or HrInit fails, so the caller must be ready to
// go without one. HrInit has to succeed before the list's other methods are used. On success the
// new object takes over the single reference, which its destructor releases.
std::unique_ptr<TaskbarList> TaskbarList::create(HWND mainWindow) {
    ITaskbarList3* list = nullptr;
    if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                reinterpret_cast<void**>(&list))))
        return nullptr;
    if (FAILED(list->HrInit())) {
        list->Release();
        return nullptr;
    }
    return std::unique_ptr<TaskbarList>(new TaskbarList(list, mainWindow));
}

TaskbarList::~TaskbarList() {
    list_->Release();
}

void TaskbarList::SetProgressState(platform::TaskbarState state) {
    list_->SetProgressState(window_, state == platform::TaskbarState::Normal ? TBPF_NORMAL
                                                                             : TBPF_NOPROGRESS);
    // Back to the clock's epoch, so that the first value after a state change isn't held up by the
    // 200 ms limit.
    last_ = {};
}

void TaskbarList::SetProgressValue(int64_t completed, int64_t total) {
    // The shell redraws the button for each value: the ends always, in between five a second.
    const auto now = std::chrono::steady_clock::now();
    // 50 of 100 arriving 100 ms after the last accepted value is dropped, not queued; 0 of 100 and
    // 100 of 100 go through at once.
    if (completed > 0 && completed < total && now - last_ < std::chrono::milliseconds(200))
        return;
    last_ = now;
    // Negative counts become 0 before the cast, which would otherwise turn -1 into a huge unsigned
    // number.
    list_->SetProgressValue(window_, ULONGLONG(std::max<int64_t>(completed, 0)),
                            ULONGLONG(std::max<int64_t>(total, 0)));
}

namespace {

// Accepts a name that stays a single path component: separators, the colon, wildcards and control
// characters are refused, as are "." and "..".
bool plainFileName(const std::string& name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    // Read as unsigned, since the bytes of a non-ASCII UTF-8 character would be negative as signed
    // char and fail the c < 0x20 test.
    for (const unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' ||
            c == '"' || c == '<' || c == '>' || c == '|')
            return false;
    return true;
}

// Releases its COM reference at scope end, which also covers the exceptions thrown in
// CreateDesktopIcon.
template <typename T> struct Released {
    T* p = nullptr;
    ~Released() {
        if (p)
            p->Release();
    }
};

} // namespace

// Returns an empty string when the system can't name the folder; FALSE asks it not to create a
// missing one.
std::string DesktopFolder() {
    wchar_t folder[MAX_PATH + 1] = {};
    if (!SHGetSpecialFolderPathW(nullptr, folder, CSIDL_DESKTOPDIRECTORY, FALSE))
        return {};
    const std::wstring text(folder);
    return platform::utf8FromUtf16(std::u16string(text.begin(), text.end()));
}

void CreateDesktopIcon(const std::string& target, const std::string& name,
                       const std::string& folder, const std::string& description) {
    // The name comes from the settings: it names a file on the desktop and nothing else.
    if (!plainFileName(name))
        return;
    const std::string desktop = DesktopFolder();
    if (desktop.empty())
        return;
    Released<IShellLinkW> link;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link.p))))
        throw std::runtime_error("The shell link object could not be created");
    Released<IPersistFile> file;
    // A second interface of the same link object, with its own reference: the properties are set
    // through link, the saving is done through file.
    if (FAILED(link.p->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.p))))
        throw std::runtime_error("The shell link object could not be created");
    link.p->SetDescription(Wide(description).c_str());
    link.p->SetPath(Wide(target).c_str());
    link.p->SetWorkingDirectory(Wide(folder).c_str());
    if (FAILED(link.p->SetIconLocation(Wide(target).c_str(), 0)))
        throw std::runtime_error("Assertion failure");
    // Save writes the link's present state, so it follows the setters.
    file.p->Save(Wide(desktop + "\\" + name + ".lnk").c_str(), FALSE);
}

void StartProgram(const std::string& program) {
    // The path quoted as the one word of the command line: a folder name with spaces cannot
    // make the system run another program.
    std::wstring line = Wide(platform::windowsCommandLine({program}));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION info{};
    // With no application name given, the system takes the program from the first word of the
    // line. CreateProcessW may write into that buffer, hence the modifiable line.data().
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &info)) {
        // Closing the handles leaves the started program running; it just gives up this process's
        // hold on it.
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
}

// The "open" verb leaves the choice of program to the system's registered handler, such as the
// default browser for a web address.
void OpenAddress(HWND window, const std::string& address) {
    ShellExecuteW(window, L"open", Wide(address).c_str(), nullptr, nullptr, SW_SHOW);
}
