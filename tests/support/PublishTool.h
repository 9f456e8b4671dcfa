#pragma once
// Runs the qm-publish tool of this build, for tests that need a published web root.
//
//   auto r = testsupport::runPublish({gameDir, webRoot, "--critical", "bin/*"});
//   ASSERT_EQ(r.exitCode, 0) << r.errors;
#include <string>
#include <vector>

namespace testsupport {

struct PublishResult {
    int exitCode = -1;  // -1: did not run or crashed
    std::string output; // standard output
    std::string errors; // standard error
};

std::string publishToolPath();
PublishResult runPublish(const std::vector<std::string>& arguments);

// The settings resource of a configured launcher copy (tallowin's layout), and `program` with a
// resource block holding it: what qm-publish --self accepts as a launcher.
std::string launcherSettingsResource();
std::string configuredLauncher(const std::string& program);

} // namespace testsupport
