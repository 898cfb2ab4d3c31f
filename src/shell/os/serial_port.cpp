// The serial port to the TNC: opening, line settings, and the byte
// operations of the KISS layer.
//
// Three threads reach the port at once: the thread running a pass (reads
// and gathered writes), the KISS-ON thread (its sequence and drains) and the
// front end's thread (KissOff, SetupComPort). One mutex keeps the
// descriptor, the receive buffer and the output queue consistent; none of
// them waits for the device for more than a few milliseconds while holding
// it. A pass takes it once and keeps it to its end (pass_mutex.h).
//
// The choice of device (ZORVAN2.PORTS) is ports_file.cpp; the KISS ON and
// KISS off switching is kiss_on.cpp.
#include "shell/os/serial_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <mutex>
#include <thread>

#include "shell/display.h"
#include "shell/engine.h"
#include "shell/os/client_endpoint.h"
#include "shell/os/client_link.h"
#include "shell/os/front_end.h"
#include "shell/os/kiss_on.h"
#include "shell/os/os_notice.h"
#include "shell/os/pass_mutex.h"
#include "shell/os/ports_file.h"
#include "shell/os/serial_speed.h"
#include "shell/platform.h"
#include "shell/settings.h"

namespace {

// Bytes waiting for the device. A KISS frame is at most about 700 bytes
// escaped; 64 KiB is minutes of traffic at the slow rates a TNC runs at, so
// it fills only when the device has stopped taking bytes altogether. Then
// nothing waits for it: frames that do not fit are dropped whole.
constexpr size_t kOutputCapacity = 65536;
// How long opening a tcp: device may take.
constexpr int kConnectWaitMs = 5000;
// One drain discards at most this much: enough for whatever a TNC has
// buffered, without spinning for ever on one that talks without a pause.
constexpr int kDrainLimit = 65536;
// A lost device is tried again after these pauses, doubling up to the last:
// a restarting software TNC is back within a second or two, a replugged
// adapter within a few, and a TNC that stays away costs one open every ten
// seconds.
constexpr int kFirstRetryMs = 250;
constexpr int kMaxRetryMs = 10000;
constexpr char kPtsPrefix[] = "/dev/pts/";
constexpr uint8_t kFrameEnd = 0xC0;

PassMutex comMutex;
int comFd = -1;
bool comIsSocket = false;
// The device went away after it was opened; the retry thread is trying to
// open it again. comFd is -1 meanwhile, openDevice still names it.
bool comLost = false;
uint16_t openPort = 0;
uint32_t openRate = 0;
char openDevice[kDeviceSize] = "";
// Counts every ComOpen, ComClose and loss: a retry that finds it changed
// after its (unlocked) open attempt lost the race and gives its descriptor
// back.
uint64_t openGeneration = 0;

int comOpenFlag = 0;
// Written by ComConfigure, also on the retry thread; read by the About box.
std::atomic<int> fifoFlag{0};

// What the TNC sent, taken from the device in one read and handed out one
// byte at a time. Big enough for a burst of a dozen frames, so that a fast
// line costs one read for many frames.
uint8_t rxBuffer[4096];
size_t rxHead = 0, rxTail = 0;
// Whether a pass should look at the device for input. An empty read costs a
// system call, and most passes (those run for the client's commands, and the
// back-to-back passes that send a burst) have nothing from the TNC to read:
// they look only when the last read filled the buffer (more is waiting) or
// when the tick has moved on since the last look. Bytes that arrive in
// between are seen by the front end's poll() on ComWatchFd, which reads
// them at once (a ComRxCount outside a pass always looks).
bool inputMayWait = true;
uint16_t lastLookClock = 0;
// The last read found nothing: a front end told of input after it is how a
// vanished device looks.
bool lastReadEmpty = false;

// The output queue: [outStart, outReady) is whole frames (and plain text)
// ready for the device; [outReady, outEnd) is the frame being written now,
// which goes to the device only once it is complete. A TNC takes the head of
// a frame followed by the next frame's start as a frame of its own, so a
// frame is either queued whole or dropped whole, never cut.
uint8_t outBuffer[kOutputCapacity];
size_t outStart = 0, outReady = 0, outEnd = 0;
bool unitHasBody = false;      // the unit being written has a byte other than FEND
bool unitOpenedByFend = false; // ... and began with FEND: a KISS frame
bool unitDropped = false;      // it did not fit; its remaining bytes are dropped too
bool dropTail = false;         // a frame's tail meant for a device since replaced
// Where the writers are in the KISS stream, whatever happens to the bytes
// (queued, dropped, or written while the device is lost): inside a frame
// (after its opening FEND), and past its first byte.
bool frameOpen = false, frameHasBody = false;
bool dropping = false;         // frames were dropped since the device last caught up
unsigned long droppedFrames = 0, droppedBytes = 0;

// The retry thread waits on this for its next try or for a change.
int retryWakeFd = -1;
bool retryThreadStarted = false;

void WakeRetryThread() {
    uint64_t one = 1;
    ssize_t ignored = write(retryWakeFd, &one, sizeof one);
    (void)ignored;
}

void ResetOutputLocked() {
    outStart = outReady = outEnd = 0;
    unitHasBody = unitOpenedByFend = unitDropped = dropTail = false;
}

void ReleaseFd(int fd, bool socket) {
    if (fd < 0) return;
    if (!socket) ioctl(fd, TIOCNXCL);
    close(fd);
}

// Under comMutex. Closes the descriptor and forgets what was queued; a
// retry in progress is called off.
void CloseLocked() {
    ReleaseFd(comFd, comIsSocket);
    comFd = -1;
    comIsSocket = false;
    comLost = false;
    openDevice[0] = 0;
    openPort = 0;
    openRate = 0;
    rxHead = rxTail = 0;
    ResetOutputLocked();
    dropping = false;
    droppedFrames = droppedBytes = 0;
    ++openGeneration;
    if (retryWakeFd >= 0) WakeRetryThread();
}

void StartRetryThreadLocked();

// Under comMutex. The device has gone: say so once, release it (so that the
// device, or the name of a replugged one, is free to be opened again), read
// as empty and drop writes from now on, and have the retry thread open it
// again when it is back.
void MarkLostLocked(const char* why) {
    if (comFd < 0 || comLost) return;
    size_t unsent = outEnd - outStart;
    if (unsent != 0)
        OsNotice("COM%u (%s) is lost (%s); %zu bytes for the TNC are lost with it; trying to "
                 "open it again",
                 openPort, openDevice, why, unsent);
    else
        OsNotice("COM%u (%s) is lost (%s); trying to open it again", openPort, openDevice, why);
    ReleaseFd(comFd, comIsSocket);
    comFd = -1;
    comLost = true;
    rxHead = rxTail = 0;
    ResetOutputLocked();
    dropping = false;
    droppedFrames = droppedBytes = 0;
    ++openGeneration;
    StartRetryThreadLocked();
    WakeRetryThread();
}

bool UsableLocked() { return comFd >= 0 && !comLost; }

// Under comMutex. Writes what is ready, as much as the device takes now;
// the rest stays queued. Never waits. Returns false when the device failed.
bool WriteReadyLocked() {
    while (outStart < outReady && UsableLocked()) {
        const uint8_t* data = outBuffer + outStart;
        size_t length = outReady - outStart;
        ssize_t n = comIsSocket ? send(comFd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT)
                                : write(comFd, data, length);
        if (n > 0) {
            outStart += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        MarkLostLocked(n < 0 ? std::strerror(errno) : "write returned nothing");
        return false;
    }
    if (outStart == outReady && dropping) {
        OsNotice("COM%u (%s) takes bytes again; %lu frames (%lu bytes) for the TNC were dropped "
                 "while it did not",
                 openPort, openDevice, droppedFrames, droppedBytes);
        dropping = false;
        droppedFrames = droppedBytes = 0;
    }
    if (outStart == outEnd) outStart = outReady = outEnd = 0;
    return UsableLocked();
}

// Under comMutex. Follows the writers through the KISS stream.
void TrackFrameLocked(uint8_t byte) {
    if (byte == kFrameEnd) {
        frameOpen = !frameHasBody;
        frameHasBody = false;
    } else if (frameOpen) {
        frameHasBody = true;
    }
}

// Under comMutex. The unit being written is complete: it may go.
void CommitUnitLocked() {
    outReady = outEnd;
    unitHasBody = unitOpenedByFend = unitDropped = false;
}

// Under comMutex. Appends one byte to the unit being written. A unit is a
// KISS frame, from its opening FEND to its closing one; any other byte (the
// raw text of a TNC command) is a unit of its own. When the queue cannot
// hold the whole unit, the unit is dropped: what was queued of it is taken
// back and its remaining bytes are dropped as they come, so the device never
// sees part of it. Returns false for a dropped byte.
bool QueueByteLocked(uint8_t byte) {
    if (dropTail) {
        // Up to the next FEND, which is kept: it opens the next frame.
        if (byte != kFrameEnd) return false;
        dropTail = false;
    }
    bool endsFrame = byte == kFrameEnd && unitHasBody;
    if (unitDropped) {
        ++droppedBytes;
        if (endsFrame) CommitUnitLocked();
        else if (byte != kFrameEnd) unitHasBody = true;
        return false;
    }
    if (outEnd == kOutputCapacity && outStart > 0) {
        std::memmove(outBuffer, outBuffer + outStart, outEnd - outStart);
        outReady -= outStart;
        outEnd -= outStart;
        outStart = 0;
    }
    if (outEnd == kOutputCapacity) {
        if (!dropping)
            OsNotice("COM%u (%s) does not take its bytes (%zu waiting); frames for the TNC are "
                     "dropped whole until it does",
                     openPort, openDevice, outReady - outStart);
        dropping = true;
        droppedBytes += outEnd - outReady + 1;
        outEnd = outReady;
        bool frame = unitOpenedByFend || byte == kFrameEnd;
        if (frame) ++droppedFrames;
        if (endsFrame || !frame) {
            CommitUnitLocked();
        } else {
            unitDropped = true;
            unitOpenedByFend = true;
            if (byte != kFrameEnd) unitHasBody = true;
        }
        return false;
    }
    outBuffer[outEnd++] = byte;
    if (endsFrame) {
        CommitUnitLocked();
    } else if (byte == kFrameEnd) {
        unitOpenedByFend = true;
    } else {
        unitHasBody = true;
        if (!unitOpenedByFend) CommitUnitLocked();
    }
    return true;
}

// Under comMutex. A socket at end of file, or a terminal hung up, is gone.
// Called when the device was reported readable and nothing came, which is
// also how a vanished device looks.
void ProbeGoneLocked() {
    if (!UsableLocked()) return;
    if (comIsSocket) {
        uint8_t byte;
        ssize_t n = recv(comFd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0) MarkLostLocked("connection closed by the TNC");
        else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            MarkLostLocked(std::strerror(errno));
        return;
    }
    pollfd p{comFd, POLLIN, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
        MarkLostLocked("hang-up");
}

// Under comMutex, with the buffer empty. One read of whatever the device
// holds, up to the buffer's size. A terminal set to return at once reads 0
// when nothing is there (and a pseudo-terminal whose other end has closed
// fails with EIO); a socket reads 0 only at its end.
void FillLocked() {
    rxHead = rxTail = 0;
    inputMayWait = false;
    lastLookClock = Clock10ms.load(std::memory_order_relaxed);
    for (;;) {
        ssize_t n = read(comFd, rxBuffer, sizeof rxBuffer);
        lastReadEmpty = n <= 0;
        if (n > 0) {
            rxTail = static_cast<size_t>(n);
            // A full buffer may have left bytes behind in the device.
            inputMayWait = rxTail == sizeof rxBuffer;
            return;
        }
        if (n == 0) {
            if (comIsSocket) MarkLostLocked("connection closed by the TNC");
            return;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            MarkLostLocked(errno == EIO ? "input/output error" : std::strerror(errno));
        return;
    }
}


speed_t SpeedConstant(uint32_t rate) {
    switch (rate) {
        case 50: return B50;
        case 75: return B75;
        case 110: return B110;
        case 134: return B134;
        case 150: return B150;
        case 200: return B200;
        case 300: return B300;
        case 600: return B600;
        case 1200: return B1200;
        case 1800: return B1800;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        case 230400: return B230400;
        case 460800: return B460800;
        case 500000: return B500000;
        case 576000: return B576000;
        case 921600: return B921600;
        case 1000000: return B1000000;
        default: return B0;
    }
}

// A TCP connection to a software TNC, or -1 (the reason on stderr unless
// `quiet`: a retry that fails says nothing).
int OpenTcp(int port, const char* device, bool quiet) {
    TcpEndpoint where;
    if (!ParseTcpDevice(device, &where)) {
        if (!quiet) OsNotice("COM%d (%s): not tcp:HOST:PORT", port, device);
        return -1;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(where.host, where.port, &hints, &found);
    if (rc != 0) {
        if (!quiet) OsNotice("COM%d (%s): %s", port, device, gai_strerror(rc));
        return -1;
    }
    int fd = -1;
    int lastError = 0;
    for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
        if (errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int error = ETIMEDOUT;
            if (poll(&p, 1, kConnectWaitMs) > 0) {
                socklen_t len = sizeof error;
                if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) < 0) error = errno;
            }
            if (error == 0) break;
            lastError = error;
        } else {
            lastError = errno;
        }
        close(fd);
        fd = -1;
    }
    freeaddrinfo(found);
    if (fd < 0) {
        if (!quiet) OsNotice("COM%d (%s): %s", port, device, std::strerror(lastError));
        return -1;
    }
    // KISS frames are small and each one is a unit: send it at once.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// A serial line or pseudo-terminal, opened exclusively and configured, or -1
// (the reason on stderr unless `quiet`).
int OpenTerminal(int port, const char* device, uint32_t baudRate, bool quiet) {
    int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (quiet) return -1;
        if (errno == EBUSY)
            OsNotice("COM%d (%s): in use by another program", port, device);
        else
            OsNotice("COM%d (%s): %s", port, device, std::strerror(errno));
        return -1;
    }
    if (!isatty(fd)) {
        if (!quiet) OsNotice("COM%d (%s): not a serial device", port, device);
        close(fd);
        return -1;
    }
    // A /dev/pts name of a TNC that went away may since have been given to
    // a station's client terminal.
    if (IsClientTerminal(fd)) {
        if (!quiet) OsNotice("COM%d (%s): that is a station's client terminal", port, device);
        close(fd);
        return -1;
    }
    // TIOCEXCL keeps others from opening the line; the advisory lock is what
    // other serial programs check.
    if (ioctl(fd, TIOCEXCL) < 0 || flock(fd, LOCK_EX | LOCK_NB) < 0) {
        if (!quiet) OsNotice("COM%d (%s): in use by another program", port, device);
        ioctl(fd, TIOCNXCL);
        close(fd);
        return -1;
    }
    if (!ComConfigure(fd, baudRate)) {
        if (!quiet)
            OsNotice("COM%d (%s): cannot be set to %u bit/s 8N1: %s", port, device, baudRate,
                     std::strerror(errno));
        ioctl(fd, TIOCNXCL);
        close(fd);
        return -1;
    }
    return fd;
}


// The device of COM`port`: a descriptor, or -1.
int OpenDevice(int port, const char* device, uint32_t baudRate, bool quiet, bool* socket) {
    *socket = IsTcpDevice(device);
    return *socket ? OpenTcp(port, device, quiet) : OpenTerminal(port, device, baudRate, quiet);
}

// Under comMutex. `fd` is the port from now on.
void InstallLocked(int fd, bool socket, uint16_t port, uint32_t rate, const char* device) {
    comFd = fd;
    comIsSocket = socket;
    comLost = false;
    openPort = port;
    openRate = rate;
    if (device != openDevice) std::snprintf(openDevice, sizeof openDevice, "%s", device);
    ++openGeneration;
    inputMayWait = true;
    // A pass running on another thread may be half way through a frame
    // whose head went to the old device (or nowhere): its tail must not
    // reach this one as a frame of its own.
    ResetOutputLocked();
    dropTail = frameOpen;
}

// Pauses for `ms` (-1: until woken); true when woken early.
bool WaitForWake(int ms) {
    pollfd p{retryWakeFd, POLLIN, 0};
    int rc = poll(&p, 1, ms);
    if (rc <= 0) return false;
    uint64_t value;
    while (read(retryWakeFd, &value, sizeof value) > 0) {
    }
    return true;
}

// Opens a lost device again once it is there. It runs for the rest of the
// program once a device has been lost, and sleeps while none is. Its open
// attempts happen outside comMutex (a TCP connect may take seconds): passes
// go on meanwhile with a port that reads as empty, so links that need the
// TNC run into their retry limit as on a silent channel.
void RetryThread() {
    int delayMs = kFirstRetryMs;
    uint64_t seenGeneration = 0;
    bool statusShown = false;
    bool toldNoRetry = false;
    const char* savedStatus = nullptr;
    for (;;) {
        bool lost;
        uint64_t generation;
        uint16_t port;
        uint32_t rate;
        char device[kDeviceSize];
        {
            PassMutex::Hold hold(comMutex);
            lost = comLost;
            generation = openGeneration;
            port = openPort;
            rate = openRate;
            std::snprintf(device, sizeof device, "%s", openDevice);
        }
        if (!lost) {
            // Opened again, by us or by SetupComPort: the status text we
            // showed goes unless someone has shown another since.
            if (statusShown && StatusText() == kStatusTncLost) SetStatusText(savedStatus);
            if (statusShown) RequestRepaint();
            statusShown = false;
            delayMs = kFirstRetryMs;
            WaitForWake(-1);
            continue;
        }
        // A new loss, or a new device to wait for (ComReopen): start again
        // with short pauses.
        if (generation != seenGeneration) {
            seenGeneration = generation;
            delayMs = kFirstRetryMs;
            toldNoRetry = false;
        }
        if (!statusShown) {
            savedStatus = StatusText();
            SetStatusText(kStatusTncLost);
            RequestRepaint();
            statusShown = true;
        }
        // The kernel hands a freed /dev/pts number to the next terminal that
        // is opened -- a user's shell window as like as not -- so such a name
        // never leads back to the TNC. Only a name that the TNC's program
        // makes again (a link) or the user's SIGHUP opens it again.
        if (std::strncmp(device, kPtsPrefix, sizeof kPtsPrefix - 1) == 0) {
            if (!toldNoRetry)
                OsNotice("COM%u (%s): a pseudo-terminal's name does not come back with its "
                         "program; not trying again (name it by a link, or send SIGHUP)",
                         port, device);
            toldNoRetry = true;
            WaitForWake(-1);
            continue;
        }
        if (WaitForWake(delayMs)) continue;
        bool socket = false;
        int fd = OpenDevice(port, device, rate, true, &socket);
        bool back = false;
        if (fd >= 0) {
            PassMutex::Hold hold(comMutex);
            if (comLost && openGeneration == generation) {
                InstallLocked(fd, socket, port, rate, openDevice);
                back = true;
                OsNotice("COM%u (%s) is back", port, device);
            }
        }
        if (fd >= 0 && !back) ReleaseFd(fd, socket);
        if (back) {
            // A TNC that lost its power with the adapter has forgotten KISS
            // mode: switch it on again as at start.
            if (settings.autoKiss) KissOnStart();
            continue;
        }
        delayMs = delayMs * 2 > kMaxRetryMs ? kMaxRetryMs : delayMs * 2;
    }
}

void StartRetryThreadLocked() {
    if (retryThreadStarted) return;
    retryWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (retryWakeFd < 0) {
        OsNotice("cannot watch for the TNC's return: %s", std::strerror(errno));
        return;
    }
    retryThreadStarted = true;
    // Detached: it holds nothing that needs an orderly end, and it sleeps
    // in poll() when it has nothing to do.
    std::thread(RetryThread).detach();
}

}  // namespace

int ComConfigure(int fd, uint32_t baudRate) {
    fifoFlag = 0;
    // A rate of 0 would hang up the line (B0 drops DTR).
    if (baudRate == 0) {
        errno = EINVAL;
        return 0;
    }
    termios t;
    if (tcgetattr(fd, &t) < 0) return 0;
    // Raw bytes both ways: KISS frames are binary, and the KISS ON sequence
    // already carries the carriage returns the TNC wants.
    cfmakeraw(&t);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | ISTRIP | IGNBRK | BRKINT |
                                        PARMRK | INLCR | IGNCR | ICRNL | IGNPAR);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    // Reads return at once with what is there.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    speed_t speed = SpeedConstant(baudRate);
    if (speed != B0) {
        cfsetispeed(&t, speed);
        cfsetospeed(&t, speed);
    }
    if (tcsetattr(fd, TCSANOW, &t) < 0) return 0;
    if (speed == B0 && !SetCustomBitRate(fd, baudRate)) return 0;
    // A pseudo-terminal has no modem lines; there this fails and does not
    // matter.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd, TIOCMBIS, &lines);
    // The UART's FIFO is managed by the driver (trigger level and transmit
    // load are its choice on Linux); report whether there is one.
    serial_struct info;
    std::memset(&info, 0, sizeof info);
    if (ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN && info.xmit_fifo_size > 1)
        fifoFlag = 1;
    return 1;
}

