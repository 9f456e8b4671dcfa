/*
 * Checks how the settings texts are stored in a resource, read back and loaded into
 * GlobalSettings. The expected bytes are built by hand: each text becomes a count and its UTF-16
 * units, the joined texts are scrambled with the mask, and the result goes into a ResourceBlock.
 * One test compares the writer with that layout, so the loading tests can use the writer for valid
 * input and the hand-made bytes for damaged input. Those tests call LoadSettings and then look at
 * its result, at the process-wide GlobalSettings and at the recorded message boxes. The last ones
 * also put a data.dat on disk, from which the install stamp is read.
 */
#include "settings/Settings.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "platform/ResourceBlock.h"
#include "platform/Utf.h"
#include "settings/SettingsMask.h"
#include "settings/SettingsResource.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

using platform::MsgIcon;
using platform::RecordingMessageSink;
using platform::ResourceBlock;
using platform::ScopedMessageSink;

namespace {

// Plain layout written out by hand, independent of the writer under test.
std::string plainText(const std::string& utf8) {
    // Converted before counting, because the stored count is in UTF-16 units and not in UTF-8
    // bytes.
    const std::u16string text = platform::utf16FromUtf8(utf8);
    std::string out;
    // The count is 16 bits, low byte first, and so is each unit after it: "ab" becomes 02 00 61 00
    // 62 00. Only the low 16 bits of the size are kept, so a text must not exceed 65535 units.
    out += static_cast<char>(text.size() & 0xff);
    out += static_cast<char>(text.size() >> 8);
    for (const char16_t c : text) {
        out += static_cast<char>(c & 0xff);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

std::string plainTexts(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& t : texts)
        out += plainText(t);
    return out;
}

// XOR undoes itself, so the same call scrambles and unscrambles. The mask index counts from the
// start of the whole string and restarts after 512 bytes; texts must therefore be joined first and
// scrambled once, as pieces scrambled apart would each begin at mask byte 0.
std::string scrambled(std::string plain) {
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<char>(plain[i] ^ SettingsMask[i % 512]);
    return plain;
}

// The font entry is a second resource of the same type, so the settings have to be found by their
// name, 64832.
ResourceBlock blockWith(const std::string& stored) {
    ResourceBlock block;
    block.set(ResourceBlock::RcData, "TRAJANPRO", "font");
    block.set(ResourceBlock::RcData, "64832", stored);
    return block;
}

// Encodes with the writer under test. A failure is recorded with EXPECT_TRUE, since the ASSERT
// macros cannot be used in a function that returns a value; the caller then goes on with an empty
// string.
std::string encoded(const SettingsTexts& texts) {
    std::string error;
    const std::optional<std::string> stored = EncodeSettingsResource(texts, &error);
    EXPECT_TRUE(stored) << error;
    return stored.value_or(std::string());
}

// Writes `bytes` to `path`, creating its folders.
bool writeBytes(const std::string& path, const std::string& bytes) {
    // A folder that already exists leaves `ec` clear, so only a real failure to create one makes
    // the result false.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return !ec && file.good();
}

std::string repeated(const std::string& text, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += text;
    return out;
}

const std::string kSurrogates = "\xF0\x9F\x8E\xAE"; // one character, two UTF-16 units

// Gives each test a fresh folder and a sink that records message boxes. GlobalSettings outlives a
// test, so it is reset both before and after; otherwise values loaded by one test could satisfy
// the checks of the next.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        GlobalSettings = Settings();
    }
    void TearDown() override { GlobalSettings = Settings(); }

    // Ends in a slash so that relative names can be appended directly.
    std::string dir() const { return dir_.path() + '/'; }
    // A failed ASSERT_TRUE leaves only this helper: the test is marked as failed but carries on
    // after the call.
    void writeFile(const std::string& relative, const std::string& bytes) {
        ASSERT_TRUE(writeBytes(dir() + relative, bytes));
    }

    testutil::TempDir dir_;
    // Must stay declared before `scoped_`, which holds its address: members are destroyed in
    // reverse order, so the sink outlives its registration.
    RecordingMessageSink sink_;
    ScopedMessageSink scoped_{&sink_};
};

} // namespace

