// The main window's look and its display rules: title, fixed size and
// placement, the repaint rule, the lamps and the status text at their
// coordinates in a grabbed image, repaints and messages from other threads,
// and the engine timer.
#include <QMenuBar>
#include <QScreen>
#include <QTest>
#include <thread>

#include "shell/display.h"
#include "shell/engine.h"
#include "shell/platform.h"
#include "shell/window/station_window.h"
#include "shell/window/status_view.h"
#include "shell/window/window_front_end.h"
#include "window_test_support.h"

using namespace window_test;

namespace {

bool Near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
           std::abs(a.blue() - b.blue()) < 40;
}

// Pixels of `image` inside `r` that are close to `colour`.
int Count(const QImage& image, QRect r, QColor colour) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (Near(image.pixelColor(x, y), colour)) ++n;
    return n;
}

// The bounding box of the pixels that are not white.
QRect Ink(const QImage& image, QRect within) {
    QRect box;
    for (int y = within.top(); y <= within.bottom(); ++y)
        for (int x = within.left(); x <= within.right(); ++x)
            if (image.pixelColor(x, y) != QColor(Qt::white)) box |= QRect(x, y, 1, 1);
    return box;
}

}  // namespace

class DisplayTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        ResetSettings();
        window = new StationWindow;
        InstallWindowFrontEnd(window);
        window->PlaceAndShow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        view = window->statusView();
    }
    void cleanup() {
        InstallWindowFrontEnd(nullptr);
        delete window;
    }

    void placementRule_data() {
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::addColumn<int>("placedX");
        QTest::addColumn<int>("placedY");
        // Screen 1920 x 1080, window 250 x 100.
        QTest::newRow("default: centred") << 65535 << 65535 << 835 << 490;
        QTest::newRow("stored position") << 100 << 200 << 100 << 200;
        QTest::newRow("origin") << 0 << 0 << 0 << 0;
        QTest::newRow("last pixel") << 1919 << 1079 << 1919 << 1079;
        QTest::newRow("just off the screen") << 1920 << 1080 << 835 << 490;
        // A negative position saved earlier is a large unsigned number.
        QTest::newRow("negative") << 0xFFF6 << 0xFF00 << 835 << 490;
        QTest::newRow("x only") << 40000 << 30 << 835 << 30;
    }
    void placementRule() {
        QFETCH(int, x);
        QFETCH(int, y);
        Settings s = DefaultSettings();
        s.windowX = static_cast<uint16_t>(x);
        s.windowY = static_cast<uint16_t>(y);
        QPoint at = PlaceWindow(&s, 1920, 1080);
        QTEST(at.x(), "placedX");
        QTEST(at.y(), "placedY");
        // A centred coordinate is what the settings hold from now on.
        QCOMPARE(int(s.windowX), at.x());
        QCOMPARE(int(s.windowY), at.y());
    }

    void titleSizeAndPlace() {
        QCOMPARE(window->windowTitle(), QStringLiteral("ZORVAN/2"));
        QCOMPARE(window->size(), QSize(250, 100));
        QCOMPARE(window->minimumSize(), window->maximumSize());
        QVERIFY(!(window->windowFlags() & Qt::WindowMaximizeButtonHint));
        QRect screen = QGuiApplication::primaryScreen()->geometry();
        QCOMPARE(window->pos(), QPoint((screen.width() - 250) / 2, (screen.height() - 100) / 2));
        uint16_t x = 0, y = 0;
        QCOMPARE(FrontEndWindowPosition(&x, &y), 1);
        QCOMPARE(QPoint(x, y), window->pos());
    }

    void repaintOnlyWhenSomethingChanged() {
        RequestRepaint();
        int painted = view->paintCount();
        RequestRepaint();
        RequestRepaint();
        QCOMPARE(view->paintCount(), painted);

        SetConLamp(1);
        QCOMPARE(view->paintCount(), painted + 1);
        SetConLamp(1);
        QCOMPARE(view->paintCount(), painted + 1);
        SetStatusText(kStatusConnected);
        RequestRepaint();
        QCOMPARE(view->paintCount(), painted + 2);
        RequestRepaint();
        QCOMPARE(view->paintCount(), painted + 2);
        // Going off waits for the next repaint another change asks for.
        SetXmtLamp(1);
        int lit = view->paintCount();
        SetXmtLamp(0);
        QCOMPARE(view->paintCount(), lit);
    }

    // The lamps from (10, 10) and the text at (10, 32), both measured from
    // the lower left corner of the client area, in their colours.
    void rendering() {
        SetRcvLamp(1);
        SetXmtLamp(1);  // puts RCV off in the same repaint
        SetStaLamp(1);
        SetStatusText(kStatusConnected);
        RequestRepaint();
        QImage image = view->grab().toImage();
        const int h = view->height();
        QFontMetrics fm(view->font());

        const QColor onColours[4] = {Qt::red, Qt::green, Qt::yellow, Qt::cyan};
        const bool lit[4] = {true, false, false, true};
        int x = 10;
        for (int i = 0; i < 4; ++i) {
            QRect cell = view->lampRect(i);
            QCOMPARE(cell.left(), x);
            // The label's baseline is 10 pixels above the bottom edge.
            QCOMPARE(cell.top() + fm.ascent(), h - 10);
            x += cell.width();
            int area = cell.width() * cell.height();
            if (lit[i]) {
                QVERIFY2(Count(image, cell, onColours[i]) > area / 2, StatusView::kLampLabels[i]);
                QVERIFY(Count(image, cell, Qt::black) > 0);
            } else {
                QVERIFY2(Count(image, cell, Qt::white) > area / 2, StatusView::kLampLabels[i]);
                QVERIFY(Count(image, cell, onColours[i]) == 0);
                QVERIFY(Count(image, cell, QColor(128, 128, 128)) > 0);
            }
        }

        // The text: ink starts near x = 10 and sits on the baseline 32
        // pixels above the bottom ("Connected to Client" has no descenders).
        QRect band(0, 0, view->width(), h - 10 - fm.ascent() - 1);
        QRect ink = Ink(image, band);
        QVERIFY(!ink.isEmpty());
        QVERIFY2(ink.left() >= 10 && ink.left() <= 12, qPrintable(QString::number(ink.left())));
        QVERIFY2(std::abs(ink.bottom() - (h - 32 - 1)) <= 1,
                 qPrintable(QString("bottom %1, height %2").arg(ink.bottom()).arg(h)));
        QVERIFY(ink.top() >= h - 32 - fm.ascent());

        // Nothing is drawn for an empty status.
        SetStatusText(nullptr);
        RequestRepaint();
        QVERIFY(Ink(view->grab().toImage(), band).isEmpty());

        if (qEnvironmentVariableIsSet("ZORVAN_SCREENSHOT_DIR")) {
            SetStatusText(kStatusWaiting);
            SetConLamp(1);
            window->grab().save(qEnvironmentVariable("ZORVAN_SCREENSHOT_DIR") + "/window.png");
        }
    }

    // A repaint asked for on another thread happens on the window thread,
    // once its loop runs.
    void repaintFromAnotherThread() {
        RequestRepaint();
        int painted = view->paintCount();
        std::thread([] { SetStaLamp(1); }).join();
        QCOMPARE(view->paintCount(), painted);
        QTRY_COMPARE(view->paintCount(), painted + 1);
    }

    // A window message posted on another thread reaches the station's
    // handler on the window thread: WM_PIPE_FAILED shows "Pipe not
    // available" as an error.
    void pipeMessageFromAnotherThread() {
        BoxAnswer box;
        std::thread([] { PostWindowMessage(WM_PIPE_FAILED); }).join();
        QTRY_COMPARE(box.answered(), 1);
        QCOMPARE(box.seen.title, QStringLiteral("ERROR !"));
        QCOMPARE(box.seen.icon, QMessageBox::Critical);
        QCOMPARE(box.seen.text, QStringLiteral("Pipe not available"));
        QCOMPARE(box.seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }

    void messageFromAnotherThreadDoesNotWait() {
        BoxAnswer box;
        std::thread([] { ShowMessage("Unable to open COM port", MessageStyle::Error); }).join();
        QCOMPARE(box.answered(), 0);
        QTRY_COMPARE(box.answered(), 1);
        QCOMPARE(box.seen.text, QStringLiteral("Unable to open COM port"));
    }

    void engineTimer() {
        FrontEndTimer(true);
        QVERIFY(window->timerRunning());
        uint16_t before = Clock10ms.load();
        // Ticks alternate 12 and 13 units.
        QTRY_VERIFY(uint16_t(Clock10ms.load() - before) >= 25);
        FrontEndTimer(false);
        QVERIFY(!window->timerRunning());
        uint16_t stopped = Clock10ms.load();
        QTest::qWait(300);
        QCOMPARE(Clock10ms.load(), stopped);
    }

private:
    StationWindow* window = nullptr;
    StatusView* view = nullptr;
};

QTEST_MAIN(DisplayTest)
#include "display_test.moc"
