#pragma once
// Shell-style patterns for --critical, --once and --exclude.
//
// A pattern is matched against a file's path relative to the game folder, "/" or "\" as
// separator. A pattern without a separator matches the file (or folder) name in any folder;
// with one, the whole path from the game folder ("/x" anchors a bare name at the top).
// "*" and "?" stay inside one name, "**" crosses folders ("data/**/*.pak"), "[a-z]" and
// "[!a-z]" are character classes.
#include <QRegularExpression>
#include <QString>

#include <vector>

namespace publish {

class GlobSet {
public:
    // False (and `error` set) when the pattern is empty or not a valid pattern.
    bool add(const QString& pattern, QString* error);
    bool matches(const QString& relPath) const;
    bool empty() const { return patterns_.empty(); }

private:
    struct Pattern {
        QRegularExpression rx;
        bool nameOnly;
    };
    std::vector<Pattern> patterns_;
};

} // namespace publish
