/*
 * Decides whether an update list may be used, and words the refusal for the player.
 * SignatureProblem ties the list's bytes to one of the configured keys; AgeProblem then stops a
 * correctly signed but outdated list from being offered again. Both keep no state, and an empty
 * text means accepted.
 */
#include "ListTrust.h"

#include "transfer/File.h"
#include "transfer/Signature.h"

#include <chrono>
#include <cstdio>

namespace {

// "yyyy-MM-dd hh:mm" in UTC; empty beyond the calendar's years (+-32767).
std::string utcMinute(int64_t seconds) {
    using namespace std::chrono;
    const sys_seconds time{std::chrono::seconds(seconds)};
    // Floor rounds towards the earlier day, so times before 1970 work too: -60 seconds gives
    // 1969-12-31 and 23:59.
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    if (!date.ok())
        return std::string();
    const hh_mm_ss clock{time - day};
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(clock.hours().count()),
                  int(clock.minutes().count()));
    return text;
}

} // namespace

std::string SignatureProblem(const std::string& keyText, const std::string& signatureFile,
                             const std::string& list) {
    const std::optional<std::vector<signature::PublicKey>> keys =
        signature::decodePublicKeys(keyText);
    // Keys that cannot be decoded refuse the list; they do not switch the check off.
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
    // The expiry second itself still passes: with an expiry of 1000, 1000 is accepted and 1001
    // refused.
    if (now > expires)
        return "The update list expired on " + utcMinute(expires) +
               " UTC: the server offers an old list.";
    // An equal stamp passes, so the same signed list can be run again, for instance to repair
    // files.
    if (listStamp < vouchedStamp)
        return "The update list is older than the installed files: the server offers an old "
               "list.";
    return std::string();
}
