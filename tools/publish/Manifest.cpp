#include "Manifest.h"

#include "engine/Manifest.h"
#include "platform/Files.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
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
}

ManifestEntry readEntry(pugi::xml_node node) {
    ManifestEntry e;
    e.path = slashed(node.attribute("path").value());
    e.hash = node.attribute("hash").value();
    std::transform(e.hash.begin(), e.hash.end(), e.hash.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    e.size = std::strtoll(node.attribute("size").value(), nullptr, 0);
    e.critical = std::string_view(node.name()) == "critical";
    e.once = !node.attribute("once").empty();
    e.sha256 = node.attribute("sha256").value();
    if (const pugi::xml_attribute length = node.attribute("length"))
        e.length = std::strtoll(length.value(), nullptr, 10);
    e.exec = !node.attribute("exec").empty();
    return e;
}

struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void* data, size_t size) override {
        out.append(static_cast<const char*>(data), size);
    }
};

} // namespace

std::optional<std::int64_t> parseStamp(const std::string& text) {
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    int significant = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        if (significant > 0 || digit != 0)
            ++significant;
        if (significant > 16)
            return std::nullopt;
        value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    return static_cast<std::int64_t>(value);
}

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
    if (m.self)
        setEntryAttributes(root.append_child("self"), *m.self);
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
    prev.bytes = std::move(*bytes);
    // The engine's reading, so that a list counts as there exactly when launchers take it.
    pugi::xml_document doc;
    if (!ParseManifest(doc, prev.bytes))
        return prev;
    prev.present = true;
    const ManifestParts parts = SplitManifest(doc);
    if (!parts.stamp)
        return prev;
    if (auto stamp = parseStamp(parts.stamp.attribute("timestamp").value())) {
        prev.stampValid = true;
        prev.stamp = *stamp;
    }
    if (const pugi::xml_attribute expires = parts.stamp.attribute("expires"))
        prev.expires = std::strtoll(expires.value(), nullptr, 10);
    if (parts.self)
        prev.self = readEntry(parts.self);
    for (pugi::xml_node node = parts.firstEntry; node; node = node.next_sibling()) {
        ManifestEntry e = readEntry(node);
        std::string key = e.path;
        prev.entries.emplace(std::move(key), std::move(e));
    }
    return prev;
}

} // namespace publish
