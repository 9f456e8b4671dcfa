// tallowin as an operator runs it, on a copy of a stand-in launcher that reads its own settings
// through /proc/self/exe just like the launcher.
#include "platform/Files.h"
#include "platform/ResourceBlock.h"
#include "support/ChildProcess.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

using platform::ResourceBlock;
namespace fs = std::filesystem;

namespace {

using Args = std::vector<std::string>;

// Windows starts only programs whose names say so, and a command line holds at most 32767
// UTF-16 units there.
#ifdef _WIN32
constexpr char kExe[] = ".exe";
constexpr size_t kCommandLineLimit = 32767;
#else
constexpr char kExe[] = "";
// No text on a command line reaches npos, so every case runs here, while on Windows the one with
// 65536 characters is skipped.
constexpr size_t kCommandLineLimit = std::string::npos;
#endif

// The code starts at -1, which no test expects, so a program that did not end by itself cannot
// pass for one that returned 0, 1 or 2.
struct Result {
    int code = -1;
    std::string out;
    std::string err;
};

Result run(const std::string& program, const Args& args) {
    testsupport::ChildProcess process;
    Result result;
    // Each step is tried only if the one before it worked: nothing is waited for that did not
    // start, and no exit state is asked for before the end. Whichever fails, the child is killed
    // and its output is dropped.
    if (!process.start(program, args) || !process.waitForFinished(60000) ||
        !process.exitedNormally()) {
        process.kill();
        result.err = "did not end normally";
        return result;
    }
    result.code = process.exitCode();
    result.out = process.standardOutput();
    result.err = process.standardError();
    return result;
}

Result tallowin(const Args& args) {
    return run(QM_TALLOWIN_PATH, args);
}

// The left list is taken by value and extended, so neither operand changes. Order is kept, which
// matters because an option's value has to follow it directly.
Args operator+(Args a, const Args& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Used for traces and for estimating the length of a command line. Nothing is quoted, so it is not
// the exact text a system would build.
std::string joined(const Args& args) {
    std::string out;
    for (const std::string& a : args)
        out += (out.empty() ? "" : " ") + a;
    return out;
}

// The probe's "key=value" lines.
std::map<std::string, std::string> fields(const std::string& out) {
    std::map<std::string, std::string> map;
    size_t start = 0;
    // A last line without a newline is taken as well: `end` becomes the size and `start` then
    // passes it, which ends the loop. A repeated key keeps its last value.
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos)
            end = out.size();
        const std::string line = out.substr(start, end - start);
        if (!line.empty()) {
            const size_t eq = line.find('=');
            // Splits at the first "=" only, so the padding at the end of a base64 key stays in the
            // value. A line without "=" becomes a key with an empty value.
            map[line.substr(0, eq)] = eq == std::string::npos ? std::string() : line.substr(eq + 1);
        }
        start = end + 1;
    }
    return map;
}

// An absent field and an empty one both give "", so comparing with "" cannot show that the line
// was printed.
std::string field(const std::string& out, const std::string& name) {
    const auto f = fields(out);
    const auto it = f.find(name);
    return it == f.end() ? std::string() : it->second;
}

// An unreadable file reads as empty. Comparisons with original_ still notice that, since SetUp
// requires original_ to have content.
std::string readAll(const std::string& path) {
    return platform::readFile(path).value_or(std::string());
}

bool exists(const std::string& path) {
    // With the error code the call does not throw; a path that cannot be examined counts as
    // absent.
    std::error_code ec;
    return fs::exists(path, ec);
}

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Standard base64 with padding; `url` uses "-" and "_" in place of "+" and "/".
std::string toBase64(const std::string& bytes, bool url = false) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t have = std::min<size_t>(3, bytes.size() - i);
        // Packs up to three bytes into 24 bits, filling missing ones with zeros. The cast keeps
        // bytes from 0x80 up from being sign-extended over the others.
        uint32_t n = 0;
        for (size_t k = 0; k < 3; ++k)
            n = (n << 8) | (k < have ? static_cast<uint8_t>(bytes[i + k]) : 0u);
        // `have` bytes give have + 1 characters and the rest is padding. For "f", n is 0x660000:
        // its first two six-bit groups are 25 and 32, "Z" and "g", and k = 2 and 3 write "==".
        for (size_t k = 0; k < 4; ++k)
            out += k <= have ? kBase64[(n >> (18 - 6 * k)) & 63] : '=';
    }
    if (url) {
        std::replace(out.begin(), out.end(), '+', '-');
        std::replace(out.begin(), out.end(), '/', '_');
    }
    return out;
}

