/*
 * Runs the qm-publish program to its end and packs its exit code and both output streams into one
 * result, and makes launcher images by appending a serialized resource block with encoded settings
 * to a program's bytes.
 */
#include "support/PublishTool.h"

#include "platform/ResourceBlock.h"
#include "settings/SettingsResource.h"
#include "support/ChildProcess.h"

namespace testsupport {

std::string publishToolPath() {
    return QM_PUBLISH_TOOL;
}

PublishResult runPublish(const std::vector<std::string>& arguments) {
    PublishResult r;
    ChildProcess p;
    // Allows two minutes. A failed start and a timeout share this branch: exitCode stays -1, and
    // an empty errorString() is what marks the timeout.
    if (!p.start(publishToolPath(), arguments) || !p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished(5000);
        r.errors = "qm-publish did not run or did not finish: " +
                   (p.errorString().empty() ? std::string("timed out") : p.errorString());
        return r;
    }
    r.output = p.standardOutput();
    r.errors = p.standardError();
    // After a crash exitCode keeps its -1, while the texts gathered above are still returned.
    if (p.exitedNormally())
        r.exitCode = p.exitCode();
    return r;
}

std::string launcherSettingsResource() {
    SettingsTexts texts;
    texts.baseUrl = "http://127.0.0.1/game/";
    texts.shortcutSwitch = "1";
    texts.backupSwitch = "0";
    texts.gamePath = "bin/game.sh";
    return EncodeSettingsResource(texts).value_or(std::string());
}

std::string configuredLauncher(const std::string& program) {
    platform::ResourceBlock block;
    block.set(platform::ResourceBlock::RcData, std::to_string(kSettingsResourceId),
              launcherSettingsResource());
    return program + block.serialize();
}

} // namespace testsupport
