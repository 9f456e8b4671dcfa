#pragma once
// Decoded pictures shared by the whole process, by key: both windows are built from the same
// pictures, and each is decoded once. Safe on any thread.
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QMutexLocker>

namespace skin {

template <typename Key> class ImageCache {
public:
    // The picture stored under `key`; a null image when there is none.
    QImage find(const Key& key) const {
        QMutexLocker lock(&mutex_);
        return images_.value(key);
    }
    void insert(const Key& key, const QImage& image) {
        QMutexLocker lock(&mutex_);
        images_.insert(key, image);
    }

private:
    mutable QMutex mutex_;
    QHash<Key, QImage> images_;
};

} // namespace skin
