#include "Publisher.h"

#include "engine/SelfUpdate.h"

#include "Compress.h"
#include "Manifest.h"
#include "Names.h"

#include <QDateTime>
#include <QFile>
#include <QLockFile>
#include <QSaveFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace publish {

namespace {

constexpr const char* kTempSuffix = ".qmnew";
constexpr const char* kLockName = ".qm-publish.lock";

void warn(const std::string& text) {
    std::fprintf(stderr, "qm-publish: %s\n", text.c_str());
}

std::string str(const QString& s) {
    return s.toStdString();
}

std::string shown(const fs::path& p) {
    return printableName(p.string());
}

// True when `p` is `root` or lies below it (both canonical).
bool isInside(const std::string& p, const std::string& root) {
    if (p == root)
        return true;
    const std::string prefix = root == "/" ? root : root + "/";
    return p.compare(0, prefix.size(), prefix) == 0;
}

struct SourceFile {
    std::string rel; // UTF-8, "/" separators
    fs::path source;
    std::int64_t size = 0;
    bool isSelf = false;
};

struct Scan {
    std::vector<SourceFile> files;
    std::vector<std::string> refused;
};

class Scanner {
public:
    Scanner(const Options& o, std::string root) : o_(o), root_(std::move(root)) {}

    Scan run() {
        std::vector<std::string> ancestors{root_};
        walk(fs::path(root_), std::string(), ancestors);
        return std::move(scan_);
    }
    // A folder could not be read: the file list is incomplete.
    bool failed() const { return failed_; }

private:
    void walk(const fs::path& dir, const std::string& relDir, std::vector<std::string>& ancestors) {
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        if (ec) {
            warn("cannot read folder " + shown(dir) + ": " + ec.message());
            failed_ = true;
            return;
        }
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            const fs::path path = it->path();
            const std::string name = path.filename().string();
            const std::string rel = relDir.empty() ? name : relDir + "/" + name;
            if (!o_.exclude.empty() && isValidUtf8(rel) &&
                o_.exclude.matches(QString::fromStdString(rel)))
                continue;
            if (std::string why = componentProblem(name); !why.empty()) {
                scan_.refused.push_back(printableName(rel) + ": " + why);
                continue;
            }
            std::error_code sec;
            const fs::file_status link = fs::symlink_status(path, sec);
            if (sec) {
                warn("cannot read " + shown(path) + ": " + sec.message());
                continue;
            }
            if (fs::is_symlink(link)) {
                const fs::path target = fs::canonical(path, sec);
                if (sec) {
                    warn("skipped " + printableName(rel) + ": broken link");
                    continue;
                }
                if (!isInside(target.string(), root_)) {
                    warn("skipped " + printableName(rel) + ": link leads out of the game folder");
                    continue;
                }
            }
            const fs::file_status st = fs::status(path, sec);
            if (fs::is_directory(st)) {
                const std::string canon = fs::canonical(path, sec).string();
                if (sec ||
                    std::find(ancestors.begin(), ancestors.end(), canon) != ancestors.end()) {
                    warn("skipped " + printableName(rel) + ": folder loop");
                    continue;
                }
                ancestors.push_back(canon);
                walk(path, rel, ancestors);
                ancestors.pop_back();
            } else if (fs::is_regular_file(st)) {
                const auto size = fs::file_size(path, sec);
                scan_.files.push_back({rel, path, sec ? 0 : static_cast<std::int64_t>(size)});
            } else {
                warn("skipped " + printableName(rel) + ": not a regular file");
            }
        }
        if (ec) {
            warn("cannot read folder " + shown(dir) + ": " + ec.message());
            failed_ = true;
        }
    }

    const Options& o_;
    std::string root_;
    Scan scan_;
    bool failed_ = false;
};

struct Job {
    SourceFile file;
    fs::path target;
    fs::path temp;
    const ManifestEntry* previous = nullptr;
    // results
    Digest digest{};
    std::int64_t compressedSize = 0;
    bool reused = false;
    QString error;
};

