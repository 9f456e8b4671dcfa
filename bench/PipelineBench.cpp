// Micro-benchmarks of the transfer layer against plain tools on the same bytes:
//   libbz2 in our process against the bzip2 tool;
//   the streaming pipeline (OnFileData: decode, digest, write) against libbz2 decoding alone,
//   once with the refresh applied in place, once across a real hop to a window thread and once
//   with the streams decoded ahead on every core;
//   the full and the quick check (CheckFiles) against md5sum, xargs -P2 md5sum and find.
// Bytes per second are of decoded (or checked) data. Run with
//   --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// on a quiet machine; compare the rates of one run only.
#include "FixtureData.h"

#include "frontend/ViewEvents.h"
#include "platform/UiThread.h"
#include "support/QueueUiThread.h"
#include "transfer/Checker.h"
#include "transfer/File.h"
#include "transfer/Pipeline.h"
#include "transfer/TransferThread.h"

#include <benchmark/benchmark.h>
#include <bzlib.h>
#include <openssl/evp.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Stream {
    std::string path; // "\"-separated, as in a manifest
    std::string raw;
    std::string packed;
    std::string digestText;
};

// A small game: two large files (text-like and incompressible) and small files of 1 KB to
// 200 KB, half of them incompressible. About 24 MB decoded.
const std::vector<Stream>& streams() {
    static const std::vector<Stream> all = [] {
        std::vector<Stream> out;
        bench::Rng rng(7);
        bench::TextSource text(rng);
        const auto add = [&](std::string path, bool random, size_t size) {
            Stream s;
            s.path = std::move(path);
            if (random)
                bench::fillRandom(rng, s.raw, size);
            else
                text.fill(s.raw, size);
            unsigned capacity = static_cast<unsigned>(size + size / 100 + 600);
            s.packed.resize(capacity);
            BZ2_bzBuffToBuffCompress(s.packed.data(), &capacity, s.raw.data(),
                                     static_cast<unsigned>(size), 9, 0, 0);
            s.packed.resize(capacity);
            unsigned char md[16];
            unsigned length = 0;
            EVP_Digest(s.raw.data(), s.raw.size(), md, &length, EVP_md5(), nullptr);
            static const char digits[] = "0123456789abcdef";
            for (unsigned char b : md) {
                s.digestText += digits[b >> 4];
                s.digestText += digits[b & 15];
            }
            out.push_back(std::move(s));
        };
        add("data\\world.dat", false, 8'000'000);
        add("data\\textures.pak", true, 6'000'000);
        for (int i = 0; i < 200; ++i) {
            const double size = 1000.0 * std::exp(rng.unit() * std::log(200.0));
            add("assets\\d" + std::to_string(i % 7) + "\\f" + std::to_string(i), i % 2 == 0,
                static_cast<size_t>(size));
        }
        return out;
    }();
    return all;
}

int64_t rawBytes() {
    int64_t n = 0;
    for (const Stream& s : streams())
        n += static_cast<int64_t>(s.raw.size());
    return n;
}

std::vector<File> workList() {
    std::vector<File> list;
    for (const Stream& s : streams())
        list.emplace_back(false, false, s.path, s.digestText,
                          static_cast<int64_t>(s.packed.size()));
    return list;
}

// A scratch folder that is the working directory while it lives (game paths are relative).
class ScratchDir {
public:
    ScratchDir() {
        std::error_code ec;
        previous_ = fs::current_path(ec);
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qm-bench-XXXXXX";
        if (::mkdtemp(pattern.data()))
            path_ = pattern;
        fs::current_path(path_, ec);
        for (const char* d : {"data", "assets/d0", "assets/d1", "assets/d2", "assets/d3",
                              "assets/d4", "assets/d5", "assets/d6"})
            fs::create_directories(d, ec);
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::current_path(previous_, ec);
        if (!path_.empty())
            fs::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }

private:
    fs::path previous_;
    std::string path_;
};

// ---- Views ---------------------------------------------------------------------------------

class Label final : public LabelView {
public:
    void setCaption(const std::string& caption) override { caption_ = caption; }
    std::string caption() const override { return caption_; }
    void setVisible(bool) override {}
    int tag() const override { return tag_; }
    void setTag(int tag) override { tag_ = tag; }

private:
    std::string caption_;
    int tag_ = 0;
};

