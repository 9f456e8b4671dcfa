/*
 * Changes a control's place and visibility and asks for the repaints that follow, through the
 * repaint callback when one is set.
 */
#include "Control.h"

void Control::setRect(const Rect& rect) {
    if (rect.left == rect_.left && rect.top == rect_.top && rect.right == rect_.right &&
        rect.bottom == rect_.bottom)
        return;
    const Rect before = rect_;
    rect_ = rect;
    if (repaint && visible_) {
        repaint(before);
        repaint(rect_);
    }
}

void Control::setVisible(bool visible) {
    if (visible == visible_)
        return;
    visible_ = visible;
    if (repaint)
        repaint(rect_);
}

void ImageControl::setPicture(Raster picture) {
    picture_ = std::move(picture);
    setRect({rect().left, rect().top, rect().left + picture_.width, rect().top + picture_.height});
    // setRect returns early when the size stays the same, so a new picture of equal size is only
    // drawn because of this call.
    repaintSelf();
}

void ImageControl::paint(Surface& surface, HDC) {
    blendOver(surface, picture_, rect().left, rect().top, rect());
}
