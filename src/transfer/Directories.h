#pragma once
// Folders: those the work list needs, the game executable's folder, and the backup folder.
// Paths are relative to the working directory (the game folder) unless built from the
// launcher's own folder.
#include "platform/MessageBox.h"
#include "transfer/File.h"

#include <string>
#include <vector>

// Creates every missing folder on the way to every entry's file, parents first. When one
// cannot be made: a box on `boxes` (text: the folder, caption: the error number) and false; the
// update must not go on.
bool CreateDirectories(const std::vector<File>& entries, platform::MessageSink& boxes);

// Makes sure the folder of appDir + gamePath exists (with its parents); when it cannot be
// made, shows "Nie utworzono dla run_custom" on `boxes` and returns false (the caller goes on).
bool EnsureGameFolder(const std::string& appDir, const std::string& gamePath,
                      platform::MessageSink& boxes);

// Deletes a folder with everything in it: true when a folder existed (links followed) and the
// deletion succeeded.
bool DeleteDirectoryTree(const std::string& path);

// Empties the folder "backup" of the game folder: delete it, create it again; silent.
void ResetBackupFolder();
