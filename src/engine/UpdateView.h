#pragma once
// What the update engine needs of the window's controls, and nothing more. Every call is made
// on the window's thread (the engine gets there through platform::UiThread); the launcher
// adapts its labels, bars and buttons to these, tests record them.
#include <QString>

#include <cstdint>

class LabelView {
public:
    virtual ~LabelView() = default;
    virtual void setCaption(const QString& caption) = 0;
    virtual QString caption() const = 0;
    virtual void setVisible(bool visible) = 0;
    virtual int tag() const = 0;
    virtual void setTag(int tag) = 0;
};

class ProgressView {
public:
    virtual ~ProgressView() = default;
    virtual void SetPosition(int64_t position) = 0;
    virtual void SetMax(int64_t max) = 0;
    virtual int64_t Position() const = 0;
    virtual int64_t Max() const = 0;
};

class ButtonView {
public:
    virtual ~ButtonView() = default;
    virtual void SetEnabled(bool enabled) = 0;
};
