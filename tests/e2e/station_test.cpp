// The headless station from the outside: start-up and orderly stop, the
// KISS ON sequence and the exit frame on the TNC's line, a port that cannot
// be opened, KISS over TCP, and a TNC that goes away.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <time.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace {

using namespace e2e;

const std::string kExitFrame("\xC0\xFF\xC0", 3);

Settings BaseSettings() {
    Settings s = DefaultSettings();
    s.comPort = 1;
    s.autoKiss = 0;
    s.autoSave = 0;
    return s;
}

void SetSequence(Settings* s, const char* typed) {
    std::memset(s->kissOnSequence, 0, sizeof s->kissOnSequence);
    std::memcpy(s->kissOnSequence, typed, std::strlen(typed));
}

class StationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        ASSERT_GE(pty.master(), 0);
        ASSERT_FALSE(pty.slave().empty());
    }
    void WriteConfig(const Settings& s) { dir.Write("ZORVAN2.CFG", ConfigFileImage(s)); }

    TempDir dir;
    Pty pty;
    Station station{dir};
};

TEST_F(StationTest, KissOnAtStartAndExitFrameAtStop) {
    Settings s = BaseSettings();
    s.autoKiss = 1;
    // Line feeds typed in the dialog, and one written as an escape, both
    // reach the TNC as carriage returns.
    SetSequence(&s, "KISS ON\n\\27@K\\10");
    WriteConfig(s);
    WritePorts(dir, pty.slave());
    ASSERT_TRUE(station.Start());

    std::string line;
    ASSERT_TRUE(ReadUntil(pty.master(), &line, "KISS ON\r\x1B@K\r", 10000))
        << "TNC received: " << ::testing::PrintToString(line) << "\n" << station.Stderr();
    EXPECT_EQ(line.find('\n'), std::string::npos);

    station.Signal(SIGTERM);
    std::string after;
    EXPECT_TRUE(ReadUntil(pty.master(), &after, kExitFrame, 5000))
        << "TNC received: " << ::testing::PrintToString(after);
    EXPECT_EQ(station.WaitExit(10000), 0) << station.Stderr();
}

