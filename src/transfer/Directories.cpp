#include "Directories.h"

#include "platform/Files.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "platform/Utf.h"

#include <algorithm>
#include <filesystem>
#include <set>

namespace {

bool isSeparator(char ch) {
    return ch == '\\' || ch == '/';
}

bool folderExists(const std::string& fs) {
    std::error_code error;
    return std::filesystem::is_directory(platform::pathFromUtf8(fs), error);
}

// UTF-8 text in the order of its UTF-16 code units, the order folders were always made in:
// bytes compare as code points, except that U+E000..U+FFFF (lead bytes EE, EF) sorts after
// the characters beyond U+FFFF (lead bytes F0..F4), which UTF-16 writes as surrogates.
struct Utf16Order {
    static unsigned weight(char ch) {
        const auto b = static_cast<unsigned char>(ch);
        if (b == 0xee || b == 0xef)
            return b + 0x10u;
        if (b >= 0xf0 && b <= 0xf4)
            return b - 0x02u;
        return b;
    }
    bool operator()(const std::string& a, const std::string& b) const {
        const size_t n = std::min(a.size(), b.size());
        for (size_t i = 0; i < n; ++i) {
            if (a[i] != b[i])
                return weight(a[i]) < weight(b[i]);
        }
        return a.size() < b.size();
    }
};

} // namespace

bool CreateDirectories(const std::vector<File>& entries, platform::MessageSink& boxes) {
    // A folder sorts before every longer text that begins with it, so parents come first.
    std::set<std::string, Utf16Order> folders;
    for (const File& entry : entries) {
        for (size_t i = 0; i < entry.path.size(); ++i) {
            if (isSeparator(entry.path[i]))
                folders.insert(entry.path.substr(0, i));
        }
    }
    for (const std::string& folder : folders) {
        const std::string fs = FsPath(folder);
        if (folderExists(fs))
            continue;
        if (!platform::makeFolder(fs)) {
            const std::string code = platform::lastErrorCode();
            boxes.show({folder, code, platform::MsgIcon::None, platform::MsgButtons::Ok});
            return false;
        }
    }
    return true;
}

bool EnsureGameFolder(const std::string& appDir, const std::string& gamePath,
                      platform::MessageSink& boxes) {
    const std::string exe = appDir + LocalPath(gamePath);
    const size_t slash = exe.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
    if (folder.empty())
        return true;
    // Made with its parents; a folder already there (links followed) is fine.
    std::error_code error;
    const std::filesystem::path path = platform::pathFromUtf8(folder);
    std::filesystem::create_directories(path, error);
    if (std::filesystem::is_directory(path, error))
        return true;
    boxes.show({"Nie utworzono dla run_custom", std::string(), platform::MsgIcon::Error,
                platform::MsgButtons::Ok});
    return false;
}

bool DeleteDirectoryTree(const std::string& path) {
    if (!folderExists(path))
        return false;
    std::error_code error;
    std::filesystem::remove_all(platform::pathFromUtf8(path), error);
    return !error;
}

void ResetBackupFolder() {
    DeleteDirectoryTree("backup");
    platform::makeFolder("backup");
}
