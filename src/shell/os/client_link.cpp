// The client link: its connect and client threads, and the byte operations
// of the host side, for a client on either endpoint (client_endpoint.h).
//
// One client at a time. The connect thread waits for it and reports to the
// front end; the client thread runs passes as soon as the client has sent
// something, and is the one that notices the client has gone. While a
// client is attached, newcomers on either endpoint are turned away at once,
// so that they learn straight away that the station is busy instead of
// hanging in a queue.
//
// The unread count and the reads that lower it are kept under one small
// lock: a read made while the count is too high would find nothing, and the
// host side takes every byte the count promises. A pass takes it once and
// keeps it to its end (pass_mutex.h).
#include "shell/os/client_link.h"

#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/host.h"
#include "shell/display.h"
#include "shell/engine.h"
#include "shell/os/client_endpoint.h"
#include "shell/os/os_notice.h"
#include "shell/os/pass_mutex.h"
#include "shell/os/pass_runner.h"
#include "shell/os/ports_file.h"
#include "shell/os/wait_set.h"
#include "shell/platform.h"

namespace {

PassMutex linkMutex;  // everything below that describes the attached client
int clientFd = -1;
ClientEndpoint attached = ClientEndpoint::None;
std::atomic<uint32_t> unreadCount{0};
// What the client sent, taken from its descriptor in one read and handed out
// one byte at a time by PipeReadByte: a client sending a long frame costs
// one system call, not one per byte. The unread count is what waits here.
uint8_t readBuffer[4096];
size_t readPos = 0, readEnd = 0;
// The client has gone, or must go: the link is closing (state 4) until the
// front end disconnects it.
std::atomic<bool> linkBroken{false};
// Writing to the client failed: it has closed its end. What it sent before
// is still read and carried out; the answers are dropped.
bool clientDeaf = false;
// Our queue for the client overflowed inside a pass: the client has stopped
// reading. The client thread lets it go.
std::atomic<bool> clientStalled{false};
// WM_PIPE_CLOSED has been posted for this connection.
std::atomic<bool> closedPosted{false};

// Bytes for the client not yet in its socket or terminal. A pass's bytes
// are gathered here and leave in one write at its end: a Unix stream socket
// queues every write as an entry of its own and holds only a few hundred of
// them however small they are, so byte-by-byte writes would fill it after a
// few hundred bytes. What the client does not take at once waits here (the
// client thread writes it as soon as the client reads), so a client that
// looks away for a moment neither holds up a pass nor loses anything. When
// this queue is full too, the client has stopped reading: the pass drops the
// rest and the client thread lets the client go. Nothing in a pass ever
// waits for the client.
constexpr size_t kClientQueueSize = 65536;
uint8_t clientQueue[kClientQueueSize];
size_t queueStart = 0, queueEnd = 0;

// Set on the client thread while it runs a row of passes for what the
// client sent: their answers leave together when the row ends, in one
// write, instead of one write per pass (a pasted line is a pass a byte in
// terminal mode, a burst of frames a pass a frame in host mode).
thread_local bool answersGathered = false;

char socketPath[sizeof(sockaddr_un::sun_path)] = "";
char terminalPath[sizeof socketPath + 4] = "";

// Threads: the id word is non-zero while the thread runs (cleared by the
// thread just before it ends); `joinable` says a pthread is left to join.
std::atomic<int> connectThreadId{0};
std::atomic<int> clientThreadId{0};
pthread_t connectThread, clientThread;
bool connectJoinable = false, clientJoinable = false;
std::atomic<bool> stopConnect{false}, stopClient{false};
int connectWake = -1, clientWake = -1;   // eventfds that interrupt a wait

void ClearWake(int fd) {
    uint64_t value;
    while (fd >= 0 && read(fd, &value, sizeof value) > 0) {
    }
}

void Wake(int fd) {
    uint64_t one = 1;
    if (fd >= 0) {
        ssize_t ignored = write(fd, &one, sizeof one);
        (void)ignored;
    }
}

// WM_PIPE_CLOSED once per connection, whichever of the client thread and a
// failed read sees the end first.
void PostClosedOnce() {
    if (!closedPosted.exchange(true)) PostWindowMessage(WM_PIPE_CLOSED);
}

// Under linkMutex. The client has gone (or must go): the link closes.
void BreakLinkLocked() {
    linkBroken.store(true);
    unreadCount.store(0);
    readPos = readEnd = 0;
}

const char* EndpointPlace(ClientEndpoint endpoint) {
    return endpoint == ClientEndpoint::Terminal ? terminalPath : socketPath;
}

void Attach(ClientEndpoint endpoint, int fd) {
    // The new client starts on a frame boundary and an empty line, whatever
    // the last one left half sent.
    HostClientAttached();
    {
        PassMutex::Hold hold(linkMutex);
        clientFd = fd;
        attached = endpoint;
        queueStart = queueEnd = 0;
        readPos = readEnd = 0;
        unreadCount.store(0);
        linkBroken.store(false);
        clientDeaf = false;
        clientStalled.store(false);
        closedPosted.store(false);
    }
    OsNotice("client attached on the %s %s", ClientEndpointName(endpoint), EndpointPlace(endpoint));
    PostWindowMessage(WM_PIPE_CONNECTED);
}

void* ConnectThread(void*) {
    bool failed = false;
    for (;;) {
        // Somebody may have opened the terminal while the last client was
        // leaving; the open event of that is gone, the holder is not.
        if (TerminalFd() >= 0 && TerminalTakeOpens()) {
            Attach(ClientEndpoint::Terminal, TerminalFd());
            break;
        }
        pollfd fds[3] = {{SocketListenFd(), POLLIN, 0},
                         {connectWake, POLLIN, 0},
                         {TerminalWatchFd(), POLLIN, 0}};
        int rc = poll(fds, 3, -1);
        if (stopConnect.load()) break;
        if (rc < 0) {
            if (errno == EINTR) continue;
            failed = true;
            break;
        }
        if (fds[0].revents & (POLLERR | POLLNVAL)) {
            failed = true;
            break;
        }
        if (!(fds[0].revents & POLLIN)) continue;
        bool fatal = false;
        int fd = SocketAccept(&fatal);
        if (fatal) {
            failed = true;
            break;
        }
        if (fd < 0) continue;
        Attach(ClientEndpoint::Socket, fd);
        break;
    }
    if (failed) {
        OsNotice("waiting for a client failed: %s", std::strerror(errno));
        PostWindowMessage(WM_PIPE_FAILED);
    }
    connectThreadId.store(0);
    return nullptr;
}

// Under linkMutex. Writes queued bytes as far as the client takes them now.
// A client that has closed its end takes nothing any more: its answers are
// dropped from then on, quietly.
void WriteQueuedLocked() {
    while (queueStart < queueEnd && clientFd >= 0 && !clientDeaf) {
        const uint8_t* data = clientQueue + queueStart;
        size_t length = queueEnd - queueStart;
        ssize_t n = attached == ClientEndpoint::Terminal ? TerminalWrite(data, length)
                                                         : SocketWrite(clientFd, data, length);
        if (n == 0) break;
        if (n < 0) {
            clientDeaf = true;
            break;
        }
        queueStart += static_cast<size_t>(n);
    }
    if (queueStart == queueEnd || clientDeaf) queueStart = queueEnd = 0;
}

// Under linkMutex. Room at the end of the queue, after moving what waits to
// its front when that gains some.
size_t QueueRoomLocked() {
    if (queueStart > 0 && queueEnd == kClientQueueSize) {
        std::memmove(clientQueue, clientQueue + queueStart, queueEnd - queueStart);
        queueEnd -= queueStart;
        queueStart = 0;
    }
    return kClientQueueSize - queueEnd;
}

// Under linkMutex. Adds bytes for the client; inside a pass they wait for
// its end, outside one they go now. When the client has let the whole queue
// pile up, it is let go: the rest is dropped and the link closes, so that
// no answer is ever cut in the middle and continued with the next.
int GatherLocked(const uint8_t* data, size_t length) {
    if (clientFd < 0 || linkBroken.load()) return 0;
    if (clientDeaf) return 0;
    while (length > 0) {
        size_t room = QueueRoomLocked();
        if (room == 0) {
            WriteQueuedLocked();
            if (clientDeaf) return 0;
            room = QueueRoomLocked();
        }
        if (room == 0) {
            clientStalled.store(true);
            BreakLinkLocked();
            return 0;
        }
        size_t part = length < room ? length : room;
        std::memcpy(clientQueue + queueEnd, data, part);
        queueEnd += part;
        data += part;
        length -= part;
    }
    if (!inPass) WriteQueuedLocked();
    return 1;
}

// Under linkMutex. Takes what the client has sent into readBuffer when that
// is empty; false when the client has gone and everything it sent has been
// read.
bool FillReadBufferLocked() {
    if (readPos < readEnd) return true;
    readPos = readEnd = 0;
    for (;;) {
        ssize_t n = read(clientFd, readBuffer, sizeof readBuffer);
        if (n > 0) {
            readEnd = static_cast<size_t>(n);
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

// Under linkMutex. The socket client has closed its end; what it sent
// before may still wait to be read, so the link itself has not seen the
// end yet.
bool ClientLeavingLocked() {
    if (clientFd < 0 || attached != ClientEndpoint::Socket) return false;
    pollfd p = {clientFd, POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP)) != 0;
}

// Sleeps until the client sends, goes away, or what waits for it can go on;
// meanwhile newcomers on either endpoint are turned away. `bytesWaiting`:
// the client's bytes could not all be handled because a pass ran on another
// thread, so look again after a millisecond. `leaving`: the client was
// found to have closed its end; from then on a newcomer is left for the
// connect thread and no longer watched for here.
//
// The thread sleeps on its wake-up, the listening socket, the terminal's
// open watch and the attached client, in a wait set made when the thread
// starts (each client gets a thread of its own, so a descriptor number
// reused by the next client is never mistaken for this one's).
void ClientWait(WaitSet& set, bool bytesWaiting, bool& leaving) {
    int fd;
    ClientEndpoint endpoint;
    bool queued;
    {
        PassMutex::Hold hold(linkMutex);
        fd = clientFd;
        endpoint = attached;
        queued = queueStart < queueEnd && !clientDeaf;
    }
    int timeout = bytesWaiting ? 1 : -1;
    uint32_t events = bytesWaiting ? 0u : static_cast<uint32_t>(EPOLLIN);
    if (queued) {
        int pace = endpoint == ClientEndpoint::Terminal ? TerminalPaceWaitMs() : 0;
        if (pace > 0) {
            if (timeout < 0 || pace < timeout) timeout = pace;
        } else {
            events |= EPOLLOUT;
        }
    }
    int listenFd = SocketListenFd(), openWatchFd = TerminalWatchFd();
    set.Watch(clientWake, EPOLLIN);
    set.Watch(listenFd, leaving ? 0u : static_cast<uint32_t>(EPOLLIN));
    set.Watch(openWatchFd, EPOLLIN);
    set.Watch(fd, events);
    if (!set.Wait(timeout)) return;
    if (queued) PipeFlushGathered();
    // A newcomer is turned away only while our client is really still
    // there: one that arrives just as our client leaves (it may have closed
    // with commands still unread) is left waiting for the connect thread,
    // which takes it once the front end has tidied up.
    if (listenFd >= 0 && (set.Events(listenFd) & EPOLLIN) && PipeState() == kPipeConnected) {
        {
            PassMutex::Hold hold(linkMutex);
            leaving = ClientLeavingLocked();
        }
        if (!leaving) SocketRefuseWaiting();
    }
    if (openWatchFd >= 0 && (set.Events(openWatchFd) & EPOLLIN)) {
        // A second opener of the terminal a terminal client holds is that
        // client's business; with the socket client attached it is turned
        // away.
        if (TerminalTakeOpens() && endpoint == ClientEndpoint::Socket && PipeState() == kPipeConnected)
            TerminalRefuse();
    }
}

void* ClientThread(void*) {
    WaitSet set;
    if (!set.Ready()) {
        // Without a way to wait the client would never be served: let it go.
        OsNotice("the client thread cannot wait for its client: %s", std::strerror(errno));
        if (!stopClient.load()) PostClosedOnce();
        clientThreadId.store(0);
        return nullptr;
    }
    int state = PipeState();
    bool leaving = false;
    while (state == kPipeConnected && !stopClient.load()) {
        // Passes while the client has sent something and the engine is
        // idle. A pass that took nothing (another thread's pass got in
        // first) ends the run: look again after the wait.
        bool ranPass = false;
        answersGathered = true;
        while (unreadCount.load() != 0 && engineBusy.load() == 0 && !stopClient.load()) {
            uint32_t before = unreadCount.load();
            ServiceTick();
            ranPass = true;
            if (unreadCount.load() == before) break;
        }
        answersGathered = false;
        if (ranPass) PipeFlushGathered();
        // What the client gave (information to send, a connect) goes on
        // the air now, not at the next tick.
        if (ranPass && !stopClient.load()) RunPassesWhileWorkWaits();
        if (stopClient.load()) break;
        if (linkBroken.load()) break;
        ClientWait(set, unreadCount.load() != 0, leaving);
        state = PipeState();
    }
    if (clientStalled.load())
        OsNotice("the client has stopped reading (%zu bytes wait for it); disconnecting it",
                 kClientQueueSize);
    // Stopped from outside: the front end is already dealing with the end
    // of the connection and needs no message.
    if (!stopClient.load()) PostClosedOnce();
    clientThreadId.store(0);
    return nullptr;
}

bool StartThread(pthread_t* thread, void* (*body)(void*)) {
    return pthread_create(thread, nullptr, body, nullptr) == 0;
}

// The directory the socket lives in: made with mode 0700 when it is our own
// /tmp/zorvan-<uid>. Returns false (reason on stderr) when it is unusable.
bool PrepareDirectory(const char* dir, bool ownDirectory) {
    if (!ownDirectory) return true;
    if (mkdir(dir, 0700) < 0 && errno != EEXIST) {
        OsNotice("%s: %s", dir, std::strerror(errno));
        return false;
    }
    struct stat st;
    if (lstat(dir, &st) < 0) {
        OsNotice("%s: %s", dir, std::strerror(errno));
        return false;
    }
    // Anybody can create names in /tmp: accept only a real directory that
    // is ours, and keep others out of it.
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        OsNotice("%s is not a directory of user %u", dir, geteuid());
        return false;
    }
    if ((st.st_mode & 077) != 0 && chmod(dir, 0700) < 0) {
        OsNotice("%s: %s", dir, std::strerror(errno));
        return false;
    }
    return true;
}

}  // namespace

bool ClientSocketPath(char* out, size_t size) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    int n;
    if (runtime != nullptr && runtime[0] != 0)
        n = std::snprintf(out, size, "%s/ZORVAN", runtime);
    else
        n = std::snprintf(out, size, "/tmp/zorvan-%u/ZORVAN", static_cast<unsigned>(geteuid()));
    return n > 0 && static_cast<size_t>(n) < size;
}