TEST_F(StationTest, KissOnSequenceIsPacedForTheTncCommandLine) {
    // A TNC's command line takes typed characters: 200 ms after each one,
    // 30 ms after each carriage return. Sleeps never end early, so the
    // lower bounds hold on any machine.
    Settings s = BaseSettings();
    s.autoKiss = 1;
    SetSequence(&s, "AB\nC");
    WriteConfig(s);
    WritePorts(dir, pty.slave());
    ASSERT_TRUE(station.Start());
    std::string got;
    std::vector<long> at;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    auto now = [&] {
        timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        return (t.tv_sec - start.tv_sec) * 1000L + (t.tv_nsec - start.tv_nsec) / 1000000L;
    };
    // Each read is stamped as it returns; bytes that arrive together share
    // a stamp.
    while (got.size() < 4 && now() < 10000) {
        pollfd p{pty.master(), POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[16];
        ssize_t n = read(pty.master(), buffer, sizeof buffer);
        if (n <= 0) {
            usleep(5000);  // the station has not opened the line yet
            continue;
        }
        long stamp = now();
        got.append(buffer, static_cast<size_t>(n));
        at.insert(at.end(), static_cast<size_t>(n), stamp);
    }
    ASSERT_EQ(got, "AB\rC") << station.Stderr();
    EXPECT_GE(at[1] - at[0], 190) << "after A";
    EXPECT_GE(at[2] - at[1], 190) << "after B";
    EXPECT_GE(at[3] - at[2], 25) << "after the carriage return";
    station.Signal(SIGTERM);
    EXPECT_EQ(station.WaitExit(10000), 0) << station.Stderr();
}

TEST_F(StationTest, WithoutAutoKissNoSequenceAndNoExitFrame) {
    Settings s = BaseSettings();
    SetSequence(&s, "KISS ON\n");
    WriteConfig(s);
    WritePorts(dir, pty.slave());
    ASSERT_TRUE(station.Start());
    ASSERT_TRUE(station.WaitForSocket(5000)) << station.Stderr();
    std::string seen = ReadFor(pty.master(), 1500);
    station.Signal(SIGTERM);
    EXPECT_EQ(station.WaitExit(10000), 0) << station.Stderr();
    seen += ReadFor(pty.master(), 200);
    EXPECT_EQ(seen.find("KISS ON"), std::string::npos);
    EXPECT_EQ(seen.find(kExitFrame), std::string::npos);
}

TEST_F(StationTest, SigtermWithAutoSaveLeavesTheConfiguration) {
    Settings s = BaseSettings();
    s.autoSave = 1;
    s.baudRate = 19200;
    SetSequence(&s, "MYCALL N0CALL\n");
    WriteConfig(s);
    WritePorts(dir, pty.slave());
    ASSERT_TRUE(station.Start());
    ASSERT_TRUE(station.WaitForSocket(5000)) << station.Stderr();
    // Once the socket is there the station is starting its engine; give it
    // a tick or two.
    usleep(300 * 1000);
    station.Signal(SIGTERM);
    ASSERT_EQ(station.WaitExit(10000), 0) << station.Stderr();

    ASSERT_EQ(dir.Size("ZORVAN2.CFG"), 577);
    std::string image = dir.Read("ZORVAN2.CFG");
    EXPECT_EQ(image.substr(0, 11), "ZORVAN2.CFG");
    EXPECT_EQ(image.substr(11, 4), std::string("\x32\x02\x00\x00", 4));
    Settings saved;
    std::memcpy(&saved, image.data() + 15, sizeof saved);
    // Copies: the record is packed, its fields are not aligned.
    const unsigned autoSave = saved.autoSave, comPort = saved.comPort, baudRate = saved.baudRate;
    EXPECT_EQ(autoSave, 1u);
    EXPECT_EQ(comPort, 1u);
    EXPECT_EQ(baudRate, 19200u);
    EXPECT_STREQ(reinterpret_cast<const char*>(saved.kissOnSequence), "MYCALL N0CALL\n");
    // The station removes its socket when it stops.
    EXPECT_FALSE(dir.Exists("run/ZORVAN"));
}

TEST_F(StationTest, FirstStartWithoutConfigurationUsesCom1) {
    // No ZORVAN2.CFG: there is no dialog to ask, so the default port is
    // tried; defaults have autoSave off, so nothing is written.
    WritePorts(dir, pty.slave());
    ASSERT_TRUE(station.Start());
    ASSERT_TRUE(station.WaitForSocket(5000)) << station.Stderr();
    EXPECT_TRUE(station.Running());
    station.Signal(SIGINT);
    EXPECT_EQ(station.WaitExit(10000), 0) << station.Stderr();
    EXPECT_FALSE(dir.Exists("ZORVAN2.CFG"));
    EXPECT_EQ(station.Stderr().find("ERROR !"), std::string::npos) << station.Stderr();
}

TEST_F(StationTest, TncThatReadsLateLosesNothing) {
    // Unproto lines typed in terminal mode leave as UI frames. While the
    // TNC's side takes nothing, the frames wait in the station (a pseudo-
    // terminal holds only a few KiB); once it reads, every one arrives.
    Settings s = BaseSettings();
    std::memcpy(s.myCall.bytes, "N0CALL", 6);
    WriteConfig(s);
    WritePorts(dir, pty.slave());
    ASSERT_TRUE(station.Start());
    ASSERT_TRUE(station.WaitForSocket(5000)) << station.Stderr();
    int client = ConnectClient(station.SocketPath(), 2000);
    ASSERT_GE(client, 0);
    // About 60 bytes a frame: 800 of them are more than twice what the
    // pseudo-terminal holds (20 KiB).
    constexpr int kLines = 800;
    for (int i = 0; i < kLines; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "unproto line %03d for a TNC that is busy\r", i);
        ASSERT_TRUE(WriteAll(client, line));
        ReadFor(client, 5);  // the client reads its echo; the TNC reads nothing
    }
    usleep(1000 * 1000);
    std::string air;
    char last[32];
    std::snprintf(last, sizeof last, "unproto line %03d", kLines - 1);
    EXPECT_TRUE(ReadUntil(pty.master(), &air, last, 20000)) << station.Stderr();
    for (int i = 0; i < kLines; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "unproto line %03d", i);
        ASSERT_NE(air.find(text), std::string::npos) << text << " never reached the TNC";
    }
    EXPECT_EQ(station.Stderr().find("dropped"), std::string::npos) << station.Stderr();
    close(client);
    station.Signal(SIGTERM);
    EXPECT_EQ(station.WaitExit(10000), 0) << station.Stderr();
}

