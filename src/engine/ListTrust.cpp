#include "ListTrust.h"

#include "transfer/File.h"
#include "transfer/Signature.h"

#include <ctime>

namespace {

// "yyyy-MM-dd hh:mm" in UTC.
std::string utcMinute(int64_t seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    char text[64] = {};
    if (!::gmtime_r(&time, &parts) ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts) == 0)
        return std::string();
    return text;
}

} // namespace

std::string SignatureProblem(const std::string& keyText, const std::string& signatureFile,
                             const std::string& list) {
    const std::optional<std::vector<signature::PublicKey>> keys =
        signature::decodePublicKeys(keyText);
    if (!keys)
        return "The launcher's public key is not usable, so the update list cannot be checked.";
    if (!signature::verifyAny(*keys, signatureFile, list))
        return "The update list's signature is wrong or missing: the list was not published by "
               "the game's owner or was changed on the way.";
    return std::string();
}

std::string AgeProblem(const pugi::xml_node& stamp, int64_t listStamp, int64_t vouchedStamp,
                       int64_t now) {
    int64_t expires = 0;
    if (!ParseLength(stamp.attribute("expires").value(), expires))
        return "The update list carries no valid expiry date.";
    if (now > expires)
        return "The update list expired on " + utcMinute(expires) +
               " UTC: the server offers an old list.";
    if (listStamp < vouchedStamp)
        return "The update list is older than the installed files: the server offers an old "
               "list.";
    return std::string();
}