int ComOpen(uint16_t port, uint32_t baudRate) {
    if (port < 1 || port > kPortCount) {
        OsNotice("COM%u: there are only COM1 to COM%d", port, kPortCount);
        return 0;
    }
    char device[kDeviceSize];
    PortsFileDevice(port, device, sizeof device);
    bool socket = false;
    int fd = OpenDevice(port, device, baudRate, false, &socket);
    if (socket) fifoFlag = 0;
    if (fd < 0) return 0;
    {
        PassMutex::Hold hold(comMutex);
        CloseLocked();
        InstallLocked(fd, socket, port, baudRate, device);
    }
    settings.comPort = port;
    settings.baudRate = baudRate;
    return 1;
}

void ComClose() {
    PassMutex::Hold hold(comMutex);
    CloseLocked();
}

int ComReopen() {
    uint16_t port = settings.comPort;
    uint32_t rate = settings.baudRate;
    {
        PassMutex::Hold hold(comMutex);
        if (openPort != 0) {
            port = openPort;
            rate = openRate;
        }
    }
    ComClose();
    if (ComOpen(port, rate)) {
        OsNotice("COM%u (%s) opened again", port, ComDeviceName());
        if (settings.autoKiss) KissOnStart();
        return 1;
    }
    // Not there (yet): the station goes on, and the retries look for the
    // device the file names now.
    char device[kDeviceSize];
    PortsFileDevice(port, device, sizeof device);
    PassMutex::Hold hold(comMutex);
    CloseLocked();
    InstallLocked(-1, IsTcpDevice(device), port, rate, device);
    comLost = true;
    OsNotice("COM%u (%s) cannot be opened; trying again until it can", port, device);
    StartRetryThreadLocked();
    if (retryWakeFd >= 0) WakeRetryThread();
    return 0;
}

