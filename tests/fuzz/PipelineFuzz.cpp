// OnFileData fed arbitrary responses, cut into chunks at arbitrary points, for a work list of
// three files (one larger than the decoder's output block, one in a sub-folder, one empty).
//
// Input: 4 bytes that seed the chunk sizes (the first byte's second bit: the answers go
// through the decoders ahead, as batch answers do; its third: the list gives the streams'
// true sizes instead of sizes that lie; its fourth: the answers are taken as large entries'
// own, which may be deferred until the next), then everything the server answers. The harness
// plays the request layer: a request aborted where a stream should begin (BZ_DATA_ERROR_MAGIC)
// is asked again once per entry, and the bytes after the aborted chunk are the new answer; any
// other abort, or answers that end before the last stream did, fail the phase, which closes the
// output and removes the partial file as the request layer does.
//
// Properties: no file of the list is left on disk with other content than its digest names
// (a quick check would accept it), nothing else appears in the game folder, no output stays
// open, and a phase that ends without a failure or a mismatch has written every file.
#include "FuzzCheck.h"
#include "platform/Files.h"
#include "platform/MessageBox.h"
#include "transfer/Pipeline.h"

#include <bzlib.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace {

// No window: every refresh is applied on the fuzzing thread to no controls.

struct Game {
    std::string path;
    std::string content;
};

char folder[] = "/tmp/qm-fuzz-pipeline-XXXXXX";
std::vector<Game> game;
std::vector<File> entries;
std::vector<int64_t> trueSizes; // of the seeds' streams
int64_t total = 0;              // of the list's sizes
std::unique_ptr<TTransferThread> thr;
platform::RecordingMessageSink sink;

// The run's boxes go to `sink`; nothing else is shown.
struct FuzzEvents : RunEvents {
    platform::MsgResult show(const platform::MessageRequest& request) override {
        return sink.show(request);
    }
    int64_t refresh(const RunRefresh&) override { return 0; }
    void checkProgress(int64_t, bool) override {}
    void cause(const std::string&) override {}
    void fileFetched(const std::string&, int64_t) override {}
    void buttons(bool) override {}
    void taskbar(platform::TaskbarState) override {}
} events;

std::string md5(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1)
        std::abort();
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0xf];
    }
    return text;
}

std::string readAll(const std::string& path, bool& exists) {
    const std::optional<std::string> bytes = platform::readFile(path);
    exists = bytes.has_value();
    return bytes.value_or(std::string());
}

// The names in `folder`; `filesOnly` leaves out folders.
std::vector<std::string> namesIn(const std::string& folder, bool filesOnly) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        std::error_code statError;
        if (!filesOnly || !entry.is_directory(statError))
            names.push_back(entry.path().filename().string());
    }
    return names;
}

uint32_t nextRandom(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

size_t chunkSize(uint32_t& state) {
    static const uint32_t spans[] = {1, 16, 512, 4096, 70000};
    const uint32_t span = spans[nextRandom(state) % 5];
    return 1 + nextRandom(state) % span;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::setMessageSink(&sink);
    if (!::mkdtemp(folder) || ::chdir(folder) != 0)
        std::abort();
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    });
    std::error_code ignored;
    std::filesystem::create_directory("sub", ignored);
    std::string large;
    for (int i = 0; i < 70000; ++i)
        large += static_cast<char>((i * 7919) % 251);
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "line " + std::to_string(i * i) + "\n";
    // The same contents as the seeds' streams (tests/fuzz/corpus/pipeline).
    game = {{"large.bin", large}, {"sub\\text.txt", text}, {"empty.dat", std::string()}};
    for (const Game& g : game) {
        entries.emplace_back(false, false, g.path, md5(g.content), 1000);
        total += 1000;
        std::string stream(g.content.size() + g.content.size() / 100 + 600, '\0');
        auto length = static_cast<unsigned>(stream.size());
        if (BZ2_bzBuffToBuffCompress(stream.data(), &length, const_cast<char*>(g.content.data()),
                                     static_cast<unsigned>(g.content.size()), 9, 0, 0) != BZ_OK)
            std::abort();
        trueSizes.push_back(length);
    }
    entries.push_back(File::End());
    thr = std::make_unique<TTransferThread>(TransferSettings{}, events);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    if (size < 4)
        return 0;
    uint32_t state = (data[0] | data[1] << 8 | data[2] << 16 | uint32_t(data[3]) << 24) | 1;
    std::string answer(reinterpret_cast<const char*>(data + 4), size - 4);

    const bool ahead = (data[0] & 2) != 0;
    const bool single = (data[0] & 8) != 0;
    for (size_t i = 0; i < game.size(); ++i)
        entries[i].size = (data[0] & 4) != 0 ? trueSizes[i] : 1000;

    sink.clear();
    for (const Game& g : game)
        ::unlink(LocalPath(g.path).c_str());
    thr->pipeline().StartPhase(entries.data(), total);

    bool failed = false;
    const File* retried = nullptr;
    size_t at = 0;
    if (ahead)
        thr->pipeline().BeginAnswer(thr->pipeline().current(), single);
    while (at < answer.size() && !failed) {
        const size_t n = std::min<size_t>(chunkSize(state), answer.size() - at);
        const size_t taken = thr->pipeline().OnFileData(answer.data() + at, n);
        at += n;
        if (taken == n)
            continue;
        FUZZ_CHECK(taken == 0, "OnFileData took part of a chunk");
        if (thr->pipeline().lastBzResult() == BZ_DATA_ERROR_MAGIC &&
            thr->pipeline().current() != retried)
            retried = thr->pipeline().current();
        else
            failed = true;
        if (ahead && !failed)
            thr->pipeline().BeginAnswer(thr->pipeline().current(), single);
    }
    if (ahead && (!thr->pipeline().EndAnswer() || !thr->pipeline().SettleAnswers()))
        failed = true;
    if (!thr->pipeline().current()->isEnd())
        failed = true;
    if (failed)
        thr->pipeline().CloseOutput(true);

    FUZZ_CHECK(!thr->pipeline().outputOpen(), "an output is still open after the phase");
    bool complete = true;
    for (const Game& g : game) {
        bool exists = false;
        const std::string content = readAll(LocalPath(g.path), exists);
        FUZZ_CHECK(!exists || content == g.content, "a wrong file was left where a check looks");
        complete = complete && exists;
    }
    FUZZ_CHECK(failed || thr->pipeline().digestMismatch() || complete,
               "a successful phase missed a file");
    for (const std::string& name : namesIn(".", true))
        FUZZ_CHECK(name == "large.bin" || name == "empty.dat",
                   "a file outside the list was written");
    for (const std::string& name : namesIn("sub", false))
        FUZZ_CHECK(name == "text.txt", "a file outside the list was written");
    return 0;
}
