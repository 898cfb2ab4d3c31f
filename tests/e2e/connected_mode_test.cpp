// Connected mode end to end: zorvand stations on the simulated radio
// channel, a client on each, connecting, talking both ways in terminal and
// host mode, ending links in every way a link ends, a link through a
// digipeating station, and bulk transfers that must arrive whole, in order
// and once, on a clean channel and on one that loses a fifth of all frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/radio_support.h"

namespace {

using radio::Node;
using radio::Reply;

class ConnectedMode : public ::testing::Test {
protected:
    // The simulator with one end per station, then the stations, each with
    // the quick settings and whatever `tweak` changes.
    void StartStations(const std::vector<std::pair<std::string, std::string>>& stations,
                       radio::ChannelOptions options = {},
                       const std::function<void(const std::string&, Settings&)>& tweak = {}) {
        std::vector<std::string> names;
        for (const auto& s : stations) names.push_back(s.first);
        sim = std::make_unique<radio::Channel>(names, options);
        ASSERT_TRUE(sim->Ready());
        for (const auto& [name, call] : stations) {
            Settings s = radio::QuickSettings(call);
            if (tweak) tweak(name, s);
            nodes[name] = std::make_unique<Node>(s, sim->Device(name));
            ASSERT_TRUE(nodes[name]->Start()) << name << ": " << nodes[name]->Stderr();
            ASSERT_TRUE(sim->WaitForLog(name + " online", 5000)) << sim->Log();
        }
    }
    Node& N(const std::string& name) { return *nodes.at(name); }

    // Host mode on both, and a connected on channel 1 to b.
    void ConnectInHostMode(Node& a, Node& b, const std::string& bCall) {
        for (Node* n : {&a, &b}) {
            n->Command("JHOST1");
            n->Drain(300);
        }
        ASSERT_EQ(a.Ask(1, "C " + bCall).code, 0);
        std::vector<std::string> status;
        std::string info;
        for (long end = radio::NowMs() + 10000; status.empty() && radio::NowMs() < end; radio::SleepMs(20))
            a.Collect(1, &info, &status);
        ASSERT_EQ(status.size(), 1u);
        EXPECT_EQ(status[0], "(1) CONNECTED to " + bCall);
    }

