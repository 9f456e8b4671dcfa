#pragma once
// Progress on the launcher's taskbar entry. May be absent: every user tests the pointer.
#include <cstdint>

namespace platform {

enum class TaskbarState { NoProgress, Normal };

class TaskbarProgress {
public:
    virtual ~TaskbarProgress() = default;
    virtual void SetProgressState(TaskbarState state) = 0;
    virtual void SetProgressValue(int64_t completed, int64_t total) = 0;
};

} // namespace platform