// A previous .bz2 can stand if the file's digest and the .bz2's size are the recorded ones
// and the .bz2 is not older than the file.
bool tryReuse(Job& job, Buffers& buf) {
    const ManifestEntry* prev = job.previous;
    if (!prev)
        return false;
    struct stat target {};
    struct stat source {};
    if (::lstat(job.target.c_str(), &target) != 0 || !S_ISREG(target.st_mode) ||
        target.st_size != prev->size || ::stat(job.file.source.c_str(), &source) != 0)
        return false;
    const auto newer = [](const struct timespec& a, const struct timespec& b) {
        return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
    };
    if (!newer(target.st_mtim, source.st_mtim))
        return false;
    Digest d;
    if (!hashFile(job.file.source, buf, d, job.error))
        return false;
    if (digestHex(d) != prev->hash)
        return false;
    job.digest = d;
    job.compressedSize = prev->size;
    job.reused = true;
    return true;
}

void runJobs(std::vector<Job>& jobs, unsigned threads, bool force) {
    std::atomic<std::size_t> next{0};
    auto worker = [&]() {
        Buffers buf;
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= jobs.size())
                return;
            Job& job = jobs[i];
            if (!force && tryReuse(job, buf))
                continue;
            if (!job.error.isEmpty())
                continue;
            ::unlink(job.temp.c_str());
            compressFile(job.file.source, job.temp, buf, job.digest, job.compressedSize, job.error);
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t)
        pool.emplace_back(worker);
    worker();
    for (std::thread& t : pool)
        t.join();
}

// The self name as a "/"-separated path, or an error.
std::string checkedRelPath(const std::string& name, std::string& error) {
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

// Creates the folders of `rel` below `root`, world-readable whatever the umask.
bool makeFolders(const fs::path& root, const std::string& rel, std::string& error) {
    fs::path dir = root;
    std::size_t start = 0;
    for (std::size_t slash; (slash = rel.find('/', start)) != std::string::npos;
         start = slash + 1) {
        dir /= rel.substr(start, slash - start);
        if (::mkdir(dir.c_str(), 0755) == 0) {
            ::chmod(dir.c_str(), 0755);
        } else if (errno != EEXIST) {
            error = "cannot create folder " + shown(dir) + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

bool writeAtomically(const QString& fileName, const QByteArray& data, std::string& error) {
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly) ||
        !f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                          QFileDevice::ReadGroup | QFileDevice::ReadOther) ||
        f.write(data) != data.size() || !f.commit()) {
        error = "cannot write " + str(fileName) + ": " + str(f.errorString());
        return false;
    }
    return true;
}

// Removes a .bz2 that a previous manifest listed, only when the path it names stays inside
// the web root (the old files.xml is not trusted), then the folders it leaves empty.
bool removeStale(const std::string& root, const std::string& relPath) {
    std::string error;
    const std::string rel = checkedRelPath(relPath, error);
    if (rel.empty())
        return false;
    const fs::path full = fs::path(root) / (rel + ".bz2");
    std::error_code ec;
    const fs::path parent = fs::canonical(full.parent_path(), ec);
    if (ec || !isInside(parent.string(), root))
        return false;
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
        return false;
    if (::unlink(full.c_str()) != 0) {
        warn("cannot remove " + shown(full) + ": " + std::strerror(errno));
        return false;
    }
    for (fs::path dir = full.parent_path(); dir.string().size() > root.size();
         dir = dir.parent_path()) {
        if (::rmdir(dir.c_str()) != 0)
            break;
    }
    return true;
}

// Leftovers of an interrupted publish.
void removeTempFiles(const fs::path& root) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() > 10 && name.ends_with(std::string(".bz2") + kTempSuffix) &&
            it->is_regular_file(ec))
            ::unlink(it->path().c_str());
    }
}

