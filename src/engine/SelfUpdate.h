#pragma once
// The launcher's self-update. The self check of a run (TDownloaderThread::SelfCheck) depends on
// the settings' SelfUpdateMode. Replace, the launcher's: it compares the manifest's "self"
// digest with the running executable's; when they differ, TDownloaderThread::UpdateSelf
// downloads the new copy through the normal pipeline (as "<name>.new" when the path is the
// executable's own name), writes update.sh into the launcher's folder, starts it detached and
// asks the main loop to end; the script puts the copy in place and starts it (UpdateScript.h).
// Report, a headless front end's: the folder's copy of the "self" path is compared instead, a
// difference goes to the run's events (UpdaterEvents::newLauncher), and the run goes on. Both
// members are defined in SelfUpdate.cpp.
//
// Only a path the script can carry safely is downloaded at all (SelfPathProblem). After a
// failed or mismatching download nothing of it is left behind and the run finishes with the
// failed status ("Could not update files").
#include <string>

// Why the manifest's "self" path must not be used, or an empty text when it is fine: it must be
// a relative path inside the launcher's folder ("\" or "/" between non-empty components, no
// "." or ".." component, no drive letter) made of letters, digits, marks, spaces and
// "-_.+,@=" only, so that no shell or command interpreter sees anything special in it.
std::string SelfPathProblem(const std::string& path);
