// Client commands end to end: real stations on the simulated radio channel
// (tools/channel_sim) and a client on each station's socket.
//
//   - C with a path of two digipeaters reaches the peer through two other
//     stations that repeat the frames;
//   - the monitor filter of M shows the listed stations and no others;
//   - in host mode G hands out status messages, information and monitored
//     frames in their order;
//   - @K1 with backslash escapes puts exactly those bytes on the TNC line.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/radio_support.h"

namespace {

using namespace e2e;
using namespace std::string_literals;

using radio::Node;
using radio::Reply;

class OnTheAir : public ::testing::Test {
protected:
    // Starts the simulator with one end per station, then the stations.
    void StartStations(const std::vector<std::pair<std::string, std::string>>& stations) {
        std::vector<std::string> names;
        for (const auto& s : stations) names.push_back(s.first);
        radio::ChannelOptions noAirTime;
        noAirTime.bitrate = 0;
        sim = std::make_unique<radio::Channel>(names, noAirTime);
        ASSERT_TRUE(sim->Ready());
        for (const auto& [name, call] : stations) {
            nodes[name] = std::make_unique<Node>(radio::StationSettings(call), sim->Device(name));
            ASSERT_TRUE(nodes[name]->Start()) << name << ": " << nodes[name]->Stderr();
            ASSERT_TRUE(sim->WaitForLog(name + " online", 5000)) << sim->Log();
        }
    }
    Node& N(const std::string& name) { return *nodes.at(name); }

