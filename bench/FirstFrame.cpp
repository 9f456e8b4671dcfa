// qm-bench-firstframe: starts an X11 program with the first-frame hook preloaded and prints the
// milliseconds from its exec to the first painted frame of its N-th window (the time by which
// N windows show their first frame), then ends it.
//
// Usage: qm-bench-firstframe <hook.so> <windows> <timeout-ms> <program> [args...]
// Exit status: 0 with the time on standard output, 1 when the windows did not all paint in time.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

long long nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: qm-bench-firstframe <hook.so> <windows> <timeout-ms> <program> "
                     "[args...]\n");
        return 2;
    }
    const std::string hook = argv[1];
    const size_t wanted = static_cast<size_t>(std::atoi(argv[2]));
    const long long timeoutNs = std::atoll(argv[3]) * 1000000LL;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return 1;
    std::string preload = hook;
    if (const char* old = std::getenv("LD_PRELOAD"); old && *old)
        preload += std::string(":") + old;
    ::setenv("LD_PRELOAD", preload.c_str(), 1);
    ::setenv("QM_BENCH_FRAME_FD", std::to_string(fds[1]).c_str(), 1);

    const long long start = nowNs();
    const pid_t child = ::fork();
    if (child == 0) {
        ::setpgid(0, 0);
        ::fcntl(fds[1], F_SETFD, 0);
        ::execvp(argv[4], argv + 4);
        std::fprintf(stderr, "qm-bench-firstframe: cannot run %s: %s\n", argv[4],
                     std::strerror(errno));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::set<unsigned long> windows;
    long long last = 0;
    std::string pending;
    while (windows.size() < wanted) {
        const long long left = timeoutNs - (nowNs() - start);
        if (left <= 0)
            break;
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left / 1000000 + 1)) <= 0)
            continue;
        char buf[512];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break; // the program ended
        pending.append(buf, static_cast<size_t>(n));
        for (size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
            long long ns = 0;
            unsigned long window = 0;
            if (std::sscanf(pending.c_str(), "%lld %lu", &ns, &window) == 2 &&
                windows.insert(window).second)
                last = std::max(last, ns);
            pending.erase(0, eol + 1);
        }
    }
    ::kill(-child, SIGKILL);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (windows.size() < wanted) {
        std::fprintf(stderr, "qm-bench-firstframe: %zu of %zu windows painted\n", windows.size(),
                     wanted);
        return 1;
    }
    std::printf("%.1f\n", static_cast<double>(last - start) / 1e6);
    return 0;
}
