// The station's TNC when it is not there all the time: a TNC that goes away
// and comes back (a software TNC restarted on its TCP port, a serial device
// replaced under the same name), links that cannot be served any more, a
// TNC that stops reading, and SIGHUP with a changed ZORVAN2.PORTS.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/radio_support.h"

namespace {

using namespace e2e;
using radio::Node;
using radio::NowMs;
using radio::SleepMs;

// A software TNC's listening socket on a fixed port, so that it can stop and
// start again where the station expects it. Port 0 picks a free one.
class Listener {
public:
    explicit Listener(int port = 0) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        socklen_t len = sizeof a;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd_, 4) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            close(fd_);
            fd_ = -1;
            return;
        }
        port_ = ntohs(a.sin_port);
    }
    ~Listener() {
        if (connection_ >= 0) close(connection_);
        if (fd_ >= 0) close(fd_);
    }
    int port() const { return port_; }
    bool Accept(int timeoutMs) {
        pollfd p{fd_, POLLIN, 0};
        if (fd_ < 0 || poll(&p, 1, timeoutMs) <= 0) return false;
        connection_ = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        return connection_ >= 0;
    }
    int connection() const { return connection_; }

private:
    int fd_ = -1;
    int port_ = 0;
    int connection_ = -1;
};

// The TNC end of the station's line, whichever kind: what the test reads
// from and, by dropping it, takes away.
struct TncEnd {
    std::unique_ptr<Pty> pty;
    std::unique_ptr<Listener> tcp;
    int fd() const { return pty ? pty->master() : tcp->connection(); }
};

// A TNC that goes away and comes back: the station says once that it is
// lost and once that it is back, and traffic flows again on the new line.
//  - tcp: the software TNC stops (listening socket and connection closed)
//    and, after a few refused attempts, listens again on its port;
//  - pty: the device goes (the name vanishes, the pseudo-terminal closes)
//    and a new one appears under the same name, as a replugged adapter
//    does under its /dev/serial/by-id name.
TEST(TncComesBack, StationOpensTheSameDeviceAgain) {
    for (bool tcp : {true, false}) {
        SCOPED_TRACE(tcp ? "software TNC restarted on its port" : "serial device replaced");
        TempDir names;
        const std::string link = names.File("tnc");
        TncEnd end;
        std::string device;
        int port = 0;
        if (tcp) {
            end.tcp = std::make_unique<Listener>();
            port = end.tcp->port();
            ASSERT_GT(port, 0);
            device = "tcp:127.0.0.1:" + std::to_string(port);
        } else {
            end.pty = std::make_unique<Pty>();
            ASSERT_EQ(symlink(end.pty->slave().c_str(), link.c_str()), 0);
            device = link;
        }
        Node node(radio::StationSettings("QQ1AAA"), device);
        ASSERT_TRUE(node.Start()) << node.Stderr();
        if (tcp) {
            ASSERT_TRUE(end.tcp->Accept(5000)) << node.Stderr();
        }

        // Gone: the name first, so that no retry can catch a stranger's
        // pseudo-terminal that happens to get the freed number.
        if (!tcp) unlink(link.c_str());
        end = TncEnd{};
        long lostAt = NowMs();
        for (; Count(node.Stderr(), "is lost") == 0 && NowMs() - lostAt < 5000;) SleepMs(20);
        ASSERT_EQ(Count(node.Stderr(), "is lost"), 1u) << node.Stderr();
        // A few attempts fail meanwhile, quietly; the client is still served.
        SleepMs(1500);
        node.Command("L");
        EXPECT_TRUE(node.Await("\r")) << node.Seen();
        EXPECT_EQ(Count(node.Stderr(), "COM1 ("), 1u) << "retries are not to be heard:\n" << node.Stderr();

        // Back.
        if (tcp) {
            end.tcp = std::make_unique<Listener>(port);
            ASSERT_EQ(end.tcp->port(), port);
            // The pauses between attempts grow, but stay within about 10 s.
            ASSERT_TRUE(end.tcp->Accept(15000)) << node.Stderr();
        } else {
            end.pty = std::make_unique<Pty>();
            ASSERT_EQ(symlink(end.pty->slave().c_str(), link.c_str()), 0);
        }
        long backAt = NowMs();
        for (; Count(node.Stderr(), "is back") == 0 && NowMs() - backAt < 15000;) SleepMs(20);
        EXPECT_EQ(Count(node.Stderr(), "is back"), 1u) << node.Stderr();
        node.Type("hello again after the TNC came back");
        std::string air;
        EXPECT_TRUE(ReadUntil(end.fd(), &air, "hello again after the TNC came back", 5000))
            << node.Stderr();
        EXPECT_EQ(Count(node.Stderr(), "is lost"), 1u) << node.Stderr();
    }
}