void SetupComPort(bool skipDialog) {
    const StationFrontEnd& frontEnd = StationFrontEndHooks();
    uint16_t port = settings.comPort;
    uint32_t rate = settings.baudRate;
    // Without a dialog there is nobody to choose: the configured port is
    // tried as if the dialog had been confirmed.
    int answer = kDialogOk;
    if (!skipDialog && frontEnd.rs232Dialog != nullptr) answer = frontEnd.rs232Dialog(&port, &rate);
    while (answer == kDialogOk) {
        ComClose();
        if (ComOpen(port, rate)) {
            comOpenFlag = 1;
            break;
        }
        ShowMessage("Unable to open COM port", MessageStyle::Error);
        comOpenFlag = 0;
        answer = frontEnd.rs232Dialog != nullptr ? frontEnd.rs232Dialog(&port, &rate) : kDialogCancel;
    }
    if (comOpenFlag == 0) PostQuitRequest();
}

int ComOpenFlag() { return comOpenFlag; }
int ComFifoFlag() { return fifoFlag; }

const char* ComDeviceName() {
    // The text changes only in ComOpen, ComClose and ComReopen on the front
    // end's thread, which is also the thread that shows it.
    return openDevice;
}

uint16_t ComRxCount() {
    PassMutex::Hold hold(comMutex);
    if (rxHead == rxTail && UsableLocked()) {
        // Outside a pass the caller asks because it wants to know (a front
        // end whose poll() saw input, a drain): look. A pass looks only
        // when input may be waiting.
        bool look = !inPass || inputMayWait || Clock10ms.load(std::memory_order_relaxed) != lastLookClock;
        if (look) FillLocked();
    }
    size_t buffered = rxTail - rxHead;
    return static_cast<uint16_t>(buffered > 65535 ? 65535 : buffered);
}

