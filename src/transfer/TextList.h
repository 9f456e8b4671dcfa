#pragma once
// The status texts of the current language (StatusText.h names them). The window refills it on a
// language switch while a run may be reading it; both sides go through one lock, so a read
// yields a complete text of either language.
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>

class TextList {
public:
    TextList() = default;
    explicit TextList(QStringList texts) : texts_(std::move(texts)) {}

    QString at(int index) const {
        QMutexLocker lock(&mutex_);
        return index >= 0 && index < texts_.size() ? texts_.at(index) : QString();
    }
    int size() const {
        QMutexLocker lock(&mutex_);
        return static_cast<int>(texts_.size());
    }
    void replace(QStringList texts) {
        QMutexLocker lock(&mutex_);
        texts_ = std::move(texts);
    }
    QStringList all() const {
        QMutexLocker lock(&mutex_);
        return texts_;
    }

private:
    mutable QMutex mutex_;
    QStringList texts_;
};
