// The embedded settings reader. The input is the plain resource; the harness scrambles it as
// tallowin does, so mutations land on the counts and texts directly.
#include "FuzzCheck.h"
#include "platform/Utf.h"
#include "settings/SettingsMask.h"
#include "settings/SettingsResource.h"

#include <string>

namespace {

bool sameTexts(const SettingsTexts& a, const SettingsTexts& b) {
    return a.reserved == b.reserved && a.baseUrl == b.baseUrl && a.shortcutName == b.shortcutName &&
           a.shortcutSwitch == b.shortcutSwitch && a.backupSwitch == b.backupSwitch &&
           a.gamePath == b.gamePath && a.newsUrl == b.newsUrl && a.publicKey == b.publicKey;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    const std::string plain(reinterpret_cast<const char*>(data), size);

    // ReadText over the whole buffer: each text moves the cursor by exactly what it read, a
    // refused one leaves it where it was, and it never passes the end.
    SettingsCursor cursor{plain.data(), plain.data() + plain.size()};
    for (;;) {
        const char* before = cursor.pos;
        const std::optional<std::string> text = ReadText(cursor);
        if (!text) {
            FUZZ_CHECK(cursor.pos == before, "a refused text moved the cursor");
            break;
        }
        // The text is UTF-8; the units it was read from are as many as its UTF-16 form has (a
        // lone surrogate reads as U+FFFD, one unit either way).
        const size_t units = platform::utf16FromUtf8(*text).size();
        FUZZ_CHECK(cursor.pos == before + 2 + 2 * units, "cursor moved by another amount");
        FUZZ_CHECK(cursor.pos <= cursor.end, "cursor past the end");
    }

    std::string stored = plain;
    ApplySettingsMask(stored);
    std::string error;
    const std::optional<SettingsTexts> texts = DecodeSettingsResource(stored, &error);
    if (!texts) {
        FUZZ_CHECK(!error.empty(), "a refused resource without a reason");
        return 0;
    }
    // Whatever was read writes back into a resource that reads the same.
    const std::optional<std::string> again = EncodeSettingsResource(*texts);
    FUZZ_CHECK(again.has_value(), "texts read from a resource cannot be written back");
    const std::optional<SettingsTexts> back = DecodeSettingsResource(*again);
    FUZZ_CHECK(back.has_value() && sameTexts(*back, *texts), "the written copy reads otherwise");
    return 0;
}