int CreatePipe() {
    if (SocketListenFd() >= 0) return 1;
    char path[sizeof socketPath];
    if (!ClientSocketPath(path, sizeof path)) {
        OsNotice("the socket path is too long for a Unix-domain socket");
        return 0;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    bool ownDirectory = runtime == nullptr || runtime[0] == 0;
    char dir[sizeof path];
    std::snprintf(dir, sizeof dir, "%s", path);
    *std::strrchr(dir, '/') = 0;
    if (!PrepareDirectory(dir, ownDirectory)) return 0;
    if (!SocketEndpointCreate(path)) return 0;
    connectWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    clientWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (connectWake < 0 || clientWake < 0) {
        OsNotice("eventfd: %s", std::strerror(errno));
        SocketEndpointDestroy();
        return 0;
    }
    std::snprintf(socketPath, sizeof socketPath, "%s", path);
    // The terminal is a second door; a station without it still has the
    // socket.
    PortsTable ports;
    PortsFileLoad(&ports);
    std::snprintf(terminalPath, sizeof terminalPath, "%s.tty", path);
    if (!TerminalEndpointCreate(terminalPath, ports.clientBitrate)) terminalPath[0] = 0;
    return 1;
}

void StartListening() {
    if (connectThreadId.load() != 0) return;
    if (connectJoinable) {
        pthread_join(connectThread, nullptr);
        connectJoinable = false;
    }
    if (SocketListenFd() < 0) return;
    stopConnect.store(false);
    ClearWake(connectWake);
    connectThreadId.store(1);
    if (!StartThread(&connectThread, ConnectThread)) {
        connectThreadId.store(0);
        OsNotice("the connect thread cannot be started");
        PostWindowMessage(WM_PIPE_FAILED);
        return;
    }
    connectJoinable = true;
    SetStatusText(kStatusWaiting);
}

void StartClientThread() {
    if (clientThreadId.load() != 0) return;
    if (clientJoinable) {
        pthread_join(clientThread, nullptr);
        clientJoinable = false;
    }
    stopClient.store(false);
    ClearWake(clientWake);
    clientThreadId.store(1);
    if (!StartThread(&clientThread, ClientThread)) {
        clientThreadId.store(0);
        OsNotice("the client thread cannot be started");
        // Without its thread the client would never be served: let it go.
        PostClosedOnce();
        return;
    }
    clientJoinable = true;
}

void StopClientThread() {
    if (!clientJoinable) return;
    // The thread looks at the request before each pass and each wait, so it
    // stops between passes, never inside one.
    stopClient.store(true);
    Wake(clientWake);
    pthread_join(clientThread, nullptr);
    clientJoinable = false;
    clientThreadId.store(0);
    stopClient.store(false);
}

void StopLinkThreads() {
    StopClientThread();
    if (connectJoinable) {
        stopConnect.store(true);
        Wake(connectWake);
        pthread_join(connectThread, nullptr);
        connectJoinable = false;
        connectThreadId.store(0);
        stopConnect.store(false);
    }
}

int DisconnectPipe() {
    PassMutex::Hold hold(linkMutex);
    if (clientFd >= 0) {
        OsNotice("client detached from the %s", ClientEndpointName(attached));
        if (attached == ClientEndpoint::Terminal)
            TerminalHangUp();
        else
            SocketHangUp(clientFd);
    }
    clientFd = -1;
    attached = ClientEndpoint::None;
    queueStart = queueEnd = 0;
    readPos = readEnd = 0;
    unreadCount.store(0);
    linkBroken.store(false);
    clientDeaf = false;
    return 1;
}

void DestroyPipe() {
    SocketEndpointDestroy();
    TerminalEndpointDestroy();
    socketPath[0] = 0;
    terminalPath[0] = 0;
}

bool ClientThreadRunning() { return clientThreadId.load() != 0; }
bool ConnectThreadRunning() { return connectThreadId.load() != 0; }

int PipeState() {
    PassMutex::Hold hold(linkMutex);
    if (clientFd < 0) {
        unreadCount.store(0);
        return connectThreadId.load() != 0 ? kPipeListening : kPipeDisconnected;
    }
    if (linkBroken.load()) return kPipeClosing;
    if (!FillReadBufferLocked()) {
        BreakLinkLocked();
        return kPipeClosing;
    }
    unreadCount.store(static_cast<uint32_t>(readEnd - readPos));
    return kPipeConnected;
}

int PipeByteAvailable() {
    return clientThreadId.load() != 0 && unreadCount.load() != 0 && !linkBroken.load() ? 1 : 0;
}

uint8_t PipeReadByte() {
    PassMutex::Hold hold(linkMutex);
    if (clientFd >= 0 && !linkBroken.load() && readPos < readEnd) {
        // Once a byte, under the lock: a plain store is enough, and a full
        // fence for every byte of a long frame is not free.
        unreadCount.store(static_cast<uint32_t>(readEnd - readPos - 1), std::memory_order_release);
        return readBuffer[readPos++];
    }
    // Nothing where the count promised a byte: the connection has failed.
    // Marking the link as closing also keeps the host side from asking for
    // the rest of the count again and again within this pass.
    BreakLinkLocked();
    PostClosedOnce();
    return 0;
}

int PipeWriteByte(uint8_t byte) {
    PassMutex::Hold hold(linkMutex);
    // A pass writes its answers a byte at a time: the common case first.
    if (inPass && clientFd >= 0 && !clientDeaf && queueEnd < kClientQueueSize && !linkBroken.load()) {
        clientQueue[queueEnd++] = byte;
        return 1;
    }
    return GatherLocked(&byte, 1);
}

int PipeWriteString(const char* text) {
    PassMutex::Hold hold(linkMutex);
    return GatherLocked(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

void PipeFlushGathered() {
    if (!answersGathered) {
        PassMutex::Hold hold(linkMutex);
        WriteQueuedLocked();
    }
    // Every pass ends here (ComFlush): so does its hold on the link's state.
    linkMutex.EndPass();
}
