/*
 * Turns a game folder into a web root of .bz2 files and the list that launchers read. Paths, keys,
 * the launcher copy and file names are checked before the root is opened and locked; then the
 * previous list is read and each file becomes a job that a pool of threads compresses or reuses.
 * The jobs' digests form the new manifest, and comparing its bytes with the previous list decides
 * the stamp. Server files, signatures and list are staged, then committed together, and stale
 * files go only afterwards. A failed step ends in a rollback of what was staged.
 */
#include "Publisher.h"

#include "engine/SelfUpdate.h"
#include "settings/SettingsFile.h"

#include "Compress.h"
#include "Keys.h"
#include "Manifest.h"
#include "Names.h"
#include "Scan.h"
#include "Staging.h"
#include "Store.h"

#include "platform/Files.h"
#include "platform/Process.h"
#include "transfer/ManifestReader.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

// download.php, built into the tool so that a copied qm-publish still writes the right one.
namespace embedded {
extern const std::string_view downloadPhp;
}

namespace fs = std::filesystem;

namespace publish {

namespace {

constexpr const char* kLockName = ".qm-publish.lock";
constexpr const char* kListName = "files.xml";
constexpr const char* kSignatureName = "files.xml.sig";
// With several --sign keys: one signature per line, by every key.
constexpr const char* kSignaturesName = "files.xml.sigs";

void warn(const std::string& text) {
    std::fprintf(stderr, "qm-publish: %s\n", text.c_str());
}

// Paths go through printableName so that control characters in a name do not reach the terminal.
std::string shown(const fs::path& p) {
    return printableName(p.string());
}

// One file's way through a publish. planJobs fills the first three fields, one worker thread fills
// the results, and buildManifest turns them into an entry.
struct Job {
    SourceFile file;
    fs::path target;
    // Points into Publisher::prev_, so it survives sorting the jobs but needs prev_ to stay
    // unchanged; null for a file the previous list does not have.
    const ManifestEntry* previous = nullptr;
    // results
    Digests digests;
    std::int64_t compressedSize = -1; // -1: not known (a dry run that would compress)
    bool reused = false;
    std::string index; // the name of its index in the store; empty: none
};

// What the jobs ran into first; the others stop taking work once it is set.
class FirstError {
public:
    bool set() const { return set_.load(); }
    void report(const std::string& error) {
        // The mutex orders competing reports and the exchange lets only the first one store its
        // text. The flag is raised before the text is stored, so seeing set() does not mean that
        // the text is ready.
        std::lock_guard<std::mutex> lock(mutex_);
        if (!set_.exchange(true))
            text_ = error;
    }
    // Takes no lock: call it once the worker threads have been joined, as digestFiles does.
    std::string text() const { return text_; }

private:
    std::atomic<bool> set_{false};
    std::mutex mutex_;
    std::string text_;
};

// A previous .bz2 can stand if the file's digest and the .bz2's size are the recorded ones,
// the .bz2 is not older than the file, and it decodes to the file: anyone who can write the
// web root can swap a .bz2 while keeping its size and time. `digests` are filled when the file
// was hashed.
bool canReuse(const Job& job, Buffers& buf, Digests& digests, std::string& error) {
    // The caller must have checked that job.previous is not null. A false result has two meanings:
    // with `error` empty the file just needs compressing, with `error` set reading it failed and
    // the job must stop.
    const ManifestEntry* prev = job.previous;
    struct stat target {};
    struct stat source {};
    // The cheap checks come first, so a missing or resized .bz2 costs no hashing. lstat makes a
    // symbolic link in the web root fail the regular-file test, while stat follows a link in the
    // game folder to the real file.
    if (::lstat(job.target.c_str(), &target) != 0 || !S_ISREG(target.st_mode) ||
        target.st_size != prev->size || ::stat(job.file.source.c_str(), &source) != 0)
        return false;
    const auto newer = [](const struct timespec& a, const struct timespec& b) {
        // Equal times count as newer, down to the nanosecond, so a .bz2 written within the same
        // clock tick as its source can still be reused.
        return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
    };
    if (!newer(target.st_mtim, source.st_mtim) || !hashFile(job.file.source, buf, digests, error) ||
        digestHex(digests.md5) != prev->hash)
        return false;
    Digests stored;
    // Matching the list is not enough: the .bz2 is decoded, and both digests and the length must
    // equal those of the source just hashed.
    return decodedDigests(job.target, digests.length, buf, stored) && stored.md5 == digests.md5 &&
           stored.sha256 == digests.sha256 && stored.length == digests.length;
}

// Compresses each job's file under its staging name, or reuses its .bz2, then stores its chunks;
// a dry run only hashes (and cuts) the files that have a previous entry.
void runJobs(std::vector<Job>& jobs, unsigned threads, const Options& o, store::ChunkStore& chunks,
             Staging* staging, FirstError& failure) {
    // The shared counter hands each index to one worker, so no two threads write to the same job.
    // The vector must not change size while they run.
    std::atomic<std::size_t> next{0};
    const auto compress = [&](Job& job, Buffers& buf, std::string& error) {
        if (o.dryRun) {
            // A file without a previous entry is not read in a dry run: it is reported as added
            // whatever it holds.
            if (job.previous && !hashFile(job.file.source, buf, job.digests, error))
                return false;
            // A dry run compares with the recorded hash and does not look at the .bz2. When the
            // hash differs, compressedSize stays -1, which also makes the entry differ from the
            // previous one.
            job.reused = job.previous && digestHex(job.digests.md5) == job.previous->hash;
            if (job.reused)
                job.compressedSize = job.previous->size;
            return true;
        }
        if (job.previous && !o.force && canReuse(job, buf, job.digests, error)) {
            job.compressedSize = job.previous->size;
            job.reused = true;
            return true;
        }
        // A leftover under the staging name is removed first. The test of `error` then separates a
        // file that cannot be reused, which is compressed now, from one that canReuse failed to
        // read.
        const fs::path staged = Staging::stagingName(job.target);
        ::unlink(staged.c_str());
        return error.empty() &&
               compressFile(job.file.source, staged, buf, job.digests, job.compressedSize, error);
    };
    auto worker = [&]() {
        // Buffers and compressor belong to one thread and serve all the jobs it takes.
        Buffers buf;
        store::ChunkCompressor compressor;
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            // A failure elsewhere stops this worker before its next job; a job already begun runs
            // to its end.
            if (i >= jobs.size() || failure.set())
                return;
            Job& job = jobs[i];
            std::string error;
            // In a dry run a file with no previous entry was not hashed, so its length is not
            // known and its chunks are not cut.
            const bool stores = o.store && (!o.dryRun || job.previous);
            if (!compress(job, buf, error) ||
                (stores && !storeFile(job.file.source, job.digests.length, chunks, staging,
                                      compressor, job.index, error)))
                failure.report(error);
        }
    };
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread is a worker too: with `threads` at 4, three are
    // started here.
    for (unsigned t = 1; t < threads; ++t)
        pool.emplace_back(worker);
    // Returning from here is not the end of the work; the joins below make the results of the
    // other threads complete and readable.
    worker();
    for (std::thread& t : pool)
        t.join();
}

// The self name as a "/"-separated path, or an error.
std::string checkedRelPath(const std::string& name, std::string& error) {
    // Both separators are accepted and each part must pass componentProblem: "bin\game.exe" gives
    // "bin/game.exe", while "/x", "a//b" and "../x" fail on an empty or ".." part. An empty result
    // therefore means an error, since an empty name is refused as well.
    std::string rel = name;
    std::replace(rel.begin(), rel.end(), '\\', '/');
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = rel.find('/', start);
        const std::string part = rel.substr(start, end == std::string::npos ? end : end - start);
        if (std::string why = componentProblem(part); !why.empty()) {
            error = printableName(name) + ": " + why;
            return {};
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return rel;
}

// Removes a .bz2 that a previous manifest listed, only when the path it names stays inside
// the web root (the old files.xml is not trusted), then the folders it leaves empty.
bool removeStale(const std::string& root, const std::string& relPath) {
    std::string error;
    const std::string rel = checkedRelPath(relPath, error);
    if (rel.empty())
        return false;
    // The name check alone does not stop a folder that is a symbolic link to somewhere else, so
    // the parent is resolved and compared with the root. `root` must itself be canonical for this
    // to hold.
    const fs::path full = fs::path(root) / (rel + ".bz2");
    std::error_code ec;
    const fs::path parent = fs::canonical(full.parent_path(), ec);
    if (ec || !isInside(parent.string(), root))
        return false;
    struct stat st {};
    // A symbolic link is removed as a link, without touching what it points to; a folder or device
    // under this name stays.
    if (::lstat(full.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
        return false;
    if (::unlink(full.c_str()) != 0) {
        warn("cannot remove " + shown(full) + ": " + std::strerror(errno));
        return false;
    }
    // rmdir refuses a folder that still has content, which ends the climb. With the root "/srv/w"
    // and the path "a/b/c" it tries "/srv/w/a/b", then "/srv/w/a", and stops at the root because
    // its path is no longer than `root`.
    for (fs::path dir = full.parent_path(); dir.string().size() > root.size();
         dir = dir.parent_path()) {
        if (::rmdir(dir.c_str()) != 0)
            break;
    }
    return true;
}

// Leftovers of an interrupted publish.
void removeLeftovers(const fs::path& root) {
    std::error_code ec;
    // An error while opening or advancing ends the walk quietly. It must run under the web root's
    // lock, since the staging files of a publish in progress would look like leftovers.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (Staging::isLeftover(it->path().filename().string()) && it->is_regular_file(ec))
            ::unlink(it->path().c_str());
    }
}

std::int64_t nowSeconds() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

// "2025-01-31T12:00:00Z".
std::string isoDate(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    // The date takes 20 characters and a null. When the time cannot be converted the text stays
    // empty.
    char text[32] = {};
    if (::gmtime_r(&t, &tm))
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// The first line of `path`'s file, trimmed; empty when there is none.
std::string firstLine(const char* path) {
    std::string text = platform::readFile(path).value_or(std::string());
    // Without a line break find() returns npos and substr keeps the whole text.
    text = text.substr(0, text.find('\n'));
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    return text;
}

// Locks the file against other processes (and other threads) for as long as `fd` is open.
bool lockNatively(int fd) {
    // The two calls cover different rivals: flock belongs to the open file, so it also conflicts
    // with a second open in this process, while the fcntl lock belongs to the process. Neither
    // waits; a held lock gives false at once.
    if (::flock(fd, LOCK_EX | LOCK_NB) == -1)
        return false;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0; // the whole file
    return ::fcntl(fd, F_SETLK, &lock) != -1;
}

// The web root's lock: a file made with O_EXCL holding "pid, program, host, machine id, boot
// id" lines, removed again by its owner. A lock whose process has gone on this host is stale
// and taken over; any other existing one means another publish is writing.
class LockFile {
public:
    explicit LockFile(std::string path) : path_(std::move(path)) {}
    ~LockFile() {
        // An object that never got the lock must leave the file alone, because it belongs to
        // another publish.
        if (fd_ < 0)
            return;
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    bool tryLock() {
        for (;;) {
            // O_EXCL makes creation the real test: of several processes trying at once, one
            // creates the file and the others get EEXIST.
            const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                lockNatively(fd);
                const std::string text = contents();
                // A lock without its full text could not be judged by others later, so a short
                // write gives the lock up and removes the file.
                if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
                    ::close(fd);
                    ::unlink(path_.c_str());
                    return false;
                }
                ::fdatasync(fd);
                // Set only after the text is written; from here on the destructor removes the
                // file.
                fd_ = fd;
                return true;
            }
            // An error other than EEXIST, such as a missing folder or no permission, ends the
            // attempt, as does a lock whose owner still runs.
            if (errno != EEXIST || !isStale())
                return false;
            // Whoever takes the removal's own lock removes it; everyone then tries again.
            LockFile removal(path_ + ".rmlock");
            // The second isStale is needed because another process may have replaced the old lock
            // with its own before this one got the removal lock. Inside this class removeStale is
            // the member below, not the function for .bz2 files. `removal` is released at the end
            // of the round, then the loop tries to create the lock again.
            if (!removal.tryLock() || !isStale() || !removeStale())
                return false;
        }
    }

private:
    static std::string hostName() {
        char name[256] = {};
        ::gethostname(name, sizeof name - 1);
        return name;
    }
    static std::string contents() {
        // isStale reads the first three lines by position, so process number, program and host
        // must keep their order.
        return std::to_string(::getpid()) + '\n' + platform::executableName() + '\n' + hostName() +
               '\n' + firstLine("/etc/machine-id") + '\n' +
               firstLine("/proc/sys/kernel/random/boot_id") + '\n';
    }
    // The lock's process is gone (or another program has its number) on this host.
    bool isStale() const {
        const std::optional<std::string> text = platform::readFile(path_);
        if (!text)
            return false;
        // Each line break opens a new element, so a text ending in one leaves an empty last
        // element.
        std::vector<std::string> lines(1);
        for (const char c : *text) {
            if (c == '\n')
                lines.emplace_back();
            else
                lines.back() += c;
        }
        // A lock just created is empty until its owner writes to it. Too few lines therefore count
        // as held, not as stale.
        if (lines.size() < 3)
            return false;
        char* end = nullptr;
        const long long pid = std::strtoll(lines[0].c_str(), &end, 10);
        // 0 and negative numbers address process groups in kill(), so they are refused, like text
        // after the digits.
        if (lines[0].empty() || *end != '\0' || pid <= 0)
            return false;
        // A process number means nothing on another host, so a lock from elsewhere on a shared
        // disk counts as held.
        if (!lines[2].empty() && lines[2] != hostName())
            return false;
        // Signal 0 sends nothing and only asks whether the process exists. Failing for lack of
        // permission means that it does, so only ESRCH proves it gone.
        if (::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH)
            return true;
        // Another program under the same number (or one whose program cannot be read): the
        // lock's process is gone.
        std::error_code ec;
        std::string exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
        if (ec)
            return true;
        // Linux adds this to the link's target when a running program's file was deleted or
        // replaced. Left in place, it would make a running publish look like another program and
        // its lock look stale.
        constexpr std::string_view kDeleted = " (deleted)";
        if (exe.size() >= kDeleted.size() &&
            exe.compare(exe.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
            exe.resize(exe.size() - kDeleted.size());
        const std::string name = fs::path(exe).filename().string();
        return !name.empty() && name != lines[1];
    }
    bool removeStale() const {
        // Opened without O_CREAT, so a lock that has vanished meanwhile is not made anew. The
        // native lock must be won before the file is removed, which fails while another process
        // holds it.
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool removed = lockNatively(fd) && ::unlink(path_.c_str()) == 0;
        ::close(fd);
        return removed;
    }

    std::string path_;
    int fd_ = -1;
};

// Uses lstat, so a symbolic link that leads nowhere still counts as present.
bool present(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// One publish, step by step. Each step returns false once it has said why the publish stops;
// `code_` is then the exit code.
class Publisher {
public:
    explicit Publisher(const Options& o) : o_(o) {}

    int run() {
        // The order matters: the checks that need no web root come first, and openWebRoot is the
        // first step that may create anything. It also has to precede readPrevious, so that a real
        // publish reads the list under the lock.
        if (!resolvePaths() || !loadSigningKey() || !checkSelf() || !scanGame() ||
            !checkOutputs() || !openWebRoot())
            return finish();
        readPrevious();
        planJobs();
        // The questions come before prepareFolders and the hashing, so a publish that needs --yes
        // stops before the long work and before folders are made.
        if (!confirmRemovals() || !confirmUnsigned() || (!o_.dryRun && !prepareFolders()) ||
            !digestFiles())
            return finish();
        buildManifest();
        // Needs the finished entries, and must run before listRemovedFiles, which gives the new
        // removals the stamp chosen here.
        if (!chooseStamp())
            return finish();
        listRemovedFiles();
        if (o_.dryRun)
            return reportDryRun();
        // The old release stays in place until swapIn. Stale files are removed after it because
        // until then the published list still names them.
        if (!stageServerFiles() || !stageList() || !swapIn())
            return finish();
        removeStaleFiles();
        if (o_.pruneStore)
            pruneUnusedStore();
        printSummary();
        // Set only here for a real publish: an earlier finish() sees a failure code and rolls
        // back.
        code_ = kDone;
        return finish();
    }

private:
    bool resolvePaths() {
        std::error_code ec;
        // The game folder must exist, so canonical may fail on it. The web root may still be
        // missing, which weakly_canonical allows.
        game_ = fs::canonical(o_.gameDir, ec);
        if (ec || !fs::is_directory(game_)) {
            warn("not a folder: " + shown(o_.gameDir));
            return false;
        }
        root_ = fs::weakly_canonical(fs::absolute(o_.webRoot), ec);
        if (ec) {
            warn("bad web root " + shown(o_.webRoot) + ": " + ec.message());
            return false;
        }
        // Tested in both directions. A web root inside the game folder would put the publisher's
        // own output among the files to publish.
        if (isInside(root_.string(), game_.string()) || isInside(game_.string(), root_.string())) {
            warn("the web root and the game folder must not contain each other");
            return false;
        }
        return true;
    }

    bool loadSigningKey() {
        for (const fs::path& file : o_.signKeys) {
            std::string error;
            std::optional<SigningKey> key = readSigningKey(file, error);
            if (!key) {
                warn(error);
                return false;
            }
            keys_.push_back(std::move(*key));
        }
        return true;
    }

    // The launcher copy must be one players' launchers can run: a launcher with settings under
    // a name their update script can carry. Anything else would replace every player's copy
    // with one that cannot start or update.
    bool checkSelf() {
        if (!o_.self)
            return true;
        std::error_code ec;
        if (!fs::is_regular_file(*o_.self, ec)) {
            warn("not a file: " + shown(*o_.self));
            return false;
        }
        std::string error;
        const std::string name = o_.selfName.empty() ? o_.self->filename().string() : o_.selfName;
        const std::string rel = checkedRelPath(name, error);
        if (rel.empty()) {
            warn("the launcher's name cannot stand in the manifest: " + error);
            return false;
        }
        // The list carries "\" as separator, so the launchers' own check gets the name in that
        // form.
        std::string manifestPath = rel;
        std::replace(manifestPath.begin(), manifestPath.end(), '/', '\\');
        if (const std::string problem = SelfPathProblem(manifestPath); !problem.empty()) {
            warn("the launcher's name would be refused by the launchers: " + problem);
            return false;
        }
        if (rel.find('/') != std::string::npos)
            warn("the launcher's name has a folder part: launchers cannot replace themselves "
                 "in place with it");

        std::string why;
        std::optional<SettingsTexts> settings;
        // Both steps explain a failure through `why`, and either one failing leaves `settings`
        // empty.
        if (std::optional<LauncherFile> file = ReadLauncherFile(o_.self->string(), &why))
            settings = LauncherSettings(*file, &why);
        if (!settings) {
            warn("refusing --self " + shown(*o_.self) + ": " + why);
            return false;
        }
        // The test for empty comes first because back() must not be called on an empty string.
        if (settings->baseUrl.empty() || settings->baseUrl.back() != '/') {
            warn("refusing --self " + shown(*o_.self) +
                 ": its base address does not end with \"/\", so it would refuse to start");
            return false;
        }
        const std::string& selfKey = settings->publicKey;
        const std::optional<std::vector<signature::PublicKey>> selfKeys =
            signature::decodePublicKeys(selfKey);
        const auto signsFor = [&](const SigningKey& k) {
            // One of the signing keys being among the launcher's keys is enough: the note below
            // appears when none of them is.
            return selfKeys &&
                   std::find(selfKeys->begin(), selfKeys->end(), k.publicKey) != selfKeys->end();
        };
        if (!keys_.empty() && selfKey.empty())
            warn("warning: the launcher carries no public key: players who take it stop "
                 "checking the list's signature");
        else if (!keys_.empty() && std::none_of(keys_.begin(), keys_.end(), signsFor))
            warn("note: the launcher carries another public key than --sign's: players who take "
                 "it accept only lists signed with that key from then on (a key change)");
        else if (keys_.empty() && !selfKey.empty())
            warn("warning: the launcher carries a public key but this list is not signed: "
                 "players who take it refuse every unsigned list");
        // The launcher counts as executable when the owner, group or others bit is set, so mode
        // 0744 passes and 0644 does not.
        self_ =
            SourceFile{rel, *o_.self, static_cast<std::int64_t>(fs::file_size(*o_.self, ec)),
                       (fs::status(*o_.self, ec).permissions() &
                        (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) !=
                           fs::perms::none,
                       true};
        return true;
    }

    bool scanGame() {
        Scan scan = scanGameFolder(game_.string(), o_.exclude);
        if (!scan.refused.empty()) {
            // The names are collected and sorted so that they can be corrected in one go, not one
            // per run.
            std::sort(scan.refused.begin(), scan.refused.end());
            warn("refusing names that files.xml cannot carry (nothing was written):");
            for (const std::string& r : scan.refused)
                std::fprintf(stderr, "  %s\n", r.c_str());
            return false;
        }
        files_ = std::move(scan.files);
        return !scan.failed;
    }

    // Every published name must be a file of its own: no name may be another's folder.
    bool checkOutputs() {
        // Names the publisher writes itself are reserved from the start: a game folder called
        // "files.xml" would otherwise have to exist where the list goes.
        std::set<std::string> outputs{kListName, kSignatureName, kSignaturesName, "download.php",
                                      kLockName};
        std::map<std::string, std::string> folded;
        for (const SourceFile& f : files_) {
            if (f.rel.size() > kMaxPathBytes) {
                warn("path longer than " + std::to_string(kMaxPathBytes) +
                     " bytes: " + printableName(f.rel));
                return false;
            }
            // The folded name is the key and the original the value, so the warning can show both
            // spellings. This is only a warning, because the web root can hold both.
            auto [it, fresh] = folded.emplace(caseFolded(f.rel), f.rel);
            if (!fresh)
                warn("names differing only in letter case clash on Windows: " +
                     printableName(it->second) + ", " + printableName(f.rel));
            outputs.insert(f.rel + ".bz2");
        }
        if (self_ && !outputs.insert(self_->rel + ".bz2").second) {
            warn("the launcher's name " + printableName(self_->rel) +
                 " is also a game file: leave it out of the game folder (--exclude) or name "
                 "it differently (--self-name)");
            return false;
        }
        // Tests each leading folder of each output. The game file "a" becomes "a.bz2" and a file
        // "b" in the folder "a.bz2" becomes "a.bz2/b.bz2": the prefix "a.bz2" is already an
        // output, so the publish stops.
        for (const std::string& out : outputs) {
            for (std::size_t slash = out.find('/'); slash != std::string::npos;
                 slash = out.find('/', slash + 1)) {
                if (outputs.count(out.substr(0, slash))) {
                    warn("name clash in the web root: " + printableName(out.substr(0, slash)) +
                         " is both a file and a folder");
                    return false;
                }
            }
        }
        return true;
    }

    // Creates the web root when it is missing and locks it against a second publish. A dry
    // run only reads what is there.
    bool openWebRoot() {
        std::error_code ec;
        // With no web root yet a dry run ends here and later finds no previous list, so every file
        // is reported as added.
        if (!fs::exists(root_, ec)) {
            if (o_.dryRun)
                return true;
            fs::create_directories(root_, ec);
            if (ec) {
                warn("cannot create " + shown(root_) + ": " + ec.message());
                return false;
            }
            // Tells finish() to remove the root again if the publish fails. The chmod gives the
            // folder its mode whatever the umask is.
            createdRoot_ = true;
            ::chmod(root_.c_str(), 0755);
        } else if (!fs::is_directory(root_, ec)) {
            warn("the web root is not a folder: " + shown(root_));
            return false;
        }
        // Resolved again now that the folder exists: removeStale compares canonical paths with
        // this one.
        root_ = fs::canonical(root_, ec);
        // A dry run takes no lock and leaves staging_ empty, so steps that use staging_ must not
        // run in it.
        if (o_.dryRun)
            return true;
        lock_.emplace((root_ / kLockName).string());
        if (!lock_->tryLock()) {
            warn("another qm-publish is writing " + shown(root_));
            // Dropping the failed lock leaves the other publish's file in place, because this
            // object never held it.
            lock_.reset();
            return false;
        }
        // Created only once the lock is held, so that one publish at a time stages files in this
        // root.
        staging_.emplace(root_);
        return true;
    }

    void readPrevious() {
        prev_ = readPreviousManifest((root_ / kListName).string());
        signedBefore_ = present(root_ / kSignatureName);
    }

    void planJobs() {
        jobs_.reserve(files_.size() + 1);
        // Empties files_: from here on the paths are found in the jobs.
        for (SourceFile& f : files_)
            jobs_.push_back({std::move(f), {}, nullptr, {}, -1, false, {}});
        if (self_)
            jobs_.push_back({*self_, {}, nullptr, {}, -1, false, {}});
        for (Job& job : jobs_) {
            job.target = root_ / (job.file.rel + ".bz2");
            // The launcher is matched only with the previous launcher and only under the same
            // name. A renamed one has no previous entry and counts as added.
            if (job.file.isSelf) {
                if (prev_.self && prev_.self->path == job.file.rel)
                    job.previous = &*prev_.self;
            } else if (auto it = prev_.entries.find(job.file.rel); it != prev_.entries.end()) {
                job.previous = &it->second;
            }
            published_.insert(job.file.rel);
        }
        // published_ also holds the launcher's name, so a path that moved from game file to
        // launcher, or back, is not taken for a removed one.
        for (const auto& [path, entry] : prev_.entries)
            if (!published_.count(path))
                removed_.push_back(path);
        if (prev_.self && !published_.count(prev_.self->path))
            removed_.push_back(prev_.self->path);
    }

    // Publishing the wrong folder would take most files away from every player.
    bool confirmRemovals() {
        const std::size_t before = prev_.entries.size() + (prev_.self ? 1 : 0);
        // Asks only when more than half would go: of 10 published files, removing 5 passes and
        // removing 6 needs --yes. A first publish has nothing to lose and passes.
        if (before == 0 || removed_.size() * 2 <= before || o_.yes)
            return true;
        warn("this publish would remove " + std::to_string(removed_.size()) + " of the " +
             std::to_string(before) + " published files from " + shown(root_) +
             ": is it the right game folder?");
        if (o_.dryRun) {
            warn("(a real publish needs --yes for this)");
            return true;
        }
        warn("nothing was written; give --yes to publish it anyway");
        code_ = kNeedsConfirm;
        return false;
    }

    bool confirmUnsigned() {
        if (!keys_.empty() || !signedBefore_ || o_.yes)
            return true;
        warn("the published list is signed (files.xml.sig): launchers that carry its key would "
             "refuse an unsigned one. Sign this one (--sign KEY_FILE), or give --yes to drop "
             "the signature.");
        if (o_.dryRun)
            return true;
        code_ = kNeedsConfirm;
        return false;
    }

    // The folders the .bz2 files need, and no folder where one must go.
    bool prepareFolders() {
        // Done before compressing, so that a name blocked by a folder or device is found before
        // the long work. A symbolic link in the target's place is accepted, like a regular file.
        for (const Job& job : jobs_) {
            std::string error;
            if (!staging_->makeFolders(job.file.rel, error)) {
                warn(error + "; nothing was published, the web root is as it was");
                return false;
            }
            struct stat st {};
            if (::lstat(job.target.c_str(), &st) == 0 && !S_ISREG(st.st_mode) &&
                !S_ISLNK(st.st_mode)) {
                warn(shown(job.target) +
                     " is in the way (not a file); nothing was published, the web root is "
                     "as it was");
                return false;
            }
        }
        return true;
    }

    bool digestFiles() {
        // Largest first, so that one big file does not start last and run alone.
        std::stable_sort(jobs_.begin(), jobs_.end(),
                         [](const Job& a, const Job& b) { return a.file.size > b.file.size; });
        // hardware_concurrency may return 0, hence the lower bound of 1. There are no more threads
        // than jobs: 8 cores and 3 files give 3 threads, and no files still give 1.
        unsigned threads = o_.jobs ? o_.jobs : std::max(1u, std::thread::hardware_concurrency());
        threads = static_cast<unsigned>(
            std::min<std::size_t>(threads, std::max<std::size_t>(1, jobs_.size())));
        FirstError failure;
        store::ChunkStore chunks(root_);
        runJobs(jobs_, threads, o_, chunks, o_.dryRun ? nullptr : &*staging_, failure);
        // Must come before the failure test: files that were compressed before another job failed
        // are registered too, so that the rollback in finish() covers them.
        if (!o_.dryRun) {
            for (const Job& job : jobs_)
                if (!job.reused && job.compressedSize >= 0)
                    staging_->add(job.target);
        }
        if (failure.set()) {
            warn(failure.text() +
                 (o_.dryRun ? "" : "; nothing was published, the web root is as it was"));
            return false;
        }
        return true;
    }

    void buildManifest() {
        // Replaces the order by size with one by name. The list's bytes then depend on the content
        // and not on file sizes, which chooseStamp needs for its comparison. job.previous stays
        // valid because it does not point into this vector.
        std::sort(jobs_.begin(), jobs_.end(),
                  [](const Job& a, const Job& b) { return a.file.rel < b.file.rel; });
        for (const Job& job : jobs_) {
            ManifestEntry e;
            e.path = job.file.rel;
            e.hash = digestHex(job.digests.md5);
            e.size = job.compressedSize;
            e.sha256 = job.digests.sha256;
            e.length = job.digests.length;
            e.exec = job.file.exec;
            e.index = job.index;
            // The patterns for critical and once apply to game files only; the launcher keeps both
            // flags off.
            if (job.file.isSelf) {
                manifest_.self = e;
            } else {
                e.critical = o_.critical.matches(job.file.rel);
                e.once = o_.once.matches(job.file.rel);
                manifest_.entries.push_back(std::move(e));
            }
            // Read back from the manifest because `e` may have been moved from. Every field takes
            // part in the comparison, so a new execute bit or a changed --critical pattern also
            // counts as a change.
            const ManifestEntry& written =
                job.file.isSelf ? *manifest_.self : manifest_.entries.back();
            if (!job.previous)
                added_.push_back(job.file.rel);
            else if (written != *job.previous)
                changed_.push_back(job.file.rel);
        }
    }

    // The removals of the previous list that still hold: a valid name, not published again.
    std::vector<RemovedFile> keptRemovals() {
        for (const Job& job : jobs_)
            removalKeys_.insert(SameFileKey(job.file.rel));
        std::vector<RemovedFile> kept;
        // removalKeys_ already holds the published files, so a removal whose file is back fails to
        // insert and is dropped, as is a repeated one. Those that stay keep the stamp of the list
        // that first dropped them.
        for (const RemovedFile& r : prev_.removed)
            if (IsSafeEntryPath(r.path) && removalKeys_.insert(SameFileKey(r.path)).second)
                kept.push_back(r);
        return kept;
    }

    // The files this list drops, under its stamp. Never the launcher: its old name may be
    // the running copy's on players' disks. The old list is not trusted: a name that could
    // leave the game folder is left out.
    void listRemovedFiles() {
        if (!o_.removeDeleted)
            return;
        // Needs removalKeys_ as keptRemovals left it. The exact path and the key are both tested:
        // a file that only changed to a spelling with the same key is still published, so
        // launchers must not be told to delete it. The previous launcher is not among these
        // entries.
        for (const auto& [path, entry] : prev_.entries)
            if (!published_.count(path) && IsSafeEntryPath(path) &&
                removalKeys_.insert(SameFileKey(path)).second) {
                manifest_.removed.push_back({path, manifest_.stamp});
                ++newRemovals_;
            }
    }

    // What a publish would do, from the files as they are; nothing is written.
    int reportDryRun() {
        for (const auto& [label, list] : {std::pair{"add", &added_}, std::pair{"change", &changed_},
                                          std::pair{"remove", &removed_}})
            for (const std::string& path : *list)
                std::printf("%s %s\n", label, printableName(path).c_str());
        // Follows the choices made in chooseStamp and stageList. In the last case the content is
        // the same but the bytes are not, as when a list that was signed is published without a
        // key and loses its expiry date.
        const char* list = !unchanged_ || o_.stamp ? "files.xml would get a new stamp"
                           : !keys_.empty() ? "the list would keep its stamp and be signed again"
                           : writeManifest(manifest_) == prev_.bytes
                               ? "files.xml and its stamp would be kept"
                               : "files.xml would be written again with its stamp kept";
        if (o_.removeDeleted)
            std::printf("launchers would delete %zu files earlier lists had (%d dropped now)\n",
                        manifest_.removed.size(), newRemovals_);
        for (const SigningKey& key : keys_)
            std::printf("sign with the key %s; the list would expire %s\n",
                        signature::encodePublicKey(key.publicKey).c_str(),
                        isoDate(*manifest_.expires).c_str());
        // A job is in at most one of added_ and changed_, so what remains is unchanged: 10 jobs
        // with 2 added and 3 changed leave 5.
        std::printf("dry run: %zu to add, %zu to change, %zu to remove, %zu unchanged; %s; "
                    "nothing was written\n",
                    added_.size(), changed_.size(), removed_.size(),
                    jobs_.size() - added_.size() - changed_.size(), list);
        code_ = kDone;
        return finish();
    }

    // A list whose content did not change keeps its stamp, so that no launcher runs a full
    // check for nothing.
    bool chooseStamp() {
        // Kept removals must be in place before the comparison, since they are part of the
        // previous list's bytes. Without removeDeleted the new list has none, so a previous list
        // that had some counts as changed.
        if (o_.removeDeleted)
            manifest_.removed = keptRemovals();
        // The copy borrows the old stamp and expiry, so that these two alone never make a list
        // look changed. If its bytes then equal the published ones, the content is the same.
        Manifest same = manifest_;
        same.stamp = prev_.stamp;
        same.expires = prev_.expires;
        unchanged_ = prev_.present && prev_.stampValid && writeManifest(same) == prev_.bytes;
        if (o_.stamp) {
            // A stamp given by the user is taken even for unchanged content. Going below the
            // published one needs --yes when the list is signed; otherwise a stamp that is not
            // higher only gives a warning.
            manifest_.stamp = *o_.stamp;
            // Launchers with a key refuse a signed list older than the one they installed.
            if (prev_.stampValid && *o_.stamp < prev_.stamp && !keys_.empty() && !o_.yes) {
                warn("stamp " + stampText(*o_.stamp) + " is lower than the published " +
                     stampText(prev_.stamp) +
                     ": launchers with the key refuse a signed list older than the one they "
                     "installed, so their players could not update");
                if (o_.dryRun) {
                    warn("(a real publish needs --yes for this)");
                } else {
                    warn("nothing was written; give --yes to publish it anyway");
                    code_ = kNeedsConfirm;
                    return false;
                }
            } else if (prev_.stampValid && *o_.stamp <= prev_.stamp) {
                warn("stamp " + stampText(*o_.stamp) + " is not newer than the published " +
                     stampText(prev_.stamp) + ": launchers will not run a full check for it");
            }
        } else if (unchanged_) {
            manifest_.stamp = prev_.stamp;
        } else {
            // Normally the current time, but it has to exceed the previous stamp: if that is 2000
            // and the clock says 1500, the new one is 2001. The largest value has no successor, so
            // adding 1 would overflow and the publish stops instead.
            manifest_.stamp = nowSeconds();
            if (prev_.stampValid && prev_.stamp >= manifest_.stamp) {
                if (prev_.stamp == INT64_MAX) {
                    warn("the published stamp is the largest there is; give one with --stamp");
                    return false;
                }
                manifest_.stamp = prev_.stamp + 1;
            }
            if (prev_.present && !prev_.stampValid)
                warn("the published files.xml has no valid stamp");
        }
        // Widened to 64 bits before multiplying, so that many days do not overflow an int; 30 days
        // add 2592000 seconds. An unsigned list has no expiry, so code that reads the value must
        // first check keys_, as the loops over the keys do.
        if (!keys_.empty())
            manifest_.expires = nowSeconds() + std::int64_t(o_.expiresDays) * 86400;
        return true;
    }

    bool stageServerFiles() {
        if (embedded::downloadPhp.empty()) {
            warn("download.php is missing from this build");
            return false;
        }
        const std::string phpText(embedded::downloadPhp);
        // A missing file gives an empty optional, which differs from the text, so it is written;
        // an identical one is left alone.
        if (platform::readFile((root_ / "download.php").string()) == phpText)
            return true;
        std::string error;
        if (!staging_->write(root_ / "download.php", phpText, error)) {
            warn(error + "; nothing was published, the web root is as it was");
            return false;
        }
        return true;
    }

    // The signatures are staged before the list, so they take their names first: a launcher
    // reads the list, then the signatures, so whoever gets the new list gets the new ones.
    // files.xml.sig holds the first key's signature, the one a launcher trusting a single key
    // reads; files.xml.sigs every key's, for launchers that trust another of them.
    bool stageList() {
        // The signatures cover exactly these bytes, so the same string must be written below
        // without building the list again.
        listBytes_ = writeManifest(manifest_);
        std::string error;
        std::string first;
        std::string all;
        for (const SigningKey& key : keys_) {
            std::string why;
            const std::optional<std::string> sig = signature::sign(key.secretPem, listBytes_, &why);
            if (!sig) {
                warn("cannot sign: " + why);
                return false;
            }
            if (first.empty())
                first = *sig;
            all += *sig;
        }
        const bool several = keys_.size() > 1;
        if (several && !staging_->write(root_ / kSignaturesName, all, error)) {
            warn(error + "; nothing was published, the web root is as it was");
            return false;
        }
        // With fewer than two keys an older files.xml.sigs would hold signatures of a previous
        // list, so it is staged for removal.
        if (!several && present(root_ / kSignaturesName))
            staging_->remove(root_ / kSignaturesName);
        if (!keys_.empty()) {
            if (!staging_->write(root_ / kSignatureName, first, error)) {
                warn(error + "; nothing was published, the web root is as it was");
                return false;
            }
        } else if (signedBefore_) {
            staging_->remove(root_ / kSignatureName);
        }
        // A signed list is written each time because its expiry date moves on even when the
        // content does not. An unsigned one with identical bytes stays untouched.
        listWritten_ = !keys_.empty() || listBytes_ != prev_.bytes;
        if (!listWritten_)
            return true;
        if (!staging_->write(root_ / kListName, listBytes_, error)) {
            warn(error + "; nothing was published, the web root is as it was");
            return false;
        }
        return true;
    }

    bool swapIn() {
        std::string error;
        // Up to here the new list and signatures exist only as staged files; this call gives them
        // their public names. On an error finish() runs the rollback.
        if (!staging_->commit(error)) {
            warn(error + "; nothing was published, the web root is as it was");
            return false;
        }
        return true;
    }

    void removeStaleFiles() {
        // Counts what really went: a name that is refused, or a file already gone, adds nothing.
        for (const std::string& path : removed_)
            removedCount_ += removeStale(root_.string(), path) ? 1 : 0;
        removeLeftovers(root_);
    }

    // After the list is in place: what the store holds beyond it goes. A failure here leaves
    // the published release whole, so it only warns.
    void pruneUnusedStore() {
        std::set<std::string> kept;
        for (const ManifestEntry& e : manifest_.entries)
            kept.insert(e.index);
        if (manifest_.self)
            kept.insert(manifest_.self->index);
        // Files without an index put an empty name into the set, which stands for no index and
        // must not reach the store.
        kept.erase(std::string());
        std::string error;
        pruned_ = pruneStore(root_, kept, error);
        if (pruned_ < 0)
            warn("--prune-store: " + error);
    }

    void printSummary() {
        if (o_.quiet)
            return;
        int reused = 0;
        // Each size is known here, since the value -1 for an unknown size comes from dry runs,
        // which do not print this summary.
        std::int64_t bytes = 0;
        for (const Job& job : jobs_) {
            reused += job.reused ? 1 : 0;
            bytes += job.compressedSize;
        }
        std::printf("qm-publish: %zu files (%zu compressed, %d unchanged; %zu added, %zu "
                    "changed, %d removed), %lld compressed bytes, in %s\n",
                    jobs_.size(), jobs_.size() - static_cast<std::size_t>(reused), reused,
                    added_.size(), changed_.size(), removedCount_, static_cast<long long>(bytes),
                    shown(root_).c_str());
        if (unchanged_ && !o_.stamp)
            std::printf("qm-publish: nothing changed: stamp %s kept, %s\n",
                        stampText(manifest_.stamp).c_str(),
                        !keys_.empty() ? "the list was signed again"
                        : listWritten_ ? "files.xml written again"
                                       : "files.xml left as it was");
        else
            std::printf("qm-publish: new stamp %s\n", stampText(manifest_.stamp).c_str());
        if (pruned_ >= 0)
            std::printf("qm-publish: %d files no release uses removed from the store\n", pruned_);
        if (o_.removeDeleted)
            std::printf("qm-publish: launchers delete %zu files earlier lists had (%d dropped "
                        "now)\n",
                        manifest_.removed.size(), newRemovals_);
        for (const SigningKey& key : keys_)
            std::printf("qm-publish: signed with the key %s; the list expires %s (sign it again "
                        "before then)\n",
                        signature::encodePublicKey(key.publicKey).c_str(),
                        isoDate(*manifest_.expires).c_str());
    }

    // Undoes what a failed publish staged, and a web root it created.
    int finish() {
        // Must come before the lock is released, or another publish could start in a root that is
        // still being restored. A dry run has no staging_ and skips this.
        if (code_ != kDone && staging_)
            staging_->rollback();
        // The staging goes first and the lock second; the lock file lies in the web root, so it
        // has to be gone before the rmdir below can succeed.
        staging_.reset();
        lock_.reset();
        // rmdir removes only an empty folder, so a root that still holds something stays.
        if (code_ != kDone && createdRoot_)
            ::rmdir(root_.c_str());
        return code_;
    }

    // A reference: the options must outlive the publisher, which run() below ensures by using it
    // within one call.
    const Options& o_;
    // Starts as a failure, so a step that returns false needs to set a code only when it wants
    // another one, as the questions about --yes do.
    int code_ = kFailed;
    fs::path game_;
    fs::path root_;
    bool createdRoot_ = false;
    std::optional<LockFile> lock_;
    std::optional<Staging> staging_;
    std::vector<SigningKey> keys_; // in --sign's order
    std::optional<SourceFile> self_;
    std::vector<SourceFile> files_;
    // Must not change after planJobs, because the jobs point into it.
    PreviousManifest prev_;
    bool signedBefore_ = false;
    std::vector<Job> jobs_;
    std::set<std::string> published_;
    std::vector<std::string> added_;
    std::vector<std::string> changed_;
    // Paths as the previous list wrote them; they are checked in removeStale before a file is
    // touched.
    std::vector<std::string> removed_;
    int removedCount_ = 0;
    int pruned_ = -1; // files --prune-store removed; -1: not pruned
    Manifest manifest_;
    std::set<std::string> removalKeys_; // SameFileKey of the published and the removed files
    int newRemovals_ = 0;
    bool unchanged_ = false;
    // Whether files.xml was staged, so that the summary can tell a rewritten list from one left as
    // it was.
    bool listWritten_ = false;
    std::string listBytes_;
};

} // namespace

int run(const Options& o) {
    return Publisher(o).run();
}

} // namespace publish
