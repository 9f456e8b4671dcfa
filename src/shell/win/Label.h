#pragma once
// A text of fixed size, drawn without a background of its own in a font of given face, pixel
// height and colour.
#include "Control.h"

#include <array>
#include <cstdint>
#include <string>

class Label : public Control {
public:
    ~Label() override;

    const std::string& caption() const { return caption_; } // UTF-8
    void setCaption(const std::string& caption);
    void setFont(const std::string& face, int pixelHeight, std::array<uint8_t, 3> color,
                 bool clearType);
    const std::string& face() const { return face_; }
    void setFace(const std::string& face);
    void setCentred(bool centred) { centred_ = centred; }

    void paint(Surface& surface, HDC dc) override;

    // What a face name stands for (the embedded font's family for the name the texts use);
    // names without an entry stand for themselves.
    static void substitute(const std::string& face, const std::string& family);

private:
    void dropFont();

    std::string caption_;
    std::string face_ = "Tahoma";
    int height_ = 11;
    std::array<uint8_t, 3> color_{0, 0, 0};
    bool clearType_ = false;
    bool centred_ = false;
    HFONT font_ = nullptr;
};
