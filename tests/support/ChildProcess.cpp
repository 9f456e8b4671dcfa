/*
 * Runs a child process with its standard streams on pipes and collects what it writes on a reader
 * thread. start forks, waits on a further pipe to learn whether exec worked, and only then starts
 * drain, which fills out_ and err_ under mutex_ and wakes readLine through changed_. reap collects
 * the exit status and sets exited_, by which drain knows that it may stop even if a pipe stays
 * open. The process id and exit status are changed without the mutex, so the public calls belong
 * on a single thread.
 */
#include "support/ChildProcess.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

namespace {

// The descriptor becomes -1, so closing twice does nothing. Otherwise a second close could hit an
// unrelated file that had been given the same number.
void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// `environ` with `changes` applied, as "NAME=value" texts.
std::vector<std::string>
environmentWith(const std::vector<std::pair<std::string, std::string>>& changes) {
    std::vector<std::string> out;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        // An inherited entry with a changed name is left out here and added once below: PATH=/a
        // with a change of PATH to /b leaves only PATH=/b.
        bool replaced = false;
        for (const auto& change : changes)
            replaced = replaced || change.first == name;
        if (!replaced)
            out.push_back(text);
    }
    for (const auto& change : changes)
        out.push_back(change.first + "=" + change.second);
    return out;
}

// The pointers lead into texts, which must outlive them and stay unmodified. exec needs the null
// at the end of the array.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& text : texts)
        out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

} // namespace

ChildProcess::~ChildProcess() {
    // The child is killed and then waited for, so that it does not stay behind as a zombie.
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        reap(true);
    }
    closeInput();
    {
        // The flag is set before joining, since a grandchild may still hold a pipe open. drain
        // looks at it at least after each poll of 20 ms.
        std::lock_guard lock(mutex_);
        stopReader_ = true;
    }
    stopReader();
}

