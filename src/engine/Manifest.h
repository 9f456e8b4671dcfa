#pragma once
// The manifest's stamp as a run reads it (the rest of files.xml: transfer/ManifestReader.h) and
// the install stamp data.dat.
//
// data.dat: 8 bytes, the signed 64-bit stamp of the last completed manifest, little-endian.
// A run without a key writes whatever stamp its list carries, so a launcher with a key keeps
// beside it, in the same layout, the stamp of the last signed list it completed ("vouched").
#include "transfer/ManifestReader.h"

#include <cstdint>
#include <string>

// The stamp from the text of a "timestamp" attribute, read as "0x" followed by the text.
// Throws RunError "'0x...' is not a valid integer value" when the text is empty, holds a
// character that is not a hexadecimal digit or has more than 16 significant digits.
int64_t ReadStamp(const char* text);

// Where data.dat lives: the launcher's folder, then the folder part of the game path.
std::string InstallStampPath(const std::string& appDir, const std::string& gamePath);
// Reads data.dat as the launcher does at start: a missing file gives 0, a shorter one supplies
// the low bytes it has. False when the file exists but cannot be read.
bool ReadInstallStamp(const std::string& path, int64_t& stamp);
// Replaces data.dat with the 8 bytes (under a temporary name, then renamed: a link there is
// replaced, not followed); throws RunError when it cannot.
void WriteInstallStamp(const std::string& path, int64_t stamp);

// Where the vouched stamp lives: beside data.dat, under a name with the own-name mark, which no
// list path may hold, so that no list can write it.
std::string VouchedStampPath(const std::string& installStampPath);
// The vouched stamp; 0 when the file is missing, unreadable or not exactly 8 bytes.
int64_t ReadVouchedStamp(const std::string& path);
// Replaces the vouched stamp as WriteInstallStamp replaces data.dat.
void WriteVouchedStamp(const std::string& path, int64_t stamp);