// Stops at the first "=" or character outside the alphabet and drops leftover bits, so it reports
// no error. "Zg==" gives 25 and 32, joined to 0x660 with 12 bits; the upper eight are 0x66, "f",
// and the last four are dropped.
std::string fromBase64(const std::string& text) {
    std::string out;
    uint32_t n = 0;
    int bits = 0;
    for (const char c : text) {
        const char* at = std::strchr(kBase64, c);
        if (c == '=' || !at)
            break;
        // Older bits may run off the top of `n`: at most the low 12 are still needed, and unsigned
        // shifts simply discard the rest.
        n = (n << 6) | static_cast<uint32_t>(at - kBase64);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((n >> bits) & 0xff);
        }
    }
    return out;
}

std::string toHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        // The cast matters where char is signed: a byte from 0x80 up would otherwise give a
        // negative index.
        out += digits[static_cast<uint8_t>(c) >> 4];
        out += digits[static_cast<uint8_t>(c) & 15];
    }
    return out;
}

// A public key as qm-publish --generate-key prints it (RFC 8032's first test key).
constexpr char kKey[] = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";

// Gives each test its own folder with a fresh copy of the settings probe as the launcher, plus
// that copy's bytes for checking that tallowin left it alone. Tests pass launcher() in, let
// tallowin write copy(), and then run or show the result.
class TallowinCli : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on the
        // launcher being there.
        ASSERT_TRUE(dir_.isValid());
        std::error_code ec;
        ASSERT_TRUE(fs::copy_file(QM_SETTINGS_PROBE_PATH, launcher(), ec)) << ec.message();
        original_ = readAll(launcher());
        ASSERT_FALSE(original_.empty());
    }
    std::string launcher() const { return dir_.filePath(std::string("launcher") + kExe); }
    // SetUp does not create this file, so its absence after a refused run shows that nothing was
    // written.
    std::string copy() const { return dir_.filePath(std::string("copy") + kExe); }
    // The smallest set of settings accepted without --force. It names no output, so a test adds
    // "-o" or "--in-place"; the https address also avoids the warning about plain HTTP without a
    // key.
    Args minimal() const { return {"--url", "https://h/game/", "--game-path", "game"}; }

    testutil::TempDir dir_;
    std::string original_;
};

} // namespace

TEST(TallowinCliHelpers, Base64MatchesKnownTexts) {
    // The refused keys below are built with these: they must write base64 as others do.
    EXPECT_EQ(toBase64(""), "");
    EXPECT_EQ(toBase64("f"), "Zg==");
    EXPECT_EQ(toBase64("fo"), "Zm8=");
    EXPECT_EQ(toBase64("foo"), "Zm9v");
    // The bytes 0xfb 0xff split into the values 62, 63 and 60, so this short text covers both
    // characters in which the two alphabets differ.
    EXPECT_EQ(toBase64("\xfb\xff", true), "-_8=");
    EXPECT_EQ(toBase64(fromBase64(kKey)), kKey);
    // 43 characters carry 258 bits: 32 bytes and two bits that are dropped.
    EXPECT_EQ(fromBase64(kKey).size(), 32u);
}