class Bar final : public ProgressView {
public:
    void setPosition(int64_t position) override { position_ = position; }
    void setMax(int64_t max) override { max_ = max; }
    int64_t position() const override { return position_; }
    int64_t max() const override { return max_; }

private:
    int64_t position_ = 0;
    int64_t max_ = 0;
};

// A window thread that runs the calls queued to it as they come, as the launcher's and
// qm-update's window threads do.
class WindowThread {
public:
    WindowThread() {
        thread_ = std::thread([this] {
            testsupport::QueueUiThread ui; // owned by this thread
            {
                std::lock_guard lock(mutex_);
                ui_ = &ui;
            }
            ready_.notify_all();
            while (!stopping_.load())
                ui.runPending(std::chrono::milliseconds(10));
            ui.runPending();
        });
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return ui_ != nullptr; });
    }
    ~WindowThread() {
        stopping_ = true;
        thread_.join();
    }
    WindowThread(const WindowThread&) = delete;
    WindowThread& operator=(const WindowThread&) = delete;
    const platform::UiThread& ui() const { return *ui_; }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    const testsupport::QueueUiThread* ui_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

struct Controls {
    Label status, size, speed;
    Bar file, total;
    TextList texts{std::vector<std::string>{"", "Checking files", "", "", "Downloading "}};

    // The run's events on these controls, on `ui` (none: on the run's thread).
    ViewEvents events;

    explicit Controls(const platform::UiThread* ui)
        : events({&status, &size, &speed, &file, &total, nullptr, nullptr}, ui) {}
    TransferSettings settings() {
        TransferSettings s;
        s.baseUrl = "http://127.0.0.1/";
        s.texts = &texts;
        return s;
    }
};

// ---- Decoding --------------------------------------------------------------------------------

void BM_Libbz2Decode(benchmark::State& state) {
    std::vector<char> block(65536);
    for (auto _ : state) {
        for (const Stream& s : streams()) {
            bz_stream strm{};
            BZ2_bzDecompressInit(&strm, 0, 0);
            strm.next_in = const_cast<char*>(s.packed.data());
            strm.avail_in = static_cast<unsigned>(s.packed.size());
            int result = BZ_OK;
            while (result == BZ_OK) {
                strm.next_out = block.data();
                strm.avail_out = static_cast<unsigned>(block.size());
                result = BZ2_bzDecompress(&strm);
                benchmark::DoNotOptimize(block.data());
            }
            BZ2_bzDecompressEnd(&strm);
            if (result != BZ_STREAM_END)
                state.SkipWithError("decode failed");
        }
    }
    state.SetBytesProcessed(state.iterations() * rawBytes());
}
BENCHMARK(BM_Libbz2Decode)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same streams through the bzip2 tool, one after the other from one file: what libbz2 costs
// outside our process.
void BM_Bzip2Tool(benchmark::State& state) {
    ScratchDir scratch;
    const std::string packed = scratch.path() + "/all.bz2";
    if (FILE* f = std::fopen(packed.c_str(), "wb")) {
        for (const Stream& s : streams())
            std::fwrite(s.packed.data(), 1, s.packed.size(), f);
        std::fclose(f);
    }
    const std::string line = "bzip2 -dc '" + packed + "' >/dev/null";
    for (auto _ : state) {
        if (std::system(line.c_str()) != 0)
            state.SkipWithError("bzip2 failed");
    }
    state.SetBytesProcessed(state.iterations() * rawBytes());
}
BENCHMARK(BM_Bzip2Tool)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole phase through OnFileData in chunks of the benchmark's argument: 16 KiB, the most
// libcurl hands over at once, and larger chunks for comparison. As one answer (`ahead`), its
// streams after the first are decoded on every core while it arrives, as a batch's are.
void runPipeline(benchmark::State& state, const platform::UiThread* ui, bool ahead = false) {
    ScratchDir scratch;
    Controls controls(ui);
    TTransferThread thr(controls.settings(), controls.events);
    std::string all;
    for (const Stream& s : streams())
        all += s.packed;
    const auto kChunk = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        std::vector<File> list = workList();
        list.push_back(File::End());
        thr.pipeline().StartPhase(list.data(), static_cast<int64_t>(all.size()));
        if (ahead)
            thr.pipeline().BeginAnswer(list.data());
        for (size_t at = 0; at < all.size(); at += kChunk) {
            const size_t n = std::min(kChunk, all.size() - at);
            if (thr.pipeline().OnFileData(all.data() + at, n) != n) {
                state.SkipWithError("pipeline refused a chunk");
                break;
            }
        }
        if (ahead && !thr.pipeline().EndAnswer())
            state.SkipWithError("the answer's end failed");
        if (!thr.pipeline().current() || !thr.pipeline().current()->isEnd() ||
            thr.pipeline().digestMismatch())
            state.SkipWithError("pipeline did not finish every file");
    }
    state.SetBytesProcessed(state.iterations() * rawBytes());
}

