// What the headless station says when it starts: one summary of what it
// runs with, a line of ZORVAN2.PORTS it cannot use said once however often
// the file is read, and a port that falls back to its default device named
// so.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <string>

#include "tests/e2e/e2e_support.h"

namespace {

using namespace e2e;

TEST(StartupSummary, SaysWhatTheStationRunsWithAndABadPortsLineOnce) {
    TempDir dir;
    Pty pty;
    Settings s = DefaultSettings();
    std::memcpy(s.myCall.bytes, "N0AAA ", 6);
    s.myCall.bytes[6] = 0x60 | 3 << 1;
    s.maxChannels = 4;
    s.frameBuffers = 500;
    s.crcMode = 1;
    s.autoSave = 1;
    dir.Write("ZORVAN2.CFG", ConfigFileImage(s));
    dir.Write("ZORVAN2.PORTS", "COM1=" + pty.slave() + "\nCOM1 is the radio\n");
    Station station(dir);
    ASSERT_TRUE(station.Start());
    ASSERT_TRUE(station.WaitForStderr("zorvand: client: ", 5000)) << station.Stderr();

    std::string err = station.Stderr();
    const std::string where = std::filesystem::canonical(dir.path()).string();
    EXPECT_TRUE(std::regex_search(
        err, std::regex("zorvand: ZORVAN/2 [0-9]+\\.[0-9]+\\.[0-9]+ in " + where + "; settings: ZORVAN2.CFG read\n")))
        << err;
    for (const std::string& line :
         {"zorvand: TNC: COM1 = " + pty.slave() + ", 9600 bit/s\n",
          std::string("zorvand: callsign N0AAA-3, 4 channels, 500 frame buffers, checksum SMACK, Auto Save on\n"),
          "zorvand: client: socket " + station.SocketPath() + ", terminal " + station.SocketPath() + ".tty\n"})
        EXPECT_EQ(Count(err, line), 1u) << line << err;
    EXPECT_EQ(Count(err, "the default"), 0u) << "COM1 has a line of its own\n" << err;
    // Read for the port and for the client's terminal at start, and again
    // for the reopen at SIGHUP: the line is said once.
    const std::string bad = "ZORVAN2.PORTS line 2: neither COM1..COM4=device nor CLIENT_BITRATE=bit/s, ignored";
    EXPECT_EQ(Count(err, bad), 1u) << err;
    station.Signal(SIGHUP);
    ASSERT_TRUE(station.WaitForStderr("opened again", 5000)) << station.Stderr();
    EXPECT_EQ(Count(station.Stderr(), bad), 1u) << station.Stderr();

    station.Signal(SIGTERM);
    EXPECT_EQ(station.WaitExit(10000), 0) << station.Stderr();
}

TEST(StartupSummary, APortWithoutALineOfItsOwnIsNamedAsTheDefault) {
    // COM4 without a line of its own is /dev/ttyS3; on a machine that has
    // one the station would open a real serial port.
    if (access("/dev/ttyS3", F_OK) == 0) GTEST_SKIP() << "/dev/ttyS3 exists";
    TempDir dir;
    Pty pty;
    Settings s = DefaultSettings();
    s.comPort = 4;
    dir.Write("ZORVAN2.CFG", ConfigFileImage(s));
    WritePorts(dir, pty.slave());
    Station station(dir);
    ASSERT_TRUE(station.Start());
    EXPECT_EQ(station.WaitExit(10000), 1) << station.Stderr();
    const std::string err = station.Stderr();
    EXPECT_NE(err.find("zorvand: TNC: COM4 (/dev/ttyS3, the default: ZORVAN2.PORTS names no device for it) "
                       "is not open\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("ERROR ! Unable to open COM port"), std::string::npos) << err;
    // The failed start took its socket down: the summary does not send the
    // reader looking for it.
    EXPECT_EQ(err.find("zorvand: client: "), std::string::npos) << err;
}

}  // namespace
