// The client's pseudo-terminal ZORVAN.tty of a running station: a private
// raw terminal that a program opens as it would open a TNC's serial line,
// in terminal mode and host mode; one client across it and the socket; a
// new client after one has left; output paced by CLIENT_BITRATE.
//
// Whether a terminal client is attached shows in the station's log lines,
// which say on which endpoint a client attached and when it left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "tests/e2e/e2e_support.h"

namespace {

using namespace e2e;
using namespace std::string_literals;

// How often `needle` occurs in `text`.
int Count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

class ClientTerminalTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(pty.master(), 0);
        dir.Write("ZORVAN2.CFG", ConfigFileImage(DefaultSettings()));
        dir.Write("ZORVAN2.PORTS", "COM1=" + pty.slave() + "\n" + extraPorts);
        ASSERT_TRUE(station.Start());
        ASSERT_TRUE(station.WaitForSocket(5000)) << station.Stderr();
        path = station.RunDir() + "/ZORVAN.tty";
        // The terminal is made just after the socket.
        struct stat st;
        for (int i = 0; i < 500 && lstat(path.c_str(), &st) != 0; ++i) usleep(10000);
        ASSERT_EQ(lstat(path.c_str(), &st), 0) << station.Stderr();
    }
    void TearDown() override {
        station.Signal(SIGTERM);
        EXPECT_EQ(station.WaitExit(10000), 0) << station.Stderr();
    }

    // Opens the terminal as a client program does; waits until the station
    // has attached it (the n-th attachment on the terminal).
    int OpenTerminal() {
        int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return -1;
        ++terminalAttaches;
        if (!WaitForCount("client attached on the terminal", terminalAttaches)) {
            close(fd);
            return -1;
        }
        return fd;
    }
    bool WaitForCount(const std::string& needle, int count, int timeoutMs = 5000) {
        long deadline = NowMs() + timeoutMs;
        while (Count(station.Stderr(), needle) < count) {
            if (NowMs() > deadline) return false;
            usleep(5000);
        }
        return true;
    }
    std::string Say(int fd, const std::string& bytes, const std::string& until) {
        EXPECT_TRUE(WriteAll(fd, bytes));
        std::string got;
        EXPECT_TRUE(ReadUntil(fd, &got, until, 5000)) << "got: " << got;
        return got;
    }

    std::string extraPorts;
    TempDir dir;
    Pty pty;
    Station station{dir};
    std::string path;
    int terminalAttaches = 0;
};

TEST_F(ClientTerminalTest, PrivateTerminalThatGoesWithTheStation) {
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
    station.Signal(SIGTERM);
    EXPECT_EQ(station.WaitExit(10000), 0) << station.Stderr();
    EXPECT_NE(lstat(path.c_str(), &st), 0) << "the link outlived the station";
    ASSERT_TRUE(station.Start());  // for TearDown
    ASSERT_TRUE(station.WaitForSocket(5000)) << station.Stderr();
}

TEST_F(ClientTerminalTest, TerminalClientInBothModesRawEightBit) {
    int fd = OpenTerminal();
    ASSERT_GE(fd, 0) << station.Stderr();
    // Terminal mode: the station's own echo, no echo or CR translation of
    // the terminal layer.
    EXPECT_EQ(Say(fd, "\x1bT\r", "25 *\r\n"), "* T\r\n* 25 *\r\n");
    // Host mode: bytes a cooked terminal would eat or change -- CR, XOFF,
    // XON, ^C, DEL -- pass both ways as they are, here as channel numbers.
    Say(fd, "\x1bJHOST1\r", "\r\n");
    EXPECT_EQ(Say(fd, "\x0D\x01\x00L"s, "\0"s), "\x0D\x02INVALID CHANNEL NUMBER\0"s);
    EXPECT_EQ(Say(fd, "\x13\x01\x00L"s, "\0"s), "\x13\x02INVALID CHANNEL NUMBER\0"s);
    EXPECT_EQ(Say(fd, "\x11\x01\x00L"s, "\0"s), "\x11\x02INVALID CHANNEL NUMBER\0"s);
    EXPECT_EQ(Say(fd, "\x7F\x01\x00L"s, "\0"s), "\x7F\x02INVALID CHANNEL NUMBER\0"s);
    EXPECT_EQ(Say(fd, "\x03\x01\x00G"s, "\0"s), "\x03\x00"s) << "^C reaches the station";
    EXPECT_EQ(Say(fd, "\xFF\x01\x00G"s, "\0"s), "\xFF\x01\0"s);
    close(fd);
    EXPECT_TRUE(WaitForCount("client detached from the terminal", 1)) << station.Stderr();
}