TEST(SettingsResource, WriterStoresSixCountPrefixedTextsScrambledOverEveryByte) {
    // Long enough that the mask wraps round twice.
    SettingsTexts texts{"r",
                        "http://host/game/",
                        "Spiel \xC3\x9F \xE9\x81\x8A\xE6\x88\xB2" + kSurrogates,
                        "0",
                        "1",
                        std::string(600, 'p'),
                        std::string(),
                        std::string()};
    const std::string plain =
        plainTexts({texts.reserved, texts.baseUrl, texts.shortcutName, texts.shortcutSwitch,
                    texts.backupSwitch, texts.gamePath});
    // 1024 bytes are two full rounds of the 512-byte mask. The path of 600 letters alone takes 2 +
    // 1200 bytes.
    ASSERT_GT(plain.size(), 1024);
    EXPECT_EQ(encoded(texts), scrambled(plain)) << "no extension without a news address";

    // The news text is an extension behind the six: the four bytes QMX1 without a count, then a
    // text in the usual form. It is scrambled in one run with the rest, so the mask goes on where
    // the sixth text ended.
    texts.newsUrl = "http://news/" + kSurrogates;
    EXPECT_EQ(encoded(texts), scrambled(plain + "QMX1" + plainText(texts.newsUrl)));

    // The key tag comes behind the news text, which stands (empty) when there is no news.
    const std::string key = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
    texts.publicKey = key;
    EXPECT_EQ(encoded(texts),
              scrambled(plain + "QMX1" + plainText(texts.newsUrl) + "QMK1" + plainText(key)));
    texts.newsUrl.clear();
    EXPECT_EQ(encoded(texts),
              scrambled(plain + "QMX1" + plainText(std::string()) + "QMK1" + plainText(key)));

    // Every stored byte differs from its plain byte: the mask has no zero.
    for (size_t i = 0; i < SettingsMask.size(); ++i)
        EXPECT_NE(SettingsMask[i], 0) << i;
}

TEST(SettingsResource, TextsUpTo65535UnitsFitLongerAreRefused) {
    // The bound counts UTF-16 units, not the bytes of the UTF-8 text.
    SettingsTexts texts;
    // 0xffff is the largest value the 16-bit count can hold.
    texts.baseUrl = std::string(0xffff, 'u');
    texts.gamePath = repeated("\xC3\xA4", 0xffff); // 65535 units in twice as many bytes
    std::string error;
    const std::optional<std::string> stored = EncodeSettingsResource(texts, &error);
    ASSERT_TRUE(stored) << error;
    const std::optional<SettingsTexts> back = DecodeSettingsResource(*stored);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->baseUrl, texts.baseUrl);
    EXPECT_EQ(back->gamePath, texts.gamePath);

    // Both are one unit over the limit. The second would pass if characters were counted, so it
    // pins down the unit of the bound.
    const std::string tooLongTexts[] = {
        std::string(0x10000, 'x'), repeated(kSurrogates, 0x8000), // 32768 characters, 65536 units
    };
    // One of the six fixed texts and one from the extension, so the limit is checked in both parts
    // of the layout.
    for (std::string SettingsTexts::*field : {&SettingsTexts::gamePath, &SettingsTexts::newsUrl}) {
        for (const std::string& text : tooLongTexts) {
            SettingsTexts tooLong;
            tooLong.*field = text;
            // Cleared so that the message of the previous round cannot satisfy the search below.
            error.clear();
            EXPECT_FALSE(EncodeSettingsResource(tooLong, &error));
            EXPECT_NE(error.find("65535"), std::string::npos) << error;
        }
    }
}

