#pragma once
// A windowless control of the controls window: a rectangle of it that the window paints, in
// the form's stacking order, into one surface, and whose mouse events the window routes.
#include "Raster.h"

#include <windows.h>

#include <functional>
#include <string>

class Control {
public:
    virtual ~Control() = default;

    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    const Rect& rect() const { return rect_; }
    // Repaints what the control covered before and covers now.
    void setRect(const Rect& rect);
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }
    bool visible() const { return visible_; }
    void setVisible(bool visible);
    bool enabled() const { return enabled_; }
    virtual void setEnabled(bool enabled) { enabled_ = enabled; }

    // Paints within `surface.clip`; `dc` draws on the same pixels (text).
    virtual void paint(Surface& surface, HDC dc) = 0;
    // Whether the control takes presses (buttons); the others leave them to the window.
    virtual bool takesMouse() const { return false; }
    virtual void mouseDown(bool /*left*/) {}
    virtual void mouseUp(bool /*left*/) {}
    virtual void mouseEnter() {}
    virtual void mouseLeave() {}

    // Set by the window: repaints a rectangle of it at once.
    std::function<void(const Rect&)> repaint;
    // The left button went up over the control that took its press.
    std::function<void()> onClick;

protected:
    void repaintSelf() const {
        if (repaint)
            repaint(rect_);
    }

private:
    std::string name_;
    Rect rect_;
    int tag_ = 0;
    bool visible_ = true;
    bool enabled_ = true;
};

// A picture blended over what lies below it (the window's colour).
class ImageControl : public Control {
public:
    void setPicture(Raster picture);
    const Raster& picture() const { return picture_; }
    void paint(Surface& surface, HDC dc) override;

private:
    Raster picture_;
};

// An empty area: only its rectangle matters.
class PanelControl : public Control {
public:
    void paint(Surface&, HDC) override {}
};
