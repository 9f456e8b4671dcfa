#pragma once
// The form description (resources/form/MainWnd.json) read into plain values, the same for every
// window library: the window's caption, size and font, then its controls in creation order,
// which is also their stacking order from bottom to top.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace form {

struct FontSpec {
    std::string name;
    int height = 11; // a character height in pixels, as designed at 96 pixels per inch
    std::optional<std::array<uint8_t, 3>> color;
    bool clearType = false;
};

struct ControlSpec {
    std::string name;
    std::string kind; // "image", "label", "panel", "TImgBtn" or "TALProgressBar"
    int x = 0, y = 0, w = 0, h = 0;
    int tag = 0;
    bool visible = true;
    bool enabled = true;
    bool autoSize = false;
    // Labels.
    std::string caption;
    bool centred = false;
    bool transparent = false;
    std::optional<FontSpec> font;
    // Pictures by role ("picture", "overPict", "downPict", "upPict", "disPict", "background",
    // "bar", "decoration", "peak"): where they are, as the description names them.
    std::map<std::string, std::string> pictures;
    // Progress bars.
    int64_t max = 100;
    int peakOffsetX = 0, peakOffsetY = 0;
    std::string onClick; // the click handler's name; empty: none
};

struct FormSpec {
    std::string caption;
    int clientWidth = 0;
    int clientHeight = 0;
    std::optional<FontSpec> font;
    std::vector<ControlSpec> controls;
};

// Throws std::runtime_error on a description that is not JSON, lacks its controls or names a
// control kind nobody builds.
FormSpec readForm(std::string_view json);

// The picture of `role`, or empty.
std::string pictureOf(const ControlSpec& control, const std::string& role);

} // namespace form