// The game folder and the web root, made absolute; false (warned) when they are unusable or
// one holds the other.
bool resolveFolders(const Options& o, fs::path& game, fs::path& root) {
    std::error_code ec;
    game = fs::canonical(o.gameDir, ec);
    if (ec || !fs::is_directory(game)) {
        warn("not a folder: " + shown(o.gameDir));
        return false;
    }
    root = fs::weakly_canonical(fs::absolute(o.webRoot), ec);
    if (ec) {
        warn("bad web root " + shown(o.webRoot) + ": " + ec.message());
        return false;
    }
    if (isInside(root.string(), game.string()) || isInside(game.string(), root.string())) {
        warn("the web root and the game folder must not contain each other");
        return false;
    }
    return true;
}

// The launcher copy and the name it goes by, when one is configured.
bool checkSelf(const Options& o, std::optional<SourceFile>& self) {
    if (!o.self)
        return true;
    std::error_code ec;
    if (!fs::is_regular_file(*o.self, ec)) {
        warn("not a file: " + shown(*o.self));
        return false;
    }
    std::string error;
    const std::string name = o.selfName.empty() ? o.self->filename().string() : o.selfName;
    const std::string rel = checkedRelPath(name, error);
    if (rel.empty()) {
        warn("the launcher's name cannot stand in the manifest: " + error);
        return false;
    }
    // The launcher refuses to fetch a copy whose name its update script could not carry
    // safely; publishing one would leave every launcher stuck on its old version.
    QString manifestPath = QString::fromStdString(rel);
    manifestPath.replace(QLatin1Char('/'), QLatin1Char('\\'));
    if (const QString problem = SelfPathProblem(manifestPath); !problem.isEmpty()) {
        warn("the launcher's name would be refused by the launchers: " + problem.toStdString());
        return false;
    }
    if (rel.find('/') != std::string::npos)
        warn("the launcher's name has a folder part: launchers cannot replace themselves "
             "in place with it");
    self = SourceFile{rel, *o.self, static_cast<std::int64_t>(fs::file_size(*o.self, ec)), true};
    return true;
}

// The game's files, sorted by name; false (warned) when a name cannot be carried.
bool scanGame(const Options& o, const fs::path& game, std::vector<SourceFile>& files) {
    Scanner scanner(o, game.string());
    Scan scan = scanner.run();
    if (!scan.refused.empty()) {
        std::sort(scan.refused.begin(), scan.refused.end());
        warn("refusing names that files.xml cannot carry (nothing was written):");
        for (const std::string& r : scan.refused)
            std::fprintf(stderr, "  %s\n", r.c_str());
        return false;
    }
    if (scanner.failed())
        return false;
    files = std::move(scan.files);
    std::sort(files.begin(), files.end(),
              [](const SourceFile& a, const SourceFile& b) { return a.rel < b.rel; });
    return true;
}

