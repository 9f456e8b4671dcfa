// The Windows side of ChildProcess: CreateProcessW with pipes for the three standard streams,
// one reader thread that takes whatever either pipe holds.
#include "support/ChildProcess.h"

#include "platform/CommandLine.h"
#include "platform/Utf.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace testsupport {

namespace {

// wchar_t is 16 bits wide on Windows, so the UTF-16 units can be copied one to one.
std::wstring wide(const std::string& utf8) {
    const std::u16string text = platform::utf16FromUtf8(utf8);
    return std::wstring(text.begin(), text.end());
}

// The -1 makes a second close harmless and tells drain() that this stream has ended.
void closeFd(int& fd) {
    if (fd >= 0) {
        _close(fd);
        fd = -1;
    }
}

// A pipe whose one end (`childEnd`) the child inherits; the other becomes a descriptor here.
bool makePipe(HANDLE& childEnd, int& ours, bool childReads) {
    // Both ends start out inheritable; the end kept here loses that flag below. Otherwise the
    // child would hold a writer of its own standard input and never see it end.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!CreatePipe(&read, &write, &inherit, 0))
        return false;
    childEnd = childReads ? read : write;
    HANDLE mine = childReads ? write : read;
    SetHandleInformation(mine, HANDLE_FLAG_INHERIT, 0);
    // The descriptor takes over the handle, so closeFd() on it also closes the pipe end.
    ours = _open_osfhandle(reinterpret_cast<intptr_t>(mine), childReads ? _O_WRONLY : _O_RDONLY);
    return ours >= 0;
}

// This process's environment with `changes` applied, as a block of NUL-ended texts.
std::wstring environmentWith(const std::vector<std::pair<std::string, std::string>>& changes) {
    std::wstring block;
    wchar_t* strings = GetEnvironmentStringsW();
    for (const wchar_t* entry = strings; entry && *entry; entry += wcslen(entry) + 1) {
        const std::wstring text = entry;
        // Names such as "=C:" start with "=": their name runs to the second one.
        const std::wstring name = text.substr(0, text.find(L'=', 1));
        // A changed variable is left out here and appended after the loop, so it occurs once.
        // Windows ignores case in these names: a change to "Path" replaces "PATH".
        bool replaced = false;
        for (const auto& change : changes)
            replaced = replaced || _wcsicmp(wide(change.first).c_str(), name.c_str()) == 0;
        if (!replaced)
            block += text + L'\0';
    }
    FreeEnvironmentStringsW(strings);
    for (const auto& change : changes)
        block += wide(change.first) + L'=' + wide(change.second) + L'\0';
    return block + L'\0';
}

} // namespace

// The order matters: the kill lets the unlimited wait in reap() end, and stopReader_ releases a
// reader whose pipe is still held open by a grandchild. The thread is joined before the members it
// uses go away.
ChildProcess::~ChildProcess() {
    kill();
    reap(true);
    closeInput();
    {
        std::lock_guard lock(mutex_);
        stopReader_ = true;
    }
    stopReader();
    if (process_)
        CloseHandle(process_);
}

bool ChildProcess::start(const std::string& program, const std::vector<std::string>& arguments,
                         const Options& options) {
    // pid_ stays set after the child has ended, so one object runs one process at most.
    if (pid_ > 0) {
        error_ = "already started";
        return false;
    }
    HANDLE childIn = nullptr;
    HANDLE childOut = nullptr;
    HANDLE childErr = nullptr;
    const bool piped = makePipe(childIn, input_, true) && makePipe(childOut, output_, false) &&
                       (options.mergeOutput || makePipe(childErr, errors_, false));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childIn;
    startup.hStdOutput = childOut;
    startup.hStdError = options.mergeOutput ? childOut : childErr;
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // CreateProcessW may write into the command line, so it needs a modifiable buffer.
    std::wstring line = wide(platform::windowsCommandLine(words));
    std::wstring environment = environmentWith(options.environment);
    const std::wstring dir = wide(options.workingDir);
    PROCESS_INFORMATION info{};
    const bool started =
        piped && CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                                CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment.data(),
                                dir.empty() ? nullptr : dir.c_str(), &startup, &info);
    // Read at once, because the CloseHandle calls below could replace the error code.
    const DWORD failure = GetLastError();
    // The child has its own copies by now. If the write ends stayed open here, the output pipes
    // would never report their end and drain() would keep polling.
    for (HANDLE h : {childIn, childOut, childErr}) {
        if (h)
            CloseHandle(h);
    }
    if (!started) {
        error_ = program + ": " +
                 (piped ? "cannot start (error " + std::to_string(failure) + ")"
                        : std::string("cannot make a pipe"));
        closeFd(input_);
        closeFd(output_);
        closeFd(errors_);
        return false;
    }
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    pid_ = static_cast<pid_t>(info.dwProcessId);
    reaped_ = false;
    // Started last, when the descriptors and the process handle are in place.
    reader_ = std::thread([this] { drain(); });
    return true;
}

