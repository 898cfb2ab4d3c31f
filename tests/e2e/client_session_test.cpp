// A client on the real socket of a real station, with a pseudo-terminal as
// the TNC: terminal-mode commands and their effect on the TNC's line, the
// switch to host mode, and frames the TNC hears shown to the client as
// monitor lines (terminal mode) and through G (host mode).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/e2e/e2e_support.h"

namespace {

using namespace e2e;
using namespace std::string_literals;

// A UI frame from DL1XYZ-3 to CQ via DB0AA (repeated) and DB0BB, PID F0,
// information `info`, as KISS bytes from the TNC.
std::string KissUiFrame(const std::string& info = "hello") {
    auto call = [](const char* six, uint8_t ssidByte) {
        std::string c(six, 6);
        for (char& ch : c) ch = static_cast<char>(ch << 1);
        return c + static_cast<char>(ssidByte);
    };
    std::string ax25 = call("CQ    ", 0xE0) + call("DL1XYZ", 0x66) + call("DB0AA ", 0xE0) +
                       call("DB0BB ", 0x61) + "\x03\xF0"s + info;
    return "\xC0\x00"s + ax25 + "\xC0"s;
}

// A frame from DL1XYZ-3 to N0CALL with the control byte given (a command,
// poll bit set), as KISS bytes from the TNC.
std::string KissCommandToN0call(uint8_t control) {
    auto call = [](const char* six, uint8_t ssidByte) {
        std::string c(six, 6);
        for (char& ch : c) ch = static_cast<char>(ch << 1);
        return c + static_cast<char>(ssidByte);
    };
    return "\xC0\x00"s + call("N0CALL", 0xE0) + call("DL1XYZ", 0x67) + static_cast<char>(control) + "\xC0"s;
}

class ClientSession : public ::testing::Test {
protected:
    void SetUp() override {
        Settings s = DefaultSettings();
        dir.Write("ZORVAN2.CFG", ConfigFileImage(s));
        WritePorts(dir, pty.slave());
        ASSERT_TRUE(station.Start());
        ASSERT_TRUE(station.WaitForSocket(5000)) << station.Stderr();
        client = ConnectClient(station.SocketPath(), 5000);
        ASSERT_GE(client, 0);
    }
    void TearDown() override {
        if (client >= 0) close(client);
        station.Signal(SIGTERM);
        EXPECT_EQ(station.WaitExit(5000), 0) << station.Stderr();
    }
    // Sends `bytes` and returns what the client has received once `until`
    // has arrived (or the time is up).
    std::string Say(const std::string& bytes, const std::string& until) {
        EXPECT_TRUE(WriteAll(client, bytes));
        std::string got;
        EXPECT_TRUE(ReadUntil(client, &got, until, 5000)) << "got: " << got;
        return got;
    }