// Every published name must be a file of its own: no name may be another's folder.
bool checkNames(const std::vector<SourceFile>& files, const std::optional<SourceFile>& self) {
    std::set<std::string> outputs{"files.xml", "download.php", kLockName};
    std::map<QString, std::string> folded;
    for (const SourceFile& f : files) {
        if (f.rel.size() > kMaxPathBytes) {
            warn("path longer than " + std::to_string(kMaxPathBytes) +
                 " bytes: " + printableName(f.rel));
            return false;
        }
        auto [it, fresh] = folded.emplace(QString::fromStdString(f.rel).toCaseFolded(), f.rel);
        if (!fresh)
            warn("names differing only in letter case clash on Windows: " +
                 printableName(it->second) + ", " + printableName(f.rel));
        outputs.insert(f.rel + ".bz2");
    }
    if (self) {
        if (!outputs.insert(self->rel + ".bz2").second) {
            warn("the launcher's name " + printableName(self->rel) +
                 " is also a game file: leave it out of the game folder (--exclude) or name "
                 "it differently (--self-name)");
            return false;
        }
    }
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

// Creates the web root when missing; `rootText` is its canonical path.
bool makeWebRoot(const fs::path& root, std::string& rootText) {
    std::error_code ec;
    if (!fs::exists(root, ec)) {
        fs::create_directories(root, ec);
        if (ec) {
            warn("cannot create " + shown(root) + ": " + ec.message());
            return false;
        }
        ::chmod(root.c_str(), 0755);
    } else if (!fs::is_directory(root, ec)) {
        warn("the web root is not a folder: " + shown(root));
        return false;
    }
    rootText = fs::canonical(root, ec).string();
    return true;
}

// The given stamp, or the time, kept above the published one.
bool chooseStamp(const Options& o, const PreviousManifest& prev, std::int64_t& stamp) {
    if (o.stamp) {
        stamp = *o.stamp;
        if (prev.stampValid && stamp <= prev.stamp)
            warn("stamp " + stampText(stamp) + " is not newer than the published " +
                 stampText(prev.stamp) + ": launchers will not run a full check for it");
        return true;
    }
    stamp = QDateTime::currentSecsSinceEpoch();
    if (prev.stampValid && prev.stamp >= stamp) {
        if (prev.stamp == INT64_MAX) {
            warn("the published stamp is the largest there is; give one with --stamp");
            return false;
        }
        stamp = prev.stamp + 1;
    }
    if (prev.present && !prev.stampValid)
        warn("the published files.xml has no valid stamp");
    return true;
}

// One job per file (the launcher copy last), its folders made, largest first so that one big
// file does not start last and run alone.
bool planJobs(std::vector<SourceFile>& files, const std::optional<SourceFile>& self,
              const std::string& rootText, const PreviousManifest& prev, std::vector<Job>& sorted) {
    std::vector<Job> jobs;
    jobs.reserve(files.size() + 1);
    for (SourceFile& f : files)
        jobs.push_back({std::move(f), {}, {}, nullptr, {}, 0, false, {}});
    if (self)
        jobs.push_back({*self, {}, {}, nullptr, {}, 0, false, {}});
    for (Job& job : jobs) {
        job.target = fs::path(rootText) / (job.file.rel + ".bz2");
        job.temp = fs::path(job.target.string() + kTempSuffix);
        if (job.file.isSelf) {
            if (prev.self && prev.self->path == job.file.rel)
                job.previous = &*prev.self;
        } else if (auto it = prev.entries.find(job.file.rel); it != prev.entries.end()) {
            job.previous = &it->second;
        }
        std::string error;
        if (!makeFolders(rootText, job.file.rel, error)) {
            warn(error);
            return false;
        }
    }
    std::vector<std::size_t> idx(jobs.size());
    for (std::size_t i = 0; i < idx.size(); ++i)
        idx[i] = i;
    std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
        return jobs[a].file.size > jobs[b].file.size;
    });
    for (std::size_t i : idx)
        sorted.push_back(std::move(jobs[i]));
    return true;
}

// Compresses (or reuses) every stream under its temporary name; on any failure none is kept.
bool compressAll(const Options& o, std::vector<Job>& jobs) {
    unsigned threads = o.jobs ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
    threads = static_cast<unsigned>(
        std::min<std::size_t>(threads, std::max<std::size_t>(1, jobs.size())));
    runJobs(jobs, threads, o.force);

    bool failed = false;
    for (const Job& job : jobs) {
        if (!job.error.isEmpty()) {
            warn(str(job.error));
            failed = true;
        }
    }
    if (!failed)
        return true;
    for (const Job& job : jobs)
        ::unlink(job.temp.c_str());
    warn("nothing was published");
    return false;
}

