// Front-end hooks of the window program.
#include "shell/window/window_front_end.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "shell/os/front_end.h"
#include "shell/os/station.h"
#include "shell/platform.h"
#include "shell/window/dialogs.h"
#include "shell/window/station_window.h"

namespace {

// Written on the window thread only; read by other threads to find where
// to post. The window outlives every thread that posts (they are stopped
// before it is destroyed).
std::atomic<StationWindow*> theWindow{nullptr};
// Held by a thread while it posts to the window, and while the window is
// installed or removed: the KISS-ON thread is never stopped, so at program
// end it may still ask for a repaint while the window goes away.
std::mutex postMutex;
// The last position the window thread saw, for a caller on another thread.
std::atomic<uint32_t> lastPosition{0};
std::atomic<bool> quitRequested{false};
std::atomic<bool> loopRunning{false};

bool OnWindowThread() {
    return QCoreApplication::instance() != nullptr &&
           QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Runs `action` on the window: at once on the window thread, otherwise
// queued to it (and dropped if the window is gone by then).
template <typename Action>
void OnWindow(Action action) {
    if (OnWindowThread()) {
        if (StationWindow* w = theWindow.load()) action(w);
        return;
    }
    std::lock_guard<std::mutex> hold(postMutex);
    StationWindow* w = theWindow.load();
    if (!w) return;
    QPointer<StationWindow> target(w);
    QMetaObject::invokeMethod(
        w, [target, action] {
            if (target) action(target.data());
        },
        Qt::QueuedConnection);
}

void ShowBox(const QString& text, MessageStyle style) {
    bool error = style == MessageStyle::Error;
    QMessageBox box(error ? QMessageBox::Critical : QMessageBox::Warning,
                    error ? QStringLiteral("ERROR !") : QStringLiteral("WARNING !"), text,
                    QMessageBox::Ok, FrontEndDialogOwner());
    box.exec();
}

// --- The station's hooks --------------------------------------------------

int Rs232DialogHook(uint16_t* comPort, uint32_t* baudRate) {
    int answer = RunRs232Dialog(comPort, baudRate);
    // On OK the station closes the port at once and opens the choice; the
    // box that reports a failed open runs its own event loop before the
    // window can look at the port again.
    if (answer == kDialogOk)
        if (StationWindow* w = theWindow.load()) w->StopWatchingTnc();
    return answer;
}

void SetCheckMarksHook() {
    if (StationWindow* w = theWindow.load()) w->SetCheckMarks();
}

bool ConfirmCloseHook(const char* question) {
    QWidget* owner = FrontEndDialogOwner();
    QMessageBox box(QMessageBox::Warning, QStringLiteral("WARNING !"),
                    QString::fromLatin1(question), QMessageBox::Ok | QMessageBox::Cancel, owner);
    bool close = box.exec() == QMessageBox::Ok;
    // The station goes on: the keyboard goes back to the window it runs in,
    // also where no window manager hands it back (a kiosk or VNC screen).
    if (!close && owner) owner->activateWindow();
    return close;
}

void MinimizeHook(bool minimize) {
    StationWindow* w = theWindow.load();
    if (!w) return;
    if (minimize)
        w->showMinimized();
    else if (w->isMinimized())
        w->showNormal();
}

// The desktop's bell has no pitch or length of its own; the two tones
// (connected, gone) sound alike.
void BeepHook(unsigned, unsigned) { QApplication::beep(); }

}  // namespace

QEvent::Type PipeEventType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void InstallWindowFrontEnd(StationWindow* window) {
    {
        std::lock_guard<std::mutex> hold(postMutex);
        theWindow.store(window);
    }
    StationFrontEnd hooks;
    if (window) {
        hooks.rs232Dialog = Rs232DialogHook;
        hooks.setCheckMarks = SetCheckMarksHook;
        hooks.confirmClose = ConfirmCloseHook;
        hooks.minimizeWindow = MinimizeHook;
        hooks.beep = BeepHook;
    }
    SetStationFrontEnd(hooks);
}

QWidget* FrontEndDialogOwner() {
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    StationWindow* w = theWindow.load();
    return w && w->isVisible() ? w : nullptr;
}

// --- shell/platform.h -----------------------------------------------------

void ShowMessage(const char* text, MessageStyle style) {
    if (QCoreApplication::instance() == nullptr) {
        std::fprintf(stderr, "%s %s\n", style == MessageStyle::Error ? "ERROR !" : "WARNING !",
                     text);
        return;
    }
    QString copy = QString::fromLatin1(text);
    if (OnWindowThread()) {
        ShowBox(copy, style);
        return;
    }
    // A box belongs to the window thread. The caller on another thread does
    // not wait for the user: the window thread may itself be waiting for
    // that thread to stop.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [copy, style] { ShowBox(copy, style); },
        Qt::QueuedConnection);
}

void FrontEndRepaint() {
    OnWindow([](StationWindow* w) { w->RepaintStatus(); });
}

int FrontEndWindowPosition(uint16_t* x, uint16_t* y) {
    StationWindow* w = theWindow.load();
    if (!w) return 0;
    if (OnWindowThread()) {
        QPoint p = w->pos();
        lastPosition.store((static_cast<uint32_t>(static_cast<uint16_t>(p.x())) << 16) |
                           static_cast<uint16_t>(p.y()));
    }
    uint32_t packed = lastPosition.load();
    *x = static_cast<uint16_t>(packed >> 16);
    *y = static_cast<uint16_t>(packed);
    return 1;
}

void PostWindowMessage(int message) {
    std::lock_guard<std::mutex> hold(postMutex);
    StationWindow* w = theWindow.load();
    if (!w) return;
    // postEvent may be called from any thread; the event is handled on the
    // window thread, also while a modal dialog runs its own loop.
    QCoreApplication::postEvent(w, new PipeEvent(message));
}

void RunMessageLoop() {
    loopRunning.store(true);
    if (!quitRequested.load()) QApplication::exec();
    loopRunning.store(false);
}

bool QuitRequested() { return quitRequested.load(); }

void ClearQuitRequest() { quitRequested.store(false); }

void PostQuitRequest() {
    quitRequested.store(true);
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    // Handled on the window thread, and only by the program's own loop: a
    // loop of a dialog or box would otherwise end too, and every one opened
    // after it at once. exit() rather than quit(): quit() first asks every
    // window to close, and closing the main window is the close request
    // itself.
    QMetaObject::invokeMethod(
        app,
        [] {
            if (loopRunning.load() && quitRequested.load()) QCoreApplication::exit(0);
        },
        Qt::QueuedConnection);
}

void SleepMilliseconds(unsigned ms) { StationSleep(ms); }

void FrontEndTimer(bool run) {
    OnWindow([run](StationWindow* w) { w->RunTimer(run); });
}
