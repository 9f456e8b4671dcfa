#pragma once
// A program started by a test, without a shell: its standard output and error are collected
// as they come (a reader thread drains both pipes, so a chatty child never blocks on them),
// its standard input is a pipe that stays open until closeInput() or the destructor.
//
//   testsupport::ChildProcess p;
//   if (!p.start("qm-update", {"--folder", dir}) || !p.waitForFinished(90000))
//       p.kill();
//   p.exitCode();   // -1 unless it exited normally
//   p.standardOutput();
//
// The destructor kills a child that still runs and reaps it.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

class ChildProcess {
public:
    struct Options {
        // Added to (or replacing in) this process's environment.
        std::vector<std::pair<std::string, std::string>> environment;
        // Runs in the child between fork and exec: async-signal-safe calls only (setrlimit,
        // signal). Not on Windows, where nothing runs between the two.
        std::function<void()> childSetup;
        // Standard error goes into standard output.
        bool mergeOutput = false;
        // Empty: this process's working directory.
        std::string workingDir;
    };

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Looks `program` up on PATH unless it holds a "/" (on Windows as the system looks up a
    // command line's program). False (and errorString()) when it could
    // not be started, an exec failure included.
    bool start(const std::string& program, const std::vector<std::string>& arguments,
               const Options& options);
    bool start(const std::string& program, const std::vector<std::string>& arguments) {
        return start(program, arguments, Options{});
    }

    bool isRunning();
    // True once the child has ended (and its output has been collected).
    bool waitForFinished(int timeoutMs);
    // The next line of standard output without its "\n"; nullopt when none came within
    // `timeoutMs` or the output ended first.
    std::optional<std::string> readLine(int timeoutMs);

    void terminate(); // SIGTERM; Windows: as kill()
    void kill();      // SIGKILL; Windows: TerminateProcess
    // Closes standard input: the child reads its end.
    void closeInput();

    // What is left after the lines readLine() took.
    std::string standardOutput();
    std::string standardError();
    // The exit status when it exited normally, -1 when it was killed or never ran.
    int exitCode() const { return exitCode_; }
    bool exitedNormally() const { return exitedNormally_; }
    const std::string& errorString() const { return error_; }
    pid_t pid() const { return pid_; }

private:
    void reap(bool block);
    void drain();
    void stopReader();

    pid_t pid_ = -1;
    [[maybe_unused]] void* process_ = nullptr; // Windows: the child's process handle
    bool reaped_ = true;
    int exitCode_ = -1;
    bool exitedNormally_ = false;
    int input_ = -1;
    int output_ = -1;
    int errors_ = -1;
    std::string error_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::string out_;
    std::string err_;
    bool outputClosed_ = false; // standard output reached its end
    bool exited_ = false;       // set once reaped: the reader stops when the pipes go quiet
    bool stopReader_ = false;
    std::thread reader_;
};

} // namespace testsupport
