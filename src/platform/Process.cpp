#include "Process.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {

namespace {

// Reads exactly `size` bytes unless the other end closes first; the count read.
size_t readFully(int fd, void* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, static_cast<char*>(buffer) + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

void writeFully(int fd, const void* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, static_cast<const char*>(buffer) + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

} // namespace

std::string executablePath() {
    char* resolved = ::realpath("/proc/self/exe", nullptr);
    if (!resolved)
        return {};
    std::string path(resolved);
    std::free(resolved);
    return path;
}

std::string executableDir() {
    const std::string path = executablePath();
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string executableName() {
    const std::string path = executablePath();
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string userStateFolder() {
    // An XDG variable that is not absolute is to be ignored.
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/')
        return state;
    const char* home = std::getenv("HOME");
    return home && home[0] == '/' ? std::string(home) + "/.local/state" : std::string();
}

std::string executableImagePath() {
    return "/proc/self/exe";
}

void endProcess(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

bool startDetached(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& workingDir, int64_t* pid) {
    if (program.empty())
        return false;
    // Everything the child needs is made before the fork: after it, in a process with other
    // threads, only async-signal-safe calls are allowed.
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const char* dir = workingDir.empty() ? nullptr : workingDir.c_str();

    // `report` carries the started program's pid, then an errno if it could not be started
    // (one writer at a time: the middle process only when its fork failed); it closes on a
    // successful exec.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return false;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (child == 0) {
        ::close(report[0]);
        // A session of its own, then a second fork: the program is nobody's child here and
        // outlives us without a zombie.
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild < 0) {
            const pid_t none = -1;
            const int error = errno;
            writeFully(report[1], &none, sizeof none);
            writeFully(report[1], &error, sizeof error);
        }
        if (grandchild != 0)
            ::_exit(0);
        const pid_t self = ::getpid();
        writeFully(report[1], &self, sizeof self);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        if (!dir || ::chdir(dir) == 0)
            ::execvp(argv[0], argv.data());
        const int error = errno;
        writeFully(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    pid_t started = -1;
    int error = 0;
    const bool gotPid = readFully(report[0], &started, sizeof started) == sizeof started;
    const bool failed = readFully(report[0], &error, sizeof error) != 0;
    ::close(report[0]);
    if (!gotPid || started < 0 || failed)
        return false;
    if (pid)
        *pid = started;
    return true;
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void useBinaryStandardStreams() {}

int64_t processId() {
    return ::getpid();
}

int processorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

std::string lastErrorCode() {
    return std::to_string(errno);
}

} // namespace platform