bool ChildProcess::start(const std::string& program, const std::vector<std::string>& arguments,
                         const Options& options) {
    // pid_ is not reset after the child ends or fails to start, so an object serves for one start
    // that got as far as fork.
    if (pid_ > 0) {
        error_ = "already started";
        return false;
    }
    // -1 marks a pipe that was never opened, so closeAll also works when only some of them were
    // made.
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    int exec[2] = {-1, -1}; // the child's errno when exec fails; closed by a successful exec
    // Close-on-exec keeps the pipe ends out of the new program, while the copies dup2 makes as 0,
    // 1 and 2 stay open. With mergeOutput the err pair stays at -1.
    const bool piped = ::pipe2(in, O_CLOEXEC) == 0 && ::pipe2(out, O_CLOEXEC) == 0 &&
                       (options.mergeOutput || ::pipe2(err, O_CLOEXEC) == 0) &&
                       ::pipe2(exec, O_CLOEXEC) == 0;
    auto closeAll = [&] {
        for (int* pair : {in, out, err, exec}) {
            closeFd(pair[0]);
            closeFd(pair[1]);
        }
    };
    if (!piped) {
        // The message is made before closeAll, as closing may change errno.
        error_ = std::string("pipe: ") + std::strerror(errno);
        closeAll();
        return false;
    }

    // Everything the child needs is made before fork: after it, only async-signal-safe calls.
    std::vector<std::string> argTexts{program};
    argTexts.insert(argTexts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> envTexts = environmentWith(options.environment);
    std::vector<char*> argv = pointers(argTexts);
    std::vector<char*> envp = pointers(envTexts);
    const char* workingDir = options.workingDir.empty() ? nullptr : options.workingDir.c_str();

    const pid_t pid = ::fork();
    if (pid < 0) {
        error_ = std::string("fork: ") + std::strerror(errno);
        closeAll();
        return false;
    }
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(options.mergeOutput ? out[1] : err[1], 2);
        int failure = 0;
        if (workingDir && ::chdir(workingDir) != 0)
            failure = errno;
        if (failure == 0) {
            if (options.childSetup)
                options.childSetup();
            ::execvpe(argv[0], argv.data(), envp.data());
            failure = errno;
        }
        // Reached only when chdir or exec failed: the parent gets the errno through the pipe.
        // _exit skips the exit handlers and buffered output that were copied from the parent.
        [[maybe_unused]] const ssize_t written = ::write(exec[1], &failure, sizeof failure);
        ::_exit(127);
    }

    pid_ = pid;
    reaped_ = false;
    // The parent gives up the child's ends. If it kept exec[1], the read below would wait forever,
    // and with out[1] drain would never see the end of the output.
    closeFd(in[0]);
    closeFd(out[1]);
    closeFd(err[1]);
    closeFd(exec[1]);
    int failure = 0;
    ssize_t got;
    // A successful exec closes the pipe and read returns 0. A failure delivers a whole int.
    do {
        got = ::read(exec[0], &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    closeFd(exec[0]);
    input_ = in[1];
    output_ = out[0];
    errors_ = err[0];
    if (got == static_cast<ssize_t>(sizeof failure)) {
        error_ = program + ": " + std::strerror(failure);
        // The child is about to _exit, so the blocking wait is short. The 127 it reports is then
        // replaced by -1, as the program never ran.
        reap(true);
        exitCode_ = -1;
        exitedNormally_ = false;
        closeFd(input_);
        closeFd(output_);
        closeFd(errors_);
        return false;
    }
    // The thread starts last, because drain uses the descriptors stored above.
    reader_ = std::thread([this] { drain(); });
    return true;
}

void ChildProcess::drain() {
    int quiet = 0;
    for (;;) {
        pollfd fds[2];
        nfds_t count = 0;
        // Closed or unused descriptors are -1 and are left out. Once both are gone the loop ends.
        for (const int fd : {output_, errors_}) {
            if (fd >= 0)
                fds[count++] = pollfd{fd, POLLIN, 0};
        }
        if (count == 0)
            break;
        // The timeout lets the loop notice stopReader_ and exited_ when no data comes. Five empty
        // polls after the exit, about 100 ms, end the reading.
        const int ready = ::poll(fds, count, 20);
        {
            std::lock_guard lock(mutex_);
            if (stopReader_)
                break;
            // Once the child is gone, a pipe that a grandchild holds open ends the reading
            // after a quiet spell instead of never.
            if (ready == 0 && exited_ && ++quiet >= 5)
                break;
        }
        if (ready <= 0)
            continue;
        quiet = 0;
        for (nfds_t i = 0; i < count; ++i) {
            // A hang-up is read as well: data left in the pipe comes first, and then 0.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[16384];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            std::lock_guard lock(mutex_);
            const bool isOutput = fds[i].fd == output_;
            // 0 is the end of the stream and a negative value an error. Either one closes this
            // pipe.
            if (n <= 0) {
                if (isOutput) {
                    closeFd(output_);
                    outputClosed_ = true;
                } else {
                    closeFd(errors_);
                }
            } else {
                (isOutput ? out_ : err_).append(buffer, static_cast<size_t>(n));
            }
            changed_.notify_all();
        }
    }
    // All ways out of the loop come here, so a readLine that is waiting learns that no more output
    // will follow.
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

void ChildProcess::reap(bool block) {
    // Once collected, the process id may be given to another process, so it is not waited for
    // again. terminate and kill hold to the same rule.
    if (pid_ <= 0 || reaped_)
        return;
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (got < 0 && errno == EINTR);
    // Without blocking, waitpid returns 0 while the child still runs, and nothing is changed.
    if (got != pid_)
        return;
    reaped_ = true;
    exitedNormally_ = WIFEXITED(status);
    // A child ended by a signal has no exit code and gets -1.
    exitCode_ = exitedNormally_ ? WEXITSTATUS(status) : -1;
    std::lock_guard lock(mutex_);
    exited_ = true;
    changed_.notify_all();
}

bool ChildProcess::isRunning() {
    reap(false);
    return pid_ > 0 && !reaped_;
}

bool ChildProcess::waitForFinished(int timeoutMs) {
    if (pid_ <= 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Checked before the deadline, so a timeout of 0 still asks once.
        reap(false);
        if (reaped_)
            break;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // All the child wrote is in the pipes by now: the reader ends once it has it.
    stopReader();
    return true;
}

std::optional<std::string> ChildProcess::readLine(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // Waiting in slices of at most 50 ms lets reap run in between.
            changed_.wait_for(lock, std::chrono::milliseconds(50), [&] {
                return out_.find('\n') != std::string::npos || outputClosed_;
            });
            const size_t end = out_.find('\n');
            if (end != std::string::npos) {
                std::string line = out_.substr(0, end);
                // The line is taken out of out_, so standardOutput later returns only what
                // readLine has not handed out.
                out_.erase(0, end + 1);
                return line;
            }
            // Text without a line end is not returned here but stays in out_ for standardOutput.
            if (outputClosed_ || std::chrono::steady_clock::now() >= deadline)
                return std::nullopt;
        }
        // A child that has ended lets the reader finish even while a grandchild holds the pipe.
        reap(false);
    }
}

void ChildProcess::terminate() {
    if (pid_ > 0 && !reaped_)
        ::kill(pid_, SIGTERM);
}

void ChildProcess::kill() {
    if (pid_ > 0 && !reaped_)
        ::kill(pid_, SIGKILL);
}

void ChildProcess::closeInput() {
    // Closing the write end gives a child that reads its standard input the end of file.
    closeFd(input_);
}

std::string ChildProcess::standardOutput() {
    std::lock_guard lock(mutex_);
    return out_;
}

std::string ChildProcess::standardError() {
    std::lock_guard lock(mutex_);
    return err_;
}

} // namespace testsupport
