#pragma once
// The pictures the windows need first, prepared on a thread of their own while the main thread
// connects to the display and builds the windows: the resource block and the image pack read,
// the background's premultiplied picture with its cut regions, the fonts prepared,
// a white canvas of the picture's size for the foreground's colour key, and the form's pictures
// decoded into the process's cache.
#include <QImage>
#include <QRegion>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

// The background window's picture as it is drawn, and where the window is cut.
struct BackgroundArt {
    QImage picture;     // premultiplied
    QRegion anyAlpha;   // pixels with any opacity: the cut under a compositor
    QRegion halfOpaque; // pixels at least half opaque: the cut without one
};

// Colour c of a pixel with alpha a becomes c·a/255, rounded.
BackgroundArt PrepareBackground(QImage picture);

class StartupArt {
public:
    StartupArt() = default;
    ~StartupArt();
    StartupArt(const StartupArt&) = delete;
    StartupArt& operator=(const StartupArt&) = delete;

    // Reads the resource block and the pack at once; a plain RGBA background is decoded at once
    // too, any other picture waits for applicationReady(), since Qt's image reader needs the
    // application object. The font configuration is loaded after a plain background.
    void start();
    void applicationReady();
    // The background, once the thread is done with it; nothing when the thread could not make
    // it (the caller then does the work itself and reports what went wrong).
    std::optional<BackgroundArt> background();
    // Returns once the thread has prepared the fonts (at once when it never ran or has ended):
    // the font configuration read, the embedded fonts added and their fallbacks worked out, the
    // latter once the application is ready. The first text asked for on the main thread would
    // otherwise read the configuration a second time.
    void waitForFonts();
    // The white window-sized canvas made after the background, if it is ready and of `size`;
    // a null image otherwise. Handed out once.
    QImage takeWhiteCanvas(QSize size);
    // Ends the thread; it decodes nothing once the application is gone.
    void finish();

private:
    void run();
    void publish(std::optional<BackgroundArt> art);
    void publishFonts();
    void prepareWhiteCanvas();
    bool backgroundDone();

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool applicationReady_ = false;
    bool stopping_ = false;
    bool backgroundDone_ = false;
    bool fontsDone_ = false;
    std::optional<BackgroundArt> background_;
    QImage whiteCanvas_;
};
