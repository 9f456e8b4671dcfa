// qm-pngpack: writes an image pack from numbered PNG files.
//
//   qm-pngpack -o skin.pack [-d FOLDER] [NUMBER=FILE ...]
//
// NUMBER=FILE adds FILE as image NUMBER (negative numbers too: -1=bg.png). -d adds every
// FOLDER/<NUMBER>.png in ascending order of number. The first image given is stored first, at
// offset 0. Pack layout: the PNG datastreams, then the directory of 12-byte records
// (Index int32, Reserved uint32 = 0, Offset uint32, little-endian) with the offset-0 record
// first and ending at the body's last byte; the body is XOR-ed with its SHA-1 digest cycled
// and the digest follows it.
#include "platform/Digest.h"
#include "platform/Files.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

struct Image {
    int32_t number = 0;
    std::string path;
    std::string png;
};

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "qm-pngpack: %s\n", message.c_str());
    std::exit(2);
}

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: qm-pngpack -o OUT.pack [-d FOLDER] [NUMBER=FILE.png ...]\n");
    std::exit(2);
}

uint32_t bigEndian32(std::string_view bytes) {
    uint32_t value = 0;
    for (const char byte : bytes.substr(0, 4))
        value = value << 8 | uint8_t(byte);
    return value;
}

void appendLittleEndian32(std::string& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(char(value >> shift & 0xff));
}

// The datastream from the signature through IEND. The reader relies on IEND to find the end
// of each image, so a file without one is refused; bytes after IEND are dropped.
std::string pngDatastream(const std::string& file, const std::string& path) {
    static constexpr std::string_view signature("\x89PNG\r\n\x1a\n", 8);
    if (!file.starts_with(signature))
        fail(path + ": not a PNG file");
    size_t at = signature.size();
    while (at + 12 <= file.size()) {
        const uint32_t length = bigEndian32(std::string_view(file).substr(at));
        if (length > file.size() - at - 12)
            break;
        const std::string_view type = std::string_view(file).substr(at + 4, 4);
        at += 12 + size_t(length);
        if (type == "IEND")
            return file.substr(0, at);
    }
    fail(path + ": PNG datastream is truncated (no IEND chunk)");
}

std::string buildPack(const std::vector<Image>& images) {
    std::string body;
    std::string directory;
    for (const Image& image : images) {
        if (body.size() > UINT32_MAX)
            fail("pack too large");
        appendLittleEndian32(directory, uint32_t(image.number));
        appendLittleEndian32(directory, 0);
        appendLittleEndian32(directory, uint32_t(body.size()));
        body += image.png;
    }
    body += directory;
    const std::string digest = platform::Digest::of(platform::DigestKind::Sha1, body);
    if (digest.empty())
        fail("no SHA-1 digest at hand");
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = char(body[i] ^ digest[i % digest.size()]);
    return body + digest;
}

// A decimal number, a minus sign allowed, that fits 32 bits; nothing else.
std::optional<int32_t> parseNumber(std::string_view text) {
    int32_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return number;
}

// NUMBER=FILE with NUMBER of digits after an optional minus sign and FILE not empty.
bool isEntry(std::string_view arg) {
    const size_t equals = arg.find('=');
    if (equals == std::string_view::npos || equals + 1 == arg.size())
        return false;
    const std::string_view digits = arg.substr(0, equals).substr(arg.starts_with('-') ? 1 : 0);
    return !digits.empty() &&
           std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool hasPngSuffix(const std::string& name) {
    static constexpr std::string_view suffix = ".png";
    return name.size() >= suffix.size() &&
           std::equal(suffix.begin(), suffix.end(), name.end() - suffix.size(),
                      [](char a, char b) { return a == std::tolower(uint8_t(b)); });
}

// Every <NUMBER>.png file of `folder` (the suffix in any case), in ascending order of number.
std::vector<Image> numberedImages(const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code missing;
    if (!fs::is_directory(folder, missing))
        fail(folder + ": no such folder");
    std::map<int32_t, std::string> numbered;
    try {
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (!hasPngSuffix(name) || !entry.is_regular_file())
                continue;
            if (const std::optional<int32_t> number = parseNumber(name.substr(0, name.size() - 4)))
                numbered[*number] = folder + "/" + name;
        }
    } catch (const fs::filesystem_error& error) {
        fail(folder + ": " + error.code().message());
    }
    std::vector<Image> images;
    for (const auto& [number, path] : numbered)
        images.push_back(Image{number, path, {}});
    return images;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::string output;
    std::vector<Image> images;

    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (isEntry(arg)) {
            const size_t equals = arg.find('=');
            const std::optional<int32_t> number = parseNumber(arg.substr(0, equals));
            if (!number)
                fail("bad image number in " + arg);
            images.push_back(Image{*number, arg.substr(equals + 1), {}});
        } else if (arg == "-o" && i + 1 < args.size()) {
            output = args[++i];
        } else if (arg == "-d" && i + 1 < args.size()) {
            for (Image& image : numberedImages(args[++i]))
                images.push_back(std::move(image));
        } else {
            usage();
        }
    }
    if (output.empty() || images.empty())
        usage();

    std::vector<int32_t> numbers;
    for (Image& image : images) {
        // A duplicate would silently hide one of the two images (the later record wins).
        if (std::find(numbers.begin(), numbers.end(), image.number) != numbers.end())
            fail("image number " + std::to_string(image.number) + " given twice");
        numbers.push_back(image.number);
        std::string error;
        const std::optional<std::string> file = platform::readFile(image.path, &error);
        if (!file)
            fail(image.path + ": " + error);
        image.png = pngDatastream(*file, image.path);
    }

    std::string error;
    if (!platform::writeFileAtomic(output, buildPack(images), &error))
        fail(output + ": " + error);
    return 0;
}