// Devices that cannot be the TNC's line: the start ends with the message
// and a failure status, and leaves no socket behind.
TEST(StationStartFailure, PortThatCannotBeOpened) {
    struct Case {
        const char* name;
        std::string (*device)(const TempDir&, TcpTnc&);
    };
    const Case cases[] = {
        {"missing device", [](const TempDir& d, TcpTnc&) { return d.File("no-such-tty"); }},
        {"a plain file", [](const TempDir& d, TcpTnc&) {
             d.Write("plain", "not a tty");
             return d.File("plain");
         }},
        {"tcp with nobody listening", [](const TempDir&, TcpTnc& tnc) {
             std::string device = tnc.Device();
             tnc.StopListening();
             return device;
         }},
        {"malformed tcp device", [](const TempDir&, TcpTnc&) { return std::string("tcp:nowhere"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TcpTnc tnc;
        WritePorts(dir, c.device(dir, tnc));
        Station station(dir);
        ASSERT_TRUE(station.Start());
        int status = station.WaitExit(10000);
        EXPECT_NE(status, 0);
        EXPECT_NE(status, -1) << "still running";
        EXPECT_NE(station.Stderr().find("ERROR ! Unable to open COM port\n"), std::string::npos)
            << station.Stderr();
        EXPECT_FALSE(dir.Exists("run/ZORVAN"));
    }
}

TEST(StationStartFailure, PortInUseByAnotherStation) {
    // The line is opened exclusively: a second station on the same device
    // (with a socket of its own) cannot have it.
    TempDir first, second;
    Pty pty;
    WritePorts(first, pty.slave());
    WritePorts(second, pty.slave());
    Station a(first), b(second);
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(a.WaitForSocket(5000)) << a.Stderr();
    ASSERT_TRUE(b.Start());
    EXPECT_EQ(b.WaitExit(10000), 1);
    EXPECT_NE(b.Stderr().find("in use"), std::string::npos) << b.Stderr();
    EXPECT_TRUE(a.Running());
    a.Signal(SIGTERM);
    EXPECT_EQ(a.WaitExit(10000), 0);
}

TEST(StationTcp, KissOverTcp) {
    TempDir dir;
    TcpTnc tnc;
    ASSERT_GT(tnc.port(), 0);
    Settings s = BaseSettings();
    s.autoKiss = 1;
    SetSequence(&s, "KISS\n");
    dir.Write("ZORVAN2.CFG", ConfigFileImage(s));
    WritePorts(dir, tnc.Device());
    Station station(dir);
    ASSERT_TRUE(station.Start());
    ASSERT_TRUE(tnc.Accept(5000)) << station.Stderr();
    std::string got;
    EXPECT_TRUE(ReadUntil(tnc.connection(), &got, "KISS\r", 5000)) << ::testing::PrintToString(got);
    station.Signal(SIGTERM);
    got.clear();
    EXPECT_TRUE(ReadUntil(tnc.connection(), &got, kExitFrame, 5000)) << ::testing::PrintToString(got);
    EXPECT_EQ(station.WaitExit(10000), 0) << station.Stderr();
}

// The TNC's end closes under a running station: it says so once, keeps
// running (its client link included), and still stops in order, also while
// it is trying to open the device again.
TEST(StationTncGone, StationKeepsRunning) {
    for (bool tcp : {false, true}) {
        SCOPED_TRACE(tcp ? "tcp peer closed" : "pseudo-terminal master closed");
        TempDir dir;
        Pty pty;
        TcpTnc tnc;
        // The pseudo-terminal by a name of its own that goes with it: the
        // kernel gives a freed /dev/pts number to the next pseudo-terminal,
        // which may be another test's, and the station would try to open it.
        const std::string link = dir.File("tnc");
        ASSERT_EQ(symlink(pty.slave().c_str(), link.c_str()), 0);
        WritePorts(dir, tcp ? tnc.Device() : link);
        Station station(dir);
        ASSERT_TRUE(station.Start());
        if (tcp) {
            ASSERT_TRUE(tnc.Accept(5000)) << station.Stderr();
        }
        ASSERT_TRUE(station.WaitForSocket(5000)) << station.Stderr();
        usleep(300 * 1000);

        if (tcp) {
            tnc.CloseConnection();
        } else {
            unlink(link.c_str());
            pty.Close();
        }
        EXPECT_TRUE(station.WaitForStderr("is lost", 5000)) << station.Stderr();
        usleep(500 * 1000);
        ASSERT_TRUE(station.Running()) << station.Stderr();
        std::string log = station.Stderr();
        EXPECT_EQ(log.find("is lost"), log.rfind("is lost")) << "said more than once:\n" << log;

        int client = ConnectClient(station.SocketPath(), 3000);
        ASSERT_GE(client, 0);
        EXPECT_TRUE(StaysConnected(client, 300));
        close(client);

        station.Signal(SIGTERM);
        EXPECT_EQ(station.WaitExit(10000), 0) << station.Stderr();
    }
}

}  // namespace
