/*
 * Turns a chunk into one zstd frame and back. The compressor keeps a single zstd context for its
 * lifetime, while decompression needs no state and checks what the frame says of itself first.
 */
#include "ChunkCodec.h"

#include <zstd.h>

namespace store {

struct ChunkCompressor::Context {
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ~Context() { ZSTD_freeCCtx(cctx); }
};

ChunkCompressor::ChunkCompressor(int level)
    : context_(std::make_unique<Context>()), level_(level) {}

ChunkCompressor::~ChunkCompressor() = default;

std::string ChunkCompressor::compress(std::string_view plain) {
    if (!context_->cctx)
        return {};
    std::string frame(ZSTD_compressBound(plain.size()), '\0');
    // The one-shot call knows the size: the frame header records it and the window fits it.
    const std::size_t n = ZSTD_compressCCtx(context_->cctx, frame.data(), frame.size(),
                                            plain.data(), plain.size(), level_);
    if (ZSTD_isError(n))
        return {};
    frame.resize(n);
    return frame;
}

std::optional<std::string> decompressChunk(std::string_view frame, std::size_t length) {
    // Both checks run before `length` bytes are allocated. An unknown size or a bad header comes
    // back as a huge value that matches no real length. The second check refuses trailing bytes,
    // which ZSTD_decompress would take for further frames.
    if (ZSTD_getFrameContentSize(frame.data(), frame.size()) != length ||
        ZSTD_findFrameCompressedSize(frame.data(), frame.size()) != frame.size())
        return std::nullopt;
    std::string plain(length, '\0');
    const std::size_t n = ZSTD_decompress(plain.data(), plain.size(), frame.data(), frame.size());
    if (ZSTD_isError(n) || n != length)
        return std::nullopt;
    return plain;
}

} // namespace store
