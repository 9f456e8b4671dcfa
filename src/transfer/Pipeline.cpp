#include "Pipeline.h"

#include "platform/Clock.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "transfer/InternalCheck.h"
#include "transfer/ProgressText.h"

#include <bzlib.h>
#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr size_t kBlock = 65536;

// The process-wide decoder and digest of the streamed download.
bz_stream strm{};
bool decoderActive = false;
EVP_MD_CTX* c = nullptr;

void startDigest() {
    if (!c) {
        c = EVP_MD_CTX_new();
        QM_INTERNAL_CHECK(c != nullptr, "Pipeline");
    }
    QM_INTERNAL_CHECK(EVP_DigestInit_ex(c, EVP_md5(), nullptr) == 1, "Pipeline");
}

void addToDigest(const char* data, unsigned k) {
    if (k > 0)
        QM_INTERNAL_CHECK(EVP_DigestUpdate(c, data, k) == 1, "Pipeline");
}

void finishDigest(Digest& md) {
    unsigned int length = 0;
    QM_INTERNAL_CHECK(EVP_DigestFinal_ex(c, md.data(), &length) == 1 && length == md.size(),
                      "Pipeline");
}

void endDecoder() {
    if (decoderActive)
        BZ2_bzDecompressEnd(&strm);
    decoderActive = false;
}

void startDecoder() {
    endDecoder();
    QM_INTERNAL_CHECK(BZ2_bzDecompressInit(&strm, 0, 0) == BZ_OK, "Pipeline");
    decoderActive = true;
}

bool openOutput(TTransferThread* thr, const QString& name, bool isNew) {
    const QByteArray fs = FsPath(name);
    const int fd = ::open(fs.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    thr->file = fd;
    thr->filePath = fs;
    thr->fileIsNew = isNew;
    return true;
}

// Writes the k decoded bytes; a failed or short write shows its box.
bool writeOutput(TTransferThread* thr, const char* data, unsigned k) {
    if (k == 0)
        return true;
    const ssize_t written = ::write(thr->file, data, k);
    if (written == static_cast<ssize_t>(k))
        return true;
    const QString code = platform::lastErrorCode();
    platform::showMessage(QStringLiteral("n = %1, sizeof(buffer) - strm.avail_out = %2")
                              .arg(written < 0 ? 0 : written)
                              .arg(k),
                          code, platform::MsgIcon::Error);
    return false;
}

// Step I: the first output of a phase, its digest, its decoder and the status.
bool openFirstOutput(TTransferThread* thr) {
    File& entry = *thr->current;
    // A request that failed before any byte counted may have left the output open.
    if (thr->file >= 0) {
        ::close(thr->file);
        thr->file = -1;
        thr->filePath.clear();
    }
    const QString name = FirstOutputName(entry.path);
    if (!openOutput(thr, name, name != entry.path)) {
        const QString code = platform::lastErrorCode();
        platform::showMessage(thr->StatusMessage(13), code, platform::MsgIcon::Error);
        return false;
    }
    startDigest();
    startDecoder();
    thr->SetMessageNumber(-4);
    thr->fields.SetStatusText(thr->StatusMessage(4) + entry.path);
    thr->SetSizeLabelVisible(true);
    thr->SetSpeedLabelVisible(true);
    thr->fields.SetFilePosition(0).SetFileMax(entry.size).SetSpeedText(QString());
    thr->Refresh();
    thr->sampleBytes = 0;
    return true;
}

// Step II.4: the current entry's stream is complete. False when the request must abort.
bool finishStream(TTransferThread* thr, const char* block, unsigned k) {
    Digest md{};
    addToDigest(block, k);
    finishDigest(md);
    if (!writeOutput(thr, block, k))
        return false;
    ::close(thr->file);
    thr->file = -1;
    endDecoder();

    File& entry = *thr->current;
    thr->lastDigestMatched = md == entry.hash;
    if (!thr->lastDigestMatched) {
        thr->digestMismatch = true;
        platform::showMessage(QStringLiteral("Hashes mismatch!"), entry.path,
                              platform::MsgIcon::Error);
        // A wrong game file must not stay where a quick check accepts it as present. The
        // updater's ".new" copy is never checked; the self-update decides about it.
        if (!thr->fileIsNew)
            ::unlink(thr->filePath.constData());
    }
    thr->filePath.clear();
    thr->fileIsNew = false;

    ++thr->current;
    if (thr->current->isEnd())
        return true; // further input fails on the ended decoder
    File& next = *thr->current;
    if (!openOutput(thr, next.path, false)) {
        const QString code = platform::lastErrorCode();
        platform::showMessage(next.path, code, platform::MsgIcon::None, platform::MsgButtons::Ok);
        return false;
    }
    startDigest();
    startDecoder();
    thr->fields.SetStatusText(thr->StatusMessage(4) + next.path)
        .SetFilePosition(0)
        .SetFileMax(next.size);
    return true;
}

} // namespace