uint8_t ComReadByte() {
    PassMutex::Hold hold(comMutex);
    if (rxHead == rxTail && UsableLocked()) FillLocked();
    return rxHead < rxTail ? rxBuffer[rxHead++] : 0;
}

int ComWriteByte(uint8_t byte) {
    PassMutex::Hold hold(comMutex);
    TrackFrameLocked(byte);
    if (!UsableLocked()) return 0;
    if (!QueueByteLocked(byte)) return 0;
    // Inside a pass the bytes are gathered and leave in one write when the
    // pass ends; outside one (the KISS-ON thread, KissOff) each goes out
    // now, after anything still queued -- a KISS frame once it is whole.
    if (!inPass) return WriteReadyLocked() ? 1 : 0;
    return 1;
}

void ComFlush() {
    {
        PassMutex::Hold hold(comMutex);
        // Only whole units: the front end's loop also calls this when the
        // device has room, possibly while a pass elsewhere is half way
        // through a frame.
        if (UsableLocked() && outStart < outReady) WriteReadyLocked();
    }
    comMutex.EndPass();
    // The engine ends every pass with ComFlush: it is the one end-of-pass
    // call there is, so what the pass gathered for the client leaves here
    // too.
    PipeFlushGathered();
}

void ComDrain() {
    // Inside a pass too (leaving KISS mode from a command), the device
    // itself is asked, whatever the last look said.
    for (int i = 0; i < kDrainLimit;) {
        PassMutex::Hold hold(comMutex);
        if (rxHead == rxTail && UsableLocked()) FillLocked();
        if (rxHead == rxTail) return;
        size_t take = rxTail - rxHead;
        if (take > static_cast<size_t>(kDrainLimit - i)) take = static_cast<size_t>(kDrainLimit - i);
        rxHead += take;
        i += static_cast<int>(take);
    }
}

bool ComInputWaiting() {
    PassMutex::Hold hold(comMutex);
    return rxHead < rxTail || (UsableLocked() && inputMayWait);
}

int ComWatchFd(uint64_t* opened) {
    PassMutex::Hold hold(comMutex);
    if (opened != nullptr) *opened = openGeneration;
    return UsableLocked() ? comFd : -1;
}

void ComNoticeEvents(short revents) {
    PassMutex::Hold hold(comMutex);
    if (!UsableLocked()) return;
    if (revents & (POLLHUP | POLLERR | POLLNVAL)) {
        MarkLostLocked(revents & POLLHUP ? "hang-up" : "device error");
        return;
    }
    if ((revents & POLLIN) && rxHead == rxTail && lastReadEmpty) ProbeGoneLocked();
}

bool ComOutputPending() {
    PassMutex::Hold hold(comMutex);
    return UsableLocked() && outStart < outReady;
}

bool ComLost() {
    PassMutex::Hold hold(comMutex);
    return comLost;
}
