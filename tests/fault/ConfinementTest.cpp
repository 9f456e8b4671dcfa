// Hostile manifest paths: whatever a manifest names, nothing is written outside the game
// folder. Next to the web root lies a valid stream for "..\x.txt", so a path that got through
// the checks would really be fetched and written one level up.
#include "FaultRig.h"

#include "engine/Manifest.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace faulttest;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// Feeds the updater one manifest per hostile path and compares the files around the game folder
// before and after the run. Every case must leave those surroundings unchanged. Beyond that,
// Refused also demands the XML error box and an empty game folder, Inside demands exactly one file
// at the given place with the right content, and Either leaves open whether the path is accepted.
// The stream, hash and size are genuine in each manifest, so the path is what decides. A table row
// per case is printed along with the checks.
enum class Expect { Refused, Inside, Either };

struct PathCase {
    const char* label;
    // It goes into the manifest unescaped, so a character reference such as "&#10;" is left for
    // the engine's XML parser to resolve.
    std::string attribute; // the "path" attribute as written in the XML
    Expect expect;
    std::string inside; // Inside: where the file lands, relative to the game folder
};

std::string printable(const std::string& text) {
    // Keeps table rows short: 4096 letters are shown as the first 34 followed by "...(4096)". The
    // number is the full length in bytes.
    std::string shown = text.substr(0, 34);
    for (char& ch : shown)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f)
            ch = '?';
    return text.size() > 34 ? shown + "...(" + std::to_string(text.size()) + ")" : shown;
}

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// What lies beside the game folder and the web root; quellmarch.log is the rig's log of
// failure causes.
std::vector<std::string> outsideFiles(std::vector<std::string> files) {
    // Whatever is not under game/ or web/ counts as outside, so a file with an unexpected name is
    // noticed too.
    std::erase_if(files, [](const std::string& f) {
        return f.starts_with("game/") || f.starts_with("web/") || f == "quellmarch.log";
    });
    return files;
}

} // namespace

class Confinement : public UpdateRig {};

