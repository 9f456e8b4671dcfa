/*
 * Walks the game folder depth first and sorts each entry into one of three fates: listed as a
 * file, refused because of its name, or skipped with a warning. A single Scanner does one scan,
 * filling one Scan result that the recursive calls share. Links are followed only while their
 * target stays below the root, and folder loops are cut. The caller has to look at the failed flag
 * and the refused list as well as the files, since a scan returns normally in every case.
 */
#include "Scan.h"

#include "Names.h"

#include <algorithm>
#include <cstdio>

namespace fs = std::filesystem;

namespace publish {

namespace {

void warn(const std::string& text) {
    std::fprintf(stderr, "qm-publish: %s\n", text.c_str());
}

class Scanner {
public:
    Scanner(const GlobSet& exclude, std::string root) : exclude_(exclude), root_(std::move(root)) {}

    // Directory order is unspecified, so the sort gives the same list for the same folder. The
    // result is moved out, which makes a Scanner good for one run.
    Scan run() {
        std::vector<std::string> ancestors{root_};
        walk(fs::path(root_), std::string(), ancestors);
        std::sort(scan_.files.begin(), scan_.files.end(),
                  [](const SourceFile& a, const SourceFile& b) { return a.rel < b.rel; });
        return std::move(scan_);
    }

private:
    // `ancestors` holds the canonical paths of the folders being walked, from the root down to
    // `dir`.
    void walk(const fs::path& dir, const std::string& relDir, std::vector<std::string>& ancestors) {
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        if (ec) {
            warn("cannot read folder " + printableName(dir.string()) + ": " + ec.message());
            scan_.failed = true;
            return;
        }
        // On an error increment() turns the iterator into the end one, so the loop stops and `ec`
        // is looked at below it.
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            const fs::path path = it->path();
            const std::string name = path.filename().string();
            const std::string rel = relDir.empty() ? name : relDir + "/" + name;
            // Exclusion comes before the name check, so an excluded entry with an unusable name
            // does not count as refused. An excluded folder is left out with everything below it.
            if (!exclude_.empty() && isValidUtf8(rel) && exclude_.matches(rel))
                continue;
            if (std::string why = componentProblem(name); !why.empty()) {
                scan_.refused.push_back(printableName(rel) + ": " + why);
                continue;
            }
            std::error_code sec;
            const fs::file_status link = fs::symlink_status(path, sec);
            if (sec) {
                warn("cannot read " + printableName(path.string()) + ": " + sec.message());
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
                // Only the current chain is compared: a link a/b to a is cut, while two sibling
                // links to one folder are both walked.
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
                constexpr fs::perms anyExec =
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
                scan_.files.push_back({rel, path, sec ? 0 : static_cast<std::int64_t>(size),
                                       (st.permissions() & anyExec) != fs::perms::none, false});
            } else {
                warn("skipped " + printableName(rel) + ": not a regular file");
            }
        }
        if (ec) {
            warn("cannot read folder " + printableName(dir.string()) + ": " + ec.message());
            scan_.failed = true;
        }
    }

    const GlobSet& exclude_;
    std::string root_;
    Scan scan_;
};

} // namespace

Scan scanGameFolder(const std::string& root, const GlobSet& exclude) {
    return Scanner(exclude, root).run();
}

bool isInside(const std::string& p, const std::string& root) {
    if (p == root)
        return true;
    // The trailing slash keeps /srv/game2 from passing as inside /srv/game; for the root "/" it
    // must not be doubled.
    const std::string prefix = root == "/" ? root : root + "/";
    return p.compare(0, prefix.size(), prefix) == 0;
}

} // namespace publish