// Links that need the TNC cannot be served while it is away: they end as
// on a silent channel, with their retries and then LINK FAILURE.
TEST(TncComesBack, LinksEndInLinkFailureWhileTheTncIsAway) {
    auto sim = std::make_unique<radio::Channel>(std::vector<std::string>{"a", "b"}, radio::ChannelOptions{});
    ASSERT_TRUE(sim->Ready());
    Settings sa = radio::QuickSettings("QQ1AAA");
    sa.retries = 3;
    Node a(sa, sim->Device("a"));
    Node b(radio::QuickSettings("QQ2BBB"), sim->Device("b"));
    ASSERT_TRUE(a.Start()) << a.Stderr();
    ASSERT_TRUE(b.Start()) << b.Stderr();
    ASSERT_TRUE(sim->WaitForLog("b online", 5000)) << sim->Log();
    a.Command("S 1");
    a.Command("C QQ2BBB");
    ASSERT_TRUE(a.Await("* (1) CONNECTED to QQ2BBB *")) << a.Seen();

    sim.reset();  // both TNCs are gone
    for (long end = NowMs() + 5000; Count(a.Stderr(), "is lost") == 0 && NowMs() < end;) SleepMs(20);
    ASSERT_EQ(Count(a.Stderr(), "is lost"), 1u) << a.Stderr();
    a.Type("anybody there?");
    EXPECT_TRUE(a.Await("* (1) LINK FAILURE with QQ2BBB *", 30000)) << a.Seen() << a.Stderr();
}

// One KISS frame as the TNC reads it: the bytes between two FENDs,
// unescaped.
std::vector<std::string> KissFrames(const std::string& line) {
    std::vector<std::string> frames;
    std::string frame;
    bool escaped = false;
    for (char ch : line) {
        uint8_t c = static_cast<uint8_t>(ch);
        if (c == 0xC0) {
            if (!frame.empty()) frames.push_back(frame);
            frame.clear();
            escaped = false;
        } else if (escaped) {
            frame += static_cast<char>(c == 0xDC ? 0xC0 : c == 0xDD ? 0xDB : c);
            escaped = false;
        } else if (c == 0xDB) {
            escaped = true;
        } else {
            frame += ch;
        }
    }
    return frames;
}

// A TNC that stops reading (flow-controlled, or a hung USB adapter) while
// the client sends 200 KB of unproto information. The station goes on
// answering the client at its usual pace -- every frame of the client is
// answered while the TNC has not read a single byte -- drops what its queue
// cannot hold in whole frames, says so once, and when the TNC reads again
// every frame on its line is whole: one of the client's, byte for byte.
TEST(StalledTnc, CommandsAreAnsweredAndFramesStayWhole) {
    Pty pty;
    Settings s = radio::QuickSettings("QQ1AAA");
    Node node(s, pty.slave());
    ASSERT_TRUE(node.Start()) << node.Stderr();
    node.Command("JHOST1");
    node.Drain(300);

    constexpr int kFrames = 800;  // 256 bytes each: 200 KB
    std::set<std::string> sent;
    int accepted = 0, refused = 0, commands = 0;
    for (int i = 0; i < kFrames; ++i) {
        char head[32];
        std::snprintf(head, sizeof head, "<frame %04d>", i);
        std::string info = head + radio::TestPattern(256 - 12, static_cast<uint32_t>(i));
        // A reply takes a pass or two; a station whose passes wait for the
        // line would take seconds for each and run out of this budget.
        radio::Reply r = node.Send(0, 0, info, 3000);
        ASSERT_NE(r.code, -1) << "frame " << i << " not answered\n" << node.Stderr();
        if (r.code == 0) {
            ++accepted;
            sent.insert(info);
        } else {
            ++refused;
        }
        if (i % 25 == 0) {
            ASSERT_EQ(node.Ask(0, "L", 3000).code, 1) << "command after frame " << i;
            ++commands;
        }
    }
    EXPECT_EQ(commands, kFrames / 25);
    std::string log = node.Stderr();
    ASSERT_EQ(Count(log, "dropped whole"), 1u) << "a stalled line is said once:\n" << log;

    // The TNC reads again, until the station has nothing more for it.
    std::string line;
    for (std::string more = ReadFor(pty.master(), 1500); !more.empty(); more = ReadFor(pty.master(), 1500))
        line += more;
    int data = 0;
    for (const std::string& f : KissFrames(line)) {
        ASSERT_FALSE(f.empty());
        if (f[0] != 0) continue;  // a KISS parameter frame
        // KISS data frame: to CQ from QQ1AAA, UI, PID F0, then the info.
        ASSERT_GE(f.size(), 17u) << "a cut frame reached the TNC";
        EXPECT_EQ(static_cast<uint8_t>(f[15]), 0x03);
        EXPECT_EQ(static_cast<uint8_t>(f[16]), 0xF0);
        EXPECT_EQ(sent.count(f.substr(17)), 1u) << "frame on the line is not one the client sent: "
                                                << f.substr(17, 12) << " of " << f.size() - 17 << " bytes";
        ++data;
    }
    log = node.Stderr();
    unsigned long dropped = 0, bytes = 0;
    size_t at = log.find("takes bytes again; ");
    ASSERT_NE(at, std::string::npos) << log;
    ASSERT_EQ(std::sscanf(log.c_str() + at, "takes bytes again; %lu frames (%lu bytes)", &dropped, &bytes), 2);
    EXPECT_GT(dropped, 0u);
    // Every frame the client had accepted is on the line or counted as
    // dropped: nothing goes missing unsaid.
    EXPECT_EQ(static_cast<unsigned long>(data) + dropped, static_cast<unsigned long>(accepted))
        << "refused by the station: " << refused << "\n" << log;
}