TEST_F(ClientTerminalTest, OneClientAcrossTheSocketAndTheTerminal) {
    int socketClient = ConnectClient(station.SocketPath(), 2000);
    ASSERT_GE(socketClient, 0);
    ASSERT_TRUE(WaitForCount("client attached on the socket", 1)) << station.Stderr();
    // Opening the terminal now is turned away: the opener is hung up at
    // once, and the link leads to a fresh terminal for the next client.
    int intruder = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(intruder, 0);
    EXPECT_TRUE(WaitForEof(intruder, 2000)) << "the terminal's opener was not turned away";
    close(intruder);
    EXPECT_TRUE(StaysConnected(socketClient, 200));
    EXPECT_EQ(Say(socketClient, "\x1bT\r", "25 *\r\n"), "* T\r\n* 25 *\r\n");
    close(socketClient);
    ASSERT_TRUE(WaitForCount("client detached from the socket", 1)) << station.Stderr();

    // The terminal's client, and the socket turned away meanwhile.
    int fd = OpenTerminal();
    ASSERT_GE(fd, 0) << station.Stderr();
    int newcomer = ConnectClient(station.SocketPath(), 2000);
    ASSERT_GE(newcomer, 0);
    EXPECT_TRUE(WaitForEof(newcomer, 2000)) << "the socket's newcomer was not turned away";
    close(newcomer);
    EXPECT_EQ(Say(fd, "\x1bT\r", "25 *\r\n"), "* T\r\n* 25 *\r\n");
    close(fd);
    EXPECT_TRUE(WaitForCount("client detached from the terminal", 1)) << station.Stderr();
}

TEST_F(ClientTerminalTest, NextClientStartsCleanAndSeesNothingOfTheLast) {
    // The last client typed half a line, and left unread what it was sent.
    int fd = OpenTerminal();
    ASSERT_GE(fd, 0) << station.Stderr();
    ASSERT_TRUE(WriteAll(fd, "\x1bT\r\x1bT 5"));
    usleep(200 * 1000);
    close(fd);
    ASSERT_TRUE(WaitForCount("client detached from the terminal", 1)) << station.Stderr();
    fd = OpenTerminal();
    ASSERT_GE(fd, 0) << station.Stderr();
    EXPECT_EQ(ReadFor(fd, 200), "") << "the last client's answers";
    EXPECT_EQ(Say(fd, "\x1bT\r", "25 *\r\n"), "* T\r\n* 25 *\r\n");

    // Host mode: a frame cut off after its length byte, then gone.
    Say(fd, "\x1bJHOST1\r", "\r\n");
    ASSERT_TRUE(WriteAll(fd, "\x00\x01\xC8T"s));
    usleep(200 * 1000);
    close(fd);
    ASSERT_TRUE(WaitForCount("client detached from the terminal", 2)) << station.Stderr();
    fd = OpenTerminal();
    ASSERT_GE(fd, 0) << station.Stderr();
    EXPECT_EQ(Say(fd, "\x00\x01\x00T"s, "\0"s), "\x00\x01" "25\0"s);
    close(fd);
}