QString FirstOutputName(const QString& path) {
    if (path == platform::executableName())
        return path + QStringLiteral(".new");
    return path;
}

void ResetDecoderHooks() {
    strm.bzalloc = nullptr;
    strm.bzfree = nullptr;
    strm.opaque = nullptr;
}

void CloseOutput(TTransferThread* thr, bool removePartial) {
    if (thr->file >= 0) {
        ::close(thr->file);
        thr->file = -1;
        if (removePartial && !thr->filePath.isEmpty())
            ::unlink(thr->filePath.constData());
    }
    thr->filePath.clear();
    thr->fileIsNew = false;
    endDecoder();
}

int64_t StreamBytesIn() {
    return static_cast<int64_t>(static_cast<uint64_t>(strm.total_in_hi32) << 32 |
                                strm.total_in_lo32);
}

size_t OnFileData(char* data, size_t size, size_t count, void* thread) {
    auto* thr = static_cast<TTransferThread*>(thread);
    const size_t n = size * count;
    if (!thr->current)
        return 0;
    if (thr->received == 0 && !thr->current->isEnd() && !openFirstOutput(thr))
        return 0;

    // The decoder's output block, written out and hashed at once.
    char block[kBlock];
    strm.next_in = data;
    strm.avail_in = static_cast<unsigned>(n);
    while (strm.avail_in > 0) {
        const unsigned a = strm.avail_in;
        strm.next_out = block;
        strm.avail_out = kBlock;
        thr->lastBzResult = BZ2_bzDecompress(&strm);
        const unsigned k = static_cast<unsigned>(kBlock - strm.avail_out);
        switch (thr->lastBzResult) {
        case BZ_OK:
            addToDigest(block, k);
            if (!writeOutput(thr, block, k))
                return 0;
            break;
        case BZ_STREAM_END:
            if (!finishStream(thr, block, k))
                return 0;
            break;
        case BZ_DATA_ERROR_MAGIC:
            // Not the start of a stream: keep the output and the digest so that a new request
            // beginning with this entry's stream continues the same file.
            endDecoder();
            startDecoder();
            thr->received += static_cast<int64_t>(n - a);
            return 0;
        default: {
            const int result = thr->lastBzResult;
            CloseOutput(thr, true);
            platform::showMessage(QString::fromLatin1(data, static_cast<qsizetype>(n)),
                                  QStringLiteral("BZ_Error: ") + QString::number(result),
                                  platform::MsgIcon::None, platform::MsgButtons::Ok);
            return 0;
        }
        }
    }

    thr->received += static_cast<int64_t>(n);
    thr->fields.SetTotalPosition(thr->received).SetFilePosition(StreamBytesIn());
    thr->fields.SetSizeText(SizeText(thr->received, thr->total));
    thr->nowTick = platform::tickCount();
    if (thr->nowTick - thr->sampleTick > thr->tickFrequency) {
        const double seconds = static_cast<double>(thr->nowTick - thr->sampleTick) /
                               static_cast<double>(thr->tickFrequency);
        thr->fields.SetSpeedText(
            SpeedText(static_cast<double>(thr->received - thr->sampleBytes) / seconds));
        thr->sampleTick = thr->nowTick;
        thr->sampleBytes = thr->received;
    }
    thr->Refresh();
    return n;
}
