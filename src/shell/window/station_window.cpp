// The main window: menu commands, close request, pipe messages, timer.
#include "shell/window/station_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QSocketNotifier>
#include <poll.h>
#include <cstdio>

#include "resources/menu.h"
#include "shell/config.h"
#include "shell/engine.h"
#include "shell/os/kiss_on.h"
#include "shell/os/pass_runner.h"
#include "shell/os/serial_port.h"
#include "shell/os/station.h"
#include "shell/platform.h"
#include "shell/window/dialogs.h"
#include "shell/window/menu_bar.h"
#include "shell/window/status_view.h"
#include "shell/window/window_front_end.h"
#include "shell/window/window_hints.h"

QPoint PlaceWindow(Settings* s, int screenWidth, int screenHeight) {
    if (s->windowX >= screenWidth)
        s->windowX = static_cast<uint16_t>((screenWidth - s->windowWidth) / 2);
    if (s->windowY >= screenHeight)
        s->windowY = static_cast<uint16_t>((screenHeight - s->windowHeight) / 2);
    // A centred window wider than the screen starts left of it: the stored
    // value wraps, and the next start centres it again.
    return {static_cast<int16_t>(s->windowX), static_cast<int16_t>(s->windowY)};
}

StationWindow::StationWindow() {
    // Title bar, system menu, minimise button, a border that does not size.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("ZORVAN/2"));
    view_ = new StatusView(this);
    setCentralWidget(view_);
    actions_ = BuildMainMenu(menuBar(), [this](int id) { Command(id); });
    // The engine counts each tick as 125 ms (12 and 13 units of 10 ms in
    // turn), so the timer has to keep that period on average.
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(125);
    connect(&timer_, &QTimer::timeout, this, [this] {
        TimerStep();
        RunPassesWhileWorkWaits();
        WatchTnc();
    });
}

void StationWindow::StopWatchingTnc() {
    delete tncRead_;
    delete tncWrite_;
    tncRead_ = tncWrite_ = nullptr;
    tncFd_ = -1;
}

void StationWindow::WatchTnc() {
    int fd = ComWatchFd();
    if (fd != tncFd_) {
        StopWatchingTnc();
        tncFd_ = fd;
        if (fd >= 0) {
            tncRead_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
            tncWrite_ = new QSocketNotifier(fd, QSocketNotifier::Write, this);
            connect(tncRead_, &QSocketNotifier::activated, this, [this] { TncReadable(); });
            connect(tncWrite_, &QSocketNotifier::activated, this, [this] { TncWritable(); });
        }
    }
    // Input that no pass could take pauses the read watch until the next
    // tick, so a device that looks readable with nothing to read does not
    // wake the window thread over and over.
    if (tncRead_ != nullptr) tncRead_->setEnabled(EngineRunning());
    if (tncWrite_ != nullptr) tncWrite_->setEnabled(ComOutputPending());
}

void StationWindow::TncReadable() {
    if (RunPassForTncInput())
        RunPassesWhileWorkWaits();
    else
        tncRead_->setEnabled(false);
    ComNoticeEvents(POLLIN);
    if (tncWrite_ != nullptr) tncWrite_->setEnabled(ComOutputPending());
}

void StationWindow::TncWritable() {
    SendWaitingToTnc();
    RunPassesWhileWorkWaits();
    tncWrite_->setEnabled(ComOutputPending());
}

StationWindow::~StationWindow() = default;

QAction* StationWindow::menuAction(int id) const {
    auto it = actions_.find(id);
    return it == actions_.end() ? nullptr : it->second;
}

void StationWindow::SetCheckMarks() {
    menuAction(kMenuAutoKiss)->setChecked(settings.autoKiss != 0);
    menuAction(kMenuAutoSave)->setChecked(settings.autoSave != 0);
    menuAction(kMenuAutoMinimize)->setChecked(settings.autoMinimize != 0);
}

void StationWindow::Toggle(uint8_t* flag, int id) {
    *flag = *flag == 0 ? 1 : 0;
    menuAction(id)->setChecked(*flag != 0);
}

void StationWindow::Command(int id) {
    switch (id) {
        case kMenuLoadConfig:
            if (ConfigLoad()) {
                StationWarnReplacedSettings();
                SetCheckMarks();
            } else {
                char text[80];
                std::snprintf(text, sizeof text, "%s could not be loaded !", kConfigFileName);
                ShowMessage(text, MessageStyle::Warning);
            }
            break;
        case kMenuSaveConfig:
            ConfigSave();
            break;
        case kMenuInfo: {
            AboutDialog about(this);
            about.exec();
            break;
        }
        case kMenuExit:
            // The same path as the title bar's close: a close request, handled
            // once the menu has closed.
            QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
            break;
        case kMenuSetupComPort:
            SetupComPort(false);
            WatchTnc();
            break;
        case kMenuInitialSettings: {
            InitialSettingsDialog dialog(this);
            dialog.exec();
            break;
        }
        case kMenuKissOnSequence: {
            KissOnDialog dialog(this);
            int length = dialog.exec();
            if (length >= 0 && length < 256) settings.kissOnSequence[length] = 0;
            break;
        }
        case kMenuAutoKiss:
            Toggle(&settings.autoKiss, id);
            break;
        case kMenuAutoSave:
            Toggle(&settings.autoSave, id);
            break;
        case kMenuAutoMinimize:
            Toggle(&settings.autoMinimize, id);
            break;
        case kMenuKissOn:
            KissOnStart();
            break;
        case kMenuKissOff:
            KissOff();
            break;
        default:
            break;
    }
}

void StationWindow::PlaceAndShow() {
    QRect screen = QGuiApplication::primaryScreen()->geometry();
    QPoint at = PlaceWindow(&settings, screen.width(), screen.height());
    setFixedSize(settings.windowWidth, settings.windowHeight);
    // Desktop coordinates, as FrontEndWindowPosition reports them for the
    // next save: the top left corner of the frame, y counted downwards.
    move(at);
    show();
    raise();
    activateWindow();
}

void StationWindow::RepaintStatus() { view_->repaint(); }

void StationWindow::RunTimer(bool run) {
    if (run)
        timer_.start();
    else
        timer_.stop();
}

void StationWindow::closeEvent(QCloseEvent* event) {
    // The window stays until the message loop has ended; the station
    // decides whether the program closes (the user may refuse) and posts
    // the quit request when it does.
    event->ignore();
    if (!StationClosedInOrder()) StationCloseRequest();
}

void StationWindow::showEvent(QShowEvent* event) {
    FixedSizeHints(this, true);
    QMainWindow::showEvent(event);
}

bool StationWindow::event(QEvent* event) {
    if (event->type() == PipeEventType()) {
        StationHandleWindowMessage(static_cast<PipeEvent*>(event)->message());
        return true;
    }
    return QMainWindow::event(event);
}
