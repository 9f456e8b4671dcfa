#pragma once
// Whether a compositing manager runs on the X11 screen the application uses. Without one,
// per-pixel alpha shows black where a picture is transparent, so windows cut themselves to
// their pictures instead.
namespace platform {

// True when the platform is xcb and the _NET_WM_CM_S<screen> selection has an owner.
bool compositorRunning();

} // namespace platform