TEST(SettingsResource, ReadTextStopsAtTheEndAndLeavesTheCursor) {
    // The explicit length 5 keeps the zero byte, at which a plain literal would end.
    const std::string bytes = plainText("ab") + std::string("\x05\x00xyz", 5);
    SettingsCursor cursor{bytes.data(), bytes.data() + bytes.size()};
    EXPECT_EQ(ReadText(cursor), std::string("ab"));
    // "ab" takes 2 count bytes and 4 text bytes, so the next count starts at offset 6.
    EXPECT_EQ(cursor.pos, bytes.data() + 6);
    // Count 5 needs 10 bytes; only 3 remain.
    EXPECT_FALSE(ReadText(cursor));
    // A refused text does not use up its count either: the cursor stays at 6 and does not move to
    // 8.
    EXPECT_EQ(cursor.pos, bytes.data() + 6);
    // A single byte cannot even hold the count, which must be noticed before it is read.
    SettingsCursor oneByte{bytes.data(), bytes.data() + 1};
    EXPECT_FALSE(ReadText(oneByte));
}

// A surrogate without its partner becomes one U+FFFD, EF BF BD in UTF-8, and its neighbour
// survives: D800 followed by x gives EF BF BD 78.
TEST(SettingsResource, ReadTextTurnsUtf16IntoUtf8) {
    const struct {
        const char* name;
        std::u16string units;
        std::string text;
    } cases[] = {
        {"surrogate pair", u"\xD83C\xDFAE", kSurrogates},
        {"two-byte and three-byte characters", u"\x00DF\x904A", "\xC3\x9F\xE9\x81\x8A"},
        {"lone high surrogate", u"\xD800x", "\xEF\xBF\xBDx"},
        {"lone low surrogate", u"a\xDC00", "a\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        // The units are laid out here and not by plainText, which starts from UTF-8 and so is no
        // source for lone surrogates.
        std::string bytes;
        // Each case has only a few units, so the low byte holds the whole count and the high byte
        // is zero.
        bytes += static_cast<char>(c.units.size());
        bytes += '\0';
        for (const char16_t unit : c.units) {
            bytes += static_cast<char>(unit & 0xff);
            bytes += static_cast<char>(unit >> 8);
        }
        SettingsCursor cursor{bytes.data(), bytes.data() + bytes.size()};
        EXPECT_EQ(ReadText(cursor), c.text) << c.name;
        // The cursor moves by the stored units, however long the UTF-8 result is.
        EXPECT_EQ(cursor.pos, bytes.data() + bytes.size()) << c.name;
    }
}

TEST_F(SettingsTest, LoadsEveryTextIntoItsMemberAndOnlyTheTextZeroSwitchesOff) {
    struct Case {
        const char* text;
        bool on;
    };
    // Only the exact text "0" means off. There is no trimming and no number parsing, so "00", " 0"
    // and even the empty text mean on.
    const Case cases[] = {{"0", false}, {"1", true},  {"00", true}, {" 0", true},
                          {"0 ", true}, {"no", true}, {"", true},   {"O", true}};
    for (const Case& c : cases) {
        // Each switch once with the text under test while the other holds the opposite value,
        // so swapped fields show.
        for (int which = 0; which < 2; ++which) {
            const std::string text = c.text;
            // For "00", which is on, the other switch holds "0". With `which` 0 this must give
            // skipShortcut true and backup false, and with `which` 1 the reverse.
            const std::string other = c.on ? "0" : "1";
            SettingsTexts texts{"reserved",
                                "http://host/game/",
                                "My Game " + kSurrogates,
                                which == 0 ? text : other,
                                which == 1 ? text : other,
                                "bin/game",
                                "http://news/",
                                "PUAXw+hDiVqStwqnTRt+vJyYLM8uxJaMwM1V8Sr0Zgw="};
            const ResourceBlock block = blockWith(encoded(texts));
            // Reset in each round, so a member that is not loaded shows its default and not the
            // value of the round before.
            GlobalSettings = Settings();
            ASSERT_TRUE(LoadSettings(&block, dir())) << c.text;
            const Settings& s = GlobalSettings;
            EXPECT_EQ(s.reserved, texts.reserved);
            EXPECT_EQ(s.baseUrl, texts.baseUrl);
            EXPECT_EQ(s.shortcutName, texts.shortcutName);
            EXPECT_EQ(s.gamePath, texts.gamePath);
            EXPECT_EQ(s.newsUrl, texts.newsUrl);
            EXPECT_EQ(s.publicKey, texts.publicKey);
            EXPECT_EQ(s.skipShortcut, which == 0 ? c.on : !c.on) << '"' << c.text << '"';
            EXPECT_EQ(s.backup, which == 1 ? c.on : !c.on) << '"' << c.text << '"';
            // No data.dat was written in this test, and a missing one gives the stamp 0.
            EXPECT_EQ(s.installStamp, 0);
        }
    }
    EXPECT_TRUE(sink_.records().empty());
}

TEST_F(SettingsTest, BytesBehindTheSixthTextAreIgnoredExceptTheNewsAndKeyExtension) {
    // The switches differ on purpose: "0" turns skipShortcut off while the empty text turns backup
    // on, so both results can be checked below.
    const std::vector<std::string> six = {"", "http://h/", "", "0", "", "g"};
    const std::string base = plainTexts(six);
    struct Case {
        const char* name;
        std::string tail;
        std::string news;
        std::string key;
    };
    const std::string key = "k";
    const std::string qmx1 = "QMX1";
    // The news counts only if QMX1, in this exact case, directly follows the sixth text and its
    // own text is complete: a count of 9 needs 18 bytes, and with 2 left it is ignored. QMK1 is
    // accepted only behind a complete news text, which may be empty. A broken key leaves the news
    // before it valid.
    const Case cases[] = {
        {"nothing", {}, {}, {}},
        {"one byte, odd size", std::string(1, '\x7f'), {}, {}},
        {"garbage", std::string("\x03\x00garbage\xff", 10), {}, {}},
        {"tag cut short", "QMX", {}, {}},
        {"tag in other case", "qmx1" + plainText("x"), {}, {}},
        {"extension", qmx1 + plainText("http://n/"), "http://n/", {}},
        {"extension and more", qmx1 + plainText("n") + "junk!", "n", {}},
        {"extension count past the end", std::string("QMX1\x09\x00n\x00", 8), {}, {}},
        {"extension without count", std::string("QMX1\x01", 5), {}, {}},
        {"key", qmx1 + plainText("n") + "QMK1" + plainText(key), "n", key},
        {"key without news", qmx1 + plainText("") + "QMK1" + plainText(key), {}, key},
        {"key tag without the news extension", "QMK1" + plainText(key), {}, {}},
        {"key count past the end", qmx1 + plainText("n") + "QMK1\x05", "n", {}},
        {"another tag behind the news", qmx1 + plainText("n") + "QMK2" + plainText(key), "n", {}},
    };
    for (const Case& c : cases) {
        // Base and tail are scrambled together because the mask position runs on from one into the
        // other.
        const ResourceBlock block = blockWith(scrambled(base + c.tail));
        GlobalSettings = Settings();
        // A damaged extension is no error: loading succeeds and the six texts keep their values.
        ASSERT_TRUE(LoadSettings(&block, dir())) << c.name;
        EXPECT_EQ(GlobalSettings.baseUrl, six[1]) << c.name;
        EXPECT_EQ(GlobalSettings.gamePath, six[5]) << c.name;
        EXPECT_FALSE(GlobalSettings.skipShortcut) << c.name;
        EXPECT_TRUE(GlobalSettings.backup) << c.name;
        EXPECT_EQ(GlobalSettings.newsUrl, c.news) << c.name;
        EXPECT_EQ(GlobalSettings.publicKey, c.key) << c.name;
    }
    EXPECT_TRUE(sink_.records().empty());
}

TEST_F(SettingsTest, AllTextsEmptyIsValidAndBothSwitchesAreOn) {
    // Twelve zero bytes are six counts of 0 with no units behind them, the shortest valid
    // resource.
    const ResourceBlock block = blockWith(scrambled(std::string(12, '\0')));
    ASSERT_TRUE(LoadSettings(&block, dir()));
    EXPECT_TRUE(GlobalSettings.baseUrl.empty());
    EXPECT_TRUE(GlobalSettings.shortcutName.empty());
    EXPECT_TRUE(GlobalSettings.gamePath.empty());
    EXPECT_TRUE(GlobalSettings.skipShortcut);
    EXPECT_TRUE(GlobalSettings.backup);
}

TEST_F(SettingsTest, CountsPastTheEndAreReportedAsDamagedAndNothingIsLoaded) {
    // A valid beginning, so that the cases built on it fail only at the sixth text.
    const std::string five = plainTexts({"r", "http://h/", "s", "0", "0"});
    // Each case ends before its count is met. With "one unit short" the count 3 needs 6 bytes and
    // 4 remain; with "last unit cut" the count 1 needs 2 and 1 remains; a count of 65535 needs
    // 131070.
    const struct {
        const char* name;
        std::string plain;
    } cases[] = {
        {"empty resource", {}},
        {"half a count", std::string(1, '\0')},
        {"five texts", five},
        {"five texts and half a count", five + std::string(1, '\x01')},
        {"sixth text one unit short", five + std::string("\x03\x00g\x00h\x00", 6)},
        {"sixth text's last unit cut", five + std::string("\x01\x00g", 3)},
        {"first count 65535", std::string("\xff\xff", 2) + five},
    };
    for (const auto& c : cases) {
        // Cleared for each case, as exactly one box per failed load is expected below.
        sink_.clear();
        GlobalSettings = Settings();
        const ResourceBlock block = blockWith(scrambled(c.plain));
        EXPECT_FALSE(LoadSettings(&block, dir())) << c.name;
        const auto boxes = sink_.records();
        ASSERT_EQ(boxes.size(), 1u) << c.name;
        EXPECT_EQ(boxes[0].text, "Damaged settings. Please use Tallowin.exe");
        EXPECT_EQ(boxes[0].caption, "Error");
        EXPECT_EQ(boxes[0].icon, MsgIcon::Error);
        // Several cases hold a complete address as their second text. It must still not show up,
        // so GlobalSettings is not filled text by text while reading.
        EXPECT_TRUE(GlobalSettings.baseUrl.empty()) << c.name;
        // Constructing Settings directly reports the damage by throwing, where LoadSettings shows
        // a box and returns false.
        EXPECT_THROW([[maybe_unused]] const Settings settings(&block, kSettingsResourceId, 0),
                     SettingsError)
            << c.name;
    }
}

TEST_F(SettingsTest, MissingResourceShowsTheNoSettingsBoxAndFails) {
    // One entry has the right type under another name, the other the right name under another
    // type. Neither may be taken for the settings: type and name must both match.
    ResourceBlock otherResourcesOnly;
    otherResourcesOnly.set(ResourceBlock::RcData, "1", "pack");
    otherResourcesOnly.set("STRINGTABLE", "64832", "texts");
    // A null block has to behave like a block without settings. The casts give both list elements
    // the same type, which the braced list needs.
    for (const ResourceBlock* block : {static_cast<const ResourceBlock*>(nullptr),
                                       static_cast<const ResourceBlock*>(&otherResourcesOnly)}) {
        sink_.clear();
        EXPECT_FALSE(LoadSettings(block, dir()));
        const auto boxes = sink_.records();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "No settings. Please use Tallowin.exe");
        EXPECT_EQ(boxes[0].caption, "Error");
        EXPECT_EQ(boxes[0].icon, MsgIcon::Error);
        try {
            [[maybe_unused]] const Settings settings(block, kSettingsResourceId, 7);
            ADD_FAILURE() << "no error raised";
        } catch (const SettingsError& e) {
            // A missing resource has its own text here, so a caller of the constructor can tell it
            // from damaged contents.
            EXPECT_STREQ(e.what(), "No resource!");
        }
    }
}