// New streams reach the disk before any name points at them, then take their names.
bool putStreamsInPlace(const std::string& rootText, const std::vector<Job>& jobs) {
    if (int fd = ::open(rootText.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
    bool failed = false;
    for (const Job& job : jobs) {
        if (!job.reused && ::rename(job.temp.c_str(), job.target.c_str()) != 0) {
            warn("cannot rename " + shown(job.temp) + ": " + std::strerror(errno));
            failed = true;
        }
    }
    return !failed;
}

// download.php, rewritten only when it differs from this build's.
bool writeDownloadPhp(const std::string& rootText) {
    QFile php(QStringLiteral(":/download.php"));
    if (!php.open(QIODevice::ReadOnly)) {
        warn("download.php is missing from this build");
        return false;
    }
    const QByteArray phpText = php.readAll();
    const QString phpTarget = QString::fromStdString(rootText + "/download.php");
    QFile existing(phpTarget);
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == phpText)
        return true;
    std::string error;
    if (!writeAtomically(phpTarget, phpText, error)) {
        warn(error);
        return false;
    }
    return true;
}

struct Published {
    std::set<std::string> names;
    int reused = 0;
    std::int64_t bytes = 0;
};

// files.xml for the jobs, sorted by name.
bool writeFilesXml(const Options& o, const std::string& rootText, std::int64_t stamp,
                   std::vector<Job>& jobs, Published& published) {
    Manifest manifest;
    manifest.stamp = stamp;
    std::sort(jobs.begin(), jobs.end(),
              [](const Job& a, const Job& b) { return a.file.rel < b.file.rel; });
    for (const Job& job : jobs) {
        ManifestEntry e;
        e.path = job.file.rel;
        e.hash = digestHex(job.digest);
        e.size = job.compressedSize;
        published.reused += job.reused ? 1 : 0;
        published.bytes += job.compressedSize;
        published.names.insert(job.file.rel);
        if (job.file.isSelf) {
            manifest.self = e;
            continue;
        }
        const QString rel = QString::fromStdString(job.file.rel);
        e.critical = o.critical.matches(rel);
        e.once = o.once.matches(rel);
        manifest.entries.push_back(std::move(e));
    }
    std::string error;
    if (!writeAtomically(QString::fromStdString(rootText + "/files.xml"), writeManifest(manifest),
                         error)) {
        warn(error);
        return false;
    }
    return true;
}

// Removes the streams of files no longer published and left-over temporary files; returns how
// many streams went.
int removeUnpublished(const std::string& rootText, const PreviousManifest& prev,
                      const std::set<std::string>& published) {
    int removed = 0;
    for (const auto& [path, entry] : prev.entries) {
        if (!published.count(path) && removeStale(rootText, path))
            ++removed;
    }
    if (prev.self && !published.count(prev.self->path) && removeStale(rootText, prev.self->path))
        ++removed;
    removeTempFiles(rootText);
    return removed;
}

} // namespace

int run(const Options& o) {
    fs::path game, root;
    std::optional<SourceFile> self;
    std::vector<SourceFile> files;
    if (!resolveFolders(o, game, root) || !checkSelf(o, self) || !scanGame(o, game, files) ||
        !checkNames(files, self))
        return 1;

    // From here on the web root is written.
    std::string rootText;
    if (!makeWebRoot(root, rootText))
        return 1;
    QLockFile lock(QString::fromStdString(rootText + "/" + kLockName));
    lock.setStaleLockTime(0);
    if (!lock.tryLock(0)) {
        warn("another qm-publish is writing " + printableName(rootText));
        return 1;
    }

    const PreviousManifest prev = readPreviousManifest(rootText + "/files.xml");
    std::int64_t stamp = 0;
    std::vector<Job> jobs;
    Published published;
    if (!chooseStamp(o, prev, stamp) || !planJobs(files, self, rootText, prev, jobs) ||
        !compressAll(o, jobs) || !putStreamsInPlace(rootText, jobs) ||
        !writeDownloadPhp(rootText) || !writeFilesXml(o, rootText, stamp, jobs, published))
        return 1;
    const int removed = removeUnpublished(rootText, prev, published.names);

    if (!o.quiet)
        std::printf("qm-publish: %zu files (%zu compressed, %d unchanged, %d removed), %lld "
                    "compressed bytes, stamp %s, in %s\n",
                    jobs.size(), jobs.size() - static_cast<std::size_t>(published.reused),
                    published.reused, removed, static_cast<long long>(published.bytes),
                    stampText(stamp).c_str(), printableName(rootText).c_str());
    return 0;
}

} // namespace publish
