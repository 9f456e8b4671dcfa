/*
 * Turns the JSON text of a form into plain structs in one pass. readForm parses the text, reads
 * the window's own values, then hands each element of the controls array to controlOf, keeping the
 * array's order. Both take single values through valueOr and an optional font through fontOf. An
 * absent or null key gives a default, but a value of the wrong type throws; readForm rethrows the
 * JSON library's exceptions as std::runtime_error.
 */
#include "FormReader.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace form {

namespace {

using nlohmann::json;

// T follows the fallback's type, so string callers name it: a bare "" would deduce const char*. On
// a value that is not an object find gives end(), hence the fallback.
template <typename T> T valueOr(const json& object, const char* key, T fallback) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return fallback;
    return it->get<T>();
}

std::optional<FontSpec> fontOf(const json& object) {
    const auto it = object.find("font");
    if (it == object.end() || !it->is_object())
        return std::nullopt;
    FontSpec font;
    font.name = valueOr<std::string>(*it, "name", "");
    font.height = valueOr(*it, "height", 11);
    // Anything but an array of exactly three leaves the colour unset; the rest of the font still
    // counts.
    const auto rgb = it->find("color");
    if (rgb != it->end() && rgb->is_array() && rgb->size() == 3)
        font.color = std::array<uint8_t, 3>{(*rgb)[0].get<uint8_t>(), (*rgb)[1].get<uint8_t>(),
                                            (*rgb)[2].get<uint8_t>()};
    font.clearType = valueOr<std::string>(*it, "quality", "") == "ClearType";
    return font;
}

ControlSpec controlOf(const json& c) {
    ControlSpec control;
    control.name = valueOr<std::string>(c, "name", "");
    control.kind = valueOr<std::string>(c, "kind", "");
    // A missing kind arrives here as an empty string and is refused too, and one refused control
    // fails the whole form.
    if (control.kind != "image" && control.kind != "label" && control.kind != "panel" &&
        control.kind != "TImgBtn" && control.kind != "TALProgressBar")
        throw std::runtime_error("Form description: unknown control kind " + control.kind);
    control.x = valueOr(c, "x", 0);
    control.y = valueOr(c, "y", 0);
    control.w = valueOr(c, "w", 0);
    control.h = valueOr(c, "h", 0);
    control.tag = valueOr(c, "tag", 0);
    control.visible = valueOr(c, "visible", true);
    control.enabled = valueOr(c, "enabled", true);
    control.autoSize = valueOr(c, "autoSize", false);
    control.caption = valueOr<std::string>(c, "caption", "");
    control.centred = valueOr<std::string>(c, "alignment", "") == "center";
    control.transparent = valueOr(c, "transparent", false);
    control.font = fontOf(c);
    for (const char* role : {"picture", "overPict", "downPict", "upPict", "disPict", "background",
                             "bar", "decoration", "peak"}) {
        const std::string path = valueOr<std::string>(c, role, "");
        // Absent and empty paths both leave no entry, so pictureOf answers empty for either.
        if (!path.empty())
            control.pictures[role] = path;
    }
    // The type is named because a plain 100 would deduce int and narrow larger limits.
    control.max = valueOr<int64_t>(c, "max", 100);
    control.peakOffsetX = valueOr(c, "peakOffsetX", 0);
    control.peakOffsetY = valueOr(c, "peakOffsetY", 0);
    control.onClick = valueOr<std::string>(c, "onClick", "");
    return control;
}

} // namespace

FormSpec readForm(std::string_view text) {
    try {
        const json root = json::parse(text);
        FormSpec form;
        form.caption = valueOr<std::string>(root, "caption", "");
        form.clientWidth = valueOr(root, "clientWidth", 0);
        form.clientHeight = valueOr(root, "clientHeight", 0);
        form.font = fontOf(root);
        const auto controls = root.find("controls");
        // An empty array passes and gives a form without controls.
        if (controls == root.end() || !controls->is_array())
            throw std::runtime_error("Form description: no controls");
        for (const json& c : *controls)
            form.controls.push_back(controlOf(c));
        return form;
    } catch (const json::exception& error) {
        throw std::runtime_error(std::string("Form description unreadable: ") + error.what());
    }
}

std::string pictureOf(const ControlSpec& control, const std::string& role) {
    const auto it = control.pictures.find(role);
    return it == control.pictures.end() ? std::string() : it->second;
}

} // namespace form
