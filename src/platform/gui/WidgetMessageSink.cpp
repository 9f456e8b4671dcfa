/*
 * Shows message boxes for callers on any thread and hands back the button chosen. A call on the
 * window's thread runs the box and returns its result; a call from elsewhere registers a Pending
 * entry, queues the building of the box and sleeps until the entry is answered. The answer comes
 * from the box's finished signal or from shutDown, whichever is first. mutex_ guards the list and
 * the closing flag, while each entry has a mutex for its own answer.
 */
#include "WidgetMessageSink.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>
#include <QThread>
#include <QWindow>

#include <condition_variable>

namespace platform {

// Shared between the waiting caller, the queued call and the box's finished handler; shared
// ownership keeps it alive until the last of them lets go, even when the caller has already
// returned.
struct WidgetMessageSink::Pending {
    MessageRequest request;
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    MsgResult result = MsgResult::Ok;
    QPointer<QMessageBox> box;

    // The first answer wins: a box closed by shutDown also reports its own result, which must not
    // replace the one the caller was given.
    void answer(MsgResult value) {
        {
            std::lock_guard lock(mutex);
            if (done)
                return;
            done = true;
            result = value;
        }
        answered.notify_all();
    }
};

namespace {

MsgResult resultOf(const QMessageBox& box, MsgButtons buttons) {
    const QAbstractButton* clicked = box.clickedButton();
    switch (clicked ? box.standardButton(const_cast<QAbstractButton*>(clicked))
                    : QMessageBox::NoButton) {
    case QMessageBox::Ok:
        return MsgResult::Ok;
    case QMessageBox::Cancel:
        return MsgResult::Cancel;
    case QMessageBox::Yes:
        return MsgResult::Yes;
    case QMessageBox::No:
        return MsgResult::No;
    default:
        break;
    }
    // Closed without a button: the box's escape answer.
    switch (buttons) {
    case MsgButtons::OkCancel:
        return MsgResult::Cancel;
    case MsgButtons::YesNo:
        return MsgResult::No;
    case MsgButtons::Ok:
        break;
    }
    return MsgResult::Ok;
}

} // namespace

WidgetMessageSink::WidgetMessageSink(QObject* parent) : QObject(parent) {
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &WidgetMessageSink::shutDown);
}

WidgetMessageSink::~WidgetMessageSink() {
    shutDown();
}

QMessageBox* WidgetMessageSink::makeBox(const MessageRequest& request) {
    auto* box = new QMessageBox();
    box->setWindowTitle(QString::fromStdString(request.caption));
    // Texts may carry addresses and server-side names: never interpret them as markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(QString::fromStdString(request.text));
    switch (request.icon) {
    case MsgIcon::Error:
        box->setIcon(QMessageBox::Critical);
        break;
    case MsgIcon::Warning:
        box->setIcon(QMessageBox::Warning);
        break;
    case MsgIcon::Information:
        box->setIcon(QMessageBox::Information);
        break;
    case MsgIcon::None:
        box->setIcon(QMessageBox::NoIcon);
        break;
    }
    switch (request.buttons) {
    case MsgButtons::Ok:
        box->setStandardButtons(QMessageBox::Ok);
        break;
    case MsgButtons::OkCancel:
        box->setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    case MsgButtons::YesNo:
        box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    }
    return box;
}

void WidgetMessageSink::keepAbove(QWidget* owner) {
    owner_ = owner;
}

void WidgetMessageSink::placeAboveOwner(QMessageBox& box) const {
    // A transient window, not a child: the box outlives an owner that closes first.
    if (!owner_ || !owner_->windowHandle())
        return;
    // Asking for winId makes the native window now; before that, windowHandle() would be null for
    // a box not yet shown.
    box.winId();
    box.windowHandle()->setTransientParent(owner_->windowHandle());
}

MsgResult WidgetMessageSink::show(const MessageRequest& request) {
    // Waiting here for a queued call would deadlock, as this thread is the one that has to run it.
    if (QThread::currentThread() == thread()) {
        std::unique_ptr<QMessageBox> box(makeBox(request));
        placeAboveOwner(*box);
        box->exec();
        return resultOf(*box, request.buttons);
    }

    auto pending = std::make_shared<Pending>();
    pending->request = request;
    {
        // Checking the flag and joining the list under one lock leaves no gap: shutDown either
        // finds this entry or has already made the call return the default.
        std::lock_guard lock(mutex_);
        if (closing_)
            return defaultAnswer(request.buttons);
        pending_.push_back(pending);
    }
    QMetaObject::invokeMethod(
        this,
        [this, pending] {
            {
                // shutDown may have answered before this queued call ran; then nobody waits and no
                // box is made.
                std::lock_guard lock(pending->mutex);
                if (pending->done)
                    return;
            }
            QMessageBox* box = makeBox(pending->request);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setWindowModality(Qt::NonModal);
            placeAboveOwner(*box);
            // WA_DeleteOnClose destroys the box by itself; the QPointer then turns null, so
            // shutDown can tell that it is gone.
            pending->box = box;
            const MsgButtons buttons = pending->request.buttons;
            QObject::connect(box, &QDialog::finished, box,
                             [pending, box, buttons] { pending->answer(resultOf(*box, buttons)); });
            box->show();
        },
        Qt::QueuedConnection);

    MsgResult result;
    {
        std::unique_lock lock(pending->mutex);
        pending->answered.wait(lock, [&] { return pending->done; });
        result = pending->result;
    }
    std::lock_guard lock(mutex_);
    std::erase(pending_, pending);
    return result;
}

void WidgetMessageSink::shutDown() {
    std::vector<std::shared_ptr<Pending>> open;
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        // A copy, because the woken callers take mutex_ to remove their entries while the loop
        // below is still running.
        open = pending_;
    }
    for (const auto& pending : open) {
        pending->answer(defaultAnswer(pending->request.buttons));
        if (pending->box && QThread::currentThread() == pending->box->thread())
            pending->box->close();
    }
}

void showErrorBox(const std::string& message) {
    showMessage(message, QCoreApplication::applicationName().toStdString(), MsgIcon::Error);
}

} // namespace platform
