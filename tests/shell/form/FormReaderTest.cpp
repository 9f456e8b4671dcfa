// The shipped form description as the windows get it, and descriptions no window can be built
// from.
#include "shell/form/FormReader.h"

#include "platform/Files.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Rgb = std::array<uint8_t, 3>;

// Reads the form from the source tree, so the tests check the description that ships and not a
// copy. An unreadable file becomes an exception carrying the path and the system's error, which
// fails the calling test with a usable message; what readForm throws passes through unchanged.
form::FormSpec shippedForm() {
    const std::string path = testutil::sourceDir() + "/resources/form/MainWnd.json";
    std::string error;
    const std::optional<std::string> json = platform::readFile(path, &error);
    if (!json)
        throw std::runtime_error(path + ": " + error);
    return form::readForm(*json);
}

// Returns the first control of that name as a reference into spec.controls, so the caller must
// keep the spec alive as long as it uses the result. A missing name throws, which makes a renamed
// control fail with its name instead of yielding an empty one.
const form::ControlSpec& control(const form::FormSpec& spec, const std::string& name) {
    for (const form::ControlSpec& c : spec.controls)
        if (c.name == name)
            return c;
    throw std::runtime_error("no control " + name);
}

} // namespace

TEST(FormReader, ShippedFormGivesTheWindowAndItsControlsInCreationOrder) {
    const form::FormSpec spec = shippedForm();
    EXPECT_EQ(spec.caption, "Quellmarch");
    EXPECT_EQ(spec.clientWidth, 800);
    EXPECT_EQ(spec.clientHeight, 600);
    // ASSERT, because the next lines dereference the font and must not run without one.
    ASSERT_TRUE(spec.font);
    EXPECT_EQ(spec.font->name, "Tahoma");
    EXPECT_EQ(spec.font->height, 11);

    std::vector<std::string> names;
    for (const form::ControlSpec& c : spec.controls)
        names.push_back(c.name);
    // The whole list is compared, so an added, dropped or renamed control fails here, and so does
    // a change of order alone.
    EXPECT_EQ(names, (std::vector<std::string>{
                         "background", "file_progress",  "CloseBtn",      "total_progress",
                         "MinBtn",     "WebsiteBtn",     "ForumBtn",      "FbBtn",
                         "CpBtn",      "downloadStatus", "StartBtn",      "FullCheckBtn",
                         "lblStatus",  "engBtn",         "secondlangBtn", "speedStatus",
                         "CancelBtn",  "fileProgress",   "totalProgress", "Panel1"}));
}

