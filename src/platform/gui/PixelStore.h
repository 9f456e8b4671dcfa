#pragma once
// A top-level window's pixel store, made before its first paint and handed to the display
// server at once, so the server prepares its side while the program goes on.
class QWidget;

namespace platform {

void prepareWindowStore(QWidget& window);

} // namespace platform
