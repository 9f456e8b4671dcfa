#pragma once
// The window's controls as a run's events reach them (ViewEvents.h), and nothing more. Every
// call is made on the window's thread; the launcher adapts its labels, bars and buttons to
// these, tests record them.
#include <cstdint>
#include <string>

class LabelView {
public:
    virtual ~LabelView() = default;
    virtual void setCaption(const std::string& caption) = 0;
    virtual std::string caption() const = 0;
    virtual void setVisible(bool visible) = 0;
    // The status label's tag: n shows status text n, -n text n followed by a path (the window
    // rebuilds the caption from it when the language changes).
    virtual int tag() const = 0;
    virtual void setTag(int tag) = 0;
};

class ProgressView {
public:
    virtual ~ProgressView() = default;
    virtual void setPosition(int64_t position) = 0;
    virtual void setMax(int64_t max) = 0;
    virtual int64_t position() const = 0;
    virtual int64_t max() const = 0;
};

class ButtonView {
public:
    virtual ~ButtonView() = default;
    virtual void setEnabled(bool enabled) = 0;
};
