#pragma once
// The status texts of the current language (StatusText.h names them). The window refills it on a
// language switch while a run may be reading it; both sides go through one lock, so a read
// yields a complete text of either language.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class TextList {
public:
    TextList() = default;
    explicit TextList(std::vector<std::string> texts) : texts_(std::move(texts)) {}

    std::string at(int index) const {
        std::lock_guard lock(mutex_);
        return index >= 0 && static_cast<size_t>(index) < texts_.size()
                   ? texts_[static_cast<size_t>(index)]
                   : std::string();
    }
    int size() const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(texts_.size());
    }
    void replace(std::vector<std::string> texts) {
        std::lock_guard lock(mutex_);
        texts_ = std::move(texts);
    }
    std::vector<std::string> all() const {
        std::lock_guard lock(mutex_);
        return texts_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
};
