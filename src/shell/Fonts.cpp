/*
 * Adds fonts held in the program's raw-data resources to the application and maps the face names
 * the string table asks for to the families those fonts really contain. Both loading functions
 * walk the same font entries, split each at its first "|" and register substitutions. They share a
 * cache of added fonts, so running the preload first leaves the later load only the entries that
 * failed. They differ in failure handling: the preload skips a bad entry, the load shows a box and
 * ends the process.
 */
#include "Fonts.h"

#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "platform/ResourceBlock.h"
#include "platform/StringTable.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontDatabase>
#include <QHash>

#include <utility>

namespace {

// Families of the fonts added so far, by resource name (upper case: names match without
// regard to case). Adding the same resource again reuses them.
QHash<QString, QStringList>& addedFonts() {
    static QHash<QString, QStringList> families;
    return families;
}

// Callers rely on this not returning: the failing cases in LoadFontResource have no break.
[[noreturn]] void fail(const QString& step) {
    platform::showMessage("Failure", step.toStdString(), platform::MsgIcon::Error);
    QCoreApplication::quit();
    platform::endProcess(1);
}

enum class Step { Found, NotFound, Empty, Rejected };

// Fills `families` only when it returns Found. Failures are not cached, so a later call tries the
// resource again.
Step addFont(const platform::ResourceBlock* block, const QString& name, QStringList* families) {
    const QString key = name.toUpper();
    if (const auto it = addedFonts().constFind(key); it != addedFonts().constEnd()) {
        *families = *it;
        return Step::Found;
    }
    // A null block or an empty name counts as not found, which is also how an entry without "|"
    // ends up.
    const std::optional<std::string> data =
        block && !name.isEmpty() ? block->find(platform::ResourceBlock::RcData, name.toStdString())
                                 : std::nullopt;
    if (!data)
        return Step::NotFound;
    if (data->empty())
        return Step::Empty;
    const int id = QFontDatabase::addApplicationFontFromData(QByteArray::fromStdString(*data));
    if (id < 0)
        return Step::Rejected;
    *families = QFontDatabase::applicationFontFamilies(id);
    addedFonts().insert(key, *families);
    return Step::Found;
}

// The font entries of the string table: texts 0, 100, 200, ... up to the first empty one.
QStringList fontEntries(const platform::StringTable& strings) {
    QStringList entries;
    // With texts at 0 and 100 and none at 200, the result is two entries; a text at 300 is not
    // reached.
    for (int number = 0;; number += 100) {
        QString fontEntry = QString::fromStdString(strings.text(number));
        if (fontEntry.isEmpty())
            return entries;
        entries += std::move(fontEntry);
    }
}

// Skips a family that equals the face or is already listed, so repeated loading adds no
// duplicates.
void substitute(const QString& fontEntry, const QStringList& families) {
    const QString face = FaceName(fontEntry);
    for (const QString& family : families)
        if (family != face && !QFont::substitutes(face).contains(family))
            QFont::insertSubstitution(face, family);
}

} // namespace

QString FaceName(const QString& fontEntry) {
    const qsizetype bar = fontEntry.indexOf(QLatin1Char('|'));
    return bar < 0 ? fontEntry : fontEntry.mid(bar + 1);
}

QString FontResourceName(const QString& fontEntry) {
    const qsizetype bar = fontEntry.indexOf(QLatin1Char('|'));
    return bar < 0 ? QString() : fontEntry.left(bar);
}

QStringList LoadFontResource(const platform::ResourceBlock* block, const QString& name) {
    QStringList families;
    switch (addFont(block, name, &families)) {
    case Step::Found:
        break;
    case Step::NotFound:
        fail(QStringLiteral("FindResource"));
    case Step::Empty:
        fail(QStringLiteral("LoadResource"));
    case Step::Rejected:
        fail(QStringLiteral("AddFontMemResourceEx"));
    }
    return families;
}

void LoadEmbeddedFonts(const platform::ResourceBlock* block, const platform::StringTable& strings) {
    for (const QString& fontEntry : fontEntries(strings))
        substitute(fontEntry, LoadFontResource(block, FontResourceName(fontEntry)));
}

void PreloadEmbeddedFonts(const platform::ResourceBlock* block,
                          const platform::StringTable& strings) {
    for (const QString& fontEntry : fontEntries(strings)) {
        QStringList families;
        if (addFont(block, FontResourceName(fontEntry), &families) == Step::Found)
            substitute(fontEntry, families);
    }
}