TEST_F(TallowinCli, WritesACopyThatTheLauncherReadsAndShows) {
    // The name ends in a character outside ASCII, so it must survive the command line, the
    // resource and the probe's output as UTF-8.
    const std::string name = "Mein Spiel \xC3\x9F";
    // The key is passed with a newline at its end, as a pasted one may have; the launcher and
    // --show are both expected to give it back without the newline.
    const Result written =
        tallowin({"--url", "http://127.0.0.1/game/", "--shortcut", name, "--game-path", "bin/game",
                  "--backup-on", "--news", "http://news/", "--reserved", "R", "--public-key",
                  std::string(kKey) + '\n', launcher(), "-o", copy()});
    ASSERT_EQ(written.code, 0) << written.err;
    EXPECT_TRUE(written.err.empty()) << written.err;

    // The original stays as it was and still has no settings: it ends with exit code 1.
    EXPECT_EQ(readAll(launcher()), original_);
    const Result bare = run(launcher(), {});
    EXPECT_EQ(bare.code, 1);
    EXPECT_TRUE(contains(bare.err, "No settings. Please use Tallowin.exe")) << bare.err;

    // The copy keeps the launcher's mode and its other resources.
    std::error_code ec;
    const fs::file_status status = fs::status(copy(), ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_NE(status.permissions() & fs::perms::owner_exec, fs::perms::none);
    // Reads the block straight from the file, without the launcher or tallowin, and compares the
    // font with its source byte for byte.
    const std::optional<ResourceBlock> block = ResourceBlock::readFile(copy());
    ASSERT_TRUE(block);
    EXPECT_EQ(block->find(ResourceBlock::RcData, "TRAJANPRO"),
              readAll(testutil::sourceDir() + "/resources/fonts/Cinzel-Regular.ttf"));

    // The stamp file belongs in the folder of the game path, so "bin/game" leads to bin/data.dat
    // beside the copy. It has to exist before the copy is started.
    ASSERT_TRUE(fs::create_directories(dir_.filePath("bin"), ec)) << ec.message();
    // The eight bytes are a little-endian number: 0x2a + 0x01 * 256 = 298, the installStamp
    // expected below. The length is given because the string would otherwise end at its first zero
    // byte.
    ASSERT_TRUE(platform::writeFileAtomic(dir_.filePath("bin/data.dat"),
                                          std::string("\x2a\x01\0\0\0\0\0\0", 8)));
    const Result started = run(copy(), {});
    ASSERT_EQ(started.code, 0) << started.err;
    const std::map<std::string, std::string> expected = {
        {"reserved", "R"},         {"baseUrl", "http://127.0.0.1/game/"},
        {"shortcutName", name},    {"gamePath", "bin/game"},
        {"skipShortcut", "false"}, {"backup", "true"},
        {"installStamp", "298"},   {"newsUrl", "http://news/"},
        {"publicKey", kKey}};
    // Comparing whole maps also catches a field that is printed but not expected.
    EXPECT_EQ(fields(started.out), expected) << started.out;

    const Result shown = tallowin({"--show", copy()});
    ASSERT_EQ(shown.code, 0) << shown.err;
    EXPECT_TRUE(shown.err.empty()) << shown.err;
    std::vector<std::string> lines;
    // With `<=`, the text after the last newline is taken too, even when empty. Output ending in a
    // newline therefore adds one empty line, which does no harm to the search below.
    for (size_t start = 0; start <= shown.out.size();) {
        size_t end = shown.out.find('\n', start);
        if (end == std::string::npos)
            end = shown.out.size();
        lines.push_back(shown.out.substr(start, end - start));
        start = end + 1;
    }
    // Whole lines must match, in whatever order. The two switches have opposite senses: a stored
    // "0" means the shortcut is written, while a stored "1" means the backup folder is emptied.
    for (const std::string& line :
         {std::string("reserved: \"R\""), std::string("base address: \"http://127.0.0.1/game/\""),
          "shortcut name: \"" + name + '"',
          std::string(
              "shortcut switch: \"0\" (on: the desktop shortcut is written at every start)"),
          std::string(
              "backup switch: \"1\" (on: the backup folder is emptied before a full check)"),
          std::string("game path: \"bin/game\""), std::string("news address: \"http://news/\""),
          "public key: \"" + std::string(kKey) + '"',
          std::string("install stamp: <launcher folder>/bin/data.dat")})
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\nin:\n"
                                                                            << shown.out;
}

// A shortcut name alone turns the shortcut on and its absence turns it off; an explicit switch
// wins over both. The backup switch is off unless asked for and does not depend on the shortcut.
TEST_F(TallowinCli, SwitchOptionsWriteWhatTheLauncherReads) {
    const struct {
        Args args;
        const char* skipShortcut;
        const char* backup;
    } cases[] = {
        {{"--shortcut", "Game"}, "false", "false"},
        {{}, "true", "false"},
        {{"--shortcut", "Game", "--shortcut-off"}, "true", "false"},
        {{"--shortcut", "Game", "--shortcut-on"}, "false", "false"},
        {{"--backup-on"}, "true", "true"},
        {{"--backup-off", "--shortcut-on"}, "false", "false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        // The copy from the round before is still there, so each later round also shows that "-o"
        // replaces an existing file.
        const Result written = tallowin(minimal() + c.args + Args{launcher(), "-o", copy()});
        ASSERT_EQ(written.code, 0) << written.err;
        const Result started = run(copy(), {});
        ASSERT_EQ(started.code, 0) << started.err;
        EXPECT_EQ(field(started.out, "skipShortcut"), c.skipShortcut);
        EXPECT_EQ(field(started.out, "backup"), c.backup);
    }
}

// Exit code 1 stands for values or files tallowin refuses or cannot write, 2 for a command line
// that is incomplete or contradicts itself. Either way there must be no copy and the launcher must
// keep its bytes, even where it is named as the output.
TEST_F(TallowinCli, RefusesWhatTheLauncherCouldNotUseAndWritesNothing) {
    // 0x10000 is 65536 characters, one more than the limit named in the expected message.
    const std::string tooLong(0x10000, 'x');
    const struct {
        const char* name;
        Args args;
        int code;
        const char* message;
    } cases[] = {
        {"address without final slash",
         {"--url", "http://h/game", "--game-path", "g"},
         1,
         "does not end with \"/\""},
        {"empty address", {"--url", "", "--game-path", "g"}, 1, "does not end with \"/\""},
        {"text over 65535 units", minimal() + Args{"--news", tooLong}, 1, "65535"},
        {"output under a regular file", minimal() + Args{"-o", launcher() + "/copy"}, 1,
         "cannot write"},
        {"no output named", minimal(), 2, "-o"},
        {"no game path", {"--url", "http://h/"}, 2, "--game-path"},
        {"shortcut on and off", minimal() + Args{"--shortcut-on", "--shortcut-off"}, 2, "exclude"},
        {"output is the launcher", minimal() + Args{"-o", launcher()}, 2, "--in-place"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Args args = c.args;
        args.push_back(launcher());
        // A case expecting code 1 needs an output, or the missing "-o" would be refused instead of
        // the value. Cases expecting 2 are passed as they stand, so "no output named" keeps its
        // gap.
        if (std::find(args.begin(), args.end(), "-o") == args.end() && c.code == 1)
            args = args + Args{"-o", copy()};
        if (joined(args).size() >= kCommandLineLimit)
            continue; // no program can be given this text on the command line
        const Result result = tallowin(args);
        EXPECT_EQ(result.code, c.code);
        EXPECT_TRUE(contains(result.err, c.message)) << result.err;
        EXPECT_FALSE(exists(copy()));
        EXPECT_EQ(readAll(launcher()), original_);
    }

    // --force writes the address anyway; --show then warns about it.
    const Result forced = tallowin(
        {"--url", "http://h/game", "--game-path", "g", "--force", launcher(), "-o", copy()});
    ASSERT_EQ(forced.code, 0) << forced.err;
    EXPECT_EQ(field(run(copy(), {}).out, "baseUrl"), "http://h/game");
    const Result shown = tallowin({"--show", copy()});
    // A warning goes to the error output but leaves the exit code at 0.
    EXPECT_EQ(shown.code, 0);
    EXPECT_TRUE(contains(shown.err, "warning")) << shown.err;
}

// Writes twice into the same file, then damages it. The second run must replace both values of the
// first, and a refusal must leave even the damaged bytes untouched.
TEST_F(TallowinCli, InPlaceRewritesTheLauncherButNeverADamagedBlock) {
    const Result first = tallowin(minimal() + Args{launcher(), "--in-place"});
    ASSERT_EQ(first.code, 0) << first.err;
    const Result again =
        tallowin({"--url", "http://other/", "--game-path", "g2", launcher(), "--in-place"});
    ASSERT_EQ(again.code, 0) << again.err;
    const std::string out = run(launcher(), {}).out;
    EXPECT_EQ(field(out, "baseUrl"), "http://other/");
    EXPECT_EQ(field(out, "gamePath"), "g2");
    // One block, replaced, not a second one appended.
    EXPECT_EQ(ResourceBlock::stripBlock(readAll(launcher())), ResourceBlock::stripBlock(original_));

    // A flipped bit inside the block: rewriting would lose the other resources, so refuse.
    std::string damaged = readAll(launcher());
    // This position is inside the block only while the block is the tail of the file and at least
    // 50 bytes long. XOR with 1 changes the byte whatever its value.
    damaged[damaged.size() - 50] = static_cast<char>(damaged[damaged.size() - 50] ^ 1);
    ASSERT_TRUE(platform::writeFileAtomic(launcher(), damaged));
    const Result refused = tallowin(minimal() + Args{launcher(), "--in-place"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(contains(refused.err, "damaged")) << refused.err;
    EXPECT_EQ(readAll(launcher()), damaged);
    EXPECT_EQ(tallowin({"--show", launcher()}).code, 1);
}

// Each value is tried twice. Without --force it is refused with a message and no file; with
// --force the same message comes as a warning and the probe must read the value back unchanged,
// backslashes included.
TEST_F(TallowinCli, RefusesSettingsPlayersCouldNotUseUnlessForced) {
    const struct {
        const char* label;
        const char* option;
        const char* value;
        const char* message;
    } cases[] = {
        {"address without a scheme", "--url", "127.0.0.1:8080/", "not an http:// or https://"},
        {"ftp address", "--url", "ftp://h/game/", "not an http:// or https://"},
        {"address without a host", "--url", "http:///game/", "not an http:// or https://"},
        {"address with a query", "--url", "https://h/get?dir=/", "query"},
        {"news address without a scheme", "--news", "news.example.org/", "news address"},
        {"ftp news address", "--news", "ftp://n/news/", "news address"},
        {"game path climbing out", "--game-path", "../game", "\"..\""},
        {"game path climbing out later", "--game-path", "bin\\..\\..\\game", "\"..\""},
        {"absolute game path", "--game-path", "/usr/games/game", "not relative"},
        {"drive letter", "--game-path", "C:\\game.exe", "not relative"},
        {"game path naming a folder", "--game-path", "bin/", "names a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Args args = minimal();
        // Replaces the value when minimal() already has the option, as for --url and --game-path,
        // and appends the pair otherwise, as for --news. So no option is given twice. `at + 1` is
        // valid because minimal() puts a value after each option.
        const auto at = std::find(args.begin(), args.end(), c.option);
        if (at != args.end())
            *(at + 1) = c.value;
        else
            args = args + Args{c.option, c.value};
        const Result refused = tallowin(args + Args{launcher(), "-o", copy()});
        EXPECT_EQ(refused.code, 1);
        EXPECT_TRUE(contains(refused.err, c.message)) << refused.err;
        EXPECT_FALSE(exists(copy()));

        // --force writes what the resource can hold, and the launcher reads it back.
        const Result forced = tallowin(args + Args{"--force", launcher(), "-o", copy()});
        ASSERT_EQ(forced.code, 0) << forced.err;
        EXPECT_TRUE(contains(forced.err, c.message)) << "still named as a warning";
        // Made a string so that the comparisons below go by text; two const char pointers would be
        // compared by address.
        const std::string option = c.option;
        const char* name = option == "--url"    ? "baseUrl"
                           : option == "--news" ? "newsUrl"
                                                : "gamePath";
        EXPECT_EQ(field(run(copy(), {}).out, name), c.value);
        std::error_code ec;
        // The next round expects no copy after its refused run, so this one has to go. The
        // assertion holds only if a file really was removed.
        ASSERT_TRUE(fs::remove(copy(), ec));
    }
    EXPECT_EQ(readAll(launcher()), original_);
}

// Unlike an address or a game path, a malformed key cannot be forced through: the same refusal is
// expected with and without --force.
TEST_F(TallowinCli, PublicKeyIsValidatedEvenWithForce) {
    const std::string raw = fromBase64(kKey);
    // The keys of 31 and 33 bytes are 44 characters long in base64, just like a good one, so the
    // text's length alone cannot expose them. The hex form uses only base64 characters but decodes
    // to 48 bytes. The last differs from kKey because kKey contains a "/".
    for (const std::string& bad : {std::string("abc"), toBase64(raw.substr(0, 31)),
                                   toBase64(raw + 'x'), toHex(raw), toBase64(raw, true)}) {
        SCOPED_TRACE(bad);
        for (const Args& extra : {Args(), Args{"--force"}}) {
            const Result r =
                tallowin(minimal() + extra + Args{"--public-key", bad, launcher(), "-o", copy()});
            EXPECT_EQ(r.code, 1);
            EXPECT_TRUE(contains(r.err, "public key")) << r.err;
            // What was pasted by mistake may be a secret: it is not echoed.
            EXPECT_FALSE(contains(r.err, bad)) << r.err;
            EXPECT_FALSE(exists(copy()));
        }
    }
}

TEST_F(TallowinCli, RepeatedPublicKeysAreAllTrustedAndEachIsChecked) {
    // Any 32 bytes will do for a second key here: tallowin is expected to accept them, and no
    // signature is checked.
    const std::string other = toBase64(std::string(32, 'k'));
    Result r = tallowin(
        minimal() + Args{"--public-key", kKey, "--public-key", other, launcher(), "-o", copy()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(contains(tallowin({"--show", copy()}).out,
                         "public keys: \"" + std::string(kKey) + "\", \"" + other + "\""));
    std::error_code ec;
    // Without this, the copy from the first run would still be there and the final check could not
    // tell whether the second run wrote one.
    fs::remove(copy(), ec);
    // One good key does not excuse a bad one beside it: the whole run is refused.
    r = tallowin(minimal() +
                 Args{"--public-key", kKey, "--public-key", "abc", launcher(), "-o", copy()});
    EXPECT_EQ(r.code, 1);
    EXPECT_FALSE(exists(copy()));
}

// The warning needs both conditions, plain HTTP and no key, and the scheme counts in capitals too.
// It does not stop the writing, so each run still ends with 0.
TEST_F(TallowinCli, WarnsAboutPlainHttpWithoutAKeyOnly) {
    const struct {
        const char* url;
        bool withKey;
        bool warns;
    } cases[] = {
        {"http://h/game/", false, true},
        {"HTTP://h/game/", false, true},
        {"http://h/game/", true, false},
        {"https://h/game/", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url) + (c.withKey ? " with a key" : ""));
        Args args{"--url", c.url, "--game-path", "g"};
        if (c.withKey)
            args = args + Args{"--public-key", kKey};
        const Result r = tallowin(args + Args{launcher(), "-o", copy()});
        ASSERT_EQ(r.code, 0) << r.err;
        // Compares the two truth values, so a warning that should not appear fails as well as one
        // that is missing.
        EXPECT_EQ(contains(r.err, "no public key"), c.warns) << r.err;
        // --show gets only the copy, so it must reach the same verdict from the stored settings
        // alone.
        EXPECT_EQ(contains(tallowin({"--show", copy()}).err, "no public key"), c.warns);
    }
}

// A plain script is refused both for writing and for --show. Once --force has given its copy a
// settings block, --show accepts that copy without being forced.
TEST_F(TallowinCli, RefusesAFileThatIsNotALauncherUnlessForced) {
    const std::string script = dir_.filePath("script");
    ASSERT_TRUE(platform::writeFileAtomic(script, "#!/bin/sh\necho hello\n"));
    const Result refused = tallowin(minimal() + Args{script, "-o", copy()});
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(contains(refused.err, "not a launcher")) << refused.err;
    EXPECT_FALSE(exists(copy()));
    const Result shown = tallowin({"--show", script});
    EXPECT_EQ(shown.code, 1);
    EXPECT_TRUE(contains(shown.err, "not a launcher")) << shown.err;

    const Result forced = tallowin(minimal() + Args{"--force", script, "-o", copy()});
    ASSERT_EQ(forced.code, 0) << forced.err;
    EXPECT_TRUE(contains(forced.err, "warning")) << forced.err;
    const Result back = tallowin({"--show", copy()});
    EXPECT_EQ(back.code, 0) << back.err;
    EXPECT_TRUE(contains(back.out, "base address: \"https://h/game/\""));
    // rfind from position 0 can match only at the very start, so this checks that the script's
    // text still comes first, whatever follows it.
    EXPECT_EQ(readAll(copy()).rfind("#!/bin/sh\necho hello\n", 0), 0u);
}

TEST_F(TallowinCli, VersionAndHelpNameTheExitCodes) {
    const Result version = tallowin({"--version"});
    EXPECT_EQ(version.code, 0);
    // regex_match must cover the whole output, so extra text or a missing newline fails.
    EXPECT_TRUE(std::regex_match(version.out, std::regex("tallowin [0-9]+\\.[0-9]+\\.[0-9]+\n")))
        << version.out;
    const Result help = tallowin({"--help"});
    EXPECT_EQ(help.code, 0);
    for (const char* text : {"Exit codes", "--public-key", "--force"})
        EXPECT_TRUE(contains(help.out, text)) << text;
}
