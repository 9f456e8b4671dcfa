#pragma once
// Small files the engine keeps beside the game (data.dat, its signed twin, update.sh) are
// written as game files are: under a temporary name in the same folder, then renamed over the
// real one. A link planted at the name is replaced, never followed, and an interrupted write
// leaves the old file whole.
#include <string>
#include <string_view>

// Replaces the file at `path` with `bytes`. A regular file there keeps its mode; a new one gets
// `mode` less the umask. Throws RunError "Cannot create file ..." when the temporary cannot be
// made or renamed, "Stream write error" when its bytes cannot be written; the temporary is
// removed then.
void ReplaceFileContents(const std::string& path, std::string_view bytes, int mode = 0666);
