// The window program as a station, in one process: the start-up with a
// pseudo-terminal for the TNC, a client on the socket, the window's
// reactions to it, the close request with and without pending data, and
// the menu items that drive the serial port.
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "resources/dialogs.h"
#include "resources/menu.h"
#include "shell/config.h"
#include "shell/display.h"
#include "shell/engine.h"
#include "shell/os/client_link.h"
#include "shell/os/serial_port.h"
#include "shell/os/station.h"
#include "shell/window/dialogs.h"
#include "shell/window/station_window.h"
#include "shell/window/window_front_end.h"
#include "tests/e2e/e2e_support.h"
#include "window_test_support.h"

using namespace window_test;

namespace {

// Every message Qt reports while it is installed.
class QtMessages {
public:
    QtMessages() { previous_ = qInstallMessageHandler(&QtMessages::Record); }
    ~QtMessages() { qInstallMessageHandler(previous_); }
    QStringList matching(const QString& part) const { return seen().filter(part); }

private:
    static QStringList& seen() {
        static QStringList list;
        return list;
    }
    static void Record(QtMsgType, const QMessageLogContext&, const QString& text) {
        seen() << text;
    }
    QtMessageHandler previous_;
};

QString AboutPortText() {
    AboutDialog about(nullptr);
    return about.controlAs<QLabel>(kIdAboutPort)->text();
}

}  // namespace

class StationTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        ResetSettings();
        ClearQuitRequest();
        dir = new ScratchDirectory;
        runDir = dir->path().toStdString() + "/run";
        ::mkdir(runDir.c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", runDir.c_str(), 1);
        pty = new e2e::Pty;
        QVERIFY(!pty->slave().empty());
        WriteFile("ZORVAN2.PORTS", "COM1=" + pty->slave() + "\n");
        window = new StationWindow;
        InstallWindowFrontEnd(window);
    }
    void cleanup() {
        if (client >= 0) ::close(client);
        client = -1;
        if (!StationClosedInOrder()) {
            StationExit();
            if (EngineRunning()) EngineStop();
        }
        ComClose();
        InstallWindowFrontEnd(nullptr);
        delete window;
        delete pty;
        delete dir;
        ::unsetenv("XDG_RUNTIME_DIR");
    }

    // With a configuration: no dialog, the port open, the check marks from
    // the file, the socket listening, the engine and its timer running.
    void startUp() {
        Settings s = DefaultSettings();
        s.autoSave = 1;
        WriteConfig(s);
        QCOMPARE(Start(), 1);
        QCOMPARE(ComOpenFlag(), 1);
        QVERIFY(window->menuAction(kMenuAutoSave)->isChecked());
        QVERIFY(!window->menuAction(kMenuAutoKiss)->isChecked());
        QVERIFY(EngineRunning());
        QVERIFY(window->timerRunning());
        QCOMPARE(QByteArray(StatusText()), QByteArray(kStatusWaiting));
        QCOMPARE(AboutPortText(), QStringLiteral("COM1 / 9600Bd / FIFO OFF / PIPE LISTENING"));
        QVERIFY(!QuitRequested());
    }

    // First start: no file, so the RS232 dialog asks; its choice is opened.
    void firstStartAsksForThePort() {
        ModalAnswer<Rs232Dialog> answer([](Rs232Dialog* d) {
            QVERIFY(d->controlAs<QRadioButton>(1201)->isChecked());
            d->controlAs<QRadioButton>(1106)->click();
            d->controlAs<QPushButton>(kIdOk)->click();
        });
        QCOMPARE(Start(), 1);
        QCOMPARE(answer.answered(), 1);
        QCOMPARE(ComOpenFlag(), 1);
        QCOMPARE(int(settings.baudRate), 38400);
    }

    // First start, the port cannot be opened and the user gives up: the
    // station asks to quit.
    void firstStartCancelled() {
        WriteFile("ZORVAN2.PORTS", "COM1=" + dir->path().toStdString() + "/no-such-tty\n");
        BoxAnswer error;
        ModalAnswer<Rs232Dialog> answer([](Rs232Dialog* d) {
            d->controlAs<QPushButton>(kIdOk)->click();
        });
        // After the failed attempt the dialog comes again: Cancel it then.
        QTimer again;
        again.setInterval(5);
        connect(&again, &QTimer::timeout, [&] {
            auto* d = dynamic_cast<Rs232Dialog*>(QApplication::activeModalWidget());
            if (d && answer.answered() == 1 && error.answered() == 1) {
                again.stop();
                d->controlAs<QPushButton>(kIdCancel)->click();
            }
        });
        again.start();
        Start();
        QCOMPARE(error.answered(), 1);
        // The box names the device and why, as standard error does.
        QCOMPARE(error.seen.text, QStringLiteral("Unable to open COM port\nCOM1 (%1/no-such-tty): No such file or directory")
                                      .arg(dir->path()));
        QCOMPARE(error.seen.title, QStringLiteral("ERROR !"));
        QCOMPARE(ComOpenFlag(), 0);
        QVERIFY(QuitRequested());
    }

    // With a client attached the user picks a port that cannot be opened,
    // is told, and picks COM1 again. The old descriptor is closed while the
    // error box runs its own event loop: nothing may still watch it then.
    void portChangeThroughAFailedOpen() {
        WriteFile("ZORVAN2.PORTS", "COM1=" + pty->slave() + "\nCOM2=" + dir->path().toStdString() +
                                       "/no-such-tty\n");
        WriteConfig(DefaultSettings());
        QCOMPARE(Start(), 1);
        Attach();
        QTest::qWait(300);  // a few ticks: the window watches the TNC now
        QtMessages messages;
        int dialogs = 0, boxes = 0;
        QTimer answer;
        answer.setInterval(5);
        connect(&answer, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* d = dynamic_cast<Rs232Dialog*>(modal)) {
                d->controlAs<QRadioButton>(++dialogs == 1 ? 1202 : 1201)->click();
                d->controlAs<QPushButton>(kIdOk)->click();
            } else if (auto* box = dynamic_cast<QMessageBox*>(modal)) {
                // Kept open for a while, so that its loop polls whatever is
                // being watched.
                if (boxes++ == 20) box->button(QMessageBox::Ok)->click();
            }
        });
        answer.start();
        window->menuAction(kMenuSetupComPort)->trigger();
        answer.stop();
        QCOMPARE(dialogs, 2);
        QVERIFY(boxes > 20);
        QCOMPARE(ComOpenFlag(), 1);
        QCOMPARE(QByteArray(ComDeviceName()), QByteArray(pty->slave().c_str()));
        QTest::qWait(300);
        QVERIFY2(messages.matching("QSocketNotifier").isEmpty(),
                 qPrintable(messages.matching("QSocketNotifier").join("\n")));
    }

    // The TNC goes away while a client is attached and the window watches
    // it: the station lets the device go, nothing watches the closed
    // descriptor afterwards, and the status line says the TNC is missing.
    void tncGoesAway() {
        WriteConfig(DefaultSettings());
        QCOMPARE(Start(), 1);
        Attach();
        QTest::qWait(300);
        QtMessages messages;
        pty->Close();
        QTRY_COMPARE(ComWatchFd(), -1);
        QTest::qWait(300);
        QVERIFY2(messages.matching("QSocketNotifier").isEmpty(),
                 qPrintable(messages.matching("QSocketNotifier").join("\n")));
        QTRY_COMPARE(QByteArray(StatusText()), QByteArray(kStatusTncLost));
    }

    // A client attaches: status text, About shows it, the window minimises
    // (autoMinimize); it leaves: listening again and the window restored.
    void clientComesAndGoes() {
        Settings s = DefaultSettings();
        s.autoMinimize = 1;
        WriteConfig(s);
        QCOMPARE(Start(), 1);
        Attach();
        QTRY_VERIFY(window->isMinimized());
        QCOMPARE(AboutPortText(), QStringLiteral("COM1 / 9600Bd / FIFO OFF / PIPE CONNECTED"));
        ::close(client);
        client = -1;
        QTRY_COMPARE(QByteArray(StatusText()), QByteArray(kStatusWaiting));
        QTRY_VERIFY(!window->isMinimized());
    }

    // The close request while a client is attached asks first; Cancel keeps
    // everything running, the client connection included. OK then closes.
    void closeWithAClientAttached() {
        WriteConfig(DefaultSettings());
        QCOMPARE(Start(), 1);
        Attach();
        {
            BoxAnswer box(QMessageBox::Cancel);
            window->close();
            QCOMPARE(box.answered(), 1);
            QCOMPARE(box.seen.title, QStringLiteral("WARNING !"));
            QCOMPARE(box.seen.icon, QMessageBox::Warning);
            QCOMPARE(box.seen.text,
                     QStringLiteral("Still attached to client terminal program.\n"
                                    "All pending data will be lost. Do You really want to quit ?"));
            QCOMPARE(box.seen.buttons, QMessageBox::Ok | QMessageBox::Cancel);
        }
        QVERIFY(!StationClosedInOrder());
        QVERIFY(!QuitRequested());
        QVERIFY(EngineRunning());
        QVERIFY(window->isVisible());
        QVERIFY(e2e::StaysConnected(client, 300));
        QCOMPARE(QByteArray(StatusText()), QByteArray(kStatusConnected));
        {
            BoxAnswer box(QMessageBox::Ok);
            window->close();
            QCOMPARE(box.answered(), 1);
        }
        QVERIFY(StationClosedInOrder());
        QVERIFY(QuitRequested());
        QVERIFY(!EngineRunning());
        QVERIFY(e2e::WaitForEof(client, 2000));
    }

    // After the question was refused the window is used as before: a click
    // on "File" opens the menu, and Exit asks again.
    void menuWorksAfterARefusedClose() {
        WriteConfig(DefaultSettings());
        QCOMPARE(Start(), 1);
        Attach();
        QMenu* file = window->menuAction(kMenuFile)->menu();
        for (int round = 0; round < 2; ++round) {
            QRect title = window->menuBar()->actionGeometry(window->menuAction(kMenuFile));
            QTest::mouseClick(window->menuBar(), Qt::LeftButton, {}, title.center());
            QTRY_VERIFY2(file->isVisible(), qPrintable(QString("round %1").arg(round)));
            BoxAnswer box(QMessageBox::Cancel);
            QTest::keyClick(file, Qt::Key_X);
            QTRY_COMPARE(box.answered(), 1);
            QVERIFY(!file->isVisible());
            QVERIFY(!StationClosedInOrder());
        }
    }

    // Nothing pending: the close asks nothing, stops the engine (which
    // saves with autoSave) and asks to quit. The menu's Exit goes the same
    // way.
    void exitFromTheMenu() {
        Settings s = DefaultSettings();
        s.autoSave = 1;
        WriteConfig(s);
        QCOMPARE(Start(), 1);
        settings.maxFrame = 5;  // changed while running, saved at the stop
        BoxAnswer box;
        window->menuAction(kMenuExit)->trigger();
        QTRY_VERIFY(StationClosedInOrder());
        QCOMPARE(box.answered(), 0);
        QVERIFY(QuitRequested());
        QVERIFY(!EngineRunning());
        QVERIFY(!window->timerRunning());
        Settings saved{};
        QFile f(dir->file("ZORVAN2.CFG"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QByteArray bytes = f.readAll();
        QCOMPARE(ConfigParse(reinterpret_cast<const uint8_t*>(bytes.constData()), bytes.size(),
                             &saved),
                 1);
        QCOMPARE(int(saved.maxFrame), 5);
        // A second close after the first went through does nothing more.
        window->close();
        QCOMPARE(box.answered(), 0);
    }

    // Only the checksum mode changed while a client is attached: saved for
    // the next start, and the warning names the client as the reason.
    void initialSettingsWhileAttached() {
        WriteConfig(DefaultSettings());
        QCOMPARE(Start(), 1);
        Attach();
        BoxAnswer box;
        ModalAnswer<InitialSettingsDialog> answer([](InitialSettingsDialog* d) {
            d->controlAs<QRadioButton>(4302)->click();
            d->controlAs<QPushButton>(kIdOk)->click();
        });
        window->menuAction(kMenuInitialSettings)->trigger();
        QCOMPARE(answer.answered(), 1);
        QCOMPARE(box.answered(), 1);
        QVERIFY(box.seen.text.startsWith(
            "Still attached to client terminal program.\nUnable to reset ZORVAN/2 now."));
        QVERIFY(EngineRunning());
        QVERIFY(dir->exists("ZORVAN2.CFG"));
        QCOMPARE(int(settings.crcMode), 1);
    }

    // "Load configuration" while the station runs holds the file's values to
    // their commands' limits as the start does, and says which it replaced.
    void loadConfigurationHoldsValuesToTheirLimits() {
        WriteConfig(DefaultSettings());
        QCOMPARE(Start(), 1);
        Settings s = DefaultSettings();
        s.t1Factor = 0;
        s.txDelay = 40;
        WriteConfig(s);
        BoxAnswer box;
        window->menuAction(kMenuLoadConfig)->trigger();
        QCOMPARE(box.answered(), 1);
        QCOMPARE(box.seen.text,
                 QStringLiteral("ZORVAN2.CFG: out of range, the defaults are used for t1factor 0 (1 to 65535)."));
        QCOMPARE(int(settings.t1Factor), int(DefaultSettings().t1Factor));
        QCOMPARE(int(settings.txDelay), 40);
        QVERIFY(EngineRunning());
    }

    // The two KISS items reach the TNC's line: the sequence, line feeds as
    // carriage returns; then the exit frame.
    void kissOnAndOffFromTheMenu() {
        Settings s = DefaultSettings();
        std::memcpy(s.kissOnSequence, "KISS\n", 5);
        WriteConfig(s);
        QCOMPARE(Start(), 1);
        window->menuAction(kMenuKissOn)->trigger();
        std::string line;
        QVERIFY(e2e::ReadUntil(pty->master(), &line, "KISS\r", 5000));
        window->menuAction(kMenuKissOff)->trigger();
        std::string exitFrame;
        QVERIFY(e2e::ReadUntil(pty->master(), &exitFrame, std::string("\xC0\xFF\xC0", 3), 5000));
    }

private:
    void WriteFile(const char* name, const std::string& bytes) {
        QFile f(dir->file(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }
    void WriteConfig(const Settings& s) { WriteFile("ZORVAN2.CFG", e2e::ConfigFileImage(s)); }

    int Start() {
        int ok = StationStart();
        window->PlaceAndShow();
        return ok;
    }

    void Attach() {
        char path[256];
        QVERIFY(ClientSocketPath(path, sizeof path));
        client = e2e::ConnectClient(path, 3000);
        QVERIFY(client >= 0);
        QTRY_COMPARE(QByteArray(StatusText()), QByteArray(kStatusConnected));
    }

    ScratchDirectory* dir = nullptr;
    std::string runDir;
    e2e::Pty* pty = nullptr;
    StationWindow* window = nullptr;
    int client = -1;
};

QTEST_MAIN(StationTest)
#include "station_test.moc"
