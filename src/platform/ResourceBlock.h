#pragma once
// The executable's resources: one block appended to the executable by the build, ended by a
// trailer, read back from the running program's file (on Windows, a signed program's
// certificate table may follow it). Resources are found by type and name (a number in
// decimal or a name; names compare without regard to ASCII case). The format is documented in
// ResourceBlock.cpp, where it is read and written. Types and names are UTF-8; data is bytes.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class ResourceBlock {
public:
    // Resource types in use: raw data (settings 64832, image pack 1, the font "TRAJANPRO",
    // the string table "STRINGTABLE").
    static inline const std::string RcData = "RCDATA";

    struct Resource {
        std::string type;
        std::string name;
        std::string data;
    };

    // Reads the block at the end of `fileBytes`; nullopt (and a reason) when there is none or it
    // is damaged. Never reads outside the block.
    static std::optional<ResourceBlock> parse(std::string_view fileBytes,
                                              std::string* error = nullptr);
    static std::optional<ResourceBlock> readFile(const std::string& path,
                                                 std::string* error = nullptr);
    // The running executable's block, read once for the life of the process; nullptr when it
    // has none or it is damaged.
    static const ResourceBlock* self();

    std::optional<std::string> find(const std::string& type, const std::string& name) const;
    std::optional<std::string> find(const std::string& type, int id) const {
        return find(type, std::to_string(id));
    }
    void set(const std::string& type, const std::string& name, std::string data);
    bool remove(const std::string& type, const std::string& name);
    const std::vector<Resource>& resources() const { return resources_; }

    // The block's bytes, trailer included, ready to append to an executable.
    std::string serialize() const;
    // The bytes of `fileBytes` before its block (all of it when it has none), without the
    // Authenticode signature of a signed Windows program.
    static std::string stripBlock(std::string_view fileBytes);
    // Rewrites `path` as its bytes before any block followed by this block (atomically: a
    // temporary file renamed over it, keeping the file's mode).
    bool writeToFile(const std::string& path, std::string* error = nullptr) const;

private:
    std::vector<Resource> resources_;
};

} // namespace platform
