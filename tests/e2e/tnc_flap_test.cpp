// A TNC that takes every connection and drops it at once, as a channel
// simulator end does that already serves another station: the station keeps
// backing off as for a TNC that is not there, says so once, and once more
// with the count when the connection stays.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "tests/e2e/e2e_support.h"

namespace {

using namespace e2e;

TEST(TncFlap, ATncThatClosesAtOnceIsRetriedAtGrowingPausesAndSaidOnce) {
    TempDir dir;
    TcpTnc tnc;
    ASSERT_GT(tnc.port(), 0);
    WritePorts(dir, tnc.Device());
    Station station(dir);
    ASSERT_TRUE(station.Start());

    // Six seconds of connections taken and dropped at once. Starting over
    // with the shortest pause at every connection would make dozens.
    int connections = 0;
    for (long end = NowMs() + 6000; NowMs() < end;) {
        if (!tnc.Accept(50)) continue;
        ++connections;
        tnc.CloseConnection();
    }
    EXPECT_GE(connections, 3);
    EXPECT_LE(connections, 7);
    std::string err = station.Stderr();
    EXPECT_EQ(Count(err, "is lost"), 1u) << err;
    EXPECT_EQ(Count(err, "closed again as soon as it was opened"), 1u) << err;
    EXPECT_EQ(Count(err, "is back"), 0u) << err;

    // Now the connection stays: back, with the count.
    ASSERT_TRUE(tnc.Accept(15000)) << station.Stderr();
    ASSERT_TRUE(station.WaitForStderr("is back and stays open, after closing as soon as it was opened", 5000))
        << station.Stderr();
    err = station.Stderr();
    EXPECT_NE(err.find("opened " + std::to_string(connections - 1) + " time"), std::string::npos)
        << connections << " connections\n" << err;
    EXPECT_TRUE(station.Running());
    station.Signal(SIGTERM);
    EXPECT_EQ(station.WaitExit(10000), 0) << station.Stderr();
}

}  // namespace
