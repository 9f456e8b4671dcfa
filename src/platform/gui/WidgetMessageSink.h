#pragma once
// The launcher's message boxes. On the window's thread a box runs its own local loop; from any
// other thread the box is shown parentless and non-modal on the window's thread while the caller
// waits for its answer, so the window stays usable and several boxes can be open at once.
#include "platform/MessageBox.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QMessageBox;
class QWidget;

namespace platform {

class WidgetMessageSink : public QObject, public MessageSink {
    Q_OBJECT
public:
    // Must be created on the window's thread.
    explicit WidgetMessageSink(QObject* parent = nullptr);
    ~WidgetMessageSink() override;

    MsgResult show(const MessageRequest& request) override;

    // Boxes opened from now on stay above `owner`'s window (null: above nothing in particular);
    // the window manager would otherwise let a click on the window cover a box that someone
    // waits for. The owner may go away before the boxes do.
    void keepAbove(QWidget* owner);

    // Builds the box for `request` (parentless, plain text). Exposed for the tests.
    static QMessageBox* makeBox(const MessageRequest& request);

private:
    struct Pending;
    // Answers every box a worker still waits for with its default button and refuses new ones:
    // once the event loop is gone nobody would ever answer them.
    void shutDown();
    void placeAboveOwner(QMessageBox& box) const;

    std::mutex mutex_;
    bool closing_ = false;
    std::vector<std::shared_ptr<Pending>> pending_;
    QPointer<QWidget> owner_;
};

// The application's standard error box: a critical box titled with the application's name.
void showErrorBox(const std::string& message);

} // namespace platform