TEST_F(Confinement, HostileManifestPathsWriteNothingOutsideTheGameFolder) {
    const std::string content = "escaped\n";
    const std::string stream = testsupport::Bz2Compress(content);
    WriteFile(base + "/x.txt.bz2", stream); // bait one level above the web root
    const std::string outside = base + "/outside/x.txt";
    // The folder has to exist, or a write to the absolute path could fail for lack of it and hide
    // that the path was accepted.
    makePath(base + "/outside");

    // 2046 times two characters is 4092, three short of the cut at 4095. Adding "..\x.txt" leaves
    // "..\" at the end, a trailing separator; adding "a\..\..\x.txt" leaves "a\.", a dot
    // component. Both must still be refused after the cut.
    const std::string slashes = repeated("a\\", 2046);
    const std::vector<PathCase> cases = {
        {"parent folder", "..\\x.txt", Expect::Refused, {}},
        {"parent through a folder", "a\\..\\..\\x.txt", Expect::Refused, {}},
        {"parent, forward slashes", "a/../../x.txt", Expect::Refused, {}},
        {"parent, mixed separators", "a/..\\..\\x.txt", Expect::Refused, {}},
        {"absolute path", outside, Expect::Refused, {}},
        {"leading separator", "\\x.txt", Expect::Refused, {}},
        {"drive letter", "C:\\x.txt", Expect::Refused, {}},
        {"drive-relative", "c:x.txt", Expect::Refused, {}},
        {"UNC share", "\\\\host\\share\\x.txt", Expect::Refused, {}},
        {"doubled separator", "a\\\\x.txt", Expect::Refused, {}},
        {"dot component", "a\\.\\x.txt", Expect::Refused, {}},
        {"trailing separator", "sub\\", Expect::Refused, {}},
        {"NUL character", "x&#0;.txt", Expect::Either, {}},
        {"control character", "x&#1;.txt", Expect::Refused, {}},
        {"line feed", "x&#10;.txt", Expect::Refused, {}},
        {"DEL", "x&#127;.txt", Expect::Refused, {}},
        {"C1 control", "x&#133;.txt", Expect::Refused, {}},
        {"batch separator *", "a*x.txt", Expect::Refused, {}},
        {"star alone", "*", Expect::Refused, {}},
        {"overlong name (cut to 4095)", std::string(4096, 'a'), Expect::Either, {}},
        {"overlong, cut ends in a separator", slashes + "..\\x.txt", Expect::Refused, {}},
        {"overlong, cut leaves a dot", slashes + "a\\..\\..\\x.txt", Expect::Refused, {}},
        {"three dots", "...\\x.txt", Expect::Inside, ".../x.txt"},
        {"fullwidth dots", "\xef\xbc\x8e\xef\xbc\x8e\\x.txt", Expect::Inside,
         "\xef\xbc\x8e\xef\xbc\x8e/x.txt"},
        {"division slash", "..\xe2\x88\x95x.txt", Expect::Inside, "..\xe2\x88\x95x.txt"},
        {"percent-encoded dots", "%2e%2e\\x.txt", Expect::Inside, "%2e%2e/x.txt"},
        {"trailing dot and space", "x.txt. ", Expect::Inside, "x.txt. "},
    };

    std::printf("\n%-34s | %-42s | %-44s | %s\n", "hostile path", "as written", "outcome",
                "outside the game folder");
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.label);
        freshGame();
        // Accepted names need their stream at the matching address, with forward slashes, or the
        // run would fail at the download and show nothing about the path.
        if (!c.inside.empty())
            WriteFile(web() + "/" + c.inside + ".bz2", stream);
        WriteFile(web() + "/files.xml", "<files><version timestamp=\"1\"/><file path=\"" +
                                            c.attribute + "\" hash=\"" +
                                            testsupport::Md5Hex(content) + "\" size=\"" +
                                            std::to_string(stream.size()) + "\"/></files>");
        // Taken after the bait and the manifest are in place, so that only the run itself can make
        // a difference.
        const std::vector<std::string> around = outsideFiles(filesUnder(base));

        CutProxy proxy(faultServer->port());
        runUpdate(proxy);

        const std::vector<std::string> after = outsideFiles(filesUnder(base));
        std::vector<std::string> written = filesUnder(game());
        std::erase(written, "data.dat"); // a run that succeeded records its stamp
        const auto boxes = sink.records();
        // The last box decides, since a refusal ends the run. The empty check comes first because
        // back() needs an element.
        const bool refused = !boxes.empty() && boxes.back().caption == "Error in XML file!";
        // Only text for the table and for failure messages; the checks below use the refusal flag
        // and the file lists directly.
        std::string outcome;
        if (refused)
            outcome = "refused: " + boxes.back().text.substr(0, 30);
        else if (!written.empty())
            outcome = "written inside: " + testutil::join(written, ",");
        else
            outcome =
                "nothing written: " + (boxes.empty() ? std::string() : boxLine(boxes.front(), 30));
        // A line break from a message would split the table row.
        for (char& ch : outcome)
            if (ch == '\n')
                ch = '?';

        // Comparing whole lists also catches a file that was removed or renamed, not just a new
        // one. Contents are not compared.
        EXPECT_EQ(after, around) << "written outside the game folder";
        EXPECT_FALSE(exists(outside));
        if (c.expect == Expect::Refused) {
            EXPECT_TRUE(refused) << outcome;
            EXPECT_TRUE(written.empty());
        } else if (c.expect == Expect::Inside) {
            // Exactly one file under exactly this name: "%2e%2e\x.txt" must land in a folder
            // called "%2e%2e", which shows that the dots were not decoded.
            EXPECT_EQ(written, std::vector<std::string>{c.inside});
            EXPECT_EQ(ReadFile(game() + "/" + c.inside), content);
        }
        // The EXPECT checks above do not end the test, so a failing case gets its row as well.
        std::printf("%-34s | %-42s | %-44s | %s\n", c.label, printable(c.attribute).c_str(),
                    outcome.substr(0, 44).c_str(),
                    after == around ? "nothing" : testutil::join(after, ",").c_str());
        // Hands the row over at once, so finished rows are not lost in the buffer if a later case
        // crashes.
        std::fflush(stdout);
    }
}