// Polls both pipes in turn rather than blocking on one, so a child that fills its error pipe
// cannot stall while the reader waits for output.
void ChildProcess::drain() {
    int quiet = 0;
    for (;;) {
        bool any = false;
        bool open = false;
        for (int* fd : {&output_, &errors_}) {
            if (*fd < 0)
                continue;
            open = true;
            const HANDLE pipe = reinterpret_cast<HANDLE>(_get_osfhandle(*fd));
            DWORD available = 0;
            const bool alive = PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr);
            char buffer[16384];
            DWORD got = 0;
            // Asks for no more than the pipe already holds, so the read returns without waiting.
            if (alive && available > 0 &&
                !ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr))
                got = 0;
            std::lock_guard lock(mutex_);
            const bool isOutput = fd == &output_;
            // The peek fails once every writer has closed its end and the remaining bytes have
            // been read.
            if (!alive) {
                closeFd(*fd);
                outputClosed_ = outputClosed_ || isOutput;
            } else if (got > 0) {
                (isOutput ? out_ : err_).append(buffer, got);
                any = true;
            }
            if (!alive || got > 0)
                changed_.notify_all();
        }
        if (!open)
            break;
        {
            std::lock_guard lock(mutex_);
            if (stopReader_)
                break;
            // Once the child is gone, a pipe that a grandchild holds open ends the reading
            // after a quiet spell instead of never.
            quiet = any || !exited_ ? 0 : quiet + 1;
            // Five passes without data, about 50 ms with the sleep below, end the loop. The count
            // goes back to 0 on new data and stays there until reap() has set exited_.
            if (quiet >= 5)
                break;
        }
        if (!any)
            Sleep(10);
    }
    // Reached from every exit of the loop; setting outputClosed_ wakes a readLine() that would
    // otherwise wait for more text.
    std::lock_guard lock(mutex_);
    closeFd(output_);
    closeFd(errors_);
    outputClosed_ = true;
    changed_.notify_all();
}

void ChildProcess::stopReader() {
    if (reader_.joinable())
        reader_.join();
}

// Records the exit once. Without `block` it only looks and returns at once if the child still
// runs. exited_ is set under the lock because drain() reads it on its own thread.
void ChildProcess::reap(bool block) {
    if (!process_ || reaped_)
        return;
    if (WaitForSingleObject(process_, block ? INFINITE : 0) != WAIT_OBJECT_0)
        return;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    reaped_ = true;
    // Every exit counts as normal here, even a kill, which shows up as exit code 1.
    exitedNormally_ = true;
    exitCode_ = static_cast<int>(code);
    std::lock_guard lock(mutex_);
    exited_ = true;
    changed_.notify_all();
}

bool ChildProcess::isRunning() {
    reap(false);
    return process_ && !reaped_;
}

bool ChildProcess::waitForFinished(int timeoutMs) {
    if (!process_)
        return false;
    // A timeout leaves the child running, so the caller may wait again or kill it. A timeout of -1
    // converts to INFINITE.
    if (WaitForSingleObject(process_, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0)
        return false;
    reap(true);
    // All the child wrote is in the pipes by now: the reader ends once it has it.
    stopReader();
    return true;
}

// Hands out complete lines and removes them from the buffer. With "ab\ncd" it returns "ab" and
// leaves "cd" for standardOutput(); once the output has closed, such a rest without a newline
// yields nullopt.
std::optional<std::string> ChildProcess::readLine(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // Waits in slices of 50 ms so that reap() below runs regularly; without it drain()
            // would not learn that the child is gone.
            changed_.wait_for(lock, std::chrono::milliseconds(50), [&] {
                return out_.find('\n') != std::string::npos || outputClosed_;
            });
            const size_t end = out_.find('\n');
            if (end != std::string::npos) {
                std::string line = out_.substr(0, end);
                out_.erase(0, end + 1);
                return line;
            }
            if (outputClosed_ || std::chrono::steady_clock::now() >= deadline)
                return std::nullopt;
        }
        // Called after the lock is released, since reap() takes the same mutex.
        reap(false);
    }
}

// There is no gentler request on this side: the child gets no chance to clean up.
void ChildProcess::terminate() {
    kill();
}

// Does not wait for the end; reap() or waitForFinished() collects the exit.
void ChildProcess::kill() {
    if (process_ && !reaped_)
        TerminateProcess(process_, 1);
}

// The child reads end-of-file on its standard input once the buffered bytes are used up.
void ChildProcess::closeInput() {
    closeFd(input_);
}

// Returns a copy made under the lock, as the reader may still be appending. Lines taken by
// readLine() are no longer in it.
std::string ChildProcess::standardOutput() {
    std::lock_guard lock(mutex_);
    return out_;
}

std::string ChildProcess::standardError() {
    std::lock_guard lock(mutex_);
    return err_;
}

} // namespace testsupport
