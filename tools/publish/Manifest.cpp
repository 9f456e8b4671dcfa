/*
 * Converts between the publisher's records and the XML list that launchers read. Writing builds
 * the document in a fixed order, so equal records give equal bytes, which lets a caller detect an
 * unchanged release by comparing text. Reading uses the launchers' own parser and turns what it
 * finds back into the same records, so that old and new entries can be compared field by field.
 */
#include "Manifest.h"

#include "platform/Files.h"
#include "transfer/ManifestReader.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstdlib>

namespace publish {

namespace {

std::string backslashed(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

std::string slashed(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// Optional attributes are written only when they differ from the record's defaults, and readEntry
// restores those defaults. A length of 0 is a real value and is written; -1 is left out.
void setEntryAttributes(pugi::xml_node node, const ManifestEntry& e) {
    node.append_attribute("path").set_value(backslashed(e.path).c_str());
    node.append_attribute("hash").set_value(e.hash.c_str());
    node.append_attribute("size").set_value(std::to_string(e.size).c_str());
    if (e.once)
        node.append_attribute("once").set_value("1");
    if (!e.sha256.empty())
        node.append_attribute("sha256").set_value(e.sha256.c_str());
    if (e.length >= 0)
        node.append_attribute("length").set_value(std::to_string(e.length).c_str());
    if (e.exec)
        node.append_attribute("exec").set_value("1");
    if (!e.index.empty())
        node.append_attribute("index").set_value(e.index.c_str());
}

// The high half of each byte comes first: 0xAB gives "ab".
std::string hexText(const StrongDigest& digest) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : digest) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

ManifestEntry readEntry(pugi::xml_node node) {
    // Silent: a path too long for a launcher only makes the entry count as changed.
    platform::RecordingMessageSink boxes;
    const File file = ReadEntry(node, boxes);
    ManifestEntry e;
    e.path = slashed(file.path);
    e.hash = DigestToText(file.hash);
    e.size = file.size;
    e.critical = file.critical;
    e.once = file.once;
    e.sha256 = file.sha256 ? hexText(*file.sha256) : std::string();
    e.length = file.length;
    e.exec = file.exec;
    // Launchers that rebuild files from the store read it; the publisher only compares it.
    e.index = node.attribute("index").value();
    return e;
}

// pugixml may hand over the document in several pieces, so each call appends.
struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void* data, size_t size) override {
        out.append(static_cast<const char*>(data), size);
    }
};

} // namespace

// Lower-case hex without leading zeros: 255 gives "ff", and the do-while makes 0 give "0". The
// shift works on an unsigned copy because a negative value shifted as signed would keep its sign
// and never reach 0.
std::string stampText(std::int64_t stamp) {
    static const char digits[] = "0123456789abcdef";
    auto v = static_cast<std::uint64_t>(stamp);
    std::string s;
    do {
        s.insert(s.begin(), digits[v & 15]);
        v >>= 4;
    } while (v != 0);
    return s;
}

std::string writeManifest(const Manifest& m) {
    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version").set_value("1.0");
    decl.append_attribute("encoding").set_value("UTF-8");
    pugi::xml_node root = doc.append_child("files");
    pugi::xml_node version = root.append_child("version");
    version.append_attribute("timestamp").set_value(stampText(m.stamp).c_str());
    if (m.expires)
        version.append_attribute("expires").set_value(std::to_string(*m.expires).c_str());
    for (const RemovedFile& r : m.removed) {
        pugi::xml_node node = version.append_child("removed");
        node.append_attribute("path").set_value(backslashed(r.path).c_str());
        node.append_attribute("timestamp").set_value(stampText(r.stamp).c_str());
    }
    if (m.self)
        setEntryAttributes(root.append_child("self"), *m.self);
    // The critical flag has no attribute of its own; the element's name carries it.
    for (const ManifestEntry& e : m.entries)
        setEntryAttributes(root.append_child(e.critical ? "critical" : "file"), e);
    StringWriter writer;
    doc.save(writer, "\t", pugi::format_default, pugi::encoding_utf8);
    return writer.out;
}

PreviousManifest readPreviousManifest(const std::string& fileName) {
    PreviousManifest prev;
    std::optional<std::string> bytes = platform::readFile(fileName);
    if (!bytes)
        return prev;
    // The bytes are kept even when parsing fails below; `present` then stays false.
    prev.bytes = std::move(*bytes);
    // The engine's reading, so that a list counts as there exactly when launchers take it.
    pugi::xml_document doc;
    if (!ParseManifest(doc, prev.bytes))
        return prev;
    prev.present = true;
    const ManifestParts parts = SplitManifest(doc);
    // Without a version element the list counts as present but gives no stamp, removals or
    // entries.
    if (!parts.stamp)
        return prev;
    if (auto stamp = ParseStamp(parts.stamp.attribute("timestamp").value())) {
        prev.stampValid = true;
        prev.stamp = *stamp;
    }
    if (const pugi::xml_attribute expires = parts.stamp.attribute("expires"))
        prev.expires = std::strtoll(expires.value(), nullptr, 10);
    // A removal without a valid stamp is dropped here.
    for (const Removal& r : ReadRemovals(parts.stamp))
        if (r.stamp)
            prev.removed.push_back({slashed(r.path), *r.stamp});
    if (parts.self)
        prev.self = readEntry(parts.self);
    for (pugi::xml_node node = parts.firstEntry; node; node = node.next_sibling()) {
        ManifestEntry e = readEntry(node);
        // The key is copied out first because the entry itself is moved in the call below. emplace
        // keeps the first entry when a path occurs twice.
        std::string key = e.path;
        prev.entries.emplace(std::move(key), std::move(e));
    }
    return prev;
}

} // namespace publish
