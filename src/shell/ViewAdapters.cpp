#include "ViewAdapters.h"

#include "FormDescription.h"
#include "skin/ALProgressBar.h"
#include "skin/ImgBtn.h"

#include <QLabel>

void LabelAdapter::setCaption(const std::string& caption) {
    if (label_)
        label_->setText(QString::fromStdString(caption));
}

std::string LabelAdapter::caption() const {
    return label_ ? label_->text().toStdString() : std::string();
}

void LabelAdapter::setVisible(bool visible) {
    if (label_)
        label_->setVisible(visible);
}

int LabelAdapter::tag() const {
    return form::tagOf(label_);
}

void LabelAdapter::setTag(int tag) {
    if (label_)
        form::setTagOf(label_, tag);
}

void StatusLabelAdapter::setCaption(const std::string& caption) {
    LabelAdapter::setCaption(caption);
    split();
}

void StatusLabelAdapter::setTag(int tag) {
    LabelAdapter::setTag(tag);
    split();
}

// The engine sets the caption and the Tag in either order; whichever comes second finds both.
// A caption that does not start with its text (set before the list was filled, say) is kept
// whole as the variable part.
void StatusLabelAdapter::split() {
    const int t = tag();
    if (t >= 0) {
        variablePart_.clear();
        return;
    }
    const std::string text = caption();
    const std::string fixed = texts_ ? texts_->at(-t) : std::string();
    variablePart_ = !fixed.empty() && text.starts_with(fixed) ? text.substr(fixed.size()) : text;
}

void BarAdapter::setPosition(int64_t position) {
    if (bar_)
        bar_->SetPosition(position);
}

void BarAdapter::setMax(int64_t max) {
    if (bar_)
        bar_->SetMax(max);
}

int64_t BarAdapter::position() const {
    return bar_ ? bar_->Position() : 0;
}

int64_t BarAdapter::max() const {
    return bar_ ? bar_->Max() : 0;
}

void ButtonAdapter::setEnabled(bool enabled) {
    if (button_)
        button_->setEnabled(enabled);
}