TEST_F(ClientTerminalTest, WhatAClientWroteBeforeItClosedIsCarriedOut) {
    // Open, write, close: gone before the station has even looked.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WriteAll(fd, "\x1bT 33\r\x1bP 43\r"));
    close(fd);
    ASSERT_TRUE(WaitForCount("client detached from the terminal", 1)) << station.Stderr();
    int client = ConnectClient(station.SocketPath(), 2000);
    ASSERT_GE(client, 0);
    EXPECT_EQ(Say(client, "\x1bT\r\x1bP\r", "43 *\r\n"), "* T\r\n* 33 *\r\n* P\r\n* 43 *\r\n");
    close(client);
}

TEST_F(ClientTerminalTest, ClientThatStopsReadingIsHungUp) {
    int fd = OpenTerminal();
    ASSERT_GE(fd, 0) << station.Stderr();
    ASSERT_EQ(fcntl(fd, F_SETFL, O_NONBLOCK), 0);
    // It types on and never reads the echo.
    const std::string line = "hello\r";
    bool letGo = false;
    for (int round = 0; round < 2000 && !letGo; ++round) {
        for (int i = 0; i < 100; ++i) {
            if (write(fd, line.data(), line.size()) < 0) break;
        }
        usleep(2000);
        letGo = station.Stderr().find("stopped reading") != std::string::npos;
    }
    ASSERT_TRUE(letGo) << station.Stderr();
    EXPECT_TRUE(WaitForEof(fd, 5000)) << "still holds a live terminal";
    close(fd);
    EXPECT_TRUE(station.Running());
    fd = OpenTerminal();
    ASSERT_GE(fd, 0) << station.Stderr();
    EXPECT_EQ(Say(fd, "\x15\x1bT\r", "25 *\r\n"), "* T\r\n* 25 *\r\n");
    close(fd);
}

TEST_F(ClientTerminalTest, NoStationTakesTheTerminalForItsTnc) {
    // A station whose TNC name now leads to our terminal -- a /dev/pts
    // number is handed on as soon as it is free -- lets go of it at once,
    // and our station attaches nobody.
    char target[256] = {};
    ASSERT_GT(readlink(path.c_str(), target, sizeof target - 1), 0);
    TempDir otherDir;
    WritePorts(otherDir, target);
    Station other(otherDir);
    ASSERT_TRUE(other.Start());
    EXPECT_TRUE(other.WaitForStderr("that is a station's client terminal", 5000)) << other.Stderr();
    other.Signal(SIGTERM);
    other.WaitExit(10000);
    usleep(200 * 1000);
    EXPECT_EQ(Count(station.Stderr(), "client attached"), 0) << station.Stderr();
    int client = ConnectClient(station.SocketPath(), 2000);
    ASSERT_GE(client, 0);
    EXPECT_TRUE(WaitForCount("client attached on the socket", 1)) << station.Stderr();
    EXPECT_TRUE(StaysConnected(client, 200));
    close(client);
}

class PacedClientTerminalTest : public ClientTerminalTest {
protected:
    void SetUp() override {
        extraPorts = "CLIENT_BITRATE=2400\n";
        ClientTerminalTest::SetUp();
    }
};

TEST_F(PacedClientTerminalTest, OutputLeavesAtTheLinesPace) {
    int fd = OpenTerminal();
    ASSERT_GE(fd, 0) << station.Stderr();
    // 2400 bit/s is 240 bytes a second: the echo of a 240-character line
    // cannot arrive in much less than a second, however fast the machine.
    std::string line(240, 'x');
    long start = NowMs();
    std::string got;
    ASSERT_TRUE(WriteAll(fd, line));
    EXPECT_TRUE(ReadUntil(fd, &got, line, 10000));
    EXPECT_GE(NowMs() - start, 900) << "not paced";
    ASSERT_TRUE(WriteAll(fd, "\x15"));  // CTRL-U: the line is not for the air
    close(fd);
}

}  // namespace
