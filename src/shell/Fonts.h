#pragma once
// The embedded fonts the string table names. Entry 0 of every language block reads
// "<resource>|<face>": the raw-data resource holding the font file and the face name the
// labels ask for. The face name resolves to the embedded font's real family.
#include <QString>
#include <QStringList>

namespace platform {
class ResourceBlock;
class StringTable;
} // namespace platform

// Adds the font in raw-data resource `name` of `block` to the application. On failure shows
// the "Failure" box titled with the failing step (FindResource, LoadResource,
// AddFontMemResourceEx) and ends the process with exit code 1. Returns the font's families.
QStringList LoadFontResource(const platform::ResourceBlock* block, const QString& name);

// For the texts 0, 100, 200, ... up to the first empty one: the resource name before the first
// "|" goes to LoadFontResource, and the face name behind it is made to resolve to the added
// family.
void LoadEmbeddedFonts(const platform::ResourceBlock* block, const platform::StringTable& strings);

// The same without boxes or process end, for use before any widget exists: a font resolved
// before its substitution is known keeps the fallback family.
void PreloadEmbeddedFonts(const platform::ResourceBlock* block,
                          const platform::StringTable& strings);

// The face name of a font entry: the text after its first "|", or all of it.
QString FaceName(const QString& fontEntry);
// The resource name of a font entry: the text before its first "|" (empty without one).
QString FontResourceName(const QString& fontEntry);