// SIGHUP reads ZORVAN2.PORTS again and reopens the TNC; it never ends the
// station. First to a device that is there, then to one that is not there
// yet: the station goes on and takes it when it appears.
TEST(Sighup, ReopensTheTncThatZorvan2PortsNamesNow) {
    TempDir dir;
    Pty first, second;
    const std::string later = dir.File("later-tnc");
    Settings s = radio::StationSettings("QQ1AAA");
    dir.Write("ZORVAN2.CFG", ConfigFileImage(s));
    WritePorts(dir, first.slave());
    Station station(dir);
    ASSERT_TRUE(station.Start());
    ASSERT_TRUE(station.WaitForSocket(5000)) << station.Stderr();
    int client = ConnectClient(station.SocketPath(), 3000);
    ASSERT_GE(client, 0);
    auto type = [client](const std::string& line) { return WriteAll(client, line + "\r"); };

    WritePorts(dir, second.slave());
    station.Signal(SIGHUP);
    ASSERT_TRUE(station.WaitForStderr("opened again", 5000)) << station.Stderr();
    ASSERT_TRUE(type("on the second TNC"));
    std::string air;
    EXPECT_TRUE(ReadUntil(second.master(), &air, "on the second TNC", 5000)) << station.Stderr();
    air.clear();
    EXPECT_FALSE(ReadUntil(first.master(), &air, "on the second TNC", 300)) << "the old TNC still hears it";

    WritePorts(dir, later);
    station.Signal(SIGHUP);
    ASSERT_TRUE(station.WaitForStderr("cannot be opened", 5000)) << station.Stderr();
    SleepMs(500);
    ASSERT_TRUE(station.Running()) << station.Stderr();
    EXPECT_TRUE(StaysConnected(client, 200)) << "the client is still served";
    Pty third;
    ASSERT_EQ(symlink(third.slave().c_str(), later.c_str()), 0);
    ASSERT_TRUE(station.WaitForStderr("is back", 15000)) << station.Stderr();
    ASSERT_TRUE(type("on the third TNC"));
    air.clear();
    EXPECT_TRUE(ReadUntil(third.master(), &air, "on the third TNC", 5000)) << station.Stderr();

    // No close happened on the way: still running, the socket is there.
    EXPECT_TRUE(station.Running());
    EXPECT_TRUE(dir.Exists("run/ZORVAN"));
    close(client);
    station.Signal(SIGTERM);
    EXPECT_EQ(station.WaitExit(10000), 0) << station.Stderr();
}

// A TNC named by its bare /dev/pts name: once it is gone, the name may go
// to any terminal opened next (a user's shell window), so the station does
// not try it again by itself; SIGHUP still opens what ZORVAN2.PORTS names.
TEST(TncLost, ABarePseudoTerminalNameIsNotTriedAgain) {
    TempDir dir;
    Pty first;
    WritePorts(dir, first.slave());
    Station station(dir);
    ASSERT_TRUE(station.Start());
    ASSERT_TRUE(station.WaitForSocket(5000)) << station.Stderr();
    first.Close();
    ASSERT_TRUE(station.WaitForStderr("not trying again", 5000)) << station.Stderr();
    ASSERT_TRUE(station.Running()) << station.Stderr();

    Pty second;
    WritePorts(dir, second.slave());
    station.Signal(SIGHUP);
    ASSERT_TRUE(station.WaitForStderr("opened again", 5000)) << station.Stderr();
    EXPECT_EQ(station.Stderr().find("is back"), std::string::npos) << station.Stderr();
    station.Signal(SIGTERM);
    EXPECT_EQ(station.WaitExit(10000), 0) << station.Stderr();
}

}  // namespace