TEST(FormReader, ShippedControlsCarryWhatTheWindowNeeds) {
    const form::FormSpec spec = shippedForm();

    const form::ControlSpec& status = control(spec, "lblStatus");
    EXPECT_EQ(status.kind, "label");
    // The four numbers are compared as one array, so a failure prints the full rectangle.
    EXPECT_EQ((std::array{status.x, status.y, status.w, status.h}),
              (std::array{225, 535, 344, 15}));
    EXPECT_EQ(status.tag, 1);
    EXPECT_TRUE(status.centred);
    EXPECT_TRUE(status.transparent);
    EXPECT_EQ(status.caption, "Loading...");
    ASSERT_TRUE(status.font);
    EXPECT_EQ(status.font->name, "Trajan Pro");
    EXPECT_EQ(status.font->height, 11);
    EXPECT_EQ(status.font->color, (Rgb{135, 138, 133}));
    EXPECT_TRUE(status.font->clearType);

    // Left-aligned, smaller and without ClearType: what the status line has is not a default.
    const form::ControlSpec& fileLabel = control(spec, "fileProgress");
    EXPECT_FALSE(fileLabel.centred);
    ASSERT_TRUE(fileLabel.font);
    EXPECT_EQ(fileLabel.font->height, 9);
    EXPECT_FALSE(fileLabel.font->clearType);
    EXPECT_EQ(fileLabel.font->color, (Rgb{117, 119, 115}));

    const form::ControlSpec& panel = control(spec, "Panel1");
    EXPECT_EQ(panel.kind, "panel");
    EXPECT_FALSE(panel.visible);

    const form::ControlSpec& bar = control(spec, "file_progress");
    EXPECT_EQ(bar.kind, "TALProgressBar");
    EXPECT_EQ(bar.tag, 1);
    EXPECT_EQ(bar.max, 100);
    // Offsets are signed and must keep their sign: the peak is moved left and up from its centred
    // place.
    EXPECT_EQ(bar.peakOffsetX, -11);
    EXPECT_EQ(bar.peakOffsetY, -1);
    // Map equality is exact: a picture too many fails as well as one missing or one with another
    // path.
    EXPECT_EQ(bar.pictures, (std::map<std::string, std::string>{
                                {"background", ":/skin/form/file_progress_background.png"},
                                {"bar", ":/skin/form/file_progress_bar.png"},
                                {"decoration", ":/skin/form/file_progress_decoration.png"},
                                {"peak", ":/skin/form/file_progress_peak.png"}}));
    EXPECT_EQ(form::pictureOf(bar, "peak"), ":/skin/form/file_progress_peak.png");
    // The bar has no picture under this key; pictureOf answers with an empty string instead of
    // throwing.
    EXPECT_EQ(form::pictureOf(bar, "overPict"), "");

    const form::ControlSpec& cancel = control(spec, "CancelBtn");
    EXPECT_EQ(cancel.kind, "TImgBtn");
    EXPECT_FALSE(cancel.autoSize);
    EXPECT_TRUE(cancel.pictures.empty());
    EXPECT_EQ(cancel.onClick, "CancelBtnClick");
    const form::ControlSpec& start = control(spec, "StartBtn");
    EXPECT_TRUE(start.autoSize);
    // Enabled and visible are separate flags: this button is on show but disabled, while
    // secondlangBtn below is both hidden and disabled.
    EXPECT_FALSE(start.enabled);
    EXPECT_TRUE(start.visible);

    const form::ControlSpec& language = control(spec, "secondlangBtn");
    EXPECT_EQ(language.tag, 100);
    EXPECT_FALSE(language.visible);
    EXPECT_FALSE(language.enabled);
    EXPECT_EQ(form::pictureOf(language, "upPict"), ":/skin/form/secondlangBtn_up.png");
}

TEST(FormReader, WhatTheDescriptionLeavesOutTakesTheWindowsDefaults) {
    // Name and kind alone make a valid control; the form's own caption, size and font may be left
    // out too.
    const form::FormSpec spec = form::readForm(R"({"controls": [{"name": "a", "kind": "label"}]})");
    EXPECT_FALSE(spec.font);
    // ASSERT, because controls[0] is read next.
    ASSERT_EQ(spec.controls.size(), 1u);
    const form::ControlSpec& c = spec.controls[0];
    EXPECT_TRUE(c.visible);
    EXPECT_TRUE(c.enabled);
    EXPECT_FALSE(c.autoSize);
    EXPECT_EQ(c.max, 100);
    EXPECT_FALSE(c.font);
    EXPECT_TRUE(c.onClick.empty());
}

// Each description must be refused with std::runtime_error or a type derived from it; an exception
// of an unrelated type, such as one let through from a JSON parser, would fail the test. Wrongly
// typed values are refused, not converted: a font height of "11" is rejected although the text
// reads as a number. The caption case has a valid empty control list, so the caption is its one
// fault.
TEST(FormReader, RefusesDescriptionsNoWindowCanBeBuiltFrom) {
    const struct {
        const char* what;
        const char* json;
    } cases[] = {
        {"not JSON", R"({"controls": [)"},
        {"empty", ""},
        {"no controls", R"({"caption": "Quellmarch"})"},
        {"controls not an array", R"({"controls": {"name": "a", "kind": "label"}})"},
        {"not an object", R"([{"name": "a", "kind": "label"}])"},
        {"unknown kind", R"({"controls": [{"name": "a", "kind": "slider"}]})"},
        {"no kind", R"({"controls": [{"name": "a"}]})"},
        {"control not an object", R"({"controls": [5]})"},
        {"number as text", R"({"controls": [{"name": "a", "kind": "label", "x": "ten"}]})"},
        {"caption a number", R"({"caption": 5, "controls": []})"},
        {"font height as text",
         R"({"controls": [{"name": "a", "kind": "label", "font": {"height": "11"}}]})"},
    };
    for (const auto& c : cases)
        EXPECT_THROW(form::readForm(c.json), std::runtime_error) << c.what;
}
