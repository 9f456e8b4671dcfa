/*
 * Draws a UTF-8 caption with GDI, in a font made at the first paint that needs it and kept until
 * setFace drops it. Face names are translated at that moment through one table shared by the
 * labels.
 */
#include "Label.h"

#include "platform/Utf.h"

#include <map>

namespace {

std::map<std::string, std::string>& substitutes() {
    static std::map<std::string, std::string> table;
    return table;
}

std::wstring wide(const std::string& utf8) {
    const std::u16string text = platform::utf16FromUtf8(utf8);
    // On Windows wchar_t has 16 bits, so UTF-16 units carry over one for one, surrogate pairs
    // included.
    return std::wstring(text.begin(), text.end());
}

} // namespace

Label::~Label() {
    dropFont();
}

void Label::substitute(const std::string& face, const std::string& family) {
    substitutes()[face] = family;
}

void Label::dropFont() {
    if (font_)
        DeleteObject(font_);
    font_ = nullptr;
}

void Label::setCaption(const std::string& caption) {
    if (caption == caption_)
        return;
    caption_ = caption;
    repaintSelf();
}

void Label::setFont(const std::string& face, int pixelHeight, std::array<uint8_t, 3> color,
                    bool clearType) {
    height_ = pixelHeight;
    color_ = color;
    clearType_ = clearType;
    // With the old name gone, setFace sees a non-empty face as new and drops the font even if only
    // the height or quality changed.
    face_.clear();
    setFace(face);
}

void Label::setFace(const std::string& face) {
    if (face == face_)
        return;
    face_ = face;
    dropFont();
    repaintSelf();
}

void Label::paint(Surface&, HDC dc) {
    if (caption_.empty())
        return;
    if (!font_) {
        // Looked up only when the font is made: a substitute added later has no effect on a font
        // that already exists.
        const auto it = substitutes().find(face_);
        const std::wstring face = wide(it == substitutes().end() ? face_ : it->second);
        LOGFONTW spec{};
        spec.lfHeight = -height_; // a character height, not a cell height
        spec.lfWeight = FW_NORMAL;
        spec.lfCharSet = DEFAULT_CHARSET;
        spec.lfQuality = clearType_ ? CLEARTYPE_QUALITY : DEFAULT_QUALITY;
        // The zeroed structure supplies the terminator after at most 31 copied characters.
        face.copy(spec.lfFaceName, LF_FACESIZE - 1);
        font_ = CreateFontIndirectW(&spec);
    }
    const HGDIOBJ previous = SelectObject(dc, font_);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(color_[0], color_[1], color_[2]));
    RECT box{rect().left, rect().top, rect().right, rect().bottom};
    std::wstring text = wide(caption_);
    // Paths may hold "&": no mnemonic underlines.
    DrawTextW(dc, text.data(), int(text.size()), &box,
              UINT(centred_ ? DT_CENTER : DT_LEFT) | DT_TOP | DT_NOPREFIX | DT_EXPANDTABS);
    // A font must not be deleted while selected, and dropFont may delete this one later.
    SelectObject(dc, previous);
}