    TempDir dir;
    Pty pty;
    Station station{dir};
    int client = -1;
};

TEST_F(ClientSession, TerminalCommandsReachTheTnc) {
    EXPECT_NE(Say("\x1bT\r", "* 25 *\r\n").find("* 25 *\r\n"), std::string::npos);
    Say("\x1bT 30\r", "\r\n");
    std::string tnc;
    EXPECT_TRUE(ReadUntil(pty.master(), &tnc, "\xC0\x01\x1E\xC0"s, 5000));
    EXPECT_NE(Say("\x1bT\r", "* 30 *\r\n").find("* 30 *"), std::string::npos);
    std::string error = Say("\x1bT 65\r", "\r\n");
    EXPECT_NE(error.find("INVALID VALUE: 65"), std::string::npos) << error;
}

TEST_F(ClientSession, SwitchToHostModeAndPoll) {
    Say("\x1bJHOST1\r", "\r\n");
    // Host mode from now on: the poll on channel 255 and T on channel 0.
    EXPECT_EQ(Say("\xFF\x01\x00G"s, "\xFF\x01\x00"s), "\xFF\x01\x00"s);
    EXPECT_EQ(Say("\x00\x01\x00T"s, "25\0"s), "\x00\x01" "25\0"s);
    // And back: the reply to JHOST0 is still a host-mode frame.
    EXPECT_EQ(Say("\x00\x01\x05JHOST0"s, "\x00\x00"s), "\x00\x00"s);
    EXPECT_NE(Say("\x1bT\r", "* 25 *\r\n").find("* 25 *"), std::string::npos);
}

TEST_F(ClientSession, TheLogTellsOfClientsAndLinks) {
    ASSERT_TRUE(station.WaitForStderr("client attached on the socket " + station.SocketPath() + "\n", 5000))
        << station.Stderr();
    Say("\x1bI N0CALL\r", "\r\n");
    ASSERT_TRUE(WriteAll(pty.master(), KissCommandToN0call(0x3F)));  // SABM
    EXPECT_TRUE(station.WaitForStderr("zorvand: (1) CONNECTED to DL1XYZ-3\n", 5000)) << station.Stderr();
    ASSERT_TRUE(WriteAll(pty.master(), KissCommandToN0call(0x53)));  // DISC
    EXPECT_TRUE(station.WaitForStderr("zorvand: (1) DISCONNECTED fm DL1XYZ-3\n", 5000)) << station.Stderr();
    close(client);
    client = -1;
    EXPECT_TRUE(station.WaitForStderr("zorvand: client detached from the socket\n", 5000)) << station.Stderr();
}

TEST_F(ClientSession, HeardFramesAreMonitorLinesInTerminalMode) {
    Say("\x1bM IUS\r", "\r\n");  // information, UI and the other frames
    ASSERT_TRUE(WriteAll(pty.master(), KissUiFrame()));
    std::string got;
    EXPECT_TRUE(ReadUntil(client, &got, "hello", 5000)) << got;
    EXPECT_NE(got.find("fm DL1XYZ-3 to CQ via DB0AA* DB0BB ctl UI^ pid F0\r\nhello"),
              std::string::npos)
        << got;
}

TEST_F(ClientSession, ABurstOfHeardFramesLargerThanOneReadArrivesWhole) {
    // Forty frames of 200 bytes in one write: several reads' worth, all
    // there at once, as from a TNC that had a busy channel to pass on.
    Say("\x1bM IUS\r", "\r\n");
    std::string burst;
    for (int i = 0; i < 40; ++i) {
        char mark[16];
        std::snprintf(mark, sizeof mark, "<frame %02d>", i);
        burst += KissUiFrame(mark + std::string(190, 'x'));
    }
    ASSERT_TRUE(WriteAll(pty.master(), burst));
    std::string got;
    EXPECT_TRUE(ReadUntil(client, &got, "<frame 39>", 5000)) << got.size() << " bytes shown";
    size_t at = 0;
    for (int i = 0; i < 40; ++i) {
        char mark[16];
        std::snprintf(mark, sizeof mark, "<frame %02d>", i);
        size_t found = got.find(mark, at);
        ASSERT_NE(found, std::string::npos) << mark << " missing or out of order";
        at = found;
    }
}

TEST_F(ClientSession, HeardFramesComeThroughGetInHostMode) {
    Say("\x1bM IUS\r", "\r\n");
    Say("\x1bJHOST1\r", "\r\n");
    ASSERT_TRUE(WriteAll(pty.master(), KissUiFrame()));
    // The poll names channel 0 once the frame has been taken in.
    std::string poll;
    for (int i = 0; i < 50 && poll != "\xFF\x01\x01\x00"s; ++i) {
        poll = Say("\xFF\x01\x00G"s, "\xFF\x01"s);
        std::string rest;
        ReadUntil(client, &rest, "\x00"s, poll.size() > 2 ? 0 : 500);
        poll += rest;
        if (poll != "\xFF\x01\x01\x00"s) usleep(50000);
    }
    ASSERT_EQ(poll, "\xFF\x01\x01\x00"s);
    EXPECT_EQ(Say("\x00\x01\x00G"s, "F0\0"s),
              "\x00\x05"s + "fm DL1XYZ-3 to CQ via DB0AA* DB0BB ctl UI^ pid F0" + "\0"s);
    EXPECT_EQ(Say("\x00\x01\x00G"s, "hello"), "\x00\x06\x04"s + "hello");
    EXPECT_EQ(Say("\x00\x01\x00G"s, "\x00\x00"s), "\x00\x00"s);
}

TEST_F(ClientSession, NextClientDoesNotFinishWhatTheLastLeftHalfSent) {
    struct Case {
        const char* name;
        bool hostMode;
        std::string half;   // what the last client sent before it went
        std::string query;  // the next client's first words
        std::string answer;
    };
    const Case cases[] = {
        {"terminal mode: a line not ended", false, "\x1bT 5", "\x1bT\r", "* T\r\n* 25 *\r\n"},
        {"host mode: T with length byte 200", true, "\x00\x01\xC8T"s, "\x00\x01\x00T"s,
         "\x00\x01" "25\0"s},
        {"host mode: only channel and code", true, "\x00\x01"s, "\x00\x01\x00T"s, "\x00\x01" "25\0"s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.hostMode) Say("\x1bJHOST1\r", "\r\n");
        ASSERT_TRUE(WriteAll(client, c.half));
        usleep(100000);
        close(client);
        client = ConnectClient(station.SocketPath(), 5000);
        ASSERT_GE(client, 0);
        // The mode is the station's and stays; the half frame or line is gone.
        EXPECT_EQ(Say(c.query, c.answer), c.answer);
        if (c.hostMode) Say("\x00\x01\x05JHOST0"s, "\x00\x00"s);
    }
}

TEST_F(ClientSession, WhatAClientSentBeforeItClosedIsCarriedOut) {
    struct Case {
        const char* name;
        bool hostMode;
        std::string commands;
        std::string query;
        std::string answers;
    };
    const Case cases[] = {
        {"terminal mode", false, "\x1bT 31\r\x1bP 41\r\x1bW 51\r", "\x1bT\r\x1bP\r\x1bW\r",
         "* T\r\n* 31 *\r\n* P\r\n* 41 *\r\n* W\r\n* 51 *\r\n"},
        {"host mode", true, "\x00\x01\x03T 32\x00\x01\x03P 42\x01\x01\x03W 52"s,
         "\x00\x01\x00T\x00\x01\x00P\x01\x01\x00W"s, "\x00\x01" "32\0\x00\x01" "42\0\x01\x01" "52\0"s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.hostMode) Say("\x1bJHOST1\r", "\r\n");
        // In one write, then gone before the first answer can be read.
        ASSERT_TRUE(WriteAll(client, c.commands));
        close(client);
        client = ConnectClient(station.SocketPath(), 5000);
        ASSERT_GE(client, 0);
        // The last answer is the one to W.
        EXPECT_EQ(Say(c.query, c.answers.substr(c.answers.rfind('5'))), c.answers);
    }
    EXPECT_EQ(station.Stderr().find("stopped reading"), std::string::npos) << station.Stderr();
}

TEST_F(ClientSession, FloodingClientDoesNotStopTheRadioSide) {
    // Megabytes of typing that the client never reads the echo of: the
    // station lets it go rather than stall its passes.
    std::string flood(64 * 1024, 'x');
    for (int i = 0; i < 64; ++i) {
        if (!WriteAll(client, flood, 2000)) break;
    }
    close(client);
    client = -1;
    ASSERT_TRUE(station.Running());
    // The radio side kept running: a frame the TNC sends now is monitored
    // for the next client, and its commands reach the TNC.
    client = ConnectClient(station.SocketPath(), 5000);
    ASSERT_GE(client, 0);
    ReadFor(client, 300);  // whatever echo was still owed
    ASSERT_TRUE(WriteAll(client, "\x15"));  // CTRL-U: forget a line the flood may have left
    Say("\x1bT 40\r", "\r\n");
    std::string tnc;
    EXPECT_TRUE(ReadUntil(pty.master(), &tnc, "\xC0\x01\x28\xC0"s, 5000));
}

}  // namespace
