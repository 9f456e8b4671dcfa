#pragma once
// The controls window's labels, bars and buttons as an update run sees them.
#include "ALProgressBar.h"
#include "ImgBtn.h"
#include "Label.h"
#include "frontend/RunView.h"
#include "frontend/ViewEvents.h"
#include "transfer/TextList.h"

class LabelViewOf : public LabelView {
public:
    explicit LabelViewOf(Label* label = nullptr) : label_(label) {}
    void setCaption(const std::string& caption) override { label_->setCaption(caption); }
    std::string caption() const override { return label_->caption(); }
    void setVisible(bool visible) override { label_->setVisible(visible); }
    int tag() const override { return label_->tag(); }
    void setTag(int tag) override { label_->setTag(tag); }

protected:
    Label* label_;
};

// The status label keeps the variable part of a caption "text i + path" (Tag -i) apart, so a
// language switch can rebuild it with the other language's text i.
class StatusViewOf : public LabelViewOf {
public:
    StatusViewOf(Label* label, const TextList* texts) : LabelViewOf(label), texts_(texts) {}
    void setCaption(const std::string& caption) override {
        LabelViewOf::setCaption(caption);
        split();
    }
    void setTag(int tag) override {
        LabelViewOf::setTag(tag);
        split();
    }
    const std::string& variablePart() const { return variablePart_; }

private:
    // The engine sets the caption and the Tag in either order; whichever comes second finds
    // both. A caption that does not start with its text is kept whole.
    void split() {
        const int t = tag();
        if (t >= 0) {
            variablePart_.clear();
            return;
        }
        const std::string text = caption();
        const std::string fixed = texts_->at(-t);
        variablePart_ =
            !fixed.empty() && text.starts_with(fixed) ? text.substr(fixed.size()) : text;
    }
    const TextList* texts_;
    std::string variablePart_;
};

class BarViewOf : public ProgressView {
public:
    explicit BarViewOf(TALProgressBar* bar = nullptr) : bar_(bar) {}
    void setPosition(int64_t position) override { bar_->SetPosition(position); }
    void setMax(int64_t max) override { bar_->SetMax(max); }
    int64_t position() const override { return bar_->Position(); }
    int64_t max() const override { return bar_->Max(); }

private:
    TALProgressBar* bar_;
};

class ButtonViewOf : public ButtonView {
public:
    explicit ButtonViewOf(TImgBtn* button = nullptr) : button_(button) {}
    void setEnabled(bool enabled) override { button_->setEnabled(enabled); }

private:
    TImgBtn* button_;
};
