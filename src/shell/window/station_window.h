// The main window of the station: title "ZORVAN/2", a fixed size, the menu
// and the client area with the status text and the lamps.
//
// The window thread owns the station: creating the window runs the
// station's start-up (shell/os/station.h), its timer drives the engine, its
// menu opens the dialogs and switches the automatic behaviours, and closing
// it is the station's close request. Messages from the client-link threads
// arrive as PipeEvents and are handled here, on the window thread.
#pragma once

#include <QMainWindow>
#include <QPoint>
#include <QTimer>
#include <map>

#include "shell/settings.h"

class QAction;
class QSocketNotifier;
class StatusView;

// Where the window goes: the stored position, or centred on the screen for
// a coordinate that, taken as unsigned 16 bits, is not on it (the default
// 65535, or a negative position saved earlier). Writes a centred
// coordinate back into `s`, as the station keeps it for the next save.
QPoint PlaceWindow(Settings* s, int screenWidth, int screenHeight);

class StationWindow : public QMainWindow {
public:
    StationWindow();
    ~StationWindow() override;

    StatusView* statusView() const { return view_; }
    // The menu item (or submenu) with `id`, or nullptr.
    QAction* menuAction(int id) const;
    bool timerRunning() const { return timer_.isActive(); }

    // The menu choice `id`; ids that are not in the menu are ignored.
    void Command(int id);
    // Check marks of the three automatic behaviours from the settings.
    void SetCheckMarks();
    // Size and place the window from the settings, show and activate it.
    void PlaceAndShow();

    // Called on the window thread by the front end.
    void RepaintStatus();
    void RunTimer(bool run);

    // The TNC's descriptor is watched so that received frames are handled
    // at once and bytes the line could not take yet go out as soon as it
    // has room, not only on the next tick. WatchTnc follows the port that
    // is open now; it runs after every tick and whenever the port has been
    // set up. StopWatchingTnc drops the watch before the port is closed:
    // a descriptor must not be watched past its close, as the event loop
    // of a box shown meanwhile would poll a closed (or reused) number.
    void WatchTnc();
    void StopWatchingTnc();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    void Toggle(uint8_t* flag, int id);
    void TncReadable();
    void TncWritable();

    StatusView* view_;
    QSocketNotifier* tncRead_ = nullptr;
    QSocketNotifier* tncWrite_ = nullptr;
    int tncFd_ = -1;
    QTimer timer_;
    std::map<int, QAction*> actions_;
};
