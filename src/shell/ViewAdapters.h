#pragma once
// The window's labels, bars and buttons as an update run sees them. Every call comes on
// the window's thread. The run's texts are UTF-8; the labels hold them as Qt text.
#include "frontend/RunView.h"
#include "transfer/TextList.h"

#include "skin/ALProgressBar.h"
#include "skin/ImgBtn.h"

#include <QLabel>
#include <QPointer>

#include <string>

class LabelAdapter : public LabelView {
public:
    explicit LabelAdapter(QLabel* label = nullptr) : label_(label) {}
    void attach(QLabel* label) { label_ = label; }

    void setCaption(const std::string& caption) override;
    std::string caption() const override;
    void setVisible(bool visible) override;
    int tag() const override;
    void setTag(int tag) override;

protected:
    QPointer<QLabel> label_;
};

// The status label. A negative Tag -i means the caption is text i followed by a variable part
// (a path); the part is kept apart as the caption is set, so a language switch can rebuild the
// caption with the other language's text i.
class StatusLabelAdapter : public LabelAdapter {
public:
    StatusLabelAdapter(QLabel* label, const TextList* texts) : LabelAdapter(label), texts_(texts) {}

    void setCaption(const std::string& caption) override;
    void setTag(int tag) override;
    // The variable part of the caption on show (empty unless the Tag is negative).
    std::string variablePart() const { return variablePart_; }

private:
    void split();
    const TextList* texts_;
    std::string variablePart_;
};

class BarAdapter : public ProgressView {
public:
    explicit BarAdapter(skin::TALProgressBar* bar = nullptr) : bar_(bar) {}
    void attach(skin::TALProgressBar* bar) { bar_ = bar; }

    void setPosition(int64_t position) override;
    void setMax(int64_t max) override;
    int64_t position() const override;
    int64_t max() const override;

private:
    QPointer<skin::TALProgressBar> bar_;
};

class ButtonAdapter : public ButtonView {
public:
    explicit ButtonAdapter(skin::TImgBtn* button = nullptr) : button_(button) {}
    void attach(skin::TImgBtn* button) { button_ = button; }

    void setEnabled(bool enabled) override;

private:
    QPointer<skin::TImgBtn> button_;
};