    std::unique_ptr<radio::Channel> sim;
    std::map<std::string, std::unique_ptr<Node>> nodes;
};

TEST_F(ConnectedMode, TerminalModeConnectTalkAndDisconnect) {
    StartStations({{"a", "QQ1AAA"}, {"b", "QQ2BBB"}});
    Node& a = N("a");
    Node& b = N("b");
    a.Command("S 1");
    a.Command("C QQ2BBB");
    ASSERT_TRUE(a.Await("\r\n* (1) CONNECTED to QQ2BBB *\a\r\n")) << a.Seen() << sim->Log();
    // The called station's client hears of it at once, whatever channel it
    // has selected.
    ASSERT_TRUE(b.Await("\r\n* (1) CONNECTED to QQ1AAA *\a\r\n")) << b.Seen();
    b.Command("S 1");
    a.Type("hello from a");
    EXPECT_TRUE(b.Await("hello from a\r")) << b.Seen() << sim->Log();
    b.Type("and hello from b");
    EXPECT_TRUE(a.Await("and hello from b\r")) << a.Seen() << sim->Log();

    a.Command("D");
    EXPECT_TRUE(a.Await("* (1) DISCONNECTED fm QQ2BBB *")) << a.Seen() << sim->Log();
    EXPECT_TRUE(b.Await("* (1) DISCONNECTED fm QQ1AAA *")) << b.Seen();
    a.Command("L 1");
    EXPECT_TRUE(a.Await("+(1) \r\n")) << a.Seen();
}

TEST_F(ConnectedMode, HostModeInformationBothWays) {
    StartStations({{"a", "QQ1AAA"}, {"b", "QQ2BBB"}});
    Node& a = N("a");
    Node& b = N("b");
    ConnectInHostMode(a, b, "QQ2BBB");
    std::string info;
    std::vector<std::string> status;
    for (long end = radio::NowMs() + 5000; status.empty() && radio::NowMs() < end; radio::SleepMs(20))
        b.Collect(1, &info, &status);
    ASSERT_EQ(status, std::vector<std::string>{"(1) CONNECTED to QQ1AAA"});

    // Information of every length a host frame carries, with every byte
    // value in it.
    std::string one = radio::TestPattern(256, 7), two = "x", three = radio::TestPattern(100, 8);
    ASSERT_EQ(a.Send(1, 0, one).code, 0);
    ASSERT_EQ(a.Send(1, 0, two).code, 0);
    ASSERT_EQ(b.Send(1, 0, three).code, 0);
    std::string atA, atB;
    for (long end = radio::NowMs() + 10000; radio::NowMs() < end && (atA.size() < 100 || atB.size() < 257);
         radio::SleepMs(20)) {
        a.Collect(1, &atA, nullptr);
        b.Collect(1, &atB, nullptr);
    }
    EXPECT_EQ(atB, one + two);
    EXPECT_EQ(atA, three);
    // Received information is handed out one I frame per G: the poll then
    // shows nothing is left.
    EXPECT_EQ(b.Ask(255, "G").body, "");

    ASSERT_EQ(b.Ask(1, "D").code, 0);
    for (long end = radio::NowMs() + 10000; radio::NowMs() < end && status.size() < 2; radio::SleepMs(20))
        b.Collect(1, &info, &status);
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(status[1], "(1) DISCONNECTED fm QQ1AAA");
    status.clear();
    for (long end = radio::NowMs() + 10000; radio::NowMs() < end && status.empty(); radio::SleepMs(20))
        a.Collect(1, &info, &status);
    EXPECT_EQ(status, std::vector<std::string>{"(1) DISCONNECTED fm QQ2BBB"});
}

TEST_F(ConnectedMode, AStationThatTakesNoMoreConnectsIsBusy) {
    StartStations({{"a", "QQ1AAA"}, {"b", "QQ2BBB"}});
    Node& a = N("a");
    Node& b = N("b");
    b.Command("Y 0");
    // The setting must be in force before the connect request arrives.
    b.Command("Y");
    ASSERT_TRUE(b.Await("* 0 (")) << b.Seen();
    a.Command("S 1");
    a.Command("C QQ2BBB");
    EXPECT_TRUE(a.Await("* (1) BUSY fm QQ2BBB *")) << a.Seen() << sim->Log();
    EXPECT_TRUE(b.Await("* CONNECT REQUEST fm QQ1AAA *")) << b.Seen();
    a.Command("L 1");
    EXPECT_TRUE(a.Await("+(1) \r\n")) << a.Seen();
}

TEST_F(ConnectedMode, APeerThatIsGoneEndsInLinkFailure) {
    StartStations({{"a", "QQ1AAA"}, {"b", "QQ2BBB"}}, {},
                  [](const std::string& name, Settings& s) {
                      if (name == "a") s.retries = 3;
                  });
    Node& a = N("a");
    Node& b = N("b");
    a.Command("S 1");
    a.Command("C QQ2BBB");
    ASSERT_TRUE(a.Await("* (1) CONNECTED to QQ2BBB *")) << a.Seen();
    b.Kill();
    ASSERT_TRUE(sim->WaitForLog("b offline", 5000));
    a.Type("anybody there?");
    EXPECT_TRUE(a.Await("* (1) LINK FAILURE with QQ2BBB *", 30000)) << a.Seen() << sim->Log();
    // The link is free again and the client can call anew.
    a.Command("L 1");
    EXPECT_TRUE(a.Await("+(1) \r\n")) << a.Seen();
}

TEST_F(ConnectedMode, ALinkThroughADigipeatingStation) {
    StartStations({{"a", "QQ1AAA"}, {"digi", "QQ3DIG"}, {"b", "QQ2BBB"}});
    Node& a = N("a");
    Node& b = N("b");
    a.Command("S 1");
    b.Command("S 1");
    a.Command("C QQ2BBB via QQ3DIG");
    ASSERT_TRUE(a.Await("* (1) CONNECTED to QQ2BBB via QQ3DIG *")) << a.Seen() << sim->Log();
    ASSERT_TRUE(b.Await("* (1) CONNECTED to QQ1AAA via QQ3DIG *")) << b.Seen();
    a.Type("over the hill");
    EXPECT_TRUE(b.Await("over the hill\r")) << b.Seen() << sim->Log();
    b.Type("and back");
    EXPECT_TRUE(a.Await("and back\r")) << a.Seen() << sim->Log();
    b.Command("D");
    EXPECT_TRUE(b.Await("* (1) DISCONNECTED fm QQ1AAA via QQ3DIG *")) << b.Seen() << sim->Log();
    EXPECT_TRUE(a.Await("* (1) DISCONNECTED fm QQ2BBB via QQ3DIG *")) << a.Seen();
    // Every frame between the two went through the digipeater: neither
    // station answered what it heard directly.
    const std::string log = sim->Log();
    EXPECT_NE(log.find("digi -> a"), std::string::npos) << log;
    EXPECT_NE(log.find("digi -> b"), std::string::npos) << log;
}

long FirstDifference(const std::string& got, const std::string& want) {
    return std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin();
}

class BulkTransfer : public ConnectedMode, public ::testing::WithParamInterface<double> {};

TEST_P(BulkTransfer, HundredKilobytesEachWayArriveWholeInOrderAndOnce) {
    radio::ChannelOptions options;
    options.loss = GetParam();
    options.seed = 4242;
    // Recovering a lost frame costs timer ticks, not air time: with loss the
    // line may as well be fast, so the test takes seconds rather than a
    // minute.
    if (options.loss > 0) options.bitrate = 1000000;
    StartStations({{"a", "QQ1AAA"}, {"b", "QQ2BBB"}}, options,
                  [](const std::string&, Settings& s) {
                      s.retries = 0;  // a lossy channel must not end the link
                      s.frack = 20;
                  });
    Node& a = N("a");
    Node& b = N("b");
    // With loss the connect itself may need the retries of T1.
    ConnectInHostMode(a, b, "QQ2BBB");
    ASSERT_FALSE(HasFatalFailure());
    // b's own reports of the connect (and of repeated SABMs) come first.
    std::string none;
    std::vector<std::string> connectReports;
    b.Collect(1, &none, &connectReports);
    const std::string toB = radio::TestPattern(100 * 1024, 1), toA = radio::TestPattern(100 * 1024, 2);
    // Generous: a slow or loaded machine takes longer, the result must not change.
    radio::Transfer t = radio::RunTransfer(a, b, toB, toA, 240000);
    EXPECT_EQ(t.atB.size(), toB.size());
    EXPECT_EQ(t.atA.size(), toA.size());
    EXPECT_TRUE(t.atB == toB) << "first difference at " << FirstDifference(t.atB, toB);
    EXPECT_TRUE(t.atA == toA) << "first difference at " << FirstDifference(t.atA, toA);
    EXPECT_TRUE(t.statusA.empty()) << t.statusA[0];
    EXPECT_TRUE(t.statusB.empty()) << t.statusB[0];
    RecordProperty("milliseconds", static_cast<int>(t.ms));
    // The last acknowledgements follow the last information. Under loss a
    // poll may still be out when they have come (WaitAck until its final
    // is in): the link is given the time to settle.
    for (Node* n : {&a, &b}) {
        std::vector<int> l;
        for (long end = radio::NowMs() + 20000; radio::NowMs() < end; radio::SleepMs(50)) {
            l = n->LinkStatus(1);
            if (l.size() == 6 && l[2] == 0 && l[3] == 0 && (l[5] == 4 || l[5] == 5)) break;
        }
        ASSERT_EQ(l.size(), 6u);
        EXPECT_EQ(l[2], 0) << "nothing left unsent";
        EXPECT_EQ(l[3], 0) << "nothing left unacknowledged";
        // The link is still up with nothing owed. Under loss a REJ sent for
        // a repeat that crossed the last acknowledgement may still stand
        // (RejSent, 5) until the next exchange; anything else is a fault.
        EXPECT_TRUE(l[5] == 4 || (GetParam() > 0 && l[5] == 5)) << "state " << l[5];
    }
}

INSTANTIATE_TEST_SUITE_P(CleanAndLossy, BulkTransfer, ::testing::Values(0.0, 0.2),
                         [](const ::testing::TestParamInfo<double>& info) {
                             return info.param == 0.0 ? std::string("Clean") : std::string("Loss20Percent");
                         });

}  // namespace