    std::unique_ptr<radio::Channel> sim;
    std::map<std::string, std::unique_ptr<Node>> nodes;
};

TEST_F(OnTheAir, ConnectThroughTwoDigipeaters) {
    StartStations({{"caller", "QQ1CAL"}, {"diga", "QQ3DGA"}, {"digb", "QQ3DGB"}, {"peer", "QQ2PEE"}});
    Node& caller = N("caller");
    Node& peer = N("peer");
    peer.Command("S 1");
    caller.Command("S 1");
    ASSERT_TRUE(caller.Await("* CHANNEL NOT CONNECTED *\r\n"));
    caller.Command("C qq2pee via qq3dga,qq3dgb");
    ASSERT_TRUE(caller.Await("(1) CONNECTED to QQ2PEE via QQ3DGA QQ3DGB")) << caller.Seen() << sim->Log();
    // The peer heard the caller through both digipeaters, last one first.
    ASSERT_TRUE(peer.Await("(1) CONNECTED to QQ1CAL via QQ3DGB QQ3DGA")) << peer.Seen();
    caller.Type("hello over two hops");
    EXPECT_TRUE(peer.Await("hello over two hops\r")) << peer.Seen() << sim->Log();
    // Both stations on the way repeated frames.
    const std::string log = sim->Log();
    EXPECT_NE(log.find("diga -> peer"), std::string::npos) << log;
    EXPECT_NE(log.find("digb -> peer"), std::string::npos) << log;
    // The peer answered only what came through the second digipeater: it
    // kept quiet while the SABM still had hops to go.
    EXPECT_LT(log.find("digb -> peer"), log.find("peer -> ")) << log;
    caller.Command("L 1");
    EXPECT_TRUE(caller.Await("+(1) QQ2PEE via QQ3DGA QQ3DGB\r\n")) << caller.Seen();
}

TEST_F(OnTheAir, MonitorFilterShowsExactlyTheListedStations) {
    StartStations({{"watch", "QQ4MON"}, {"send", "QQ1AAA"}});
    Node& watch = N("watch");
    Node& send = N("send");
    watch.Command("M U +qq1aaa qq1ccc");
    watch.Command("M");
    ASSERT_TRUE(watch.Await("* U + QQ1AAA QQ1CCC *\r\n")) << watch.Seen();
    send.Type("one");
    send.Command("I QQ1BBB");
    send.Type("two");
    send.Command("I QQ1CCC");
    send.Type("three");
    ASSERT_TRUE(watch.Await("fm QQ1CCC to CQ ctl UI^ pid F0\r\nthree\r")) << watch.Seen() << sim->Log();
    const std::string& seen = watch.Seen();
    EXPECT_NE(seen.find("fm QQ1AAA to CQ ctl UI^ pid F0\r\none\r"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("QQ1BBB"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("two"), std::string::npos) << seen;
}

TEST_F(OnTheAir, HostModeGetHandsOutItemsInOrder) {
    StartStations({{"a", "QQ1AAA"}, {"b", "QQ2BBB"}});
    Node& a = N("a");
    Node& b = N("b");
    b.Command("M IUS");
    b.Command("Y 0");  // the first connect is refused: a connect request for the client
    b.Command("JHOST1");
    b.Drain(300);
    a.Command("S 1");
    a.Command("C QQ2BBB");
    ASSERT_TRUE(a.Await("BUSY fm QQ2BBB")) << a.Seen();
    Reply r = b.Ask(0, "Y 10");
    ASSERT_EQ(r.code, 0);
    a.Command("C QQ2BBB");
    ASSERT_TRUE(a.Await("CONNECTED to QQ2BBB")) << a.Seen();
    // Information over the link, then an unproto frame with information.
    a.Type("hello");
    bool arrived = false;
    for (long end = NowMs() + 15000; !arrived && NowMs() < end; usleep(50000)) {
        r = b.Ask(1, "L");
        arrived = r.code == 1 && r.body.rfind("1 1 ", 0) == 0;
    }
    ASSERT_TRUE(arrived) << r.body;
    a.Command("S 0");
    a.Type("beacon text");
    bool heard = false;
    for (long end = NowMs() + 15000; !heard && NowMs() < end; usleep(50000)) {
        r = b.Ask(0, "L");
        heard = r.code == 1 && r.body.rfind("1 ", 0) == 0 && r.body.size() > 2 && std::stoi(r.body.substr(2)) >= 7;
    }
    ASSERT_TRUE(heard) << r.body;
    r = b.Ask(255, "G");
    EXPECT_EQ(r.channel, 255);
    EXPECT_EQ(r.body, "\x01\x02"s) << "channel 0 and channel 1 have something";

    // Channel 1: its link status message, then its information, then
    // nothing.
    r = b.Ask(1, "G");
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.body, "(1) CONNECTED to QQ1AAA");
    r = b.Ask(1, "G");
    EXPECT_EQ(r.code, 7);
    EXPECT_EQ(r.body, "hello\r");
    EXPECT_EQ(b.Ask(1, "G").code, 0);

    // Channel 0: the connect request before any monitored frame, then the
    // frames in the order heard and sent, each code 5 followed at once by
    // its information as code 6.
    r = b.Ask(0, "G");
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.body, "CONNECT REQUEST fm QQ1AAA");
    std::vector<Reply> items;
    for (int i = 0; i < 100; ++i) {
        r = b.Ask(0, "G");
        ASSERT_GE(r.code, 0) << "no answer";
        if (r.code == 0) break;
        items.push_back(r);
    }
    std::vector<std::string> shown;
    int acknowledgements = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        const Reply& item = items[i];
        EXPECT_TRUE(item.code == 4 || item.code == 5 || item.code == 6) << item.code;
        if (item.code == 5) {
            ASSERT_LT(i + 1, items.size());
            EXPECT_EQ(items[i + 1].code, 6) << "the information follows its header";
        }
        if (item.code == 6) {
            ASSERT_GT(i, 0u);
            EXPECT_EQ(items[i - 1].code, 5);
        }
        // The acknowledgement of the I frame waits for T2, so where it falls
        // among the others depends on the clock; it is counted apart.
        std::string text = std::to_string(item.code) + " " + item.body;
        if (text == "4 fm QQ2BBB to QQ1AAA ctl RR1v")
            ++acknowledgements;
        else
            shown.push_back(text);
    }
    const std::vector<std::string> expected = {
        "4 fm QQ1AAA to QQ2BBB ctl SABM+",  // heard
        "4 fm QQ2BBB to QQ1AAA ctl DM-",    // sent: refused
        "4 fm QQ1AAA to QQ2BBB ctl SABM+",
        "4 fm QQ2BBB to QQ1AAA ctl UA-",
        "5 fm QQ1AAA to QQ2BBB ctl I00^ pid F0",
        "6 hello\r",
        "5 fm QQ1AAA to CQ ctl UI^ pid F0",
        "6 beacon text\r",
    };
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(acknowledgements, 1);
    EXPECT_EQ(b.Ask(255, "G").body, "") << "nothing left";
}

TEST(TncLine, RawTextWithEscapes) {
    TempDir dir;
    Pty pty;
    WritePorts(dir, pty.slave());
    Settings s = DefaultSettings();
    s.comPort = 1;
    s.autoKiss = 0;
    s.autoSave = 0;
    dir.Write("ZORVAN2.CFG", ConfigFileImage(s));
    Station station(dir);
    ASSERT_TRUE(station.Start());
    ASSERT_TRUE(station.WaitForSocket(5000)) << station.Stderr();
    int client = ConnectClient(station.SocketPath(), 5000);
    ASSERT_GE(client, 0);
    ASSERT_TRUE(WriteAll(client, "\x1b@K1 \\192\\0\\192\r"));
    std::string line;
    ASSERT_TRUE(ReadUntil(pty.master(), &line, "\xC0\x00\xC0"s, 5000)) << ::testing::PrintToString(line);
    line += ReadFor(pty.master(), 700);
    EXPECT_EQ(line, "\xC0\x00\xC0"s) << "exactly the three bytes, nothing before or after";
    close(client);
    station.Signal(SIGTERM);
    EXPECT_EQ(station.WaitExit(10000), 0) << station.Stderr();
}

}  // namespace
