#pragma once
// The executable's resources: one block appended to the executable by the build, ended by a
// trailer, read back from /proc/self/exe. Resources are found by type and name (a number in
// decimal or a name; names compare without regard to case). The format is documented in
// ResourceBlock.cpp, where it is read and written.
#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace platform {

class ResourceBlock {
public:
    // Resource types in use: raw data (settings 64832, image pack 1, the font "TRAJANPRO",
    // the string table "STRINGTABLE").
    static inline const QString RcData = QStringLiteral("RCDATA");

    struct Resource {
        QString type;
        QString name;
        QByteArray data;
    };

    // Reads the block at the end of `fileBytes`; nullopt (and a reason) when there is none or it
    // is damaged. Never reads outside the block.
    static std::optional<ResourceBlock> parse(const QByteArray& fileBytes,
                                              QString* error = nullptr);
    static std::optional<ResourceBlock> readFile(const QString& path, QString* error = nullptr);
    // The running executable's block, mapped once for the life of the process; nullptr when it
    // has none or it is damaged.
    static const ResourceBlock* self();

    std::optional<QByteArray> find(const QString& type, const QString& name) const;
    std::optional<QByteArray> find(const QString& type, int id) const {
        return find(type, QString::number(id));
    }
    void set(const QString& type, const QString& name, const QByteArray& data);
    bool remove(const QString& type, const QString& name);
    const std::vector<Resource>& resources() const { return resources_; }

    // The block's bytes, trailer included, ready to append to an executable.
    QByteArray serialize() const;
    // The bytes of `fileBytes` before its block (all of it when it has none).
    static QByteArray stripBlock(const QByteArray& fileBytes);
    // Rewrites `path` as its bytes before any block followed by this block (atomically: a
    // temporary file renamed over it, keeping the file's mode).
    bool writeToFile(const QString& path, QString* error = nullptr) const;

private:
    // Views share the bytes handed to parse(), which must then outlive the block.
    enum class Storage { Copies, Views };
    static std::optional<ResourceBlock> parse(const QByteArray& fileBytes, QString* error,
                                              Storage storage);
    static std::optional<ResourceBlock> mapSelf();

    std::vector<Resource> resources_;
};

} // namespace platform