void BM_Pipeline(benchmark::State& state) {
    runPipeline(state, nullptr);
}
BENCHMARK(BM_Pipeline)->Arg(16384)->Arg(512 * 1024)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PipelineAhead(benchmark::State& state) {
    runPipeline(state, nullptr, true);
}
BENCHMARK(BM_PipelineAhead)->Arg(16384)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PipelineWindowThread(benchmark::State& state) {
    WindowThread window;
    runPipeline(state, &window.ui());
}
BENCHMARK(BM_PipelineWindowThread)->Arg(16384)->Unit(benchmark::kMillisecond)->UseRealTime();

// One synchronous hop to the window's thread and back: what each chunk's refresh costs beyond
// applying the values.
void BM_SyncHop(benchmark::State& state) {
    WindowThread window;
    int64_t applied = 0;
    for (auto _ : state)
        window.ui().sync([&applied] { ++applied; });
    benchmark::DoNotOptimize(applied);
}
BENCHMARK(BM_SyncHop)->Unit(benchmark::kMicrosecond)->UseRealTime();

// ---- Checking ------------------------------------------------------------------------------

// A folder of the benchmark's files, written once, with the file list for the tools.
struct CheckFolder {
    ScratchDir scratch;
    std::string listFile;
    CheckFolder() {
        std::string list;
        for (const Stream& s : streams()) {
            std::string rel = s.path;
            for (char& c : rel)
                if (c == '\\')
                    c = '/';
            FILE* f = std::fopen(rel.c_str(), "wb");
            if (f) {
                std::fwrite(s.raw.data(), 1, s.raw.size(), f);
                std::fclose(f);
            }
            list += rel;
            list += '\0';
        }
        listFile = scratch.path() + "/.list";
        FILE* f = std::fopen(listFile.c_str(), "wb");
        if (f) {
            std::fwrite(list.data(), 1, list.size(), f);
            std::fclose(f);
        }
    }
};

CheckFolder& checkFolder() {
    static CheckFolder folder;
    return folder;
}

void runCheck(benchmark::State& state, bool full) {
    CheckFolder& folder = checkFolder();
    Controls controls(nullptr);
    TTransferThread thr(controls.settings(), controls.events);
    (void)folder;
    for (auto _ : state) {
        std::vector<File> list = workList();
        CheckFiles(&thr, list, full);
        if (!list.empty())
            state.SkipWithError("a file was not accepted");
    }
    state.SetBytesProcessed(state.iterations() * rawBytes());
}

void BM_FullCheck(benchmark::State& state) {
    runCheck(state, true);
}
BENCHMARK(BM_FullCheck)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QuickCheck(benchmark::State& state) {
    runCheck(state, false);
}
BENCHMARK(BM_QuickCheck)->Unit(benchmark::kMillisecond)->UseRealTime();

void runShell(benchmark::State& state, const std::string& command) {
    CheckFolder& folder = checkFolder();
    const std::string line = "xargs -0 -a '" + folder.listFile + "' " + command + " >/dev/null";
    for (auto _ : state) {
        if (std::system(line.c_str()) != 0)
            state.SkipWithError(("failed: " + line).c_str());
    }
    state.SetBytesProcessed(state.iterations() * rawBytes());
}

void BM_Md5sum(benchmark::State& state) {
    runShell(state, "md5sum");
}
BENCHMARK(BM_Md5sum)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Md5sumP2(benchmark::State& state) {
    runShell(state, "-P2 -n 32 md5sum");
}
BENCHMARK(BM_Md5sumP2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindStat(benchmark::State& state) {
    CheckFolder& folder = checkFolder();
    const std::string line =
        "find '" + folder.scratch.path() + "' -type f -printf '%s %p\\n' >/dev/null";
    for (auto _ : state) {
        if (std::system(line.c_str()) != 0)
            state.SkipWithError("find failed");
    }
}
BENCHMARK(BM_FindStat)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Built (and compressed) once, outside every timing.
    streams();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
