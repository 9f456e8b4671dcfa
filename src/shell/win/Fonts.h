#pragma once
// The embedded fonts the string table names. Entry 0 of every language block reads
// "<resource>|<face>": the raw-data resource holding the font file and the face name the
// labels ask for, which stands for the embedded font's own family.
#include <string>
#include <string_view>

namespace platform {
class ResourceBlock;
class StringTable;
} // namespace platform

// Adds the font in raw-data resource `name` to the process. On failure shows the "Failure" box
// titled with the failing step (FindResource, LoadResource, AddFontMemResourceEx) and ends the
// process with exit code 1. Returns the font's family name (empty when the file names none).
std::string LoadFontResource(const platform::ResourceBlock* block, const std::string& name);

// For the texts 0, 100, 200, ... up to the first empty one: the resource before the first "|"
// goes to LoadFontResource, and the face name behind it stands for the added family.
void LoadEmbeddedFonts(const platform::ResourceBlock* block, const platform::StringTable& strings);

// The face name of a font entry: the text after its first "|", or all of it.
std::string FaceName(const std::string& fontEntry);

// The family name a TrueType or OpenType file gives itself (its name table's record 1, in the
// Windows platform's UTF-16 form); empty when it has none.
std::string FontFamilyName(std::string_view file);