TEST(SettingsProcess, ExecutableWithoutSettingsEndsWithExitCodeOne) {
    // The test binary carries no resource block: the real start-up path through
    // /proc/self/exe, with the box printed by the default sink.
    EXPECT_EXIT(
        {
            platform::setMessageSink(nullptr);
            if (!LoadSettings())
                platform::endProcess(1);
            platform::endProcess(0);
        },
        ::testing::ExitedWithCode(1), "No settings\\. Please use Tallowin\\.exe");
}

TEST_F(SettingsTest, InstallStampComesFromDataDatInTheGameFolder) {
    const std::string eight("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    // The first byte of the file is the lowest: 01 02 ... 08 reads as 0x0807060504030201.
    const int64_t eightLe = 0x0807060504030201;
    // data.dat is looked up in the folder part of `gamePath`, with slash and backslash both as
    // separators. Up to eight bytes form a signed little-endian number: 11 22 33 gives 0x332211,
    // bytes after the eighth are ignored, and eight times ff gives -1. An empty or missing file
    // gives 0.
    const struct {
        const char* gamePath;
        const char* dataDat; // relative to the executable's folder; nullptr: none
        std::string content;
        int64_t stamp;
        const char* decoy; // where a wrong path would look
    } cases[] = {
        {"game", "data.dat", eight, eightLe, "game/data.dat"},
        {"bin/game", "bin/data.dat", eight, eightLe, "data.dat"},
        {"bin\\game", "bin/data.dat", eight, eightLe, "data.dat"},
        {"a/b\\c/game", "a/b/c/data.dat", eight, eightLe, "a/data.dat"},
        {"bin/", "bin/data.dat", eight, eightLe, "data.dat"},
        {"game", "data.dat", std::string("\x11\x22\x33", 3), 0x332211, "game/data.dat"},
        {"game", "data.dat", std::string("\x11\x22\x33\x44", 4), 0x44332211, "game/data.dat"},
        {"game", "data.dat", eight + "\x99\x99\x99\x99", eightLe, "game/data.dat"},
        {"game", "data.dat", std::string(8, '\xff'), -1, "game/data.dat"},
        {"game", "data.dat", std::string(), 0, "game/data.dat"},
        {"bin/game", nullptr, {}, 0, "data.dat"},
        {"game", nullptr, {}, 0, "game/data.dat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gamePath);
        // A new folder for each case, so files of earlier cases cannot be picked up.
        testutil::TempDir exeDir;
        ASSERT_TRUE(exeDir.isValid());
        const std::string root = exeDir.path() + '/';
        // The decoy holds eight bytes of 5a, so reading it would give 0x5a5a5a5a5a5a5a5a. That
        // also exposes a wrong path in the cases that expect 0.
        for (const auto& [relative, bytes] :
             {std::pair{c.decoy, std::string(8, '\x5a')}, std::pair{c.dataDat, c.content}}) {
            // A null name stands for a case without data.dat; the decoy is still written.
            if (!relative)
                continue;
            ASSERT_TRUE(writeBytes(root + relative, bytes)) << relative;
        }

        SettingsTexts texts;
        texts.baseUrl = "http://h/";
        texts.gamePath = c.gamePath;
        const ResourceBlock block = blockWith(encoded(texts));
        // The folder must work with and without its trailing slash.
        for (const std::string& folder : {root, exeDir.path()}) {
            GlobalSettings = Settings();
            ASSERT_TRUE(LoadSettings(&block, folder));
            EXPECT_EQ(GlobalSettings.installStamp, c.stamp) << folder;
        }
    }
    EXPECT_TRUE(sink_.records().empty());
}

TEST_F(SettingsTest, UnreadableDataDatFailsSilentlyAfterTheSettingsWereLoaded) {
    // A folder where data.dat should be: it exists but cannot be read as a file.
    ASSERT_TRUE(std::filesystem::create_directories(dir() + "bin/data.dat"));
    SettingsTexts texts;
    texts.baseUrl = "http://h/";
    texts.gamePath = "bin/game";
    const ResourceBlock block = blockWith(encoded(texts));
    // False does not mean that nothing was loaded: the texts are already in GlobalSettings when
    // reading the stamp fails, and no box tells of it.
    EXPECT_FALSE(LoadSettings(&block, dir()));
    EXPECT_TRUE(sink_.records().empty());
    EXPECT_EQ(GlobalSettings.baseUrl, texts.baseUrl);
    EXPECT_EQ(GlobalSettings.installStamp, 0);

    // A game folder that is a regular file: no data.dat can exist below it, which is no error.
    writeFile("file", "x");
    texts.gamePath = "file/game";
    const ResourceBlock underFile = blockWith(encoded(texts));
    // Looking for file/data.dat fails because "file" is no folder. This is treated like a missing
    // data.dat, unlike the unreadable one above.
    EXPECT_TRUE(LoadSettings(&underFile, dir()));
    EXPECT_EQ(GlobalSettings.installStamp, 0);
}
